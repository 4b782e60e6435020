/*
 * Installs and removes a service through the platform functions, with a temporary unit folder and
 * a shell script in place of systemctl, and checks the unit text, the logged calls and the
 * results. The fixture passes both places through environment variables, set before each test and
 * cleared after it, so these tests depend on process-wide state. The notification tests bind a
 * datagram socket themselves, name it in NOTIFY_SOCKET and read back what was sent. The stop
 * signal test forks and judges the child by its exit code, since a signal that is not handled
 * would end the process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TempFolder.h"
#include "peers/SystemdAnalyze.h"
#include "platform/ServiceControl.h"
#include "platform/Sync.h"

using namespace plat;

namespace {

// A unit folder and a stand-in for systemctl that records its arguments and
// fails when one of them equals $STANDIN_FAIL.
class ServiceControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(m_dir.File("units"));
        // The script logs its arguments before it looks for the failing word, so a call that is
        // made to fail is logged too. "$*" joins the arguments with single spaces, one line for
        // each call.
        m_dir.Write("systemctl",
                    "#!/bin/sh\n"
                    "echo \"$*\" >> '" + m_dir.File("calls.log") + "'\n"
                    "for a in \"$@\"; do [ \"$a\" = \"$STANDIN_FAIL\" ] && exit 1; done\n"
                    "exit 0\n");
        chmod(m_dir.File("systemctl").c_str(), 0755);
        setenv("KELDA_UNIT_DIR", m_dir.File("units").c_str(), 1);
        // The command holds an extra argument after two spaces. The log is expected to read
        // "--no-ask daemon-reload", so the setting has to be split at runs of blanks: an empty
        // argument in between would show as a leading space in the log.
        setenv("KELDA_SYSTEMCTL", (m_dir.File("systemctl") + "  --no-ask").c_str(), 1);
        unsetenv("STANDIN_FAIL");
    }
    void TearDown() override {
        unsetenv("KELDA_UNIT_DIR");
        unsetenv("KELDA_SYSTEMCTL");
        unsetenv("STANDIN_FAIL");
    }
    // The 120 comes back as TimeoutStopSec=120 in the unit. The description is not ASCII, so the
    // install test also shows that such text reaches the unit unchanged. Tests that need another
    // name or a writable folder change the returned copy.
    ServiceUnit Unit(const std::string& exec = "/opt/kelda/kelda") const {
        return ServiceUnit{"Brantelsrv", "複数の無停電電源 (UPS) を監視します。", exec, 120, ""};
    }
    std::string UnitFile() const { return m_dir.File("units/Brantelsrv.service"); }
    // The log grows over all calls of one test. A test that wants only the later ones removes the
    // file first, as the removal test does.
    std::string Calls() const { return m_dir.Read("calls.log"); }

    TempFolder m_dir;
};

TEST_F(ServiceControlTest, InstallWritesUnitAndEnablesIt) {
    ASSERT_EQ(InstallService(Unit()), ServiceResult::Ok);
    const std::string unit = m_dir.Read("units/Brantelsrv.service");
    // A search with rfind from position 0 can match nowhere but at the start, so the result is 0
    // when the unit begins with this text and npos otherwise.
    EXPECT_EQ(unit.rfind("[Unit]\n"
                         "Description=複数の無停電電源 (UPS) を監視します。\n"
                         "\n[Service]\n"
                         "Type=notify\n"
                         "ExecStart=/opt/kelda/kelda\n",
                         0),
              0u)
        << unit;
    // Each entry is searched with a newline on both sides and so has to be a whole line.
    // "CapabilityBoundingSet=" therefore matches only with nothing after the equals sign, which
    // systemd reads as an empty set of capabilities.
    for (const char* line : {"Restart=on-failure", "TimeoutStopSec=120", "UMask=0077", "NoNewPrivileges=yes",
                             "CapabilityBoundingSet=", "AmbientCapabilities=", "ProtectSystem=strict",
                             "ReadWritePaths=/opt/kelda", "ProtectHome=yes", "PrivateTmp=yes",
                             "PrivateDevices=yes", "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX"})
        EXPECT_NE(unit.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << unit;
    EXPECT_EQ(unit.find("BindPaths="), std::string::npos);
    const std::string install = "\n[Install]\nWantedBy=multi-user.target\n";
    // Keeps the unsigned subtraction below from wrapping when the unit is shorter than the
    // expected ending.
    ASSERT_GT(unit.size(), install.size());
    EXPECT_EQ(unit.substr(unit.size() - install.size()), install);
    struct stat st {};
    ASSERT_EQ(stat(UnitFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The exact text fixes the order as well: systemd has to reload its units before it is asked
    // to enable the new one.
    EXPECT_EQ(Calls(), "--no-ask daemon-reload\n--no-ask enable Brantelsrv.service\n");
}

// The one folder the service may write: the program's own folder, or the
// one given. Below the home folders, which stay hidden, it is bound in.
TEST_F(ServiceControlTest, WritableFolderOfTheUnit) {
    // A row gives the program and the optional folder, then the expected lines. "/var/lib/kelda/"
    // loses its last slash, and "/kelda" lies directly in the root, so its folder is "/".
    // "/homestead" starts with the letters of "/home" but is not below it, so the comparison has
    // to respect whole path parts.
    const struct {
        const char* exec;
        const char* folder;
        // The value as written in the unit: a path with a space is put in quotes, and a percent
        // sign is doubled because systemd expands specifiers such as %n. "/opt/my dir/50%" thus
        // becomes "/opt/my dir/50%%" in quotes.
        const char* readWrite;
        // With "yes" the home folders are inaccessible. With "tmpfs" they are covered by an empty
        // file system, into which the one folder can be bound.
        const char* home;
        // Null means that the unit must hold no BindPaths line at all.
        const char* bind;
    } cases[] = {
        {"/opt/kelda/kelda", "", "/opt/kelda", "yes", nullptr},
        {"/opt/kelda/kelda", "/var/lib/kelda/", "/var/lib/kelda", "yes", nullptr},
        {"/kelda", "", "/", "yes", nullptr},
        {"/opt/my dir/50%/kelda", "", "\"/opt/my dir/50%%\"", "yes", nullptr},
        {"/home/ups/kelda/kelda", "", "/home/ups/kelda", "tmpfs", "/home/ups/kelda"},
        {"/root/kelda/kelda", "", "/root/kelda", "tmpfs", "/root/kelda"},
        {"/homestead/kelda", "", "/homestead", "yes", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.exec) + " " + c.folder);
        // InstallService refuses to replace an existing unit, so the file of the round before has
        // to go. In the first round there is none, and remove then just returns false.
        std::filesystem::remove(UnitFile());
        ServiceUnit unit = Unit(c.exec);
        unit.writableFolder = c.folder;
        ASSERT_EQ(InstallService(unit), ServiceResult::Ok);
        const std::string text = m_dir.Read("units/Brantelsrv.service");
        EXPECT_NE(text.find(std::string("\nReadWritePaths=") + c.readWrite + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\nProtectHome=") + c.home + "\n"), std::string::npos) << text;
        if (c.bind)
            EXPECT_NE(text.find(std::string("\nBindPaths=") + c.bind + "\n"), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("BindPaths="), std::string::npos) << text;
    }
    ServiceUnit relative = Unit();
    relative.writableFolder = "var/lib/kelda";
    // Without this the unit left by the last row would be reason enough for a failure, and the
    // relative folder would go untested.
    std::filesystem::remove(UnitFile());
    EXPECT_EQ(InstallService(relative), ServiceResult::ServiceFailed);
}

// systemd's own checks of the unit: it verifies clean, and its exposure is
// at most 4 (of 10), both for a program folder in the system and one below
// the home folders.
TEST_F(ServiceControlTest, UnitPassesSystemdAnalyze) {
    testpeers::SystemdAnalyze analyze;
    if (!analyze.Found()) GTEST_SKIP() << "systemd-analyze is not installed";
    // verify wants the program to exist and be executable.
    m_dir.Write("kelda", "#!/bin/sh\nexit 0\n");
    chmod(m_dir.File("kelda").c_str(), 0755);
    // With the empty entry the folder of the program, here the temporary one, is writable. The
    // second entry moves only the writable folder below the home folders; the program stays where
    // it is.
    for (const char* folder : {"", "/home/ups/kelda"}) {
        SCOPED_TRACE(folder);
        std::filesystem::remove(UnitFile());
        ServiceUnit unit = Unit(m_dir.File("kelda"));
        unit.writableFolder = folder;
        ASSERT_EQ(InstallService(unit), ServiceResult::Ok);
        const testpeers::SystemdAnalyze::Result verify = analyze.Verify(UnitFile());
        EXPECT_EQ(verify.status, 0) << verify.output;
        // Empty output is asked for besides status 0, so a mere warning fails the test too.
        EXPECT_EQ(verify.output, "");
        std::string report;
        const double exposure = analyze.Exposure(UnitFile(), &report);
        // The lower bound catches a negative value, which would otherwise pass the check against
        // 4.
        EXPECT_GE(exposure, 0.0) << report;
        EXPECT_LE(exposure, 4.0) << report;
    }
}

// In ExecStart systemd expands both specifiers and variables, so % becomes %% and $ becomes $$.
// The inner quote gets a backslash because the whole path is quoted for its space.
TEST_F(ServiceControlTest, ExecPathIsQuotedAndEscaped) {
    ASSERT_EQ(InstallService(Unit("/opt/my dir/100%/$x\"y")), ServiceResult::Ok);
    EXPECT_NE(m_dir.Read("units/Brantelsrv.service")
                  .find("\nExecStart=\"/opt/my dir/100%%/$$x\\\"y\"\n"),
              std::string::npos);
}

TEST_F(ServiceControlTest, InstallRefusals) {
    ServiceUnit relative = Unit("kelda");
    EXPECT_EQ(InstallService(relative), ServiceResult::ServiceFailed);
    // A line break in the path would end ExecStart and start a second setting in the unit, so the
    // whole install has to be refused.
    ServiceUnit twoLines = Unit("/opt/kelda\nExecStartPre=/bin/evil");
    EXPECT_EQ(InstallService(twoLines), ServiceResult::ServiceFailed);
    ServiceUnit badName = Unit();
    // The name becomes part of the unit's file name, so one with "../" would lead out of the unit
    // folder.
    badName.name = "../escape";
    EXPECT_EQ(InstallService(badName), ServiceResult::ServiceFailed);
    // The script creates calls.log on its first run, so two entries also show that systemctl was
    // not called.
    EXPECT_TRUE(m_dir.Entries().size() == 2);  // units/ and the stand-in only
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.File("units")));
}

TEST_F(ServiceControlTest, InstallOverExistingServiceFails) {
    m_dir.Write("units/Brantelsrv.service", "old");
    EXPECT_EQ(InstallService(Unit()), ServiceResult::ServiceFailed);
    EXPECT_EQ(m_dir.Read("units/Brantelsrv.service"), "old");
}

// The failing word matches only the enable call, so the unit is already written and daemon-reload
// has passed when the failure comes. The second install can succeed only because the first one
// deleted its file, as an existing unit is refused.
TEST_F(ServiceControlTest, FailedEnableTakesTheUnitBack) {
    setenv("STANDIN_FAIL", "enable", 1);
    EXPECT_EQ(InstallService(Unit()), ServiceResult::ServiceFailed);
    EXPECT_FALSE(std::filesystem::exists(UnitFile()));
    unsetenv("STANDIN_FAIL");
    EXPECT_EQ(InstallService(Unit()), ServiceResult::Ok);
}

TEST_F(ServiceControlTest, MissingSystemctlFailsInstall) {
    setenv("KELDA_SYSTEMCTL", m_dir.File("no-such-program").c_str(), 1);
    EXPECT_EQ(InstallService(Unit()), ServiceResult::ServiceFailed);
}

TEST_F(ServiceControlTest, MissingUnitFolderMeansNoManager) {
    setenv("KELDA_UNIT_DIR", m_dir.File("absent").c_str(), 1);
    EXPECT_EQ(InstallService(Unit()), ServiceResult::ManagerUnavailable);
    EXPECT_EQ(RemoveService("Brantelsrv"), ServiceResult::ManagerUnavailable);
}

TEST_F(ServiceControlTest, RemoveDisablesAndDeletes) {
    ASSERT_EQ(InstallService(Unit()), ServiceResult::Ok);
    // Drops the two lines logged by the install, so that the comparison below sees the calls of
    // the removal alone.
    std::filesystem::remove(m_dir.File("calls.log"));
    EXPECT_EQ(RemoveService("Brantelsrv"), ServiceResult::Ok);
    EXPECT_FALSE(std::filesystem::exists(UnitFile()));
    EXPECT_EQ(Calls(), "--no-ask disable Brantelsrv.service\n--no-ask daemon-reload\n");
    // The unit file is gone by now, and removing a service without one is reported as a failure,
    // not as success.
    EXPECT_EQ(RemoveService("Brantelsrv"), ServiceResult::ServiceFailed);
}

TEST_F(ServiceControlTest, FailedDisableKeepsTheUnit) {
    ASSERT_EQ(InstallService(Unit()), ServiceResult::Ok);
    // Set after the install, so that the removal is what fails. The unit stays in place, and the
    // removal can be tried again.
    setenv("STANDIN_FAIL", "disable", 1);
    EXPECT_EQ(RemoveService("Brantelsrv"), ServiceResult::RemoveFailed);
    EXPECT_TRUE(std::filesystem::exists(UnitFile()));
}

TEST_F(ServiceControlTest, SettingsHaveDefaults) {
    // SetUp has set both variables, so they must be cleared before the defaults can show.
    unsetenv("KELDA_UNIT_DIR");
    unsetenv("KELDA_SYSTEMCTL");
    EXPECT_EQ(UnitDirectory(), "/etc/systemd/system");
    EXPECT_EQ(SystemctlCommand(), "systemctl");
}

// ---- Notification socket ----

int BindDatagram(const std::string& name, bool abstract) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An abstract name begins with a zero byte, which the zeroed address already holds, so the
    // text is copied one byte further on. copy adds no terminator and does not know the size of
    // sun_path: the name has to fit with one byte to spare.
    name.copy(addr.sun_path + (abstract ? 1 : 0), name.size());
    // The extra byte is the leading zero of an abstract name or the ending zero of a path. For an
    // abstract name the length matters, as each byte it covers is part of the name.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Does not wait: on a local socket the datagram is queued by the time the send returns. An empty
// string means that nothing was there or that recv failed.
std::string ReceiveDatagram(int fd) {
    char buffer[256];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(NotifyServiceManagerTest, SendsToPathSocket) {
    TempFolder dir;
    std::string path = dir.File("notify");
    int fd = BindDatagram(path, false);
    ASSERT_GE(fd, 0);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    EXPECT_TRUE(NotifyServiceManager("READY=1"));
    EXPECT_EQ(ReceiveDatagram(fd), "READY=1");
    unsetenv("NOTIFY_SOCKET");
    close(fd);
}

TEST(NotifyServiceManagerTest, SendsToAbstractSocket) {
    // Abstract names are shared by all processes of a network namespace, so the process id keeps
    // two test runs apart.
    std::string name = "kelda-notify-test-" + std::to_string(getpid());
    int fd = BindDatagram(name, true);
    ASSERT_GE(fd, 0);
    // The "@" stands for the leading zero byte, which an environment variable cannot hold.
    setenv("NOTIFY_SOCKET", ("@" + name).c_str(), 1);
    EXPECT_TRUE(NotifyServiceManager("STOPPING=1"));
    EXPECT_EQ(ReceiveDatagram(fd), "STOPPING=1");
    unsetenv("NOTIFY_SOCKET");
    close(fd);
}

// Covers three ways to have no receiver: the variable is unset, its value is neither an absolute
// path nor an abstract name, or no socket exists at the path.
TEST(NotifyServiceManagerTest, FalseWithoutServiceManager) {
    unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(NotifyServiceManager("READY=1"));
    setenv("NOTIFY_SOCKET", "relative/path", 1);
    EXPECT_FALSE(NotifyServiceManager("READY=1"));
    TempFolder dir;
    setenv("NOTIFY_SOCKET", dir.File("nobody-listens").c_str(), 1);
    EXPECT_FALSE(NotifyServiceManager("READY=1"));
    unsetenv("NOTIFY_SOCKET");
}

// ---- Stop signals (in a child process, whose signal mask the test owns) ----

std::atomic<int> g_stopCalls{0};
Event g_stopped(true, false);

void CountStop() {
    // Counted before the event is set, so a waiter that wakes up finds the call already counted.
    g_stopCalls++;
    g_stopped.Set();
}

int RunStopSignalChild() {
    // Has to come before any thread is started, because a new thread takes over the signal mask of
    // the one that creates it.
    OnStopSignal(CountStop);
    Event started(true, false);
    std::thread worker([&] { started.Set(); });  // inherits the blocked mask
    worker.join();
    kill(getpid(), SIGTERM);
    // Exit code 2 means that the handler did not run within ten seconds, 3 that the number of
    // calls was not exactly one.
    if (g_stopped.Wait(10000) != WAIT_SIGNALED)
        return 2;
    kill(getpid(), SIGINT);  // a later signal is ignored, not fatal
    // Gives a wrong second call time to happen before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return g_stopCalls == 1 ? 0 : 3;
}

TEST(OnStopSignalTest, HandlerRunsOnceOnItsOwnThread) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit leaves without the exit handlers and stream flushing that the child inherited from the
    // test program.
    if (child == 0)
        _exit(RunStopSignalChild());
    int status = 0;
    pid_t done = 0;
    // waitpid returns 0 while the child still runs, so this polls for about 10 seconds (200 times
    // 50 ms) and a hanging child cannot block the test run.
    for (int i = 0; i < 200 && done == 0; ++i) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not finish";
    }
    // WTERMSIG has a meaning only for a child ended by a signal, and the message is built only
    // when the check fails.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
