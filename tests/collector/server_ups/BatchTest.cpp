// Shutdown and wake-up batches through the frame protocol against a real
// collector: the progress polls, the commands the simulated agents receive,
// the control right, and the ways a progress loop ends.
#include <gtest/gtest.h>

#include "UpsTestSupport.h"
#include "peers/UpsmanSim.h"

using namespace upstest;

namespace {

// UPSMAN agents listen on 5769, and the command link of an SNMP agent of
// kind 2 always goes there: the simulated agents take that port on
// addresses of their own.
constexpr int kUpsmanPort = 5769;
constexpr uint32_t AGENT_NOT_SUPPORTED = 0x10000;

class BatchTest : public ::testing::Test {
protected:
    // Every test has agents of its own (tests may run in parallel, and the
    // port is fixed): 127.0.<octet>.2 to .4.
    void Begin(int octet) {
        m_net = "127.0." + std::to_string(octet) + ".";
        char pattern[] = "/tmp/kelda-upsbatch-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_simLog = m_dir + "/agents.log";
        sim = std::make_unique<testpeers::UpsmanSim>(std::vector<std::string>{A1(), A2(), A3()},
                                                     kUpsmanPort, m_simLog);
        ASSERT_TRUE(sim->Started()) << "port " << kUpsmanPort << " on " << m_net << "x is taken";
        // G1: a UPSMAN agent and an SNMP agent with its UPSMAN command link;
        // G2: a UPSMAN agent on which the operator holds no right.
        home = std::make_unique<UpsCollector>(std::vector<UpsEntry>{{"U1", A1(), 1, kUpsmanPort, 0},
                                                                   {"U2", A2(), 2, 161, 0},
                                                                   {"U3", A3(), 1, kUpsmanPort, 1}});
        ASSERT_EQ(home->ups.size(), 3u);
        ASSERT_TRUE(home->Start());
        operatorClient = home->Connect(kOperator);
    }

    void TearDown() override {
        home.reset();
        sim.reset();
        if (!m_dir.empty()) {
            std::remove(m_simLog.c_str());
            ::rmdir(m_dir.c_str());
        }
    }

    // Where the first request of an agent holding text came among all the
    // agents' requests, or -1.
    int FindRequest(const std::string& address, const std::string& text) const {
        return sim->FindLoggedRequest(address, text);
    }

    // Sends a batch request and checks the first reply; the target count.
    std::optional<uint32_t> StartBatch(Client& client, const std::vector<uint8_t>& request, int32_t expected) {
        auto first = client.Exchange(request);
        if (!first) return std::nullopt;
        const uint32_t command = viewer::GetWord(request, 0);
        EXPECT_EQ(first->Command(), command | 0x8000);
        EXPECT_EQ(first->Size(), 52u);
        EXPECT_EQ(first->Transaction(), 40u);
        EXPECT_EQ(first->Result(), expected);
        for (size_t at = 16; at < 52; at += 4)
            if (at != 20) {
                EXPECT_EQ(first->Word(at), 0u) << at;
            }
        return first->Word(20);
    }

    std::string A1() const { return m_net + "2"; }
    std::string A2() const { return m_net + "3"; }
    std::string A3() const { return m_net + "4"; }
    NodeId G1() const { return home->groups[0]; }
    NodeId G2() const { return home->groups[1]; }
    NodeId U1() const { return home->ups[0]; }
    NodeId U2() const { return home->ups[1]; }
    NodeId U3() const { return home->ups[2]; }

