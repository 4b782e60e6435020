// Shutdown and wake-up commands of the UPSMAN driver, compared with what the
// simulated agent received.
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "ControlFixture.h"

using namespace controltest;

namespace {

// The comma expression runs the registration during static initialization, because the environment
// has to be known before the tests start. The constant exists only to trigger it.
const bool g_registered = (RegisterEnvironment(), true);

// In the first table command is the SHUTDOWN_WITH_UPS text itself. In the fallback table it is the
// older command sent after that one, and nullptr means that no second command follows.
struct ShutdownCase {
    int32_t mode, delay, restart;
    const char* command;  // nullptr: refused, nothing sent
};

ShutdownParams Params(int32_t mode, int32_t delay, int32_t restart) {
    ShutdownParams p;
    p.mode = mode;
    p.delay = delay;
    p.restartTime = restart;
    p.errorFlag = 7;  // the driver must overwrite it
    return p;
}

// Gives the suite its name and inherits SetUp, which resets every agent and clears its log before
// each test.
class Shutdown : public ControlTest {};

TEST_F(Shutdown, ArgumentsOfEveryModeAndDelay) {
    // A delay of -1 becomes "default", and 0 to 99 are sent as they are. The second argument
    // depends on the mode: -1 in mode 1, the restart time in mode 2, the word "schedule" in mode
    // 3. Other modes and delays are refused.
    const ShutdownCase cases[] = {
        {1, -1, 0, "SHUTDOWN_WITH_UPS [default] [-1]"},
        {1, 0, 0, "SHUTDOWN_WITH_UPS [0] [-1]"},
        {1, 99, 0, "SHUTDOWN_WITH_UPS [99] [-1]"},
        {1, 5, -1, "SHUTDOWN_WITH_UPS [5] [-1]"},  // restart time unused in mode 1
        {2, 5, 30, "SHUTDOWN_WITH_UPS [5] [30]"},
        {2, -1, 0, "SHUTDOWN_WITH_UPS [default] [0]"},
        {2, 5, 65535, "SHUTDOWN_WITH_UPS [5] [65535]"},
        {2, 5, INT32_MAX, "SHUTDOWN_WITH_UPS [5] [2147483647]"},
        {3, -1, 0, "SHUTDOWN_WITH_UPS [default] [schedule]"},
        {3, 42, -5, "SHUTDOWN_WITH_UPS [42] [schedule]"},
        {1, 100, 0, nullptr},
        {1, -2, 0, nullptr},
        {1, INT32_MIN, 0, nullptr},
        {1, INT32_MAX, 0, nullptr},
        {0, 5, 0, nullptr},
        {4, 5, 0, nullptr},
        {-1, 5, 0, nullptr},
        {2, 5, -1, nullptr},         // a negative restart is never sent
        {2, 5, INT32_MIN, nullptr},
    };
    const std::string host = Agents()[0];
    for (const ShutdownCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " delay " << c.delay << " restart " << c.restart);
        // All cases use the same agent, so without this the comparison below would also see the
        // requests of earlier cases.
        ASSERT_TRUE(sim->ClearLog(host));
        auto agent = Driver(host);
        agent->prepareShutdown();
        ShutdownParams p = Params(c.mode, c.delay, c.restart);
        const int result = agent->DoShutdown(p);

        AgentOpStatus status;
        EXPECT_EQ(0, agent->getShutdownStatus(status));
        EXPECT_EQ(OP_DONE, status.state);
        EXPECT_EQ(result, status.result);
        // DoShutdown ends its own connection whatever the result, unlike DoShutdownGenerex, which
        // leaves that to the caller.
        EXPECT_FALSE(agent->isConnected());
        if (c.command) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(0, p.errorFlag);
            // Comparing the whole list also fixes the order: logon and info request come first,
            // logoff last.
            EXPECT_EQ((std::vector<std::string>{"LOGON", "UPS_GET_INFO", c.command, "LOGOFF"}), Received(host));
        } else {
            EXPECT_EQ(COMM_BAD_PARAMETER, result);
            EXPECT_EQ(1, p.errorFlag);
            // Checks only that no shutdown command went out; logon traffic would not fail this.
            EXPECT_TRUE(Commands(host).empty());
        }
    }
    // nRet is written in hexadecimal: 0x0 comes from the accepted cases, 0x3000 from the refused
    // ones.
    const std::string log = ReadFile(Home() + "/kelda.log");
    EXPECT_NE(std::string::npos, log.find("UPSMANIF::DoShutdown() nRet[0x0] Host[127.0.0.2] port[5769]"));
    EXPECT_NE(std::string::npos, log.find("UPSMANIF::DoShutdown() nRet[0x3000] Host[127.0.0.2] port[5769]"));
}

