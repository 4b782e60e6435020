// Shutdown and wake-up of the kind-2 SNMP driver: they go over its UPSMAN link
// to the simulated agent on the same host, and the driver reports the link's
// states.
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "LinkFixture.h"
#include "collector/agents/UPSAgentIF.h"
#include "collector/agents/UPSSNMPPrivIF.h"
#include "collector/engine/Brantelcore.h"
#include "collector/engine/UPSTreeSource.h"
#include "peers/MemoryTree.h"

using namespace linktest;

namespace {

// Runs shutdown and wake-up on kind-2 drivers and compares the full list of commands the simulated
// agent logged. A normal operation is one conversation of LOGON, UPS_GET_INFO, the command and
// LOGOFF, so a link left open or two operations mixed together show up as a different list. The
// prepare calls set the state to OP_REQUESTED and the Do calls end it at OP_DONE, whether they
// succeed or fail, with the returned code as the result. The last test takes the same path through
// the engine's batches. The initializer registers the environment before gtest starts running
// tests.
const bool g_registered = (Env(), true);

// The entry's SNMP port and community: the link must use neither.
constexpr int kSnmpPort = 161;
constexpr const char* kCommunity = "kind2-community";

std::shared_ptr<UPSAgentIF> Kind2(const std::string& host) {
    std::shared_ptr<UPSAgentIF> agent = CreateUPSAgent(AGENT_SNMP_PRIVATE);
    if (agent) agent->setTarget(host.c_str(), kSnmpPort, kCommunity, 2000);
    return agent;
}

ShutdownParams Params(int32_t mode, int32_t delay, int32_t restart) {
    ShutdownParams p;
    p.mode = mode;
    p.delay = delay;
    p.restartTime = restart;
    // The tests expect 0 or 1 here, so a flag left at 7 fails both the accepted and the refused
    // cases.
    p.errorFlag = 7;  // the driver must overwrite it
    return p;
}

using Texts = std::vector<std::string>;

Texts Conversation(const std::string& command) {
    return {"LOGON", "UPS_GET_INFO", command, "LOGOFF"};
}

// The first list is taken by value and extended, so the caller's list stays as it was. The order
// counts: the result stands for conversation a followed by conversation b.
Texts Join(Texts a, const Texts& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class PrivLink : public LinkTest {};

TEST_F(PrivLink, ShutdownOfEveryModeReachesTheAgent) {
    struct Case {
        int32_t mode, delay, restart;
        const char* command;  // nullptr: refused, nothing sent
    };
    // A delay of -1 is sent as "default" and 99 is the largest delay accepted here, as 100 is
    // refused. Mode 1 sends -1 as its second field, mode 2 the restart value and mode 3 the word
    // "schedule"; mode 4 is refused.
    const Case cases[] = {
        {1, -1, 0, "SHUTDOWN_WITH_UPS [default] [-1]"},
        {1, 99, 0, "SHUTDOWN_WITH_UPS [99] [-1]"},
        {2, 5, 30, "SHUTDOWN_WITH_UPS [5] [30]"},
        {2, 0, 65535, "SHUTDOWN_WITH_UPS [0] [65535]"},
        {3, -1, 0, "SHUTDOWN_WITH_UPS [default] [schedule]"},
        {3, 42, 0, "SHUTDOWN_WITH_UPS [42] [schedule]"},
        {1, 100, 0, nullptr},
        {4, 5, 0, nullptr},
    };
    // One driver for all cases: every operation must leave the link closed,
    // so each conversation starts with its own logon.
    auto agent = Kind2(kAgentA);
    ASSERT_TRUE(agent);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " delay " << c.delay);
        ASSERT_TRUE(sim->ClearLog(kAgentA));
        AgentOpStatus status;
        agent->prepareShutdown();
        ASSERT_EQ(0, agent->getShutdownStatus(status));
        // The driver is reused, so this also shows that the prepare call replaces the OP_DONE left
        // by the case before.
        EXPECT_EQ(OP_REQUESTED, status.state);

        ShutdownParams p = Params(c.mode, c.delay, c.restart);
        const int result = agent->DoShutdown(p);
        ASSERT_EQ(0, agent->getShutdownStatus(status));
        // OP_DONE means finished, not successful; refused cases reach it too, and only the result
        // tells them apart.
        EXPECT_EQ(OP_DONE, status.state);
        EXPECT_EQ(result, status.result);
        if (c.command) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(0, p.errorFlag);
            EXPECT_EQ(Conversation(c.command), Received(kAgentA));
        } else {
            EXPECT_EQ(COMM_BAD_PARAMETER, result);
            EXPECT_EQ(1, p.errorFlag);
            // Even a refused request logs on and off; what is missing is the shutdown command
            // between the two.
            EXPECT_EQ((Texts{"LOGON", "UPS_GET_INFO", "LOGOFF"}), Received(kAgentA));
        }
    }
    // The link talks to the UPSMAN port, whatever the entry's SNMP port.
    const std::string log = ReadFile(Home() + "/kelda.log");
    EXPECT_NE(std::string::npos, log.find("UPSMANIF::DoShutdown() nRet[0x0] Host[127.0.0.2] port[5769]"));
    EXPECT_EQ(std::string::npos, log.find("port[161]"));
    EXPECT_EQ(std::string::npos, log.find(kCommunity));
}

