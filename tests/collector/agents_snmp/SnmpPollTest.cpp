// The SNMP drivers against a simulated agent: values, scaling and texts of
// each MIB variant, status words and their restore edges, agents that lack
// objects, lost agents (error status, silence, wrong community), refused
// hosts and bindings of unexpected types.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "collector/agents/UPSSNMP318IF.h"
#include "collector/agents/UPSSNMPPrivIF.h"
#include "collector/agents/UPSSNMPStdIF.h"
#include "collector/service/ServiceLog.h"
#include "common/Protocol.h"
#include "peers/SnmpSim.h"
#include "platform/TempFolder.h"

namespace {

// Polls the three SNMP drivers over loopback UDP and checks the values, flags, status words and
// log lines that result. The fixture runs one simulator for the whole suite; the community given
// to Poll picks the data it answers with, and Serve copies out what getDataItems hands over, by
// default for the ids listed here. RefusingAgent and SilentAgent take the simulator's place for
// error statuses and silence: a test points the shared agent port at them, and SetUp points it
// back for the next test. The log file is shared too, so checks look only behind a remembered
// offset.
const std::vector<int32_t> kAllIds = {
    DATA_INPUT_VOLTAGE, DATA_OUTPUT_VOLTAGE,    DATA_INPUT_FREQUENCY, DATA_OUTPUT_FREQUENCY,
    DATA_LOAD,          DATA_BATTERY_VOLTAGE,   DATA_BATTERY_TEMPERATURE, DATA_BATTERY_CAPACITY,
    DATA_BACKUP_TIME,   DATA_AVERAGE_DAYS,      DATA_AMBIENT_AVERAGE, DATA_NAME,
    DATA_STATUS,        DATA_BATTERY_LIFE,      DATA_MODEL,           DATA_AGENT_VERSION,
    DATA_UPS_VERSION,   DATA_MANUFACTURER,
};

// What getDataItems served, with the texts copied out of the buffer.
struct Served {
    int result = 0;
    uint32_t status = 0;
    // The items are plain copies, and their text pointers refer to the buffer of Serve, which is
    // gone once it returns. Read texts through the map below.
    std::map<int32_t, DataItem> items;
    std::map<int32_t, std::string> texts;