TEST_F(Shutdown, AgentErrorIsTheResultOfAKindOneShutdown) {
    const std::string host = Agents()[0];
    ASSERT_TRUE(sim->Set(host, "reply.SHUTDOWN_WITH_UPS", "error:1"));
    auto agent = Driver(host);
    ShutdownParams p = Params(1, -1, 0);
    EXPECT_EQ(COMM_AGENT_ERROR + 1, agent->DoShutdown(p));
    // The flag stays 0 although the call failed, because the agent was asked and answered. It is 1
    // when the driver refuses the parameters or does not ask the agent at all.
    EXPECT_EQ(0, p.errorFlag);
    // The kind-1 path never falls back to the older commands.
    EXPECT_EQ((std::vector<std::string>{"SHUTDOWN_WITH_UPS [default] [-1]"}), Commands(host));
}

TEST_F(Shutdown, FallbackArgumentsAfterAgentErrorsOneAndFour) {
    // The older commands take seconds, so minutes are multiplied by 60: delay 99 gives 5940, and
    // the default delay becomes 180. Restart times 65534 to 65536 are sent like 65533, as 3931980,
    // while 65537 is converted normally again. 35791394 * 60 = 2147483640 still fits in 32 bits;
    // 35791395 * 60 = 2147483700 does not.
    const ShutdownCase cases[] = {
        {1, -1, 0, "UPS_SHUTDOWN [180]"},
        {1, 0, 0, "UPS_SHUTDOWN [0]"},
        {1, 99, 0, "UPS_SHUTDOWN [5940]"},
        {2, 5, 0, "UPS_SHUTDOWNRESTORE [300] [0]"},
        {2, -1, 10, "UPS_SHUTDOWNRESTORE [180] [600]"},
        {2, 5, 65533, "UPS_SHUTDOWNRESTORE [300] [3931980]"},
        {2, 5, 65534, "UPS_SHUTDOWNRESTORE [300] [3931980]"},
        {2, 5, 65535, "UPS_SHUTDOWNRESTORE [300] [3931980]"},
        {2, 5, 65536, "UPS_SHUTDOWNRESTORE [300] [3931980]"},
        {2, 5, 65537, "UPS_SHUTDOWNRESTORE [300] [3932220]"},
        {2, 5, 35791394, "UPS_SHUTDOWNRESTORE [300] [2147483640]"},
        // Seconds beyond 32 bits are refused, never sent wrapped.
        {2, 5, 35791395, nullptr},
        {2, 5, INT32_MAX, nullptr},
        {3, 5, 0, nullptr},  // no older command for the schedule mode
    };
    const std::string host = Agents()[1];
    for (const char* error : {"error:1", "error:4"}) {
        for (const ShutdownCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << error << " mode " << c.mode << " delay " << c.delay << " restart "
                                              << c.restart);
            // Has to come before Set, since a reset also drops the configured reply.
            ASSERT_TRUE(sim->Reset(host));
            ASSERT_TRUE(sim->ClearLog(host));
            ASSERT_TRUE(sim->Set(host, "reply.SHUTDOWN_WITH_UPS", error));
            auto agent = Driver(host);
            ShutdownParams p = Params(c.mode, c.delay, c.restart);
            const int result = agent->DoShutdownGenerex(p);
            AgentOpStatus status;
            agent->getShutdownStatus(status);
            EXPECT_EQ(OP_DONE, status.state);
            EXPECT_EQ(result, status.result);

            const std::vector<std::string> sent = Commands(host);
            // Must stop the test on failure, because sent[0] is read below.
            ASSERT_FALSE(sent.empty());
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(0u, sent[0].rfind("SHUTDOWN_WITH_UPS [", 0));
            if (c.command) {
                EXPECT_EQ(0, result);
                EXPECT_EQ(0, p.errorFlag);
                // The first entry is compared with itself, so what counts is that exactly two
                // commands were sent and that the second is the expected one.
                EXPECT_EQ((std::vector<std::string>{sent[0], c.command}), sent);
                // The connection stays open for the caller to close.
                EXPECT_TRUE(agent->isConnected());
            } else {
                EXPECT_EQ(COMM_BAD_PARAMETER, result);
                EXPECT_EQ(1, p.errorFlag);
                // The refusal comes only after the first command was sent and rejected, so one
                // command is in the log, unlike with parameters that DoShutdown refuses outright.
                EXPECT_EQ(1u, sent.size());
            }
            agent->closeTarget();
        }
    }
}