TEST_F(PrivLink, RefusedShutdownFallsBackToTheOlderCommands) {
    struct Case {
        int agentError;
        int32_t mode, delay, restart;
        const char* fallback;  // nullptr: refused by the fallback
    };
    // The older commands take the values times 60: a delay of 7 becomes 420 and a restart of 30
    // becomes 1800, while a delay of -1 becomes 180. The top restart value is an exception: 65535
    // gives 3931980, which is 65533 times 60, and not 3932100. Mode 3 has no older command and is
    // refused.
    const Case cases[] = {
        {1, 1, -1, 0, "UPS_SHUTDOWN [180]"},
        {4, 1, 7, 0, "UPS_SHUTDOWN [420]"},
        {1, 2, 5, 65535, "UPS_SHUTDOWNRESTORE [300] [3931980]"},
        {4, 2, 0, 30, "UPS_SHUTDOWNRESTORE [0] [1800]"},
        {1, 3, 5, 0, nullptr},
    };
    auto agent = Kind2(kAgentA);
    ASSERT_TRUE(agent);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "error " << c.agentError << " mode " << c.mode);
        ASSERT_TRUE(sim->ClearLog(kAgentA));
        ASSERT_TRUE(sim->Set(kAgentA, "reply.SHUTDOWN_WITH_UPS", "error:" + std::to_string(c.agentError)));
        agent->prepareShutdown();
        ShutdownParams p = Params(c.mode, c.delay, c.restart);
        const int result = agent->DoShutdown(p);
        AgentOpStatus status;
        ASSERT_EQ(0, agent->getShutdownStatus(status));
        EXPECT_EQ(OP_DONE, status.state);
        EXPECT_EQ(result, status.result);

        // The command is the third entry of a conversation. The size check turns a shorter log
        // into an empty text, which fails the next expectation instead of reading past the end.
        const std::string first = Received(kAgentA).size() > 2 ? Received(kAgentA)[2] : "";
        EXPECT_EQ(0u, first.rfind("SHUTDOWN_WITH_UPS [", 0));
        // The refused command's conversation must be complete, LOGOFF included, before the
        // fallback opens its own.
        Texts expected = Conversation(first);
        if (c.fallback) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(0, p.errorFlag);
            // The fallback's connection stays open after the command; the
            // driver logs it off and closes it.
            expected = Join(expected, Conversation(c.fallback));
        } else {
            EXPECT_EQ(COMM_BAD_PARAMETER, result);
            EXPECT_EQ(1, p.errorFlag);
            expected = Join(expected, {"LOGON", "UPS_GET_INFO", "LOGOFF"});
        }
        EXPECT_EQ(expected, Received(kAgentA));
    }
}

TEST_F(PrivLink, AgentErrorOtherThanOneOrFourIsReturnedAsItIs) {
    ASSERT_TRUE(sim->Set(kAgentA, "reply.SHUTDOWN_WITH_UPS", "error:2"));
    auto agent = Kind2(kAgentA);
    ShutdownParams p = Params(1, 5, 0);
    // The agent's error number is added to a base code, so the caller can tell which error it was.
    // No prepare call came before, and the state still ends at OP_DONE.
    EXPECT_EQ(COMM_AGENT_ERROR + 2, agent->DoShutdown(p));
    EXPECT_EQ(Conversation("SHUTDOWN_WITH_UPS [5] [-1]"), Received(kAgentA));
    AgentOpStatus status;
    agent->getShutdownStatus(status);
    EXPECT_EQ(OP_DONE, status.state);
    EXPECT_EQ(COMM_AGENT_ERROR + 2, status.result);
}

TEST_F(PrivLink, WakeUpReachesTheAgentAndClosesTheLink) {
    auto agent = Kind2(kAgentB);
    ASSERT_TRUE(agent);
    // The second round on the same driver gets a LOGON of its own only if the first round really
    // closed the link.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(sim->ClearLog(kAgentB));
        AgentOpStatus status;
        agent->prepareWakeUp();
        ASSERT_EQ(0, agent->getWakeUpStatus(status));
        EXPECT_EQ(OP_REQUESTED, status.state);
        EXPECT_EQ(0, agent->DoUPSWakeUp());
        ASSERT_EQ(0, agent->getWakeUpStatus(status));
        EXPECT_EQ(OP_DONE, status.state);
        EXPECT_EQ(0, status.result);
        EXPECT_EQ(Conversation("UPS_RESTORE"), Received(kAgentB));
    }
    EXPECT_NE(std::string::npos, ReadFile(Home() + "/kelda.log")
                                     .find("UPSMANIF::DoUPSWakeUpGenerex() nRet[0x0] Host[127.0.0.3] port[5769]"));

    ASSERT_TRUE(sim->ClearLog(kAgentB));
    ASSERT_TRUE(sim->Set(kAgentB, "reply.UPS_RESTORE", "error:3"));
    // An agent error on wake-up is returned directly: there is no second command, and the link is
    // still logged off.
    EXPECT_EQ(COMM_AGENT_ERROR + 3, agent->DoUPSWakeUp());
    AgentOpStatus status;
    agent->getWakeUpStatus(status);
    EXPECT_EQ(OP_DONE, status.state);
    EXPECT_EQ(COMM_AGENT_ERROR + 3, status.result);
    EXPECT_EQ(Conversation("UPS_RESTORE"), Received(kAgentB));
}