    int32_t Flag(int32_t id) const { return items.at(id).flag; }
    // The type and the valid flag are checked before the value is read, so a test cannot compare a
    // number the driver marked unavailable without a failure. An id that was not requested makes
    // at() throw.
    float Float(int32_t id) const {
        EXPECT_EQ(items.at(id).type, static_cast<int32_t>(proto::ITEM_FLOAT)) << id;
        EXPECT_EQ(items.at(id).flag, ITEMFLAG_VALID) << id;
        return items.at(id).AsFloat();
    }
    int32_t Int(int32_t id) const {
        EXPECT_EQ(items.at(id).type, static_cast<int32_t>(proto::ITEM_INT)) << id;
        EXPECT_EQ(items.at(id).flag, ITEMFLAG_VALID) << id;
        return items.at(id).AsInt();
    }
    std::string Text(int32_t id) const {
        EXPECT_EQ(items.at(id).type, static_cast<int32_t>(proto::ITEM_STRING)) << id;
        EXPECT_EQ(items.at(id).flag, ITEMFLAG_VALID) << id;
        return texts.count(id) ? texts.at(id) : std::string("<none>");
    }
};

Served Serve(UPSAgentIF& agent, const std::vector<int32_t>& ids = kAllIds, int bufferLength = 2048) {
    std::vector<DataItem> items(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        items[i].id = ids[i];
    DataItemList list{static_cast<int32_t>(items.size()), 0, items.data()};
    // The filler is not zero, so text bytes the driver counts in the size but does not write show
    // up in the copied string.
    std::vector<char> buffer(static_cast<size_t>(bufferLength) + 1, '\x7f');
    Served served;
    served.result = agent.getDataItems(list, buffer.data(), bufferLength);
    served.status = list.status;
    for (const DataItem& item : items) {
        served.items[item.id] = item;
        if (item.text && item.size > 0)
            served.texts[item.id] = std::string(item.text, static_cast<size_t>(item.size - 1));
    }
    return served;
}

// A UDP port on 127.0.0.1 that takes datagrams and never answers.
class SilentAgent {
public:
    SilentAgent() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address leaves the port at 0, so the system picks a free one and getsockname reads
        // it back. If a step fails m_port stays 0, which the tests check before they use the
        // agent.
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentAgent() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentAgent(const SilentAgent&) = delete;
    SilentAgent& operator=(const SilentAgent&) = delete;

    uint16_t Port() const { return m_port; }
    // Datagrams received so far (drained).
    int Received() {
        int count = 0;
        char buffer[2048];
        // MSG_DONTWAIT makes recv fail as soon as the queue is empty, which ends the loop. Each
        // call counts only what came since the one before.
        while (::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
            ++count;
        return count;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A UDP agent on 127.0.0.1 that answers every GET with the same error
// status and error index (the request's own bindings sent back), and notes
// how many bindings each request asked for.
class RefusingAgent {
public:
    RefusingAgent(uint8_t errorStatus, uint8_t errorIndex) : m_status(errorStatus), m_index(errorIndex) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        // The thread starts last, when the socket is bound and the other members are initialised.
        // Without a port there is no thread, and the destructor allows for that through
        // joinable().
        if (m_port != 0)
            m_thread = std::thread([this] { Serve(); });
    }
    ~RefusingAgent() {
        // The order matters: the flag ends the loop, join waits until the thread no longer uses
        // the socket, and only then is it closed. The 50 ms poll timeout in Serve bounds the wait
        // when no packet comes.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RefusingAgent(const RefusingAgent&) = delete;
    RefusingAgent& operator=(const RefusingAgent&) = delete;

    uint16_t Port() const { return m_port; }
    // The number of bindings of each request answered so far.
    std::vector<size_t> Requests() {
        // The serving thread appends to the list while the test reads it, so a copy is returned
        // under the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    // Tag and length of the element at `at` (short or long form); `at`
    // moves to its contents.
    static bool Element(const std::vector<uint8_t>& packet, size_t& at, uint8_t& tag, size_t& length) {
        if (at + 2 > packet.size())
            return false;
        tag = packet[at++];
        const uint8_t first = packet[at++];
        length = first;
        // A set high bit marks the long form, where the low seven bits give the number of length
        // bytes that follow: 0x82 0x01 0x00 means 1 * 256 + 0 = 256. Without the bit the byte is
        // the length itself.
        if (first & 0x80) {
            const size_t bytes = first & 0x7f;
            // Two length bytes reach 65535, well above the 4096 byte receive buffer. A count of 0
            // would be the indefinite form, which is not read here.
            if (bytes == 0 || bytes > 2 || at + bytes > packet.size())
                return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i)
                length = length * 256 + packet[at++];
        }
        // Contents that run past the end of the packet fail here, so callers may skip by length
        // and stay within the data.
        return at + length <= packet.size();
    }

    // Turns a GetRequest into the refusing response in place; the number of
    // bindings asked for, or -1 when the packet is not a GET of SNMPv1 form.
    int Refuse(std::vector<uint8_t>& packet) const {
        size_t at = 0, length = 0;
        uint8_t tag = 0;
        // The message is a SEQUENCE; Element leaves `at` on its contents, so the next call reads
        // the first field inside. Version, community and request id are skipped by adding their
        // length.
        if (!Element(packet, at, tag, length) || tag != 0x30)  // message
            return -1;
        for (uint8_t expected : {uint8_t{0x02}, uint8_t{0x04}}) {  // version, community
            if (!Element(packet, at, tag, length) || tag != expected)
                return -1;
            at += length;
        }
        // The position of the PDU tag is kept because Element moves on, and the tag is changed
        // only after it proved to be a GET.
        const size_t pdu = at;
        if (!Element(packet, at, tag, length) || tag != 0xA0)
            return -1;
        // 0xA0 is a GetRequest and 0xA2 a GetResponse. The tag stays one byte long, so the lengths
        // around it still hold.
        packet[pdu] = 0xA2;
        // The request id is left as it came, since a manager matches a response to its request by
        // this number.
        if (!Element(packet, at, tag, length) || tag != 0x02)  // request id
            return -1;
        at += length;
        // Error status and error index follow each other, both one-byte integers in a request.
        // Overwriting that byte keeps the packet length; a longer encoding is turned down, because
        // it could not be replaced in place.
        for (uint8_t value : {m_status, m_index}) {
            if (!Element(packet, at, tag, length) || tag != 0x02 || length != 1)
                return -1;
            packet[at++] = value;
        }
        if (!Element(packet, at, tag, length) || tag != 0x30)  // binding list
            return -1;
        const size_t end = at + length;
        int bindings = 0;
        // Each binding is a SEQUENCE of its own, so they are counted without reading the OIDs. The
        // bindings go back unchanged.
        while (at < end) {
            if (!Element(packet, at, tag, length) || tag != 0x30)
                return -1;
            at += length;
            ++bindings;
        }
        return bindings;
    }

    void Serve() {
        while (!m_stop) {
            pollfd ready{m_fd, POLLIN, 0};
            // A timeout or an error leads back to the stop flag, so the thread notices the
            // destructor within about 50 ms.
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            std::vector<uint8_t> packet(4096);
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(m_fd, packet.data(), packet.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &length);
            if (got <= 0)
                continue;
            packet.resize(static_cast<size_t>(got));
            const int bindings = Refuse(packet);
            // A packet that is not a GET is neither answered nor counted. It may be partly
            // rewritten by now, which does no harm as it is dropped.
            if (bindings < 0)
                continue;
            {
                // The count is stored before the response is sent, so a test that has its poll
                // result finds the request already in the list. The lock is released before
                // sending.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(static_cast<size_t>(bindings));
            }
            ::sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    const uint8_t m_status;
    const uint8_t m_index;
    int m_fd = -1;
    uint16_t m_port = 0;
    // Written by the destructor and read by the serving thread, hence atomic. The status and index
    // above are const and need no lock.
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<size_t> m_requests;
    std::thread m_thread;
};

// Error status values of SNMPv1. With noSuchName the error index counts from 1 and names the
// binding at fault; 0 names none.
constexpr uint8_t kNoSuchName = 2;
constexpr uint8_t kGenErr = 5;

class SnmpPoll : public ::testing::Test {
protected:
    // Runs once for all tests. The folder comes first because KELDA_HOME and the log file refer to
    // it, and the simulator last. Tests therefore share the log and the simulator's request list,
    // and must measure from a mark.
    static void SetUpTestSuite() {
        s_home = std::make_unique<TempFolder>();
        ::setenv("KELDA_HOME", s_home->Path().c_str(), 1);
        g_serviceLog.Open(s_home->File("kelda.log").c_str(), 1 << 20);
        plat::SnmpInitialize();
        s_sim = std::make_unique<testpeers::SnmpSim>(std::string(KELDA_TEST_DATA) + "/snmp", "std_normal",
                                                     "1.3.6.1.2.1.33.1.4.1.0");
    }
    static void TearDownTestSuite() {
        // The simulator goes before the folder, the reverse of the order in which they were made.
        s_sim.reset();
        s_home.reset();
    }
    void SetUp() override {
        // A simulator that did not start fails each test here with the tail of its log; the null
        // check guards the case where it was never made.
        ASSERT_TRUE(s_sim && s_sim->Started()) << (s_sim ? s_sim->LogTail() : std::string());
        // The port is a process-wide setting that tests redirect to their own agents. Setting it
        // here undoes that even when the test before stopped at a failed ASSERT.
        plat::SnmpSetAgentPort(s_sim->Port());
        m_logStart = Log().size();
    }

    // Sets the target again before each poll, also when it has not changed, so a driver has to
    // tell by itself whether host or community differ from the last time. The result is 1 for an
    // answered poll and 0 otherwise.
    static int Poll(UPSSNMPIF& driver, const char* community, int timeoutMs = 10000,
                    const char* host = "127.0.0.1") {
        driver.setTarget(host, 0, community, timeoutMs);
        return driver.getDataFromTarget();
    }
    // The objects of each request the simulator got since `mark` (a count
    // of requests taken before).
    static std::vector<std::vector<std::string>> RequestsSince(size_t mark) {
        std::vector<std::vector<std::string>> all = s_sim->Requests();
        // A mark equal to the present count gives an empty list, meaning that nothing was sent
        // since.
        return mark < all.size() ? std::vector<std::vector<std::string>>(all.begin() + static_cast<long>(mark),
                                                                          all.end())
                                 : std::vector<std::vector<std::string>>{};
    }
    static size_t RequestCount() { return s_sim->Requests().size(); }
    static std::string Log() { return s_home->Read("kelda.log"); }
    // Log lines written since the test started.
    std::string NewLog() const { return Log().substr(m_logStart); }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t count = 0;
        // The search resumes one character further on, so overlapping matches would count as well;
        // the log texts looked for here do not overlap.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++count;
        return count;
    }

    static std::unique_ptr<TempFolder> s_home;
    static std::unique_ptr<testpeers::SnmpSim> s_sim;
    // Length of the log when the test began; NewLog cuts there, so lines of earlier tests cannot
    // satisfy or spoil a check.
    size_t m_logStart = 0;
};

std::unique_ptr<TempFolder> SnmpPoll::s_home;
std::unique_ptr<testpeers::SnmpSim> SnmpPoll::s_sim;

TEST_F(SnmpPoll, StandardMibValuesScalingAndTexts) {
    UPSSNMPStdIF driver;
    ASSERT_EQ(Poll(driver, "std_normal"), 1);
    const Served s = Serve(driver);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.status, ST_NORMAL);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_VOLTAGE), 101.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_OUTPUT_VOLTAGE), 100.0f);
    // The standard MIB gives frequencies in tenths of a hertz, so a raw 501 has to become 50.1.
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_FREQUENCY), 50.1f);
    EXPECT_FLOAT_EQ(s.Float(DATA_OUTPUT_FREQUENCY), 49.9f);
    EXPECT_FLOAT_EQ(s.Float(DATA_LOAD), 35.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_CAPACITY), 87.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_TEMPERATURE), 28.0f);
    EXPECT_EQ(s.Int(DATA_BACKUP_TIME), 45);
    EXPECT_EQ(s.Text(DATA_MODEL), "UPS-1500R");
    EXPECT_EQ(s.items.at(DATA_MODEL).size, 10);
    // Not read by this kind, or never served as items.
    for (int32_t id : {DATA_BATTERY_VOLTAGE, DATA_AVERAGE_DAYS, DATA_AMBIENT_AVERAGE, DATA_NAME, DATA_STATUS,
                       DATA_BATTERY_LIFE, DATA_AGENT_VERSION, DATA_UPS_VERSION, DATA_MANUFACTURER})
        EXPECT_EQ(s.Flag(id), ITEMFLAG_UNAVAILABLE) << id;

    char name[64], model[64];
    // The name comes through this call although DATA_NAME as an item is unavailable above. Both
    // texts have to fit: with 5 bytes for the name the call below fails.
    EXPECT_TRUE(driver.getIdentTexts(name, sizeof name, model, sizeof model));
    EXPECT_STREQ(name, "server room rack 3");
    EXPECT_STREQ(model, "UPS-1500R");
    EXPECT_FALSE(driver.getIdentTexts(name, 5, model, sizeof model));

    char password[32];
    EXPECT_EQ(driver.getAgentPassword(password, sizeof password), 1);
    // The password is the community that the agent answered to. It has 10 characters and needs 11
    // bytes with its zero, so the 10 byte buffer below is refused.
    EXPECT_STREQ(password, "std_normal");
    EXPECT_EQ(driver.getAgentPassword(password, 10), 0);  // does not fit with its zero
}

