// The service thread's start and stop order, driven in-process with stand-in
// components.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "collector/service/ServiceHost.h"
#include "collector/service/ServiceLog.h"
#include "collector/service/ServiceTestSupport.h"

using svctest::ReadLines;
using svctest::ScopedHome;
using svctest::WaitFor;
using svctest::WriteFile;

namespace {

// Calls of the stand-in components, in the order they happened.
class CallLog {
public:
    // Locked because calls arrive from the service thread as well as from the test thread, which
    // runs stopEngine through Stop.
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    // Returns a copy, so the caller can search or compare it while the service thread keeps adding
    // calls.
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Takes no lock of its own: Calls already locks m_mutex, and locking a std::mutex twice on one
    // thread is not allowed.
    bool Has(const std::string& call) const {
        const auto c = Calls();
        return std::find(c.begin(), c.end(), call) != c.end();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class ServiceHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bStopListen = 0;
        g_bStopSession = 0;
        // The port and the user maximum differ from the defaults 49152 and 10, so the recorded
        // calls prove that the file was read. debuglog=1 brings the two wait lines of kDownLines
        // into the log file.
        WriteFile(home / "UPSdef.ini", "[PORT]\nPortNo=50123\n[USER]\nMAX=4\n[eventlog]\ndebuglog=1\n");
    }
    // Runs before the members are destroyed, so the temporary folder still exists at this point.
    void TearDown() override {
        // Leave the global log closed for the next test's folder.
        g_serviceLog.Open((home / "unused.log").c_str(), 0);
    }

    // Stand-ins for every step; the listener runs until the stop flag (bounded).
    ServiceSteps AllSteps() {
        // Each start step records its name with one limit, for example "loadTree:50", so a single
        // list checks both the order and the values handed over. The lambdas use the fixture's
        // call log, which outlives the service object local to each test.
        ServiceSteps s;
        s.initErrorLog = [this](const ServiceLimits& l) { calls.Add("initErrorLog:" + std::to_string(l.errorLogSize)); };
        s.loadTree = [this](const ServiceLimits& l) { calls.Add("loadTree:" + std::to_string(l.maxUps)); return true; };
        s.initSessions = [this](const ServiceLimits& l) { calls.Add("initSessions:" + std::to_string(l.maxUsers)); return true; };
        s.startEngine = [this](const ServiceLimits& l) { calls.Add("startEngine:" + std::to_string(l.updateRate)); return true; };
        s.runListener = [this](const ServiceLimits& l) {
            calls.Add("runListener:" + std::to_string(l.port));
            // The bound of 10 seconds lets the listener thread end even if the stop flag is never
            // raised.
            WaitFor([] { return g_bStopListen.load() != 0; }, 10000);
            // Reads the session flag right after the listener flag was seen, which records whether
            // the sessions had already been told to stop by then.
            calls.Add(g_bStopSession ? "listenerEnd:sessionsStopped" : "listenerEnd:sessionsRunning");
            return true;
        };
        s.joinEngine = [this](uint32_t ms) { calls.Add("joinEngine:" + std::to_string(ms)); return 0u; };
        s.stopEngine = [this] { calls.Add("stopEngine"); };
        s.afterListener = [this] { calls.Add("afterListener"); };
        return s;
    }

    // Returns the log lines without their time stamp, which is 20 characters long: 10 for the
    // date, 8 for the time and two commas. A file that does not exist yet gives an empty list,
    // which lets a test poll for the first line.
    std::vector<std::string> LogBodies() {
        std::vector<std::string> bodies;
        const std::regex stamp(R"(^\d{4}/\d{2}/\d{2},\d{2}:\d{2}:\d{2},)");
        for (const auto& line : ReadLines(home / "test_collector_service_host.log")) {
            std::smatch m;
            // ASSERT_TRUE can't be used in a function that returns a value. If the stamp is
            // missing, the match length is 0 and the whole line is kept, so the later comparison
            // fails too.
            EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
            bodies.push_back(line.substr(m.length(0)));
        }
        return bodies;
    }

    ScopedHome home;
    CallLog calls;
};

// The end of every complete run: the two waits are logged as debug lines before the stopped event.
// The kind is written in decimal and the code in hexadecimal.
const std::vector<std::string> kDownLines = {
    "4096,0x60000,\"Brantel::ServiceThread WaitForSingleObject(m_hUpsCollectThead,20000)\"",
    "4096,0x60000,\"Brantel::ServiceThread WaitForSingleObject(m_hEndMainThead,INFINITE)\"",
    "4,0x2,\"Brantelsrv\"",
};

}  // namespace

TEST_F(ServiceHostTest, StartsAndStopsInTheFixedOrder) {
    Brantel service;
    service.SetSteps(AllSteps());
    // The future of std::async blocks in its destructor until the thread has ended. It is declared
    // after service, so service outlives the thread that uses it, also when an ASSERT leaves the
    // test early.
    auto result = std::async(std::launch::async, [&] { return service.ServiceThread(); });

    // Stop is sent only once the listener runs; an earlier stop would put stopEngine at another
    // place in the expected list.
    ASSERT_TRUE(WaitFor([&] { return calls.Has("runListener:50123"); }, 10000));
    service.Stop();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);

    // 4 and 50123 come from the settings file, while 1048576 (0x100000), 50 and 5000 are the
    // defaults.
    const std::vector<std::string> expected = {
        "initErrorLog:1048576", "loadTree:50",      "initSessions:4",
        "startEngine:5000",     "runListener:50123", "stopEngine",
        // Stop sets the session flag before the listener flag.
        "listenerEnd:sessionsStopped", "joinEngine:20000", "afterListener",
    };
    EXPECT_EQ(calls.Calls(), expected);
    EXPECT_EQ(g_bStopListen.load(), 1);
    EXPECT_EQ(g_bStopSession.load(), 1);
    EXPECT_EQ(service.Limits().port, 50123);

    std::vector<std::string> lines = {"4,0x1,\"Brantelsrv\""};
    lines.insert(lines.end(), kDownLines.begin(), kDownLines.end());
    EXPECT_EQ(LogBodies(), lines);
}

