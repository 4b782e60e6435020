// Agents that do not answer delay no other UPS: against a real collector
// with simulated agents that are silent, refuse connections, answer slowly
// or close mid-conversation, and an SNMP agent address that swallows every
// request, the alarm of a healthy UPS reaches the viewer's status list, the
// collector log and error.log within one update period plus its own poll, in
// the same order per UPS as ever; viewers get their answers while polls
// hang; a UPS deleted while its poll hangs leaves no trace; and the
// collector stops while polls hang.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "UpsTestSupport.h"
#include "collector/server_config/ConfigClient.h"
#include "peers/UpsmanSim.h"

using namespace upstest;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The collector's update period (the default, also the shortest it takes).
constexpr auto kPeriod = 5000ms;
// Room for one poll of a healthy simulated agent and for a busy test machine.
constexpr auto kMargin = 3500ms;

const std::string kSilent = "127.0.47.2", kRefusing = "127.0.47.3", kSlow = "127.0.47.4",
                  kClosing = "127.0.47.5", kHealthy = "127.0.47.6", kHealthy2 = "127.0.47.7",
                  kSnmpNobody = "127.0.47.8";

// A UDP socket on an SNMP agent address that takes every request and never
// answers: each poll of that agent lasts all its tries.
class SwallowingUdp {
public:
    explicit SwallowingUdp(const std::string& address) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        socklen_t length = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            return;
        m_port = ntohs(addr.sin_port);
    }
    ~SwallowingUdp() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The values of the kind-1 records of error.log for one host, in order.
std::vector<std::string> RecordValues(const std::string& errorLog, const std::string& host) {
    std::vector<std::string> values;
    const std::string marker = ":" + host + ":";
    size_t pos = 0;
    while (pos < errorLog.size()) {
        const size_t end = errorLog.find("\r\n", pos);
        if (end == std::string::npos) break;
        const std::string line = errorLog.substr(pos, end - pos);
        pos = end + 2;
        const size_t at = line.find(marker);
        if (line.rfind("1:", 0) != 0 || at == std::string::npos) continue;
        const size_t value = at + marker.size();
        values.push_back(line.substr(value, line.find(':', value) - value));
    }
    return values;
}

// The codes of the collector log's event lines that name the host, in order.
std::vector<std::string> EventCodes(const std::string& log, const std::string& host) {
    std::vector<std::string> codes;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(pos, end - pos);
        pos = end + 1;
        // date,time,kind,0xcode,"text ... host",data
        const size_t quote = line.find(",\"");
        if (quote == std::string::npos || line.find(host + "\",") == std::string::npos) continue;
        const size_t codeStart = line.rfind(',', quote - 1) + 1;
        codes.push_back(line.substr(codeStart, quote - codeStart));
    }
    return codes;
}

size_t Count(const std::vector<std::string>& texts, const std::string& command) {
    size_t n = 0;
    for (const std::string& t : texts) n += t.rfind(command, 0) == 0;
    return n;
}

// True when the agent's requests are whole polls one after the other: the
// polls of one host never overlap.
bool PollsInTurn(const std::vector<std::string>& texts) {
    static const char* kPoll[] = {"LOGON", "UPS_GET_INFO", "UPS_GET_VITALDATA", "LOGOFF"};
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i].rfind(kPoll[i % 4], 0) != 0) return false;
    return true;
}

// Runs one exchange and says whether it was answered in time.
template <typename F>
bool AnsweredWithin(F exchange, std::chrono::milliseconds bound) {
    const auto start = Clock::now();
    const bool answered = exchange();
    return answered && Clock::now() - start < bound;
}