TEST_F(SnmpPoll, StandardMibOnBatteryThenPowerRestored) {
    UPSSNMPStdIF driver;
    ASSERT_EQ(Poll(driver, "std_battery"), 1);
    Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_ON_BATTERY);
    EXPECT_EQ(s.Int(DATA_BACKUP_TIME), 12);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_CAPACITY), 64.0f);
    // A reading of zero is still a valid value; the flag, not the number, tells whether there is
    // one.
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_VOLTAGE), 0.0f);

    ASSERT_EQ(Poll(driver, "std_normal"), 1);
    // ST_POWER_RESTORED marks the edge from battery to mains and lasts for one poll: the next
    // normal answer gives ST_NORMAL.
    EXPECT_EQ(driver.getStatus(), ST_POWER_RESTORED);
    EXPECT_EQ(driver.getPreviousStatus(), ST_ON_BATTERY);
    ASSERT_EQ(Poll(driver, "std_normal"), 1);
    EXPECT_EQ(driver.getStatus(), ST_NORMAL);
}

TEST_F(SnmpPoll, ErrorStatusLosesAgentAndKeepsLastValues) {
    UPSSNMPStdIF driver;
    ASSERT_EQ(Poll(driver, "std_normal"), 1);

    // noSuchName without an index naming an object: nothing to leave out.
    RefusingAgent refusing(kNoSuchName, 0);
    ASSERT_NE(refusing.Port(), 0);
    plat::SnmpSetAgentPort(refusing.Port());
    // The same driver and community as before, so only the error status can change the outcome.
    EXPECT_EQ(Poll(driver, "std_normal"), 0);
    Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_AGENT_LOST);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_VOLTAGE), 101.0f);  // last good values, still valid
    EXPECT_EQ(s.Text(DATA_MODEL), "UPS-1500R");
    char password[32];
    // A lost agent gives no password, though its last values are still served.
    EXPECT_EQ(driver.getAgentPassword(password, sizeof password), 0);

    // Logged once: not again while the word holds ST_AGENT_LOST.
    EXPECT_EQ(Poll(driver, "std_normal"), 0);
    // One GET with all 11 objects per poll: with index 0 the driver cannot tell which object to
    // leave out, so it does not ask again with fewer.
    EXPECT_EQ(refusing.Requests(), (std::vector<size_t>{11, 11}));
    const std::string log = NewLog();
    EXPECT_EQ(Count(log, "UPSSNMPIF::getDataViaSNMP() nRet[-4] ErrorInfo[2] ListNum[11] Host[127.0.0.1]"), 1u)
        << log;
    // The community acts as a password and must not reach the log, even in the line about the
    // failure.
    EXPECT_EQ(Count(log, "std_normal"), 0u);

    plat::SnmpSetAgentPort(s_sim->Port());
    ASSERT_EQ(Poll(driver, "std_normal"), 1);
    // The first answer after a loss gives ST_COMM_RESTORED in place of ST_NORMAL.
    EXPECT_EQ(driver.getStatus(), ST_COMM_RESTORED);
}