TEST_F(ServiceHostTest, ListenerThatCannotBindStopsTheService) {
    Brantel service;
    ServiceSteps steps = AllSteps();
    // Fails at once with no Stop from the test, so the flags and the stopEngine call checked below
    // come from the service's own shutdown.
    steps.runListener = [this](const ServiceLimits&) {
        calls.Add("runListener");
        return false;
    };
    service.SetSteps(steps);
    auto result = std::async(std::launch::async, [&] { return service.ServiceThread(); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(result.get(), 0);

    const std::vector<std::string> expected = {
        "initErrorLog:1048576", "loadTree:50", "initSessions:4", "startEngine:5000",
        "runListener",          "stopEngine",  "joinEngine:20000", "afterListener",
    };
    EXPECT_EQ(calls.Calls(), expected);
    EXPECT_EQ(g_bStopListen.load(), 1);
    EXPECT_EQ(g_bStopSession.load(), 1);

    const auto bodies = LogBodies();
    // One started line, one error line and the three lines of kDownLines.
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_EQ(bodies[0], "4,0x1,\"Brantelsrv\"");
    // rfind with position 0 is a prefix test. Just the error kind is fixed here, not the wording
    // after it.
    EXPECT_EQ(bodies[1].rfind("256,", 0), 0u) << bodies[1];
    EXPECT_EQ(std::vector<std::string>(bodies.begin() + 2, bodies.end()), kDownLines);

    // A stop control arriving afterwards changes nothing.
    service.Stop();
    EXPECT_EQ(calls.Calls().size(), expected.size());
}

TEST_F(ServiceHostTest, WithoutListenerTheServiceWaitsForTheStop) {
    Brantel service;
    ServiceSteps steps = AllSteps();
    // Assigning nullptr empties the step, and the service has to skip it instead of calling it.
    steps.runListener = nullptr;
    service.SetSteps(steps);
    auto result = std::async(std::launch::async, [&] { return service.ServiceThread(); });

    ASSERT_TRUE(WaitFor([&] { return calls.Has("startEngine:5000"); }, 10000));
    // Still running after 300 ms: without a listener to block in, the thread must wait for the
    // stop and not fall through to the shutdown.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    service.Stop();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    const std::vector<std::string> expected = {
        "initErrorLog:1048576", "loadTree:50",      "initSessions:4", "startEngine:5000",
        "stopEngine",           "joinEngine:20000", "afterListener",
    };
    EXPECT_EQ(calls.Calls(), expected);
    EXPECT_EQ(LogBodies().back(), "4,0x2,\"Brantelsrv\"");
}

TEST_F(ServiceHostTest, WithNoComponentsOnlyTheLogLinesRemain) {
    Brantel service;
    auto result = std::async(std::launch::async, [&] { return service.ServiceThread(); });
    // No step can signal progress here, so the started line in the log file shows that the thread
    // is up.
    ASSERT_TRUE(WaitFor([&] { return !LogBodies().empty(); }, 10000));
    service.Stop();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    std::vector<std::string> lines = {"4,0x1,\"Brantelsrv\""};
    lines.insert(lines.end(), kDownLines.begin(), kDownLines.end());
    EXPECT_EQ(LogBodies(), lines);
}

TEST_F(ServiceHostTest, StopDuringStartReachesTheEngineStartedAfterIt) {
    Brantel service;
    ServiceSteps steps = AllSteps();
    // Stop runs here on the service thread itself, so it must not wait for that thread to finish.
    // The engine does not run yet, so the stopEngine call made now comes too early and has to be
    // followed by another one after startEngine.
    steps.loadTree = [&](const ServiceLimits&) {
        calls.Add("loadTree");
        service.Stop();  // the stop control arrives while the tree is read
        return true;
    };
    service.SetSteps(steps);
    auto result = std::async(std::launch::async, [&] { return service.ServiceThread(); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);

    const auto c = calls.Calls();
    const auto start = std::find(c.begin(), c.end(), "startEngine:5000");
    ASSERT_NE(start, c.end());
    // The search begins at startEngine, so the early stopEngine call does not satisfy it.
    EXPECT_NE(std::find(start, c.end(), "stopEngine"), c.end())
        << "the engine started after the stop was never told to stop";
    EXPECT_EQ(c.back(), "afterListener");
}

// No service thread runs here: Stop does its work on the calling thread before it returns, even
// ahead of ServiceThread. The second call finds the stop already taken and does not call
// stopEngine again.
TEST_F(ServiceHostTest, StopIsTakenOnce) {
    Brantel service;
    service.SetSteps(AllSteps());
    service.Stop();
    service.Stop();
    EXPECT_EQ(calls.Calls(), std::vector<std::string>{"stopEngine"});
    EXPECT_EQ(g_bStopListen.load(), 1);
    EXPECT_EQ(g_bStopSession.load(), 1);
}

TEST(ServiceEventSource, RegistrationIsANoOpThatSucceeds) {
    EXPECT_EQ(InstallEventSource(), 1);
    EXPECT_EQ(RemoveEventSource(), 1);
}
