// The network scan for agents through the frame protocol against a real
// collector, over loopback networks where simulated UPSMAN agents listen:
// the agents found, one scan at a time, cancelling, and the stored targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "UpsTestSupport.h"
#include "peers/IsolatedNetwork.h"
#include "peers/UpsmanSim.h"

using namespace upstest;

namespace {

constexpr int kUpsmanPort = 5769;
constexpr uint32_t kStoredTargets = 256, kStoreTargets = 257, kPoll = 1, kCancel = 2;

// A scan request: offset 16 the sub-code, 20 the count, from 40 the texts
// as string ItemRecords.
std::vector<uint8_t> ScanFrame(uint32_t transaction, uint32_t user, uint32_t sub, const std::vector<std::string>& texts,
                               uint32_t count) {
    Body body;
    body.Word(sub).Word(count);
    for (int i = 0; i < 4; ++i) body.Word(0);
    std::vector<uint8_t> items;
    for (const std::string& text : texts) {
        Body item;
        const uint32_t length = std::max<uint32_t>(static_cast<uint32_t>(text.size()) + 1, 4);
        item.Word(0).Word(ITEM_STRING).Word(0).Word(length);
        std::vector<uint8_t> data(text.begin(), text.end());
        data.resize(length, 0);
        item.Raw(data);
        body.Raw(item.Bytes());
    }
    return MakeFrame(SCAN_AGENTS, transaction, user, body);
}
std::vector<uint8_t> ScanFrame(uint32_t transaction, uint32_t user, uint32_t sub,
                               const std::vector<std::string>& texts = {}) {
    return ScanFrame(transaction, user, sub, texts, static_cast<uint32_t>(texts.size()));
}

struct FoundAgent {
    std::string host, computerName, name, model;
    uint32_t kind = 0;
};

struct ItemRecord {
    uint32_t id = 0, type = 0, flag = 0;
    std::vector<uint8_t> data;
    std::string Text() const { return std::string(data.begin(), std::find(data.begin(), data.end(), 0)); }
};

// Walks a reply byte by byte (ItemRecords carry no padding).
class ByteReader {
public:
    ByteReader(const Reply& reply, size_t at) : m_bytes(reply.bytes), m_at(at) {}
    uint32_t Word() {
        if (m_at + 4 > m_bytes.size()) {
            m_bad = true;
            return 0;
        }
        const uint32_t v = viewer::GetWord(m_bytes, m_at);
        m_at += 4;
        return v;
    }
    std::optional<ItemRecord> Item() {
        ItemRecord item;
        item.id = Word();
        item.type = Word();
        item.flag = Word();
        const uint32_t length = Word();
        if (m_bad || length > m_bytes.size() - m_at) return std::nullopt;
        item.data.assign(m_bytes.begin() + static_cast<long>(m_at), m_bytes.begin() + static_cast<long>(m_at + length));
        m_at += length;
        return item;
    }
    bool Bad() const { return m_bad; }
    size_t At() const { return m_at; }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_at;
    bool m_bad = false;
};

// One poll reply: the agents and the scan state (2 running, 3 ended).
struct PollReply {
    uint32_t state = 0;
    std::vector<FoundAgent> agents;
};

std::optional<PollReply> ParsePoll(const Reply& reply) {
    if (reply.Command() != (SCAN_AGENTS | 0x8000) || reply.Result() != 0 || reply.Size() < 44) return std::nullopt;
    PollReply out;
    const uint32_t count = reply.Word(16);
    out.state = reply.Word(20);
    ByteReader in(reply, 44);
    for (uint32_t i = 0; i < count; ++i) {
        if (in.Word() != 5 || in.Word() != 1) return std::nullopt;
        FoundAgent agent;
        const uint32_t ids[] = {D_IP_ADDRESS, D_COMPUTER_NAME, D_NAME, D_MODEL, D_AGENT_KIND};
        for (uint32_t id : ids) {
            auto item = in.Item();
            if (!item || item->id != id || item->flag != 0) return std::nullopt;
            if (id == D_AGENT_KIND) {
                if (item->type != ITEM_INT || item->data.size() != 4) return std::nullopt;
                agent.kind = viewer::GetWord(item->data, 0);
                continue;
            }
            if (item->type != ITEM_STRING) return std::nullopt;
            std::string& field = id == D_IP_ADDRESS      ? agent.host
                                 : id == D_COMPUTER_NAME ? agent.computerName
                                 : id == D_NAME          ? agent.name
                                                         : agent.model;
            field = item->Text();
        }
        out.agents.push_back(agent);
    }
    if (in.Bad() || in.At() != reply.bytes.size()) return std::nullopt;
    return out;
}

// Polls the running scan of this session until the collector says it has
// ended; every agent received, in order.
std::optional<std::vector<FoundAgent>> PollScan(Client& client, int boundMs = 90000) {
    std::vector<FoundAgent> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (uint32_t round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
        auto reply = client.Exchange(ScanFrame(300 + round, client.User(), kPoll, {}, static_cast<uint32_t>(found.size())));
        if (!reply) return std::nullopt;
        // The poll carries the first index at offset 20, where ScanFrame puts the count.
        auto poll = ParsePoll(*reply);
        if (!poll) return std::nullopt;
        found.insert(found.end(), poll->agents.begin(), poll->agents.end());
        if (poll->state == 3) return found;
        if (poll->state != 2) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return std::nullopt;
}

std::set<std::string> Hosts(const std::vector<FoundAgent>& agents) {
    std::set<std::string> out;
    for (const FoundAgent& a : agents) out.insert(a.host);
    return out;
}

// Sends a scan start and checks the 44-byte first reply; its result.
int32_t StartScan(Client& client, const std::vector<uint8_t>& frame) {
    auto first = client.Exchange(frame);
    if (!first) return 0x7FFFFFFF;
    EXPECT_EQ(first->Command(), SCAN_AGENTS | 0x8000);
    EXPECT_EQ(first->Size(), 44u);
    EXPECT_EQ(first->Word(16), 0u);
    EXPECT_EQ(first->Word(20), 1u);
    return first->Result();
}

TEST(ScanTest, ScanFindsTheSimulatedAgentsOneScanAtATime) {
    testpeers::UpsmanSim sim({"127.0.38.2", "127.0.38.3", "127.0.40.5"}, kUpsmanPort);
    ASSERT_TRUE(sim.Started()) << "port 5769 on 127.0.38.x / 127.0.40.x is taken";
    ASSERT_TRUE(sim.Set("127.0.38.3", {{"info.5", "HOST-C"}, {"info.10", "MODEL-C"}, {"info.11", "NAME-C"}}));
    UpsCollector home({});
    ASSERT_TRUE(home.Start());
    auto admin = home.Connect(kAdmin);
    auto viewerClient = home.Connect(kViewer);

    EXPECT_EQ(StartScan(*admin, ScanFrame(60, admin->User(), 0, {"127.0.38.0", "127.0.40.0"})), 0);
    // Another session can neither scan nor store targets meanwhile; a
    // store of five texts is refused either way, so it shows the scan's end
    // without changing anything.
    EXPECT_EQ(StartScan(*viewerClient, ScanFrame(61, viewerClient->User(), 0, {"127.0.38.0"})), SCAN_BUSY);
    const std::vector<std::string> five = {"127.0.1.0", "127.0.2.0", "127.0.3.0", "127.0.4.0", "127.0.5.0"};
    auto busy = viewerClient->Exchange(ScanFrame(62, viewerClient->User(), kStoreTargets, five));
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->Result(), SCAN_BUSY);
    // Wait for the end before the first poll: the first reply must then
    // carry the agents of both networks.
    ASSERT_TRUE(WaitFor(
        [&] {
            auto r = viewerClient->Exchange(ScanFrame(63, viewerClient->User(), kStoreTargets, five));
            return r && r->Result() == 1;
        },
        60000));

    auto found = PollScan(*admin);
    ASSERT_TRUE(found);
    EXPECT_EQ(Hosts(*found), (std::set<std::string>{"127.0.38.2", "127.0.38.3", "127.0.40.5"}));
    EXPECT_EQ(found->size(), 3u);
    for (const FoundAgent& agent : *found) {
        EXPECT_EQ(agent.kind, 1u) << agent.host;
        if (agent.host == "127.0.38.3") {
            EXPECT_EQ(agent.computerName, "HOST-C");
            EXPECT_EQ(agent.name, "NAME-C");
            EXPECT_EQ(agent.model, "MODEL-C");
        } else {
            EXPECT_EQ(agent.name, "simups");
            EXPECT_EQ(agent.model, "SIM-UPS 1000");
        }
    }
    // The password stays with the collector.
    EXPECT_EQ(home.collector.Log().find("upsman"), std::string::npos);

    // Now the other session may scan; it cancels at once.
    EXPECT_EQ(StartScan(*viewerClient, ScanFrame(64, viewerClient->User(), 0, {"127.0.38.0"})), 0);
    auto cancelled = viewerClient->Exchange(ScanFrame(65, viewerClient->User(), kCancel));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->Command(), SCAN_AGENTS | 0x8000);
    EXPECT_EQ(cancelled->Size(), 16u);
    EXPECT_EQ(cancelled->Result(), 0);
    // The cancel waited for the scan's end: a new one may start.
    EXPECT_EQ(StartScan(*admin, ScanFrame(66, admin->User(), 0, {"127.0.38.0"})), 0);
    auto other = admin->Exchange(MakeFrame(POLL, 67, admin->User()));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->Command(), SCAN_AGENTS | 0x8000);  // another command ends the loop
    EXPECT_EQ(other->Size(), 16u);
    EXPECT_EQ(other->Result(), 1);
}