TEST(DeadAgentsTest, HealthyAlarmIsSeenWithinOnePeriodWhileOtherAgentsHang) {
    testpeers::UpsmanSim sim({kSilent, kRefusing, kSlow, kClosing, kHealthy, kHealthy2});
    ASSERT_TRUE(sim.Started());
    ASSERT_TRUE(sim.Set(kSilent, "reply.LOGON", "silent"));                 // 10 s per poll
    ASSERT_TRUE(sim.Set(kRefusing, "listen", "0"));
    ASSERT_TRUE(sim.Set(kSlow, "delay", "2000"));                            // 8 s per poll
    ASSERT_TRUE(sim.Set(kClosing, "reply.UPS_GET_VITALDATA", "close"));
    SwallowingUdp snmpNobody(kSnmpNobody);
    ASSERT_NE(snmpNobody.Port(), 0);
    const int port = sim.AgentPort();
    // The dead agents come first in every cycle.
    UpsCollector home({{"silent", kSilent, 1, port, 0},
                       {"refusing", kRefusing, 1, port, 0},
                       {"slow", kSlow, 1, port, 0},
                       {"closing", kClosing, 1, port, 0},
                       {"snmp-nobody", kSnmpNobody, 2, 161, 0},
                       {"healthy", kHealthy, 1, port, 0},
                       {"healthy2", kHealthy2, 1, port, 1}});
    ASSERT_EQ(home.ups.size(), 7u);
    const NodeId healthy = home.ups[5];
    ::setenv("KELDA_SNMP_PORT", std::to_string(snmpNobody.Port()).c_str(), 1);
    const bool started = home.Start();
    ::unsetenv("KELDA_SNMP_PORT");
    ASSERT_TRUE(started);
    auto admin = home.Connect(kAdmin);

    // Right after a poll of the healthy agent has read its values, it goes on
    // battery: the next poll, one period later, finds it. Polled one after
    // the other, it would first wait for the silent and the slow agent.
    ASSERT_TRUE(WaitFor([&] { return Count(sim.Texts(kHealthy), "UPS_GET_VITALDATA") >= 1; }, 40000));
    const size_t read = Count(sim.Texts(kHealthy), "UPS_GET_VITALDATA");
    ASSERT_TRUE(WaitFor([&] { return Count(sim.Texts(kHealthy), "UPS_GET_VITALDATA") > read; }, 40000));
    ASSERT_TRUE(sim.Set(kHealthy, "vital.29", "128"));
    const auto changed = Clock::now();

    // Viewers are answered while the polls hang, and see the alarm in time.
    bool seen = false;
    bool answered = true;
    while (!seen && Clock::now() - changed < 30s) {
        answered = answered && AnsweredWithin([&] {
            auto list = GetStatus(*admin);
            seen = list && list->Find(healthy) && list->Find(healthy)->status == ST_ON_BATTERY;
            return list.has_value();
        }, 3s);
        answered = answered && AnsweredWithin([&] {
            return GetUpsData(*admin, {{home.groups[0], {D_LOAD}}}).has_value();
        }, 3s);
        std::this_thread::sleep_for(100ms);
    }
    const auto latency = Clock::now() - changed;
    ASSERT_TRUE(seen);
    EXPECT_TRUE(answered) << "a viewer waited for a poll";
    EXPECT_LT(latency, kPeriod + kMargin) << "seen after "
                                          << std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()
                                          << " ms";
    auto errors = [&] { return home.collector.ReadFile("error.log"); };
    auto log = [&] { return home.collector.Log(); };
    EXPECT_EQ(RecordValues(errors(), kHealthy), (std::vector<std::string>{"16"}));
    EXPECT_EQ(EventCodes(log(), kHealthy), (std::vector<std::string>{"0x100005"}));

    // Low battery (a fault to acknowledge), then back to normal: the UPS's
    // records and events in their order.
    ASSERT_TRUE(sim.Set(kHealthy, "vital.29", "192"));
    ASSERT_TRUE(WaitFor([&] { return RecordValues(errors(), kHealthy).size() == 2; }, 20000)) << errors();
    EXPECT_TRUE(AnsweredWithin([&] {
        auto reply = admin->Exchange(MakeFrame(ACKNOWLEDGE, 5, admin->User(), Body().Word(healthy)));
        return reply && reply->Result() == 0;
    }, 3s));
    ASSERT_TRUE(sim.Set(kHealthy, "vital.29", "1"));
    ASSERT_TRUE(WaitFor([&] { return RecordValues(errors(), kHealthy).size() == 3; }, 20000)) << errors();
    EXPECT_EQ(RecordValues(errors(), kHealthy), (std::vector<std::string>{"16", "272", "1"}));
    EXPECT_EQ(EventCodes(log(), kHealthy), (std::vector<std::string>{"0x100005", "0x300001"}));
    EXPECT_TRUE(RecordValues(errors(), kHealthy2).empty());

    // The slow agent is never polled twice at once.
    EXPECT_GE(Count(sim.Texts(kSlow), "LOGON"), 2u);
    EXPECT_TRUE(PollsInTurn(sim.Texts(kSlow)));

    // Stop while the slow agent's poll runs.
    const size_t logons = Count(sim.Texts(kSlow), "LOGON");
    ASSERT_TRUE(WaitFor([&] { return Count(sim.Texts(kSlow), "LOGON") > logons; }, 30000));
    const auto stopping = Clock::now();
    EXPECT_EQ(home.collector.Stop(), 0);
    EXPECT_LT(Clock::now() - stopping, 25s);
}

