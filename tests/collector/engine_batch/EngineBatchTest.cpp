// Shutdown and wake-up batches through the engine, with UPSMAN drivers
// talking to simulated agents; the simulator's request file shows the order
// across agents.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BatchParams.h"
#include "collector/agents/UPSMANIF.h"
#include "collector/engine/Brantelcore.h"
#include "collector/engine/EngineTestSupport.h"
#include "peers/UpsmanSim.h"

using namespace enginetest;

namespace {

constexpr uint32_t kGroup = 0x01000002u;
const char* const kHosts[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
constexpr uint32_t kIds[] = {5, 7, 9};  // one per host, in that order

class EngineBatch : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(home / "UPSdef.ini") << "[eventlog]\ndebuglog=1\n";
        // The simulator writes each request to this file, and Commands() reads it back.
        requests = home / "requests.txt";
        sim = std::make_unique<testpeers::UpsmanSim>(std::vector<std::string>(std::begin(kHosts), std::end(kHosts)),
                                                     0, requests);
        ASSERT_TRUE(sim->Started());
        // This setting is static and outlives the test, so it is made before the engine gets its
        // entries, and TearDown() puts it back to 0.
        UPSMANIF::SetAgentPort(sim->AgentPort());
        engine = std::make_unique<Brantelcore>();
        for (size_t i = 0; i < 3; ++i)
            ASSERT_EQ(0, engine->AddUPS(kIds[i], 1, kHosts[i], "pw", UPSMAN_PORT, kGroup));
    }
    void TearDown() override {
        // The engine goes first because its destructor waits for running batches, which still need
        // the simulator to answer. Resetting an engine that a test has already destroyed does
        // nothing.
        engine.reset();
        sim.reset();
        UPSMANIF::SetAgentPort(0);
    }

    // "<host> <command>" of every shutdown or wake-up request, in arrival order.
    std::vector<std::string> Commands() {
        std::vector<std::string> out;
        std::ifstream in(requests);
        for (std::string line; std::getline(in, line);) {
            // "<addr> WINCLIENT <id> <command>"
            const size_t a = line.find(' ');
            // If the first space is missing, a + 1 wraps to 0 and the search starts over. The npos
            // check below still drops such a line.
            const size_t b = line.find(' ', a + 1);
            const size_t c = line.find(' ', b + 1);
            if (a == std::string::npos || b == std::string::npos || c == std::string::npos) continue;
            const std::string command = line.substr(c + 1);
            // rfind with position 0 is a prefix test. The wide UPS_ prefix without the two polling
            // requests lets an unexpected command show up in the result instead of being dropped.
            if (command.rfind("SHUTDOWN_WITH_UPS", 0) == 0 || command.rfind("UPS_", 0) == 0)
                if (command != "UPS_GET_INFO" && command != "UPS_GET_VITALDATA")
                    out.push_back(line.substr(0, a) + " " + command);
        }
        return out;
    }

    // The return code goes to rc only when asked for: 0 for a known UPS, -1 for an id the engine
    // does not have.
    AgentOpStatus Progress(int command, uint32_t id, int* rc = nullptr) {
        AgentOpStatus s;
        const int r = engine->GetCommandProgress(command, id, s.state, s.result);
        if (rc) *rc = r;
        return s;
    }

    EngineHome home;
    std::string requests;
    std::unique_ptr<testpeers::UpsmanSim> sim;
    std::unique_ptr<Brantelcore> engine;
};

TEST_F(EngineBatch, ShutdownReachesTheAgentsInOrderWithTheLastUpsAtTheEnd) {
    // Ids 5, 7 and 9 sit on hosts .2, .3 and .4, so with 7 last the requests arrive at .2, .4, .3.
    // Id 77 is not registered and does not stop the others.
    engine->DoShutdown({5, 7, 9, 77}, Params(2, 3, 15, 7));
    ASSERT_TRUE(engine->WaitBatches(60000));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.2 SHUTDOWN_WITH_UPS [3] [15]",
                                        "127.0.0.4 SHUTDOWN_WITH_UPS [3] [15]",
                                        "127.0.0.3 SHUTDOWN_WITH_UPS [3] [15]"}),
              Commands());
    for (uint32_t id : kIds) {
        int rc = -2;
        const AgentOpStatus s = Progress(ENGINE_CMD_SHUTDOWN, id, &rc);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(OP_DONE, s.state);
        EXPECT_EQ(0, s.result);
    }
    int rc = 0;
    Progress(ENGINE_CMD_SHUTDOWN, 77, &rc);
    EXPECT_EQ(-1, rc);
}