// Agents of kinds 3 and 4 that lack objects of the kind's GET: the objects
// they have are served, the others are unavailable, and once the lacking
// objects are known a poll is one GET again.
TEST_F(SnmpPoll, AgentLackingObjectsServesTheOthers) {
    const std::string std = "1.3.6.1.2.1.33.1.";
    const std::string e318 = "1.3.6.1.4.1.318.1.1.1.";
    const struct {
        const char* community;
        int kind;
        std::vector<std::string> lacking;  // objects the file does not hold
        std::vector<int32_t> unavailable;  // items served unavailable because of them
        bool noName;
        uint32_t word;
    } cases[] = {
        {"std_normal", AGENT_SNMP_UPSMIB, {}, {}, false, ST_NORMAL},
        {"std_noattached", AGENT_SNMP_UPSMIB, {std + "1.6.0"}, {}, true, ST_NORMAL},
        {"std_nomodel", AGENT_SNMP_UPSMIB, {std + "1.2.0"}, {DATA_MODEL}, false, ST_NORMAL},
        {"std_noload", AGENT_SNMP_UPSMIB, {std + "4.4.1.5.1"}, {DATA_LOAD}, false, ST_NORMAL},
        {"std_nostatus", AGENT_SNMP_UPSMIB, {std + "4.1.0"}, {}, false, ST_NONE},
        {"std_lacking", AGENT_SNMP_UPSMIB, {std + "1.2.0", std + "1.6.0", std + "4.4.1.5.1", std + "4.1.0"},
         {DATA_MODEL, DATA_LOAD}, true, ST_NONE},
        {"e318_normal", AGENT_SNMP_318, {}, {}, false, ST_NORMAL},
        {"e318_noname", AGENT_SNMP_318, {e318 + "1.1.2.0"}, {}, true, ST_NORMAL},
        {"e318_noload", AGENT_SNMP_318, {e318 + "4.2.3.0"}, {DATA_LOAD}, false, ST_NORMAL},
        {"e318_nostatus", AGENT_SNMP_318, {e318 + "4.1.1.0"}, {}, false, ST_NONE},
        {"e318_lacking", AGENT_SNMP_318, {e318 + "1.1.2.0", e318 + "4.2.3.0", e318 + "4.1.1.0"}, {DATA_LOAD},
         true, ST_NONE},
    };
    const auto make = [](int kind) -> std::unique_ptr<UPSSNMPIF> {
        if (kind == AGENT_SNMP_318)
            return std::make_unique<UPSSNMP318IF>();
        return std::make_unique<UPSSNMPStdIF>();
    };
    // What an agent with every object serves, per kind.
    std::map<int, Served> full;
    std::map<int, std::string> fullName;
    std::map<int, std::vector<std::string>> table;
    // Polls a complete agent of each kind once. The items, the name and the order of objects in
    // the single GET become the reference, so the rows below need only list what differs.
    for (const auto& [kind, community] : {std::pair{AGENT_SNMP_UPSMIB, "std_normal"},
                                          std::pair{AGENT_SNMP_318, "e318_normal"}}) {
        const size_t mark = RequestCount();
        auto driver = make(kind);
        ASSERT_EQ(Poll(*driver, community), 1);
        full[kind] = Serve(*driver);
        char name[64], model[64];
        ASSERT_TRUE(driver->getIdentTexts(name, sizeof name, model, sizeof model));
        fullName[kind] = name;
        const auto asked = RequestsSince(mark);
        ASSERT_EQ(asked.size(), 1u);
        table[kind] = asked[0];
    }
    ASSERT_EQ(table[AGENT_SNMP_UPSMIB].size(), 11u);
    ASSERT_EQ(table[AGENT_SNMP_318].size(), 10u);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.community);
        auto driver = make(c.kind);
        size_t mark = RequestCount();
        ASSERT_EQ(Poll(*driver, c.community), 1);
        // One GET, then one more per lacking object, each without the
        // objects refused so far; the last one asks for every other object.
        auto asked = RequestsSince(mark);
        // An error response names one object at a time, so each lacking object costs a further
        // GET: std_lacking lacks 4 of 11 and takes 5 requests, of 11, 10, 9, 8 and 7 objects.
        ASSERT_EQ(asked.size(), 1 + c.lacking.size());
        EXPECT_EQ(asked.front(), table[c.kind]);
        std::vector<std::string> others;
        // Walks the full table to keep its order, because the requests are compared as ordered
        // lists.
        for (const std::string& oid : table[c.kind])
            if (std::find(c.lacking.begin(), c.lacking.end(), oid) == c.lacking.end())
                others.push_back(oid);
        EXPECT_EQ(asked.back(), others);

        const Served s = Serve(*driver);
        const Served& reference = full[c.kind];
        EXPECT_EQ(s.status, c.word);
        for (const auto& [id, item] : reference.items) {
            SCOPED_TRACE(id);
            const bool lacking = std::find(c.unavailable.begin(), c.unavailable.end(), id) != c.unavailable.end();
            // Items that even the complete agent does not serve have to stay unavailable too, and
            // carry no value worth comparing.
            if (lacking || item.flag == ITEMFLAG_UNAVAILABLE) {
                EXPECT_EQ(s.Flag(id), ITEMFLAG_UNAVAILABLE);
                continue;
            }
            EXPECT_EQ(s.items.at(id).type, item.type);
            EXPECT_EQ(s.Flag(id), item.flag);
            // Compared as stored, without conversion, since the type was found equal just above.
            EXPECT_EQ(s.items.at(id).value, item.value);
            const auto text = [](const Served& served, int32_t code) {
                return served.texts.count(code) ? served.texts.at(code) : std::string();
            };
            EXPECT_EQ(text(s, id), text(reference, id));
        }
        // The name text goes to the network scan only, never as an item.
        char name[64], model[64];
        driver->getIdentTexts(name, sizeof name, model, sizeof model);
        EXPECT_EQ(name, c.noName ? std::string() : fullName[c.kind]);

        // The answer counts: the agent gives its community as the password.
        char password[32];
        EXPECT_EQ(driver->getAgentPassword(password, sizeof password), 1);
        EXPECT_STREQ(password, c.community);

        // The next poll is a single GET of the objects the agent has.
        mark = RequestCount();
        ASSERT_EQ(Poll(*driver, c.community), 1);
        asked = RequestsSince(mark);
        ASSERT_EQ(asked.size(), 1u);
        // The driver remembers what the agent lacks, so the second poll starts with the reduced
        // list and meets no refusal.
        EXPECT_EQ(asked[0], others);
        EXPECT_EQ(driver->getStatus(), c.word);
    }
    // Leaving out an object is not a failure, so none of these polls may write the line for a lost
    // agent.
    EXPECT_EQ(NewLog().find("getDataViaSNMP"), std::string::npos) << NewLog();
}

