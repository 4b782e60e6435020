// The client thread against a collector that goes away and comes back: the
// queued request fails while it is gone, then the client reconnects, logs on
// again by itself and posts the request's success as 0x9000. And a login
// from an address the collector's allow list refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "DocumentFixture.h"
#include "common/Frame.h"
#include "viewer/document/CommCodes.h"

extern char** environ;

using doctest::ViewerSide;
using viewer::CollectorProcess;

namespace {

std::vector<uint8_t> KeepAlive(uint32_t user) {
    std::vector<uint8_t> frame(16, 0);
    proto::PutWord(frame.data(), proto::CMD_POLL);
    proto::PutWord(frame.data() + 4, 16);
    proto::PutWord(frame.data() + 12, user);
    return frame;
}

}  // namespace

TEST(Reconnect, QueuedRequestAfterCollectorRestart) {
    CollectorProcess collector;
    doctest::InstallCollectorData(collector);
    ASSERT_TRUE(collector.Start());
    ViewerSide viewer(collector.Port());
    CVelmoDoc& doc = *viewer.doc;
    ASSERT_TRUE(doc.Login("127.0.0.1", CollectorProcess::kAdmin, CollectorProcess::kAdminPassword));

    ASSERT_EQ(doc.AsyncRequest(KeepAlive(doc.GetUserNumber()), 5), 0);
    auto replies = viewer.recorder.WaitReplies(1, 20000);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].command, 0x8033u);
    EXPECT_EQ(replies[0].result, 0);

    collector.Stop();
    ASSERT_EQ(doc.AsyncRequest(KeepAlive(doc.GetUserNumber()), 5), 0);
    replies = viewer.recorder.WaitReplies(2, 20000);
    ASSERT_GE(replies.size(), 2u);
    EXPECT_NE(replies[1].result, 0);
    EXPECT_EQ(doc.GetClient()->QueuedCount(), 1u);  // kept for the next try

    ASSERT_TRUE(collector.Start());
    // Bounded: the next passes (one second apart) reconnect and log on again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool reconnected = false;
    while (!reconnected && std::chrono::steady_clock::now() < deadline) {
        replies = viewer.recorder.WaitReplies(replies.size() + 1, 2000);
        for (const doctest::PostedReply& r : replies) reconnected = reconnected || r.result == COMM_RECONNECTED;
    }
    ASSERT_TRUE(reconnected);
    EXPECT_EQ(replies.back().result, COMM_RECONNECTED);
    EXPECT_EQ(replies.back().command, 0x8033u);
    EXPECT_EQ(doc.GetClient()->QueuedCount(), 0u);
    // The connection and the logon are usable by the document again.
    EXPECT_TRUE(doc.GetServerInfo());
    const std::string log = plat::Cp932ToUtf8(viewer.home.Read("sockcomm.log"));
    EXPECT_NE(log.find("[メッセージ]:再接続"), std::string::npos);
    EXPECT_TRUE(doc.Logout());
}

namespace {

// Runs program with args and waits for it; true when it exited with 0.
bool RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The collector always lets its own machine (127.0.0.1) in, so the viewer
// needs another source address: in a network namespace of this thread (and
// the collector it starts), loopback traffic goes out from 127.0.0.2.
TEST(AllowList, LoginFromARefusedAddress) {
    bool isolated = false;
    bool ran = false;
    std::string messages;
    std::thread side([&] {
        if (::unshare(CLONE_NEWNET) != 0) return;
        isolated = RunProgram({"ip", "link", "set", "lo", "up"}) &&
                   RunProgram({"ip", "route", "replace", "local", "127.0.0.0/8", "dev", "lo", "src", "127.0.0.2", "table",
                        "local"});
        if (!isolated) return;
        CollectorProcess collector;
        collector.WriteFile("System/sec.ini", "[VELMO_IP_LIST]\nallallow=0\nnum=0\n");
        if (!collector.Start()) return;
        ViewerSide viewer(collector.Port());
        ran = true;
        EXPECT_FALSE(viewer.doc->Login("127.0.0.3", CollectorProcess::kAdmin, CollectorProcess::kAdminPassword));
        EXPECT_FALSE(viewer.doc->IsLoggedIn());
        for (const std::string& m : viewer.Messages()) messages += m + "\n";
    });
    side.join();
    if (!isolated) GTEST_SKIP() << "no network namespace can be made here";
    ASSERT_TRUE(ran);
    // RC_IP_REFUSED has no text of its own.
    EXPECT_NE(messages.find("エラー|admin"), std::string::npos) << messages;
}