TEST_F(Shutdown, OtherAgentErrorsAndSuccessNeedNoFallback) {
    const std::string host = Agents()[1];
    // Only errors 1 and 4 lead to the older commands; error 2 goes straight back to the caller.
    ASSERT_TRUE(sim->Set(host, "reply.SHUTDOWN_WITH_UPS", "error:2"));
    auto agent = Driver(host);
    ShutdownParams p = Params(1, 3, 0);
    EXPECT_EQ(COMM_AGENT_ERROR + 2, agent->DoShutdownGenerex(p));
    EXPECT_EQ((std::vector<std::string>{"SHUTDOWN_WITH_UPS [3] [-1]"}), Commands(host));

    ASSERT_TRUE(sim->Reset(host));
    ASSERT_TRUE(sim->ClearLog(host));
    // The driver is reused without closing it in between. Commands leaves out logon requests, so
    // the check does not depend on whether the driver logs on again.
    p = Params(2, 3, 4);
    EXPECT_EQ(0, agent->DoShutdownGenerex(p));
    EXPECT_EQ((std::vector<std::string>{"SHUTDOWN_WITH_UPS [3] [4]"}), Commands(host));
}

TEST_F(Shutdown, ProgressNeverShowsTheFirstAttemptsEndWhileTheFallbackRuns) {
    const std::string host = Agents()[1];
    // The fallback's logon is slow, so a reader has time to look in between.
    ASSERT_TRUE(sim->Set(host, {{"reply.SHUTDOWN_WITH_UPS", "error:1"}, {"delay.UPS_GET_INFO", "400"}}));
    // The timeout must stay well above the 400 ms delay, or the slow info request would count as a
    // failure.
    auto agent = Driver(host, 3000);
    agent->prepareShutdown();
    // Atomic because the worker writes both values while this thread polls.
    std::atomic<bool> finished{false};
    std::atomic<int> result{-99};
    std::thread worker([&] {
        ShutdownParams p = Params(1, -1, 0);
        result = agent->DoShutdownGenerex(p);
        // Set after result, so whoever sees finished also sees the final result.
        finished = true;
    });
    bool sawEndEarly = false;
    // The pass limit keeps the polling from running forever if the call hangs; with 5 ms per pass
    // it covers at least 5 seconds.
    for (int i = 0; i < 1000 && !finished; ++i) {
        AgentOpStatus status;
        agent->getShutdownStatus(status);
        // Checks finished again, since the call may have returned between the loop condition and
        // the status read.
        if (status.state == OP_DONE && !finished) {
            // The end shows just before the call returns. An end shown while
            // the fallback still waits on its slow logon (400 ms) stays
            // without a return for longer than this.
            const auto seen = std::chrono::steady_clock::now();
            // The 250 ms lie below the 400 ms of the slow logon, so a premature end is still
            // caught, while a short lag between the last status and the return is forgiven.
            while (!finished && std::chrono::steady_clock::now() - seen < std::chrono::milliseconds(250))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!finished) sawEndEarly = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
    EXPECT_FALSE(sawEndEarly);
    EXPECT_EQ(0, result.load());
    AgentOpStatus status;
    agent->getShutdownStatus(status);
    EXPECT_EQ(OP_DONE, status.state);
    EXPECT_EQ(0, status.result);
}

TEST_F(Shutdown, UnreachableAgentAfterFailedPollsIsNotAsked) {
    const std::string host = Agents()[2];
    ASSERT_TRUE(sim->Set(host, "listen", "0"));
    auto agent = Driver(host);
    ASSERT_NE(0, agent->getDataFromTarget());  // first failed logon still counts as a success
    // The agent is reachable again before the shutdown, so the failure below can come only from
    // what the driver remembers of the failed poll. The empty log at the end confirms that it did
    // not try.
    ASSERT_TRUE(sim->Set(host, "listen", "1"));
    ASSERT_TRUE(sim->ClearLog(host));

    ShutdownParams p = Params(1, -1, 0);
    EXPECT_EQ(COMM_CONNECT_FAILED, agent->DoShutdown(p));
    EXPECT_EQ(1, p.errorFlag);
    AgentOpStatus status;
    agent->getShutdownStatus(status);
    EXPECT_EQ(OP_DONE, status.state);
    EXPECT_EQ(COMM_CONNECT_FAILED, status.result);
    EXPECT_TRUE(Received(host).empty());
}

TEST_F(Shutdown, NoConnectionAtAllFailsToSend) {
    const std::string host = Agents()[2];
    ASSERT_TRUE(sim->Set(host, "listen", "0"));
    auto agent = Driver(host);
    ShutdownParams p = Params(1, -1, 0);
    // This driver has no failed poll behind it, so it does try. The result is therefore a send
    // failure with the flag at 0, not COMM_CONNECT_FAILED with the flag at 1.
    EXPECT_EQ(COMM_SEND_FAILED, agent->DoShutdown(p));
    EXPECT_EQ(0, p.errorFlag);
    AgentOpStatus status;
    agent->getShutdownStatus(status);
    EXPECT_EQ(OP_DONE, status.state);
    EXPECT_EQ(COMM_SEND_FAILED, status.result);
}

TEST_F(Shutdown, FailedLogonDoesNotStopTheCommand) {
    const std::string host = Agents()[2];
    ASSERT_TRUE(sim->Set(host, "reply.LOGON", "error:3"));
    auto agent = Driver(host);
    ShutdownParams p = Params(3, -1, 0);
    EXPECT_EQ(0, agent->DoShutdown(p));
    // After the rejected logon the info request is left out, but the command and the logoff are
    // still sent.
    EXPECT_EQ((std::vector<std::string>{"LOGON", "SHUTDOWN_WITH_UPS [default] [schedule]", "LOGOFF"}),
              Received(host));
}

TEST_F(Shutdown, WakeUp) {
    const std::string host = Agents()[3];
    auto agent = Driver(host);
    agent->prepareWakeUp();
    AgentOpStatus status;
    agent->getWakeUpStatus(status);
    // The requested state is visible before any traffic, so a reader can tell a waiting wake-up
    // from a finished one.
    EXPECT_EQ(OP_REQUESTED, status.state);

    EXPECT_EQ(0, agent->DoUPSWakeUpGenerex());
    agent->getWakeUpStatus(status);
    EXPECT_EQ(OP_DONE, status.state);
    EXPECT_EQ(0, status.result);
    // No LOGOFF appears because the connection is left open; the caller ends it with closeTarget.
    EXPECT_EQ((std::vector<std::string>{"LOGON", "UPS_GET_INFO", "UPS_RESTORE"}), Received(host));
    EXPECT_TRUE(agent->isConnected());
    agent->closeTarget();

    ASSERT_TRUE(sim->Set(host, "reply.UPS_RESTORE", "error:9"));
    EXPECT_EQ(COMM_AGENT_ERROR + 9, agent->DoUPSWakeUpGenerex());
    agent->getWakeUpStatus(status);
    EXPECT_EQ(OP_DONE, status.state);
    EXPECT_EQ(COMM_AGENT_ERROR + 9, status.result);
    agent->closeTarget();
    // 0x4009 is COMM_AGENT_ERROR + 9, the result of the second call.
    EXPECT_NE(std::string::npos, ReadFile(Home() + "/kelda.log")
                                     .find("UPSMANIF::DoUPSWakeUpGenerex() nRet[0x4009] Host[127.0.0.5] port[5769]"));
}

TEST_F(Shutdown, KindOneHasNoWakeUp) {
    const std::string host = Agents()[3];
    auto agent = Driver(host);
    agent->prepareWakeUp();
    EXPECT_EQ(AGENT_NOT_SUPPORTED, agent->DoUPSWakeUp());
    AgentOpStatus status;
    agent->getWakeUpStatus(status);
    // The unsupported call must still move the state from requested to done, or a reader polling
    // the status would wait without end.
    EXPECT_EQ(OP_DONE, status.state);
    EXPECT_EQ(AGENT_NOT_SUPPORTED, status.result);
    EXPECT_TRUE(Received(host).empty());
}

}  // namespace