// The list of lacking objects belongs to one host and community and lasts only while the agent
// answers. If it outlived either, objects the new or restarted agent does have would go unread.
TEST_F(SnmpPoll, LackingObjectsAreForgottenWhenTheTargetChangesOrTheAgentIsLost) {
    // Number of GETs of each poll, with the size of its last request.
    const auto poll = [&](UPSSNMPIF& driver, const char* community) {
        const size_t mark = RequestCount();
        const int ok = Poll(driver, community);
        const auto asked = RequestsSince(mark);
        return std::tuple{ok, asked.size(), asked.empty() ? size_t{0} : asked.back().size()};
    };
    using Result = std::tuple<int, size_t, size_t>;
    UPSSNMPStdIF driver;
    // Five GETs, the last with 7 objects: 11 less the 4 that std_lacking does not hold.
    EXPECT_EQ(poll(driver, "std_lacking"), (Result{1, 5, 7}));
    EXPECT_EQ(poll(driver, "std_lacking"), (Result{1, 1, 7}));  // the same target again
    // Another community: every object is asked for again.
    EXPECT_EQ(poll(driver, "std_normal"), (Result{1, 1, 11}));
    // The load was left out for the previous community, so a value here shows that it was asked
    // for again.
    EXPECT_EQ(Serve(driver).Float(DATA_LOAD), 35.0f);
    EXPECT_EQ(poll(driver, "std_lacking"), (Result{1, 5, 7}));
    EXPECT_EQ(driver.getStatus(), ST_NONE);

    // Lost through an error status of the same host and community.
    {
        RefusingAgent refusing(kGenErr, 1);
        ASSERT_NE(refusing.Port(), 0);
        plat::SnmpSetAgentPort(refusing.Port());
        EXPECT_EQ(Poll(driver, "std_lacking"), 0);
        // The request still has 7 objects, as the list was known when the poll began. The loss
        // that follows clears it, and the next poll needs five GETs again.
        EXPECT_EQ(refusing.Requests(), (std::vector<size_t>{7}));
        EXPECT_EQ(driver.getStatus(), ST_AGENT_LOST);
    }
    plat::SnmpSetAgentPort(s_sim->Port());
    EXPECT_EQ(poll(driver, "std_lacking"), (Result{1, 5, 7}));
    // This agent has no output source object, so the word after the return is ST_NONE and not
    // ST_COMM_RESTORED.
    EXPECT_EQ(driver.getStatus(), ST_NONE);
}