    std::string m_net, m_dir, m_simLog;
    std::unique_ptr<testpeers::UpsmanSim> sim;
    std::unique_ptr<UpsCollector> home;
    std::unique_ptr<Client> operatorClient;
};

TEST_F(BatchTest, ShutdownOfAGroupReachesEveryAgentWithTheLastUpsLast) {
    Begin(41);
    if (HasFatalFailure()) return;
    // Mode 2: shut down in 3 minutes and restart after 10; U1 goes last.
    auto targets = StartBatch(*operatorClient,
                              BatchRequest(SHUTDOWN, operatorClient->User(), G1(), 0, U1(), 2, 3, 10), 0);
    ASSERT_EQ(targets, 2u);
    auto progress = PollUntilDone(*operatorClient, SHUTDOWN, 2);
    ASSERT_TRUE(progress);
    ASSERT_EQ(progress->size(), 2u);
    for (NodeId ups : {U1(), U2()}) {
        ASSERT_EQ(progress->count(ups), 1u);
        EXPECT_EQ(progress->at(ups).state, OP_DONE);
        EXPECT_EQ(progress->at(ups).result, 0);
    }
    const int second = FindRequest(A2(), "SHUTDOWN_WITH_UPS [3] [10]");
    const int last = FindRequest(A1(), "SHUTDOWN_WITH_UPS [3] [10]");
    ASSERT_GE(second, 0);
    ASSERT_GE(last, 0);
    EXPECT_LT(second, last);
    EXPECT_EQ(FindRequest(A3(), "SHUTDOWN"), -1);

    // The session goes on after the batch.
    auto poll = operatorClient->Exchange(MakeFrame(POLL, 0, operatorClient->User()));
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->Command(), POLL | 0x8000);
}

TEST_F(BatchTest, WakeUpOfAGroupWithProgress) {
    Begin(42);
    if (HasFatalFailure()) return;
    auto targets = StartBatch(*operatorClient, BatchRequest(WAKE_UP, operatorClient->User(), G1()), 0);
    ASSERT_EQ(targets, 2u);
    auto progress = PollUntilDone(*operatorClient, WAKE_UP, 2);
    ASSERT_TRUE(progress);
    ASSERT_EQ(progress->size(), 2u);
    // The SNMP agent's command link powers the UPS on; a UPSMAN agent can't.
    EXPECT_EQ(progress->at(U2()).state, OP_DONE);
    EXPECT_EQ(progress->at(U2()).result, 0);
    EXPECT_EQ(progress->at(U1()).state, OP_DONE);
    EXPECT_EQ(static_cast<uint32_t>(progress->at(U1()).result), AGENT_NOT_SUPPORTED);
    EXPECT_GE(FindRequest(A2(), "UPS_RESTORE"), 0);
    EXPECT_EQ(FindRequest(A1(), "UPS_RESTORE"), -1);
}

TEST_F(BatchTest, ShutdownOfOneUpsWithTheAgentsDefaults) {
    Begin(43);
    if (HasFatalFailure()) return;
    auto targets = StartBatch(*operatorClient, BatchRequest(SHUTDOWN, operatorClient->User(), U1(), 0, 0, 1, -1), 0);
    ASSERT_EQ(targets, 1u);
    auto progress = PollUntilDone(*operatorClient, SHUTDOWN, 1);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->at(U1()).state, OP_DONE);
    EXPECT_EQ(progress->at(U1()).result, 0);
    EXPECT_GE(FindRequest(A1(), "SHUTDOWN_WITH_UPS [default] [-1]"), 0);
    EXPECT_EQ(FindRequest(A2(), "SHUTDOWN"), -1);
}

