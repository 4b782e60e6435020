// The collector program end to end: `kelda doexe` in a temporary program
// folder polls simulated UPSMAN agents on loopback, writes the alarm events
// to its log and the alarms to error.log, stops within its budget, and after
// a restart takes the alarm state of its hosts from the replayed error.log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "collector/model/TreeFileStore.h"
#include "collector/model/UPSTreeManager.h"
#include "collector/server/CollectorProcess.h"
#include "peers/UpsmanSim.h"

namespace {

using Clock = std::chrono::steady_clock;
using viewer::CollectorProcess;

// Waits (at most timeoutMs) until the condition holds.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// An event line of the collector log: the code and the host in its text.
bool HasEvent(const std::string& log, const char* code, const std::string& host) {
    size_t pos = 0;
    while ((pos = log.find(code, pos)) != std::string::npos) {
        const size_t end = log.find('\n', pos);
        const std::string line = log.substr(pos, end - pos);
        if (line.find(host + "\"") != std::string::npos)
            return true;
        pos = end;
    }
    return false;
}

bool HasRecord(const std::string& errorLog, const std::string& hostAndValue) {
    return errorLog.find(":" + hostAndValue + ":") != std::string::npos;
}

// The kind-1 values recorded for one host, in order.
std::vector<std::string> RecordValues(const std::string& errorLog, const std::string& host) {
    std::vector<std::string> values;
    size_t pos = 0;
    while (pos < errorLog.size()) {
        size_t end = errorLog.find("\r\n", pos);
        if (end == std::string::npos)
            break;
        const std::string line = errorLog.substr(pos, end - pos);
        pos = end + 2;
        const std::string marker = ":" + host + ":";
        const size_t at = line.find(marker);
        if (line.rfind("1:", 0) != 0 || at == std::string::npos)
            continue;
        const size_t valueStart = at + marker.size();
        values.push_back(line.substr(valueStart, line.find(':', valueStart) - valueStart));
    }
    return values;
}

TEST(CollectorRunTest, AlarmsReachTheLogsAndSurviveARestart) {
    testpeers::UpsmanSim sim({"127.0.0.2", "127.0.0.3"});
    ASSERT_TRUE(sim.Started());
    ASSERT_TRUE(sim.Set("127.0.0.2", "vital.29", "128"));   // on battery
    ASSERT_TRUE(sim.Set("127.0.0.3", "listen", "0"));       // unreachable

    // `kelda doexe` in a temporary program folder on a free loopback port;
    // stopped before the simulator goes.
    CollectorProcess kelda;
    ASSERT_FALSE(kelda.Home().empty());

    // The tree file, written by the tree manager of this process.
    setenv("KELDA_HOME", kelda.Home().c_str(), 1);
    {
        TreeFileStore store;
        UPSTreeManager tree(&store);
        uint32_t caps = 0;
        NodeId id = 0;
        ASSERT_EQ(tree.AddUPS(ROOT_USER_NUMBER, ROOT_GROUP_ID, "ups2", "", "127.0.0.2", "upsman",
                              static_cast<uint32_t>(sim.AgentPort()), AGENT_UPSMAN, caps, id), MODEL_OK);
        ASSERT_EQ(tree.AddUPS(ROOT_USER_NUMBER, ROOT_GROUP_ID, "ups3", "", "127.0.0.3", "upsman",
                              static_cast<uint32_t>(sim.AgentPort()), AGENT_UPSMAN, caps, id), MODEL_OK);
    }
    unsetenv("KELDA_HOME");
    ASSERT_TRUE(std::filesystem::exists(kelda.Home() + "/upssys.krd"));

    auto log = [&] { return kelda.Log(); };
    auto errors = [&] { return kelda.ReadFile("error.log"); };
    {
        ASSERT_TRUE(kelda.Launch());
        // Polls every 5 s: on battery in the first cycle, then low battery,
        // then back to normal; the unreachable agent is lost in the third.
        ASSERT_TRUE(WaitFor([&] { return HasEvent(log(), "0x100005", "127.0.0.2"); }, 20000)) << log();
        ASSERT_TRUE(sim.Set("127.0.0.2", "vital.29", "192"));
        ASSERT_TRUE(WaitFor([&] { return HasEvent(log(), "0x300001", "127.0.0.2"); }, 15000)) << log();
        ASSERT_TRUE(sim.Set("127.0.0.2", "vital.29", "1"));
        ASSERT_TRUE(WaitFor([&] { return HasRecord(errors(), "127.0.0.2:1"); }, 15000)) << errors();
        ASSERT_TRUE(WaitFor([&] { return HasEvent(log(), "0x100002", "127.0.0.3"); }, 20000)) << log();
        EXPECT_EQ(kelda.Stop(40000), 0);
    }
    const std::string firstRun = errors();
    EXPECT_EQ(RecordValues(firstRun, "127.0.0.2"), (std::vector<std::string>{"16", "272", "1"})) << firstRun;
    EXPECT_EQ(RecordValues(firstRun, "127.0.0.3"), (std::vector<std::string>{"2"})) << firstRun;
    EXPECT_EQ(firstRun.find('\n'), firstRun.find("\r\n") + 1);
    EXPECT_FALSE(HasEvent(log(), "0x100002", "127.0.0.2"));

    // Restart with the lost agent back: the replayed history left its host
    // lost, so its first normal poll is recorded as the return to normal.
    // The other host was normal when the collector stopped and stays quiet.
    ASSERT_TRUE(sim.Set("127.0.0.3", "listen", "1"));
    {
        ASSERT_TRUE(kelda.Launch());
        ASSERT_TRUE(WaitFor([&] { return RecordValues(errors(), "127.0.0.3").size() == 2; }, 20000)) << errors();
        EXPECT_EQ(kelda.Stop(40000), 0);
    }
    const std::string secondRun = errors();
    EXPECT_EQ(RecordValues(secondRun, "127.0.0.3"), (std::vector<std::string>{"2", "1"})) << secondRun;
    EXPECT_EQ(RecordValues(secondRun, "127.0.0.2"), (std::vector<std::string>{"16", "272", "1"})) << secondRun;
}

}  // namespace
