// Tree changes on a full disk, against a real collector ("kelda doexe")
// whose program folder is a small tmpfs: a change whose tree file can't be
// written is answered with E_FAIL and is not in the tree the viewers see,
// nor in the file a later good save writes.
//
// The tmpfs is mounted in a mount namespace of this test process (the
// collector it starts shares it), so nothing is left mounted when the test
// ends. Without the rights for that (not root, no namespaces) the test is
// skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "collector/server/CollectorProcess.h"
#include "collector/server_config/ConfigClient.h"

namespace {

using namespace config;
using viewer::CollectorProcess;
using viewer::ROOT_GROUP;

// The groups of the downloaded tree by name, with their parents.
std::vector<std::string> GroupNames(const Tree& tree) {
    std::vector<std::string> names;
    for (const TreeGroup& g : tree.groups) names.push_back(g.name);
    return names;
}

// Writes a file until the file system refuses more; true when it did.
bool FillUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> block(4096, 'f');
    bool full = false;
    for (int i = 0; i < 100000 && !full; ++i)
        full = ::write(fd, block.data(), block.size()) < 0;
    // A tail smaller than a block still fits: take it byte by byte.
    for (int i = 0; i < 8192 && full; ++i)
        if (::write(fd, block.data(), 1) < 0 && i > 0) break;
    ::close(fd);
    return full;
}

class DiskFull : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a tmpfs";
        if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace";
        // Mounts made from here on stay in this process's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) GTEST_SKIP() << "mount";
        if (::mount("tmpfs", m_collector.Home().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0)
            GTEST_SKIP() << "tmpfs can't be mounted";
        m_mounted = true;
        // The prepared user list lies under the mount now: write it again.
        m_collector.WriteFile("UserList.ini", std::string("[USERNUM]\nNUM=1\n[ROOTUSER]\nNAME=") +
                                                  CollectorProcess::kAdmin + "\nPASSWORD=" +
                                                  viewer::PasswordList(CollectorProcess::kAdminPassword) +
                                                  "\nACCESSRIGHT=0\n");
        ASSERT_TRUE(m_collector.Start());
    }
    void TearDown() override {
        m_collector.Stop();
        if (m_mounted) ::umount2(m_collector.Home().c_str(), MNT_DETACH);
    }

    bool LogOn(Session& session) {
        return session.Connect(m_collector.Port()) &&
               session.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword) == 0;
    }
    std::string Filler() const { return m_collector.Home() + "/filler.bin"; }

    CollectorProcess m_collector;
    bool m_mounted = false;
};

}  // namespace

TEST_F(DiskFull, FailedSavesLeaveNeitherMemoryNorFileChanged) {
    Session admin;
    ASSERT_TRUE(LogOn(admin));
    uint32_t token = 0;
    ASSERT_EQ(admin.Lock(token), 0);
    auto added = admin.AddGroups(token, ROOT_GROUP, {"Alpha", "Beta", "Gamma"});
    ASSERT_TRUE(added);
    ASSERT_EQ(added->Result(), 0);
    auto tree = admin.WholeTree();
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->groups.size(), 4u);
    const uint32_t alpha = tree->groups[1].id, beta = tree->groups[2].id, gamma = tree->groups[3].id;
    const std::vector<std::string> before = GroupNames(*tree);
    ASSERT_EQ(before, (std::vector<std::string>{"root", "Alpha", "Beta", "Gamma"}));

    ASSERT_TRUE(FillUp(Filler()));
    // A rename, a delete and a move: each answered with E_FAIL.
    auto renamed = admin.SetGroups(token, {{alpha, "Renamed", "comment of Alpha", 0, 0}});
    ASSERT_TRUE(renamed);
    EXPECT_NE(renamed->Result(), 0);
    EXPECT_EQ(renamed->Word(28), alpha);
    EXPECT_EQ(static_cast<int32_t>(renamed->Word(32)), viewer::E_FAIL);
    auto deleted = admin.Delete(token, KIND_GROUP, ROOT_GROUP, {beta});
    ASSERT_TRUE(deleted);
    EXPECT_NE(deleted->Result(), 0);
    EXPECT_EQ(deleted->Word(32), beta);
    EXPECT_EQ(static_cast<int32_t>(deleted->Word(36)), viewer::E_FAIL);
    auto moved = admin.Move(token, KIND_GROUP, gamma, alpha);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->Result(), viewer::E_FAIL);

    // The tree the viewers see is the tree before the failed changes.
    tree = admin.WholeTree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(GroupNames(*tree), before);
    ASSERT_NE(tree->Group(gamma), nullptr);
    EXPECT_EQ(tree->Group(gamma)->parent, ROOT_GROUP);

    // Room again: the next good change writes nothing that was refused.
    ASSERT_EQ(::unlink(Filler().c_str()), 0);
    added = admin.AddGroups(token, ROOT_GROUP, {"Delta"});
    ASSERT_TRUE(added);
    ASSERT_EQ(added->Result(), 0);
    EXPECT_EQ(admin.Unlock(token), 0);

    ASSERT_EQ(m_collector.Stop(), 0);
    ASSERT_TRUE(m_collector.Start());
    Session again;
    ASSERT_TRUE(LogOn(again));
    tree = again.WholeTree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(GroupNames(*tree), (std::vector<std::string>{"root", "Alpha", "Beta", "Gamma", "Delta"}));
    ASSERT_NE(tree->Group(gamma), nullptr);
    EXPECT_EQ(tree->Group(gamma)->parent, ROOT_GROUP);
}