TEST_F(BatchTest, NoBatchWithoutTheControlRight) {
    Begin(44);
    if (HasFatalFailure()) return;
    auto viewerClient = home->Connect(kViewer);
    struct Case {
        const char* what;
        Client* client;
        uint32_t command;
        NodeId target;
    };
    const std::vector<Case> cases = {
        {"view right only, group", viewerClient.get(), SHUTDOWN, G1()},
        {"view right only, UPS", viewerClient.get(), WAKE_UP, U1()},
        {"no right on the group", operatorClient.get(), SHUTDOWN, G2()},
        {"no right on the UPS", operatorClient.get(), SHUTDOWN, U3()},
        {"unknown target", operatorClient.get(), WAKE_UP, 0x02000999},
    };
    for (const Case& c : cases) {
        auto targets = StartBatch(*c.client, BatchRequest(c.command, c.client->User(), c.target), NO_RIGHT);
        ASSERT_TRUE(targets) << c.what;
        EXPECT_EQ(*targets, 0u) << c.what;
        // No progress loop: the next frame is an ordinary request.
        auto poll = c.client->Exchange(MakeFrame(POLL, 0, c.client->User()));
        ASSERT_TRUE(poll) << c.what;
        EXPECT_EQ(poll->Command(), POLL | 0x8000) << c.what;
    }
    // With the right but a non-zero word at offset 16: result 4, no batch.
    auto targets = StartBatch(*operatorClient, BatchRequest(SHUTDOWN, operatorClient->User(), G1(), 7), 4);
    ASSERT_TRUE(targets);
    EXPECT_EQ(*targets, 0u);
    auto poll = operatorClient->Exchange(MakeFrame(POLL, 0, operatorClient->User()));
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->Command(), POLL | 0x8000);
    auto bad = operatorClient->Exchange(MakeFrame(SHUTDOWN, 9, operatorClient->User(), Body().Word(0).Word(G1())));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->Result(), BAD_ARGUMENT);
    EXPECT_EQ(FindRequest(A1(), "SHUTDOWN"), -1);
    EXPECT_EQ(FindRequest(A2(), "SHUTDOWN"), -1);
    EXPECT_EQ(FindRequest(A3(), "SHUTDOWN"), -1);
}

TEST_F(BatchTest, WaysAProgressLoopEnds) {
    Begin(45);
    if (HasFatalFailure()) return;
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>(uint32_t user)> frame;
        uint32_t size;
        int32_t result;
        uint32_t endWord;  // offset 32
    };
    const std::vector<Case> cases = {
        {"first index at the target count", [](uint32_t u) { return BlockFrame(WAKE_UP, 50, u, 1, 2, 10); }, 52, 0, 6},
        {"not a poll", [](uint32_t u) { return BlockFrame(WAKE_UP, 50, u, 2, 0, 10); }, 52, 0, 4},
        {"another command", [](uint32_t u) { return BlockFrame(GET_STATUS, 50, u, 1, 0, 10); }, 16, 1, 0},
    };
    for (const Case& c : cases) {
        auto targets = StartBatch(*operatorClient, BatchRequest(WAKE_UP, operatorClient->User(), G1()), 0);
        ASSERT_EQ(targets, 2u) << c.what;
        auto reply = operatorClient->Exchange(c.frame(operatorClient->User()));
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->Command(), WAKE_UP | 0x8000) << c.what;
        EXPECT_EQ(reply->Transaction(), 50u) << c.what;
        EXPECT_EQ(reply->Size(), c.size) << c.what;
        EXPECT_EQ(reply->Result(), c.result) << c.what;
        if (c.size == 52) {
            EXPECT_EQ(reply->Word(16), BLOCK_ACK) << c.what;
            EXPECT_EQ(reply->Word(32), c.endWord) << c.what;
        }
        // The loop has ended: the next frame is an ordinary request.
        auto poll = operatorClient->Exchange(MakeFrame(POLL, 0, operatorClient->User()));
        ASSERT_TRUE(poll) << c.what;
        EXPECT_EQ(poll->Command(), POLL | 0x8000) << c.what;
    }

    // A poll from the middle asking few entries gets exactly those.
    auto targets = StartBatch(*operatorClient, BatchRequest(WAKE_UP, operatorClient->User(), G1()), 0);
    ASSERT_EQ(targets, 2u);
    auto reply = operatorClient->Exchange(BlockFrame(WAKE_UP, 51, operatorClient->User(), 1, 1, 5));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Word(24), 1u);
    ASSERT_EQ(reply->Word(28), 1u);
    EXPECT_EQ(reply->Size(), 68u);
    EXPECT_EQ(reply->Word(52), U2());
    if (reply->Word(16) != BLOCK_END) {
        ASSERT_TRUE(PollUntilDone(*operatorClient, WAKE_UP, 2));
    }
}

}  // namespace