TEST_F(PrivLink, UnreachableAgentEndsDoneWithTheSendFailure) {
    auto agent = Kind2(kNoAgent);
    ShutdownParams p = Params(1, -1, 0);
    // No agent listens at this address. The state must still reach OP_DONE, or whoever waits for
    // the end of the operation would wait forever.
    EXPECT_EQ(COMM_SEND_FAILED, agent->DoShutdown(p));
    AgentOpStatus status;
    agent->getShutdownStatus(status);
    EXPECT_EQ(OP_DONE, status.state);
    EXPECT_EQ(COMM_SEND_FAILED, status.result);

    EXPECT_EQ(COMM_SEND_FAILED, agent->DoUPSWakeUp());
    agent->getWakeUpStatus(status);
    EXPECT_EQ(OP_DONE, status.state);
    EXPECT_EQ(COMM_SEND_FAILED, status.result);
}

// A shutdown and a wake-up of one driver at the same time: each keeps its
// own whole conversation, and the close after one never cuts into the other.
// The wake-up leaves its connection open for the driver to close, so it is
// started first and the agent is slow to answer its LOGOFF.
TEST_F(PrivLink, ConcurrentShutdownAndWakeUpKeepTheirConversations) {
    ASSERT_TRUE(sim->Set(kAgentA, {{"delay.UPS_RESTORE", "100"}, {"delay.LOGOFF", "100"}}));
    auto agent = Kind2(kAgentA);
    const Texts shutdown = Conversation("SHUTDOWN_WITH_UPS [default] [-1]");
    const Texts wakeUp = Conversation("UPS_RESTORE");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(sim->ClearLog(kAgentA));
        // Starting at -1 makes a result that was never stored differ from the success value 0.
        std::atomic<int> shutdownResult{-1}, wakeUpResult{-1};
        std::thread b([&] { wakeUpResult = agent->DoUPSWakeUp(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::thread a([&] {
            // Each shutdown has its own parameters because DoShutdown writes the error flag into
            // them.
            ShutdownParams p = Params(1, -1, 0);
            shutdownResult = agent->DoShutdown(p);
        });
        b.join();
        a.join();
        EXPECT_EQ(0, shutdownResult.load());
        EXPECT_EQ(0, wakeUpResult.load());
        const Texts got = Received(kAgentA);
        // The 20 ms head start does not guarantee which thread gets the link first, so either
        // order is accepted, but only with both conversations whole.
        EXPECT_TRUE(got == Join(shutdown, wakeUp) || got == Join(wakeUp, shutdown)) << ::testing::PrintToString(got);
    }
}

// The engine's batches reach a kind-2 UPS through the driver and follow the
// link's states.
TEST_F(PrivLink, EngineBatchesFollowTheLink) {
    constexpr uint32_t kUps = 0x02000001u;
    Brantelcore engine;
    auto tree = std::make_shared<testpeers::MemoryTree>();
    tree->Put(kUps, kAgentB, AGENT_SNMP_PRIVATE, 0, kCommunity, kSnmpPort);
    engine.SetTreeSource(tree);
    // The monitors are built from the tree, so the entry and the tree source must be in place
    // before this call.
    engine.BuildMonitors();
    ASSERT_EQ(1u, engine.MonitorCount());

    ShutdownParams p = Params(2, 5, 30);
    engine.DoShutdown({kUps}, p);
    // Batches run in the background. Waiting here makes the progress final before it is read, and
    // keeps the shutdown ahead of the wake-up in the agent's log.
    ASSERT_TRUE(engine.WaitBatches(20000));
    int32_t state = 0, result = -1;
    ASSERT_EQ(0, engine.GetCommandProgress(ENGINE_CMD_SHUTDOWN, kUps, state, result));
    EXPECT_EQ(OP_DONE, state);
    EXPECT_EQ(0, result);

    engine.DoUPSWakeUp({kUps});
    ASSERT_TRUE(engine.WaitBatches(20000));
    ASSERT_EQ(0, engine.GetCommandProgress(ENGINE_CMD_WAKE_UP, kUps, state, result));
    EXPECT_EQ(OP_DONE, state);
    EXPECT_EQ(0, result);

    // The log was not cleared in between, so this one comparison covers both batches and their
    // order.
    EXPECT_EQ(Join(Conversation("SHUTDOWN_WITH_UPS [5] [30]"), Conversation("UPS_RESTORE")), Received(kAgentB));
}

}  // namespace