TEST_F(SnmpPoll, AgentRefusingEveryObjectIsLostAfterOneGetPerObject) {
    const struct {
        int kind;
        size_t rows;
    } cases[] = {{AGENT_SNMP_UPSMIB, 11}, {AGENT_SNMP_318, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Index 1 blames the first object of each request, so the driver drops one per GET until
        // none is left.
        RefusingAgent refusing(kNoSuchName, 1);
        ASSERT_NE(refusing.Port(), 0);
        plat::SnmpSetAgentPort(refusing.Port());
        std::unique_ptr<UPSSNMPIF> driver;
        if (c.kind == AGENT_SNMP_318)
            driver = std::make_unique<UPSSNMP318IF>();
        else
            driver = std::make_unique<UPSSNMPStdIF>();
        const size_t logStart = Log().size();
        EXPECT_EQ(Poll(*driver, "refuse-all"), 0);
        std::vector<size_t> expected;
        // The sizes run from the full list down to 1. Counting ends at n = 0, which the unsigned
        // type can hold, so it does not wrap.
        for (size_t n = c.rows; n >= 1; --n)
            expected.push_back(n);
        EXPECT_EQ(refusing.Requests(), expected);
        EXPECT_EQ(driver->getStatus(), ST_AGENT_LOST);
        const std::string log = Log().substr(logStart);
        // Only the last refusal is logged, with ListNum[1]; the ones before it just shorten the
        // list.
        EXPECT_EQ(Count(log, "UPSSNMPIF::getDataViaSNMP() nRet[-4] ErrorInfo[2] ListNum[1] Host[127.0.0.1]"), 1u)
            << log;
        EXPECT_EQ(Count(log, "getDataViaSNMP"), 1u) << log;
        // A lost agent is asked for every object again.
        EXPECT_EQ(Poll(*driver, "refuse-all"), 0);
        // The agent keeps counting over both polls: 22 requests for the standard kind, 20 for the
        // other. A remembered list would have made the second poll shorter.
        EXPECT_EQ(refusing.Requests().size(), 2 * c.rows);
    }
}

TEST_F(SnmpPoll, OtherRefusalsLoseTheAgentAfterOneGet) {
    // Only noSuchName with an index inside the request leads to another GET. Index 12 is one past
    // the 11 objects asked for, and the other statuses name no lacking object, so the driver gives
    // up after one request.
    const struct {
        uint8_t status;
        uint8_t index;
        const char* log;
    } cases[] = {
        {kNoSuchName, 0, "nRet[-4] ErrorInfo[2] ListNum[11]"},   // no object named
        {kNoSuchName, 12, "nRet[-4] ErrorInfo[2] ListNum[11]"},  // past the request's objects
        {kGenErr, 1, "nRet[-4] ErrorInfo[0] ListNum[11]"},
        {1 /* tooBig */, 0, "nRet[-3] ErrorInfo[5] ListNum[11]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.index));
        RefusingAgent refusing(c.status, c.index);
        ASSERT_NE(refusing.Port(), 0);
        plat::SnmpSetAgentPort(refusing.Port());
        UPSSNMPStdIF driver;
        const size_t logStart = Log().size();
        EXPECT_EQ(Poll(driver, "refused"), 0);
        EXPECT_EQ(refusing.Requests(), (std::vector<size_t>{11}));
        EXPECT_EQ(driver.getStatus(), ST_AGENT_LOST);
        const std::string log = Log().substr(logStart);
        EXPECT_EQ(Count(log, c.log), 1u) << log;
    }
}

TEST_F(SnmpPoll, WrongCommunityGetsNoAnswer) {
    for (int kind : {AGENT_SNMP_UPSMIB, AGENT_SNMP_318}) {
        SCOPED_TRACE(kind);
        std::unique_ptr<UPSSNMPIF> driver;
        if (kind == AGENT_SNMP_318)
            driver = std::make_unique<UPSSNMP318IF>();
        else
            driver = std::make_unique<UPSSNMPStdIF>();
        const size_t logStart = Log().size();
        // The short timeout keeps the test quick, as no answer will come. To the driver a wrong
        // community looks like a silent agent, hence the same nRet[-3].
        EXPECT_EQ(Poll(*driver, "no_such_community", 600), 0);
        EXPECT_EQ(driver->getStatus(), ST_AGENT_LOST);
        char password[32];
        EXPECT_EQ(driver->getAgentPassword(password, sizeof password), 0);
        EXPECT_NE(Log().substr(logStart).find("nRet[-3]"), std::string::npos);
    }
}

TEST_F(SnmpPoll, BindingsOfUnexpectedTypeAreSkipped) {
    // The model comes as an INTEGER and the output source as an OCTET STRING.
    UPSSNMPStdIF driver;
    // A binding of the wrong type does not fail the poll; it is treated like a missing one, and
    // the other values are served as usual.
    ASSERT_EQ(Poll(driver, "std_badtype"), 1);
    const Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_NONE);  // no usable output source
    EXPECT_EQ(s.Flag(DATA_MODEL), ITEMFLAG_UNAVAILABLE);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_VOLTAGE), 101.0f);
    EXPECT_EQ(s.Int(DATA_BACKUP_TIME), 45);
    char name[64], model[64];
    // The call succeeds although the model is missing, which shows only as an empty text.
    EXPECT_TRUE(driver.getIdentTexts(name, sizeof name, model, sizeof model));
    EXPECT_STREQ(name, "server room rack 3");
    EXPECT_STREQ(model, "");
}