TEST(ScanTest, StoredTargetsAndAScanOfThem) {
    testpeers::UpsmanSim sim({"127.0.46.7"}, kUpsmanPort);
    ASSERT_TRUE(sim.Started()) << "port 5769 on 127.0.46.7 is taken";
    UpsCollector home({});
    ASSERT_TRUE(home.Start());
    auto admin = home.Connect(kAdmin);

    auto stored = admin->Exchange(ScanFrame(70, admin->User(), kStoreTargets, {"127.0.46.0", "127.0.47.0"}));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Size(), 44u);
    EXPECT_EQ(stored->Result(), 0);
    EXPECT_EQ(stored->Word(16), 2u);
    EXPECT_EQ(stored->Word(20), kStoreTargets);

    auto listed = admin->Exchange(ScanFrame(71, admin->User(), kStoredTargets));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->Result(), 0);
    EXPECT_EQ(listed->Word(16), 2u);
    EXPECT_EQ(listed->Word(20), kStoredTargets);
    EXPECT_EQ(listed->Word(24), 4u);  // maxNum
    ByteReader in(*listed, 44);
    std::vector<std::string> texts;
    for (int i = 0; i < 2; ++i) {
        auto item = in.Item();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->id, 0u);
        EXPECT_EQ(item->type, ITEM_STRING);
        texts.push_back(item->Text());
    }
    EXPECT_EQ(in.At(), listed->bytes.size());
    EXPECT_EQ(texts, (std::vector<std::string>{"127.0.46.0", "127.0.47.0"}));

    // Five texts are more than the file takes: result 1, the file as it was.
    const std::string before = home.collector.ReadFile("scannet.ini");
    auto tooMany = admin->Exchange(
        ScanFrame(72, admin->User(), kStoreTargets, {"127.0.1.0", "127.0.2.0", "127.0.3.0", "127.0.4.0", "127.0.5.0"}));
    ASSERT_TRUE(tooMany);
    EXPECT_EQ(tooMany->Result(), 1);
    EXPECT_EQ(home.collector.ReadFile("scannet.ini"), before);

    // A scan without texts takes the stored networks.
    auto one = admin->Exchange(ScanFrame(73, admin->User(), kStoreTargets, {"127.0.46.0"}));
    ASSERT_TRUE(one && one->Result() == 0);
    EXPECT_EQ(StartScan(*admin, ScanFrame(74, admin->User(), 0)), 0);
    auto found = PollScan(*admin);
    ASSERT_TRUE(found);
    EXPECT_EQ(Hosts(*found), (std::set<std::string>{"127.0.46.7"}));
}