TEST_F(EngineBatch, LastUpsOutsideTheTargetIsNotShutDown) {
    // Delay -1 and restart 0 in mode 1 reach the agent as [default] [-1].
    engine->DoShutdown({5, 9}, Params(1, -1, 0, 7));
    ASSERT_TRUE(engine->WaitBatches(60000));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.2 SHUTDOWN_WITH_UPS [default] [-1]",
                                        "127.0.0.4 SHUTDOWN_WITH_UPS [default] [-1]"}),
              Commands());
    EXPECT_EQ(0, Progress(ENGINE_CMD_SHUTDOWN, 7).state);
}

TEST_F(EngineBatch, RefusedParametersEndEveryAgentWithTheError) {
    // The negative restart time is refused before anything is sent. Each agent still ends in
    // OP_DONE with the error, so a caller polling for progress sees an end.
    engine->DoShutdown({5, 9}, Params(2, 5, -30, 0));
    ASSERT_TRUE(engine->WaitBatches(60000));
    EXPECT_TRUE(Commands().empty());
    for (uint32_t id : {5u, 9u}) {
        const AgentOpStatus s = Progress(ENGINE_CMD_SHUTDOWN, id);
        EXPECT_EQ(OP_DONE, s.state);
        EXPECT_EQ(COMM_BAD_PARAMETER, s.result);
    }
}

TEST_F(EngineBatch, ProgressIsRequestedOrLaterRightAfterTheCall) {
    engine->DoShutdown({5, 7, 9}, Params(1, -1, 0, 0));
    // The first batch leaves OP_DONE on all three agents, which is the stale state that must not
    // show after the second call.
    ASSERT_TRUE(engine->WaitBatches(60000));
    // Slows the first host's answer, so the second batch is still busy there while the states are
    // read.
    ASSERT_TRUE(sim->Set(kHosts[0], "delay.SHUTDOWN_WITH_UPS", "500"));
    engine->DoShutdown({5, 7, 9}, Params(1, -1, 0, 0));
    for (uint32_t id : kIds) {
        const int32_t state = Progress(ENGINE_CMD_SHUTDOWN, id).state;
        EXPECT_TRUE(state == OP_REQUESTED || state == OP_RUNNING) << id << " " << state;
    }
    ASSERT_TRUE(engine->WaitBatches(60000));
    for (uint32_t id : kIds) EXPECT_EQ(OP_DONE, Progress(ENGINE_CMD_SHUTDOWN, id).state);
}

TEST_F(EngineBatch, WakeUpOfUpsmanAgentsIsNotSupported) {
    // Both agents end with AGENT_NOT_SUPPORTED and no request goes out, while 7, which is not in
    // the list, stays at state 0.
    engine->DoUPSWakeUp({9, 5});
    ASSERT_TRUE(engine->WaitBatches(60000));
    for (uint32_t id : {5u, 9u}) {
        int rc = -2;
        const AgentOpStatus s = Progress(ENGINE_CMD_WAKE_UP, id, &rc);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(OP_DONE, s.state);
        EXPECT_EQ(AGENT_NOT_SUPPORTED, s.result);
    }
    EXPECT_EQ(0, Progress(ENGINE_CMD_WAKE_UP, 7).state);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(EngineBatch, EngineDestroyedWhileABatchRunsWaitsForIt) {
    // The delay sits on the middle host, so the engine is destroyed with work still ahead.
    ASSERT_TRUE(sim->Set(kHosts[1], "delay.SHUTDOWN_WITH_UPS", "400"));
    engine->DoShutdown({5, 7, 9}, Params(1, -1, 0, 0));
    engine.reset();
    // All three requests arrived, so the destructor let the batch run to its end instead of
    // cutting it off after the current agent.
    EXPECT_EQ(3u, Commands().size());
}

}  // namespace
