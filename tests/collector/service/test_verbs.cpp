// The real collector program: "setup" and "delete" against a temporary unit
// folder and a stand-in systemctl, "doexe" and the systemd mode stopped by
// signals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <regex>

#include "collector/service/ServiceTestSupport.h"
#include "peers/ListenPort.h"
#include "peers/SystemdAnalyze.h"

using svctest::Child;
using svctest::Exists;
using svctest::ReadFile;
using svctest::ReadLines;
using svctest::RunProgram;
using svctest::TempDir;
using svctest::WaitFor;
using svctest::WriteFile;

namespace {

const std::string kBin = KELDA_BIN;
const std::string kUnitName = "Brantelsrv.service";
// Kept out of the child's environment, so that values from the shell or service manager running
// the tests cannot change the outcome; a test sets the ones it needs itself.
const std::vector<std::string> kNoInherit = {"KELDA_HOME", "NOTIFY_SOCKET", "KELDA_UNIT_DIR",
                                             "KELDA_SYSTEMCTL"};

// A unit folder and a systemctl stand-in that appends its arguments, one call
// per line, to calls.txt and exits with $FAKE_SYSTEMCTL_RC (default 0).
class ServiceVerbTest : public ::testing::Test {
protected:
    void SetUp() override {
        unitDir = tmp / "units";
        ASSERT_EQ(mkdir(unitDir.c_str(), 0755), 0);
        systemctl = tmp / "systemctl";
        // "$*" joins the arguments with blanks, so a call is logged as "enable Brantelsrv.service"
        // and can be found by a plain text search. The single quotes keep a path with blanks in
        // one piece.
        WriteFile(systemctl, "#!/bin/sh\necho \"$*\" >> '" + (tmp / "calls.txt") +
                                 "'\nexit ${FAKE_SYSTEMCTL_RC:-0}\n");
        ASSERT_EQ(chmod(systemctl.c_str(), 0755), 0);
    }

    // Returns the exit code of the program. systemctlRc applies to every systemctl call of that
    // run, so 1 makes the first one fail already.
    int Kelda(const std::string& verb, const std::string& dir, int systemctlRc = 0) {
        return RunProgram({kBin, verb},
                   {{"KELDA_UNIT_DIR", dir},
                    {"KELDA_SYSTEMCTL", systemctl},
                    {"KELDA_HOME", tmp.Path()},
                    {"FAKE_SYSTEMCTL_RC", std::to_string(systemctlRc)}},
                   30000, kNoInherit);
    }
    std::string UnitFile() const { return unitDir + "/" + kUnitName; }
    std::string Calls() const { return ReadFile(tmp / "calls.txt"); }

    TempDir tmp;
    std::string unitDir;
    std::string systemctl;
};

}  // namespace