// In a network namespace with a made-up network (the host name names
// loopback only): without stored networks the collector names its own, the
// /24 of its default route's interface.
TEST(ScanTest, WithoutStoredTargetsTheOwnNetworkIsListed) {
    bool isolated = false;
    std::thread side([&] {
        if (!testpeers::EnterIsolatedNetwork("10.213.49.7", "10.213.49.254")) return;
        isolated = true;
        UpsCollector home({});
        ASSERT_TRUE(home.Start());
        auto admin = home.Connect(kAdmin);
        auto listed = admin->Exchange(ScanFrame(90, admin->User(), kStoredTargets));
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->Result(), 0);
        ASSERT_EQ(listed->Word(16), 1u);
        ByteReader in(*listed, 44);
        auto item = in.Item();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->Text(), "10.213.49.0");
    });
    side.join();
    if (!isolated) GTEST_SKIP() << "no network namespace with a veth pair can be made here";
}

TEST(ScanTest, CountsPastTheFrameEndAreRefused) {
    UpsCollector home({});
    ASSERT_TRUE(home.Start());
    auto admin = home.Connect(kAdmin);
    // Three texts announced, one sent; a text whose length runs past the end.
    std::vector<uint8_t> longItem = ScanFrame(80, admin->User(), 0, {"127.0.48.0"});
    viewer::PutWord(longItem, 52, 4000);
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"scan, count past the end", ScanFrame(81, admin->User(), 0, {"127.0.48.0"}, 3)},
        {"scan, huge count", ScanFrame(82, admin->User(), 0, {}, 0xFFFFFFFF)},
        {"scan, item past the end", longItem},
        {"store, count past the end", ScanFrame(83, admin->User(), kStoreTargets, {"127.0.48.0"}, 2)},
    };
    for (const auto& [what, frame] : cases) {
        auto reply = admin->Exchange(frame);
        ASSERT_TRUE(reply) << what;
        EXPECT_EQ(reply->Command(), SCAN_AGENTS | 0x8000) << what;
        EXPECT_EQ(reply->Result(), BAD_ARGUMENT) << what;
        // No scan loop: the next frame is an ordinary request.
        auto poll = admin->Exchange(MakeFrame(POLL, 84, admin->User()));
        ASSERT_TRUE(poll) << what;
        EXPECT_EQ(poll->Command(), POLL | 0x8000) << what;
    }
    EXPECT_EQ(home.collector.ReadFile("scannet.ini"), "");
}

}  // namespace