TEST(DeadAgentsTest, UpsDeletedWhileItsPollHangsLeavesNoTrace) {
    testpeers::UpsmanSim sim({kSlow, kHealthy});
    ASSERT_TRUE(sim.Started());
    ASSERT_TRUE(sim.Set(kSlow, "delay", "3000"));  // 12 s per poll
    const int port = sim.AgentPort();
    UpsCollector home({{"slow", kSlow, 1, port, 0}, {"healthy", kHealthy, 1, port, 0}});
    ASSERT_EQ(home.ups.size(), 2u);
    const NodeId slow = home.ups[0];
    ASSERT_TRUE(home.Start());
    // The administrator edits the tree and reads the status in one session.
    config::Session editor;
    ASSERT_TRUE(editor.Connect(home.collector.Port()));
    ASSERT_EQ(editor.Logon(kAdmin.name, kAdmin.password), 0);
    Client* admin = &editor.Client();

    // After its first poll the slow agent goes on battery; its next poll
    // would find that, but the UPS is deleted while that poll hangs.
    ASSERT_TRUE(WaitFor([&] { return Count(sim.Texts(kSlow), "LOGOFF") >= 1; }, 30000));
    ASSERT_TRUE(sim.Set(kSlow, "vital.29", "128"));
    ASSERT_TRUE(WaitFor([&] { return Count(sim.Texts(kSlow), "LOGON") >= 2; }, 30000));
    uint32_t token = 0;
    ASSERT_EQ(editor.Lock(token), 0);
    auto deleted = editor.Delete(token, config::KIND_UPS, home.groups[0], {slow});
    ASSERT_TRUE(deleted);
    ASSERT_EQ(deleted->Result(), 0);
    ASSERT_EQ(editor.Unlock(token), 0);

    // The poll ends (its log-off is answered 3 s after it was sent), then
    // one more cycle passes.
    ASSERT_TRUE(WaitFor([&] { return Count(sim.Texts(kSlow), "LOGOFF") >= 2; }, 30000));
    std::this_thread::sleep_for(3s);
    const int connections = sim.Connections(kHealthy);
    ASSERT_TRUE(WaitFor([&] { return sim.Connections(kHealthy) >= connections + 2; }, 20000));

    EXPECT_EQ(Count(sim.Texts(kSlow), "LOGON"), 2u);  // never polled again
    EXPECT_TRUE(RecordValues(home.collector.ReadFile("error.log"), kSlow).empty());
    EXPECT_TRUE(EventCodes(home.collector.Log(), kSlow).empty());
    auto list = GetStatus(*admin);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Find(slow), nullptr);
    auto data = GetUpsData(*admin, {{home.groups[0], {D_LOAD}}});
    ASSERT_TRUE(data);
    ASSERT_EQ(data->groups.size(), 1u);
    ASSERT_EQ(data->groups[0].ups.size(), 1u);
    EXPECT_EQ(data->groups[0].ups[0].upsId, home.ups[1]);
}

}  // namespace
