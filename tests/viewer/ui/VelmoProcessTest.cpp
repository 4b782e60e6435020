// The velmo program itself, started as a process on the offscreen platform
// with a prepared profile that asks for the automatic login: it logs in to a
// real collector and stays logged in, its keep-alive poll going on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector/server/CollectorProcess.h"
#include "common/PasswordScrambler.h"
#include "peers/ChildProcess.h"
#include "peers/ViewerHome.h"

using viewer::CollectorProcess;

namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search goes on one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One velmo process, ended (SIGTERM, then SIGKILL) with the test.
class VelmoProcess {
public:
    bool Start(const std::string& outputFile) {
        testpeers::ChildSpec spec;
        spec.args = {VELMO_BIN};
        // An inherited platform setting is dropped, so that the offscreen entry added below is the
        // sole one and no duplicate can win over it.
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) spec.environment.emplace_back(*e);
        spec.environment.push_back("QT_QPA_PLATFORM=offscreen");
        // The order matters: stdout is opened on the file first, then stderr is made a copy of it,
        // so both end up in one file.
        spec.Open(STDOUT_FILENO, outputFile, O_WRONLY | O_CREAT | O_TRUNC, 0600).Dup(STDOUT_FILENO, STDERR_FILENO);
        m_pid = testpeers::StartChild(spec);
        return m_pid > 0;
    }
    bool Running() {
        if (m_pid <= 0) return false;
        int status = 0;
        // A process that has ended is reaped here and its id forgotten, so that no later signal
        // can hit an unrelated process with the same id.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    ~VelmoProcess() {
        if (!Running()) return;
        ::kill(m_pid, SIGTERM);
        // Up to 200 * 50 ms = 10 seconds for an orderly end; Running also reaps the process in
        // that time.
        for (int i = 0; i < 200 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Running()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

template <class Probe>
bool Eventually(Probe probe, int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (probe()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A last probe after the deadline, so that a success during the final sleep still counts and a
    // bound of 0 probes once.
    return probe();
}

TEST(VelmoProcess, LogsInFromTheProfileAndStaysLoggedIn) {
    CollectorProcess collector;
    collector.WriteFile("System/Velmodef.ini", ReadAll(std::string(KELDA_RESOURCES) + "/Velmodef.ini"));
    ASSERT_TRUE(collector.Start());

    viewertest::ViewerHome home;
    std::string list;
    ASSERT_TRUE(EncodePasswordText(CollectorProcess::kAdminPassword, list));
    // Written after the collector's start because it needs the collector's port. The password goes
    // in as encoded text, not in plain form.
    home.Write("velmo.ini", "[KELDA]\nport=" + std::to_string(collector.Port()) +
                                "\n[LOGIN]\nnext=1\nautologin=1\nhost=127.0.0.1\nuser=" + CollectorProcess::kAdmin +
                                "\npassword=" + list +
                                "\n[OPENING]\nopen=0\n[KEEPALIVE]\nTIME=1000\n[LOG]\nSOCKCOMM_LOG=1\n");
    home.Write("messages.def", ReadAll(std::string(KELDA_RESOURCES) + "/messages.def"));

    // Declared after the collector and the home folder and therefore destroyed first: the process
    // ends before what it uses goes away.
    VelmoProcess velmo;
    ASSERT_TRUE(velmo.Start(home.File("velmo.out")));
    const std::string logon = "IP Address=127.0.0.1";
    ASSERT_TRUE(Eventually([&] { return CountOf(collector.Log(), logon) == 1; }, 60000))
        << "velmo output:\n" << home.Read("velmo.out");
    EXPECT_NE(collector.Log().find(std::string(CollectorProcess::kAdmin) + "  UserID"), std::string::npos);
    // Every socket call of the viewer is traced.
    ASSERT_TRUE(Eventually([&] { return home.Exists("sockcomm.log"); }, 10000));

    // Some seconds later: still running, no second logon and no logoff, and
    // the keep-alive poll keeps the connection busy.
    const size_t traced = home.Read("sockcomm.log").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    EXPECT_TRUE(velmo.Running()) << home.Read("velmo.out");
    const std::string log = collector.Log();
    // One entry from the first login must still be the total after the wait.
    EXPECT_EQ(CountOf(log, logon), 1u) << "logged on again or off";
    // A growing trace shows traffic on the connection; a process that merely hangs would pass the
    // check for running.
    EXPECT_GT(home.Read("sockcomm.log").size(), traced);
}

}  // namespace
