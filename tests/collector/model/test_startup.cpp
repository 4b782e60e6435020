// The collector started for real ("kelda doexe") in a prepared program
// folder reads the tree file and the user list it finds there, and a stop
// leaves both files as they were.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ManagerFixture.h"
#include "collector/model/UserList.h"
#include "peers/ChildProcess.h"
#include "peers/ListenPort.h"

namespace {

using modeltest::Exists;
using modeltest::ReadFile;

// One "kelda doexe" in a program folder; always ended by its PID.
class Collector {
public:
    // Starts the program with this process's environment, except that KELDA_HOME is replaced by
    // the given folder. Its output goes to stdout.txt there, which the tests print when an
    // expected log line does not come.
    explicit Collector(const std::string& home) {
        testpeers::ChildSpec spec;
        spec.args = {KELDA_BIN, "doexe"};
        // An inherited KELDA_HOME is left out so that the child finds one value and not two. The
        // search from position 0 matches the name only at the start of an entry.
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("KELDA_HOME=", 0) != 0) spec.environment.emplace_back(*e);
        spec.environment.push_back("KELDA_HOME=" + home);
        spec.Open(STDOUT_FILENO, home + "/stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600)
            .Dup(STDOUT_FILENO, STDERR_FILENO);
        m_pid = testpeers::StartChild(spec);
    }
    ~Collector() {
        // Also reached when an assertion ends a test early. A child that does not leave within a
        // second is killed and then waited for, so no zombie stays behind.
        if (m_pid > 0 && !Stop(std::chrono::seconds(1))) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // SIGTERM, then waits for the exit; false when it did not end in time.
    bool Stop(std::chrono::seconds limit) {
        // Ending a collector that has already ended counts as success.
        if (m_pid <= 0) return true;
        ::kill(m_pid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // With WNOHANG the call returns 0 while the child still runs, and its PID once it has
            // ended and been collected.
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                // The system may give a collected PID to another process, so it is forgotten here
                // and the destructor then sends nothing.
                m_pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // m_pid is kept on a timeout, so the destructor can still kill the child.
        return false;
    }
    // Signal 0 delivers nothing and only asks whether the process exists.
    bool Running() const { return m_pid > 0 && ::kill(m_pid, 0) == 0; }

private:
    // Values that are not positive mean no child. The checks before kill matter, since kill with
    // -1 would signal every process it may reach.
    pid_t m_pid = -1;
};

// Waits (at most 30 s) until the file holds the text.
bool WaitForText(const std::string& path, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        // The whole file is read again on each pass, so a line that was half written is found on a
        // later one.
        if (ReadFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Gives each test its own program folder with a UPSdef.ini that names a free port, so a collector
// does not collide with another listener.
class StartupTest : public ::testing::Test {
protected:
    modeltest::ScopedHome home;

    void SetUp() override {
        const int port = testpeers::FreeListenPort();
        ASSERT_GT(port, 0);
        modeltest::WriteFile(home / "UPSdef.ini",
                             "[PORT]\nPortNo=" + std::to_string(port) + "\n[eventlog]\ndebuglog=1\n");
    }
    std::string LogPath() const { return home / "kelda.log"; }
};

TEST_F(StartupTest, StartsWithTheConfigurationItFinds) {
    {
        // The manager and the user list live only in this block; they are gone before the
        // collector opens the same files.
        TreeFileStore store;
        UPSTreeManager mgr(&store);
        NodeId g = 0, g2 = 0, u = 0, pc = 0;
        uint32_t caps = 0;
        ASSERT_EQ(mgr.AddGroup(1, ROOT_GROUP_ID, "plant", "", g), 0);
        ASSERT_EQ(mgr.AddGroup(1, g, "hall", "", g2), 0);
        // Agents on loopback ports where nothing listens.
        ASSERT_EQ(mgr.AddUPS(1, g, "u1", "", "127.0.0.1", "pw", 1, AGENT_UPSMAN, caps, u), 0);
        ASSERT_EQ(mgr.AddUPS(1, g2, "u2", "", "127.0.0.2", "pw", 1, AGENT_UPSMAN, caps, u), 0);
        // u was overwritten by the second AddUPS, so the PC hangs under u2 in the inner group.
        ASSERT_EQ(mgr.AddPC(1, pc, PC_KIND_NO_IP, u, "pc", "", caps, nullptr), 0);
        std::vector<int32_t> results;
        ASSERT_EQ(mgr.SetRights(1, 2, {g}, {RIGHT_VIEW}, results), 0);
        UserList users;
        users.Load();
        users.SetMax(10);
        uint32_t n = 0;
        ASSERT_EQ(users.AddUser(1, "viewer", "pw", n), 0);
        ASSERT_EQ(users.AddUser(1, "Error", "pw", n), 0);
    }
    const std::string tree = ReadFile(home / "upssys.krd");
    const std::string userList = ReadFile(home / "UserList.ini");
    // Two empty texts would also compare equal at the end, so the files must have content first.
    ASSERT_FALSE(tree.empty());
    ASSERT_FALSE(userList.empty());

    Collector collector(home.Path());
    // Three groups are the root, "plant" and "hall".
    EXPECT_TRUE(WaitForText(LogPath(), "UPSTreeManager::Load result=1 groups=3 ups=2 pcs=1"))
        << ReadFile(LogPath()) << ReadFile(home / "stdout.txt");
    // The list holds one user more than the two added above.
    EXPECT_TRUE(WaitForText(LogPath(), "UserList::Load users=3")) << ReadFile(LogPath());
    EXPECT_TRUE(collector.Running());
    // The stop comes before the files are compared, so anything written on the way out would show
    // as well.
    EXPECT_TRUE(collector.Stop(std::chrono::seconds(60)));

    EXPECT_EQ(ReadFile(home / "upssys.krd"), tree);
    EXPECT_EQ(ReadFile(home / "UserList.ini"), userList);
    EXPECT_EQ(ReadFile(LogPath()).find("refused"), std::string::npos);
}

TEST_F(StartupTest, StartsEmptyInAnEmptyFolder) {
    Collector collector(home.Path());
    // Result 0 stands for no tree file; the one group counted is the root.
    EXPECT_TRUE(WaitForText(LogPath(), "UPSTreeManager::Load result=0 groups=1 ups=0 pcs=0"))
        << ReadFile(LogPath()) << ReadFile(home / "stdout.txt");
    EXPECT_TRUE(WaitForText(LogPath(), "UserList::Load")) << ReadFile(LogPath());
    EXPECT_TRUE(collector.Stop(std::chrono::seconds(60)));
    // Neither the start nor the stop may create a file when nothing was changed.
    EXPECT_FALSE(Exists(home / "upssys.krd"));
    EXPECT_FALSE(Exists(home / "UserList.ini"));
}

}  // namespace