TEST_F(SnmpPoll, ModelOf64BytesIsNotServed) {
    UPSSNMPStdIF driver;
    ASSERT_EQ(Poll(driver, "std_longmodel"), 1);
    const Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_NORMAL);
    // 64 characters and the terminating zero exceed the 64 byte slot. The text is left out rather
    // than cut, and the other items are not affected.
    EXPECT_EQ(s.Flag(DATA_MODEL), ITEMFLAG_UNAVAILABLE);
    EXPECT_FLOAT_EQ(s.Float(DATA_LOAD), 35.0f);
}

TEST_F(SnmpPoll, TextThatDoesNotFitTheBuffer) {
    UPSSNMPStdIF driver;
    ASSERT_EQ(Poll(driver, "std_normal"), 1);
    // "UPS-1500R" needs 10 bytes after the buffer's first byte.
    Served s = Serve(driver, {DATA_MODEL, DATA_LOAD}, 10);
    EXPECT_EQ(s.items.at(DATA_MODEL).flag, ITEMFLAG_NO_ROOM);
    EXPECT_EQ(s.items.at(DATA_MODEL).size, 0);
    // Numbers are held in the item itself, so a full buffer does not affect them.
    EXPECT_FLOAT_EQ(s.Float(DATA_LOAD), 35.0f);
    s = Serve(driver, {DATA_MODEL}, 11);
    EXPECT_EQ(s.Text(DATA_MODEL), "UPS-1500R");
}

TEST_F(SnmpPoll, Enterprise318ValuesAndRunTime) {
    UPSSNMP318IF driver;
    ASSERT_EQ(Poll(driver, "e318_normal"), 1);
    Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_NORMAL);
    // Time ticks are hundredths of a second: 360000 / 100 / 60 = 60 minutes.
    EXPECT_EQ(s.Int(DATA_BACKUP_TIME), 60);  // one hour in time ticks
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_CAPACITY), 100.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_FREQUENCY), 50.0f);  // as read, no tenths
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_VOLTAGE), 230.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_OUTPUT_FREQUENCY), 50.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_OUTPUT_VOLTAGE), 229.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_LOAD), 41.0f);
    EXPECT_EQ(s.Text(DATA_MODEL), "ASH-R 1500");
    for (int32_t id : {DATA_BATTERY_TEMPERATURE, DATA_BATTERY_VOLTAGE, DATA_BATTERY_LIFE, DATA_MANUFACTURER})
        EXPECT_EQ(s.Flag(id), ITEMFLAG_UNAVAILABLE) << id;
    char name[64], model[64];
    EXPECT_TRUE(driver.getIdentTexts(name, sizeof name, model, sizeof model));
    EXPECT_STREQ(name, "ups-east");

    ASSERT_EQ(Poll(driver, "e318_battery"), 1);
    s = Serve(driver);
    EXPECT_EQ(s.status, ST_ON_BATTERY);
    // Minutes are rounded down, so 59 seconds, or 5900 ticks, give 0. That is a valid reading and
    // not a missing one.
    EXPECT_EQ(s.Int(DATA_BACKUP_TIME), 0);  // 59 seconds
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_CAPACITY), 71.0f);

    ASSERT_EQ(Poll(driver, "e318_normal"), 1);
    EXPECT_EQ(driver.getStatus(), ST_POWER_RESTORED);
}

TEST_F(SnmpPoll, PrivateMibValuesTextsAndBatteryLife) {
    UPSSNMPPrivIF driver;
    ASSERT_EQ(Poll(driver, "priv_normal"), 1);
    const Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_NORMAL);
    EXPECT_EQ(s.Text(DATA_MANUFACTURER), "Maker Co");
    // The served model is the renamed one: ModelRename in the mapping tests gets the same text
    // from Q-RTX150-A. The scan texts below carry the new name too.
    EXPECT_EQ(s.Text(DATA_MODEL), "TavrinProtect 15000VA-A");
    EXPECT_EQ(s.Text(DATA_UPS_VERSION), "UPS 2.10");
    EXPECT_EQ(s.Text(DATA_AGENT_VERSION), "Agent 5.01");
    EXPECT_EQ(s.Int(DATA_BACKUP_TIME), 30);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_CAPACITY), 95.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_VOLTAGE), 54.5f);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_TEMPERATURE), 26.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_FREQUENCY), 60.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_VOLTAGE), 200.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_OUTPUT_FREQUENCY), 60.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_OUTPUT_VOLTAGE), 200.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_LOAD), 20.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_LIFE), 36.0f);
    EXPECT_EQ(s.Flag(DATA_STATUS), ITEMFLAG_UNAVAILABLE);
    char name[64], model[64];
    EXPECT_TRUE(driver.getIdentTexts(name, sizeof name, model, sizeof model));
    EXPECT_STREQ(name, "lab rack");
    EXPECT_STREQ(model, "TavrinProtect 15000VA-A");
}

TEST_F(SnmpPoll, PrivateMibStatusWords) {
    const struct {
        const char* community;
        uint32_t word;
    } cases[] = {
        {"priv_battery", ST_ON_BATTERY},
        {"priv_lowbatt", ST_ON_BATTERY | ST_BATTERY_LOW},
        {"priv_cardfault", ST_CARD_FAULT | ST_OVERLOAD},
        {"priv_upslost", ST_NORMAL | ST_UPS_LOST},
        // Flag 22 comes as an OCTET STRING: treated as missing, so no ST_UPS_LOST.
        {"priv_upslost_badtype", ST_NORMAL},
    };
    for (const auto& c : cases) {
        // A new driver for each row, because the word also depends on the poll before: after
        // ST_ON_BATTERY a normal answer could come out as ST_POWER_RESTORED.
        UPSSNMPPrivIF driver;
        EXPECT_EQ(Poll(driver, c.community), 1) << c.community;
        EXPECT_EQ(driver.getStatus(), c.word) << c.community;
    }
}

