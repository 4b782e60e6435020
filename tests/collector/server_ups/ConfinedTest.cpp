// The collector under the confinement its service unit sets up, as far as
// it can be had without systemd: a mount namespace where the whole system is
// read-only but the program folder, the home folders hidden, the umask 0077,
// no new privileges and no capabilities at all. It must still poll its
// agents, serve viewers and write every file of its program folder.
// Without the rights for a mount namespace the test is skipped.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "UpsTestSupport.h"
#include "collector/server_files/FileClient.h"
#include "peers/UpsmanSim.h"

using namespace upstest;

namespace {

const std::vector<std::string> kAgents = {"127.0.38.2"};

// A folder of its own for the wrapper, removed afterwards.
class WrapperFolder {
public:
    WrapperFolder() {
        char pattern[] = "/tmp/kelda-confined-XXXXXX";
        if (::mkdtemp(pattern)) m_path = pattern;
    }
    ~WrapperFolder() {
        if (m_path.empty()) return;
        ::unlink(Wrapper().c_str());
        ::rmdir(m_path.c_str());
    }
    std::string Wrapper() const { return m_path + "/confined-kelda"; }

    // Starts the collector ("$0 doexe" as the test starts it) inside the
    // confinement. The program folder is KELDA_HOME.
    bool Write() const {
        std::ofstream out(Wrapper());
        out << "#!/bin/sh\n"
               "exec unshare --mount --propagation private /bin/sh -ec '\n"
               "  mount --bind \"$KELDA_HOME\" \"$KELDA_HOME\"\n"
               "  mount -o remount,bind,ro /\n"
               "  for home in /home /root /run/user; do\n"
               "    if [ -d \"$home\" ]; then mount -t tmpfs -o ro,mode=000 tmpfs \"$home\"; fi\n"
               "  done\n"
               "  umask 0077\n"
               "  exec setpriv --no-new-privs --bounding-set=-all --inh-caps=-all --ambient-caps=-all \"$@\"\n"
               "' confined "
            << KELDA_BIN << " \"$@\"\n";
        out.close();
        return out && ::chmod(Wrapper().c_str(), 0755) == 0;
    }

private:
    std::string m_path;
};

// True when this process may make the namespace and drop the capabilities.
bool ConfinementAvailable() {
    return std::system("unshare --mount --propagation private setpriv --no-new-privs --bounding-set=-all "
                       "--inh-caps=-all true >/dev/null 2>&1") == 0;
}

}  // namespace

TEST(Confined, CollectorPollsServesAndWritesItsFolderOnly) {
    if (::geteuid() != 0 || !ConfinementAvailable()) GTEST_SKIP() << "no mount namespace or setpriv here";
    WrapperFolder folder;
    ASSERT_TRUE(folder.Write());
    testpeers::UpsmanSim sim(kAgents);
    ASSERT_TRUE(sim.Started());
    ASSERT_TRUE(sim.Set(kAgents[0], "vital.29", "128"));  // on battery: an alarm for error.log
    UpsCollector home({{"U1", kAgents[0], 1, sim.AgentPort(), 0}}, "", folder.Wrapper());
    ASSERT_TRUE(home.Start());
    auto admin = home.Connect(kAdmin);

    // It polls: the alarm reaches the status list and the alarm log.
    ASSERT_TRUE(WaitFor([&] {
        auto list = GetStatus(*admin);
        return list && list->Find(home.ups[0]) && list->Find(home.ups[0])->status == ST_ON_BATTERY;
    }));
    EXPECT_TRUE(WaitFor([&] { return !home.collector.ReadFile("error.log").empty(); }));

    // It serves and writes: a new user (UserList.ini), an acknowledgement,
    // a named file through the TEMP folder, and the model and computer name
    // the agent reported into the tree file.
    auto added = admin->Exchange(MakeFrame(viewer::ADD_USER, 40, admin->User(),
                                           Body().Str("confined").Str(viewer::PasswordList("pw-c")).Word(0)));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->Result(), 0);
    EXPECT_NE(home.collector.ReadFile("UserList.ini").find("NAME=confined"), std::string::npos);
    auto data = GetUpsData(*admin, {{home.groups[0], {D_MODEL, D_COMPUTER_NAME}}});
    ASSERT_TRUE(data);
    EXPECT_NE(home.collector.ReadFile("upssys.krd").find("SIM-UPS 1000"), std::string::npos);
    filetest::Upload up = filetest::PutNamedFile(*admin, filetest::FILE_USER, "column.ini", "[c]\r\nw=1\r\n");
    ASSERT_TRUE(up.last);
    EXPECT_EQ(up.last->Result(), 0);
    EXPECT_EQ(home.collector.ReadFile("User/admin/column.ini"), "[c]\r\nw=1\r\n");
    filetest::Download down = filetest::GetNamedFile(*admin, filetest::FILE_USER, "column.ini");
    EXPECT_EQ(down.data, "[c]\r\nw=1\r\n");

    // The files it made are its own only (umask 0077), the log among them.
    struct stat info {};
    ASSERT_EQ(::stat((home.collector.Home() + "/kelda.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
    ASSERT_EQ(::stat((home.collector.Home() + "/User/admin/column.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_NE(home.collector.Log().find("Brantelsrv"), std::string::npos);
}