TEST_F(ServiceVerbTest, SetupWritesAndEnablesTheUnit) {
    // The odd spelling checks that verbs are matched without regard to case.
    ASSERT_EQ(Kelda("SeTuP", unitDir), 0);
    const std::string unit = ReadFile(UnitFile());
    EXPECT_NE(unit.find("Description=複数の無停電電源 (UPS) を監視します。"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Type=notify"), std::string::npos) << unit;
    EXPECT_NE(unit.find("TimeoutStopSec=360"), std::string::npos) << unit;
    // ExecStart names this very program by its absolute path, with no verb.
    const std::string bin = std::filesystem::canonical(kBin).string();
    // The path goes into a pattern, so its special characters are escaped first: "/a.b" becomes
    // "/a\.b" and the dot matches nothing but a dot. The line breaks on both sides rule out a verb
    // after the path.
    const std::regex exec("\\nExecStart=\"?" + std::regex_replace(bin, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                          "\"?\\n");
    EXPECT_TRUE(std::regex_search(unit, exec)) << unit;
    const std::string calls = Calls();
    EXPECT_NE(calls.find("daemon-reload"), std::string::npos) << calls;
    EXPECT_NE(calls.find("enable " + kUnitName), std::string::npos) << calls;
}

// The unit that setup writes confines the collector to its program folder
// and passes systemd's own checks: it verifies clean and its exposure is at
// most 4 (of 10). It is restarted after a crash.
TEST_F(ServiceVerbTest, SetupWritesAConfinedUnit) {
    ASSERT_EQ(Kelda("setup", unitDir), 0);
    const std::string unit = ReadFile(UnitFile());
    // The writable folder is that of the program itself, not the KELDA_HOME passed to this run.
    const std::string folder = std::filesystem::canonical(kBin).parent_path().string();
    EXPECT_NE(unit.find("\nReadWritePaths=" + folder + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nProtectSystem=strict\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;

    testpeers::SystemdAnalyze analyze;
    // The text checks above have already run, so a machine without the tool still tests those.
    if (!analyze.Found()) GTEST_SKIP() << "systemd-analyze is not installed";
    const testpeers::SystemdAnalyze::Result verify = analyze.Verify(UnitFile());
    EXPECT_EQ(verify.status, 0) << verify.output;
    // Warnings count too: a verify that exits with 0 but prints something fails here.
    EXPECT_EQ(verify.output, "");
    std::string report;
    const double exposure = analyze.Exposure(UnitFile(), &report);
    // A negative value is no exposure at all and would otherwise slip through the upper bound.
    EXPECT_GE(exposure, 0.0) << report;
    EXPECT_LE(exposure, 4.0) << report;
}

TEST_F(ServiceVerbTest, SetupWithoutUnitFolderIsManagerFailure) {
    EXPECT_EQ(Kelda("setup", tmp / "no-such-folder"), 1);
    // Setup must not create the missing unit folder by itself.
    EXPECT_FALSE(Exists(tmp / "no-such-folder"));
}

TEST_F(ServiceVerbTest, SetupThatCannotEnableIsCreateFailure) {
    EXPECT_EQ(Kelda("setup", unitDir, 1), 2);
}

TEST_F(ServiceVerbTest, SetupOfAnInstalledServiceIsCreateFailure) {
    ASSERT_EQ(Kelda("setup", unitDir), 0);
    const std::string unit = ReadFile(UnitFile());
    EXPECT_EQ(Kelda("setup", unitDir), 2);
    // The refused second setup leaves the installed unit byte for byte as it was.
    EXPECT_EQ(ReadFile(UnitFile()), unit);
}

TEST_F(ServiceVerbTest, DeleteRemovesTheUnit) {
    ASSERT_EQ(Kelda("setup", unitDir), 0);
    ASSERT_TRUE(Exists(UnitFile()));
    EXPECT_EQ(Kelda("DELETE", unitDir), 0);
    EXPECT_FALSE(Exists(UnitFile()));
    EXPECT_NE(Calls().find("disable " + kUnitName), std::string::npos) << Calls();
}

// The exit code of delete tells how far it got: 1 when the unit folder is missing, 2 when there is
// no such unit, 3 when disabling or removing it fails.
TEST_F(ServiceVerbTest, DeleteWithoutUnitFolderIsManagerFailure) {
    EXPECT_EQ(Kelda("delete", tmp / "no-such-folder"), 1);
}

TEST_F(ServiceVerbTest, DeleteOfAMissingServiceIsOpenFailure) {
    EXPECT_EQ(Kelda("delete", unitDir), 2);
}

TEST_F(ServiceVerbTest, DeleteThatCannotRemoveTheUnitIsDeleteFailure) {
    // A unit path that can't be unlinked: a non-empty folder of that name.
    ASSERT_EQ(mkdir(UnitFile().c_str(), 0755), 0);
    // The file inside keeps the folder from being removed by rmdir as well as by unlink.
    WriteFile(UnitFile() + "/keep", "x");
    EXPECT_EQ(Kelda("delete", unitDir), 3);
}

TEST_F(ServiceVerbTest, DeleteThatCannotDisableIsDeleteFailure) {
    ASSERT_EQ(Kelda("setup", unitDir), 0);
    // Setup ran with a working systemctl, so the failure can come from the delete step alone.
    EXPECT_EQ(Kelda("delete", unitDir, 1), 3);
}

namespace {

// Line ends without the time stamp. The leading comma pins the whole kind field: ",14,0x1" does
// not match ",4,0x1".
const std::string kStartedLine = ",4,0x1,\"Brantelsrv\"";
const std::string kStoppedLine = ",4,0x2,\"Brantelsrv\"";

// True if some line ends with tail. The size test has to come before compare, as the unsigned
// subtraction would wrap for a line shorter than tail.
bool LogHas(const std::string& log, const std::string& tail) {
    for (const auto& line : ReadLines(log))
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    return false;
}

// A program folder with settings for a free port on loopback.
class ServiceRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        const int port = testpeers::FreeListenPort();
        // The port helper has found nothing when it returns 0 or less; the test then ends before a
        // child is started.
        ASSERT_GT(port, 0);
        WriteFile(home / "UPSdef.ini", "[PORT]\nPortNo=" + std::to_string(port) + "\n");
    }
    std::string Log() const { return home / "kelda.log"; }

    // Runs "doexe", waits for the start line, stops it with sig and checks
    // the clean end.
    void StopsCleanlyOn(const std::string& verb, int sig) {
        Child child({kBin, verb}, {{"KELDA_HOME", home.Path()}}, kNoInherit);
        ASSERT_TRUE(child.Started());
        // The start line shows that the child is running, so the signal is held back until then.
        ASSERT_TRUE(WaitFor([&] { return LogHas(Log(), kStartedLine); }, 30000))
            << "no start line in " << Log();
        child.Signal(sig);
        // Exit code 0 means the program handled the signal and ended by itself; death by a signal
        // would not give 0.
        EXPECT_EQ(child.Wait(60000), 0);
        EXPECT_TRUE(LogHas(Log(), kStoppedLine)) << ReadFile(Log());
    }

    TempDir home;
};

}  // namespace

TEST_F(ServiceRunTest, DoexeStopsOnSigterm) { StopsCleanlyOn("doexe", SIGTERM); }

TEST_F(ServiceRunTest, DoexeStopsOnSigint) { StopsCleanlyOn("DoExe", SIGINT); }

// Neither a missing nor an unknown verb starts the collector unless NOTIFY_SOCKET is set. An
// inherited one would select the systemd mode, so kNoInherit matters here.
TEST_F(ServiceRunTest, WithoutServiceManagerTheProgramEndsAtOnce) {
    EXPECT_EQ(RunProgram({kBin}, {{"KELDA_HOME", home.Path()}}, 30000, kNoInherit), 0);
    EXPECT_EQ(RunProgram({kBin, "unknown-word"}, {{"KELDA_HOME", home.Path()}}, 30000, kNoInherit), 0);
    EXPECT_FALSE(Exists(Log()));
}

namespace {

// The notification socket of a stand-in service manager.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : m_path(path) {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        // A path too long for sun_path was cut by snprintf, so it is refused instead of being
        // bound under the wrong name.
        m_ok = m_fd >= 0 && path.size() < sizeof addr.sun_path &&
               bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~NotifySocket() {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Ok() const { return m_ok; }

    // Collects messages until one holds `what` (true) or timeoutMs passed.
    bool WaitFor(const std::string& what, int timeoutMs) {
        // The deadline is fixed once, so a stream of other messages cannot stretch the wait, and
        // the steady clock ignores changes of the system time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Looks through all messages so far, so one that came in during an earlier wait is
            // found at once.
            if (m_received.find(what) != std::string::npos)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            // A time-out or an interrupted poll just goes round again, where the time left is
            // checked.
            if (poll(&p, 1, static_cast<int>(left)) > 0) {
                char buf[4096];
                const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
                // The line break keeps two datagrams apart, so a match cannot run from one into
                // the next.
                if (n > 0)
                    m_received.append(buf, static_cast<size_t>(n)).append("\n");
            }
        }
    }
    const std::string& Received() const { return m_received; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_ok = false;
    std::string m_received;
};

}  // namespace

TEST_F(ServiceRunTest, UnderServiceManagerReportsReadyAndStopping) {
    // The socket has to be bound before the child starts, or its first message would have nowhere
    // to go.
    NotifySocket notify(home / "notify.sock");
    ASSERT_TRUE(notify.Ok());
    Child child({kBin}, {{"KELDA_HOME", home.Path()}, {"NOTIFY_SOCKET", home / "notify.sock"}}, kNoInherit);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(notify.WaitFor("READY=1", 30000)) << notify.Received();
    // Checked without waiting: the start line must be in the log before READY=1 is sent.
    EXPECT_TRUE(LogHas(Log(), kStartedLine));
    child.Signal(SIGTERM);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", 30000)) << notify.Received();
    EXPECT_EQ(child.Wait(60000), 0);
    EXPECT_TRUE(LogHas(Log(), kStoppedLine)) << ReadFile(Log());
}

TEST_F(ServiceRunTest, PortInUseStopsTheServiceWithAFailure) {
    // A listener on loopback holds the port the collector is told to use.
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so the system picks a free one and getsockname reads it back
    // for the settings.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // Replaces the settings from SetUp, which name a free port.
    WriteFile(home / "UPSdef.ini", "[PORT]\nPortNo=" + std::to_string(ntohs(addr.sin_port)) + "\n");

    Child child({kBin, "doexe"}, {{"KELDA_HOME", home.Path()}}, kNoInherit);
    ASSERT_TRUE(child.Started());
    const int rc = child.Wait(60000);
    close(holder);
    // 1 to 127 is a failure the program reports itself; 128 and above stands for an end by signal.
    EXPECT_GT(rc, 0);
    EXPECT_LT(rc, 128) << "ended by a signal";
    EXPECT_TRUE(LogHas(Log(), kStartedLine));
    // The stop line is expected after a failed start too, so the log shows a complete pair.
    EXPECT_TRUE(LogHas(Log(), kStoppedLine)) << ReadFile(Log());
}