// This kind reads its objects in several requests and keeps the answers only when the poll as a
// whole succeeds. Otherwise values of two different polls could stand side by side.
TEST_F(SnmpPoll, PrivateMibFailedThirdRequestStoresNothing) {
    UPSSNMPPrivIF fresh;
    EXPECT_EQ(Poll(fresh, "priv_missing3"), 0);
    Served s = Serve(fresh);
    EXPECT_EQ(s.status, ST_AGENT_LOST);
    // The answers of the first two requests were not kept.
    for (int32_t id : {DATA_MANUFACTURER, DATA_MODEL, DATA_BACKUP_TIME, DATA_BATTERY_CAPACITY})
        EXPECT_EQ(s.Flag(id), ITEMFLAG_UNAVAILABLE) << id;
    // ListNum[5] identifies the request that failed, the third one with its five objects. Unlike
    // the two other kinds, the driver does not ask again without the missing object.
    EXPECT_EQ(Count(NewLog(), "nRet[-4] ErrorInfo[2] ListNum[5] Host[127.0.0.1]"), 1u) << NewLog();

    UPSSNMPPrivIF driver;
    ASSERT_EQ(Poll(driver, "priv_normal"), 1);
    EXPECT_EQ(Poll(driver, "priv_missing3"), 0);
    s = Serve(driver);
    EXPECT_EQ(s.status, ST_AGENT_LOST);
    // With an earlier good poll the old values remain: the failed one replaces none of them, not
    // even those its first two requests had answered.
    EXPECT_EQ(s.Text(DATA_MODEL), "TavrinProtect 15000VA-A");
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_LIFE), 36.0f);
    ASSERT_EQ(Poll(driver, "priv_normal"), 1);
    EXPECT_EQ(driver.getStatus(), ST_COMM_RESTORED);
}

TEST_F(SnmpPoll, PrivateMibWithoutBatteryLife) {
    UPSSNMPPrivIF driver;
    ASSERT_EQ(Poll(driver, "priv_nolife"), 1);
    const Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_NORMAL);
    // Battery life is optional: an agent without it stays connected with a normal status, and
    // nothing is logged.
    EXPECT_EQ(s.Flag(DATA_BATTERY_LIFE), ITEMFLAG_UNAVAILABLE);
    EXPECT_FLOAT_EQ(s.Float(DATA_LOAD), 20.0f);
    EXPECT_EQ(NewLog().find("getDataViaSNMP"), std::string::npos) << NewLog();
}

TEST_F(SnmpPoll, SilentAgentIsLost) {
    SilentAgent silent;
    ASSERT_NE(silent.Port(), 0);
    plat::SnmpSetAgentPort(silent.Port());
    UPSSNMPStdIF driver;
    // 400 ms: each try waits 200 ms, three tries.
    EXPECT_EQ(Poll(driver, "quiet-secret-Zq7", 400), 0);
    // Silence ends in the same status as an error response, but with nRet[-3] in the log where a
    // refusing agent gives -4.
    EXPECT_EQ(driver.getStatus(), ST_AGENT_LOST);
    EXPECT_EQ(silent.Received(), 3);  // the request and its two retries
    EXPECT_EQ(Serve(driver).Flag(DATA_LOAD), ITEMFLAG_UNAVAILABLE);
    const std::string log = NewLog();
    EXPECT_NE(log.find("UPSSNMPIF::getDataViaSNMP() nRet[-3]"), std::string::npos) << log;
    EXPECT_EQ(log.find("quiet-secret-Zq7"), std::string::npos) << log;
}

TEST_F(SnmpPoll, BadHostIsRefusedBeforeAnyRequest) {
    SilentAgent silent;
    ASSERT_NE(silent.Port(), 0);
    plat::SnmpSetAgentPort(silent.Port());
    const std::string port = std::to_string(silent.Port());
    // Transport prefixes, ports, a leading dash, a space, brackets and an empty host are all
    // turned down: the host has to be a plain name or address.
    const std::string hosts[] = {
        "", "udp:127.0.0.1", "tcp:127.0.0.1:" + port, "127.0.0.1:" + port, "unix:/tmp/agent",
        "-127.0.0.1", "host name", "[::1]",
    };
    for (const std::string& host : hosts) {
        UPSSNMPStdIF driver;
        EXPECT_EQ(Poll(driver, "refused-secret-Zq7", 400, host.c_str()), 0) << host;
        // The status stays ST_UNKNOWN and not ST_AGENT_LOST, because no agent was ever asked.
        EXPECT_EQ(driver.getStatus(), ST_UNKNOWN) << host;  // the session never opened
    }
    EXPECT_EQ(silent.Received(), 0);
    const std::string log = NewLog();
    // One line per host: each driver fails at opening the session, before a request could be
    // built.
    EXPECT_EQ(Count(log, "UPSSNMPIF::openSocket() SnmpMgrOpen GetLastError[8193]"), std::size(hosts)) << log;
    EXPECT_EQ(log.find("refused-secret-Zq7"), std::string::npos) << log;
}

TEST_F(SnmpPoll, DiscontinuedDriverDoesNotPoll) {
    UPSSNMPStdIF driver;
    // Called before the first poll, it makes getDataFromTarget return 0 although the simulator
    // would answer, and the status does not turn to lost.
    driver.Discontinuance();
    EXPECT_EQ(Poll(driver, "std_normal"), 0);
    EXPECT_EQ(driver.getStatus(), ST_UNKNOWN);
}

}  // namespace
