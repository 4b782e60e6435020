// The document against a scripted fake collector: replies that are refused,
// malformed or cut short, and upload offers the viewer can't use. Every walk
// over a reply must stay inside it (AddressSanitizer watches).
#include <gtest/gtest.h>

#include <atomic>

#include "FakeCollectorFixture.h"
#include "common/Protocol.h"
#include "viewer/document/CommCodes.h"

using doctest::BlockReply;
using doctest::DataReply;
using doctest::ViewerSide;
using testpeers::FakeCollector;
using testpeers::FakeConnection;
using testpeers::FrameWord;
using testpeers::PutFrameWord;
using testpeers::ReplyFrame;

namespace {

constexpr uint32_t kGetTree = 12;

class DocumentFaults : public doctest::FakeCollectorTest {};

}  // namespace

TEST_F(DocumentFaults, UploadRefusedAtOpen) {
    Start([&](const std::vector<uint8_t>& request) {
        return BlockReply(request, 1, 1, 0, 0, 0, 0x02000005);
    });
    viewer->home.Write("local.ini", "[a]\nb=1\n");
    EXPECT_FALSE(viewer->doc->RunUploadFile(viewer->home.File("local.ini"), OP_PUT_USER_FILE, "column.ini"));
    EXPECT_TRUE(viewer->HasMessage("データ収集にスケジュールファイルの転送が失敗しました。"));
    EXPECT_EQ(SeenRequests().size(), 1u);  // nothing follows a refused open
}

TEST_F(DocumentFaults, UploadOfferOfNoBytesFails) {
    for (int32_t offered : {0, -5}) {
        SCOPED_TRACE(offered);
        seen.clear();
        Start([&, offered](const std::vector<uint8_t>& request) {
            if (FrameWord(request, 20) == 0) return BlockReply(request, 0, 1, static_cast<uint32_t>(offered), 0);
            return BlockReply(request, 1, 3, 0, 0, 4);  // what the collector answers to anything but data
        });
        viewer->home.Write("local.ini", std::string(3000, 'x'));
        EXPECT_FALSE(viewer->doc->RunUploadFile(viewer->home.File("local.ini"), OP_PUT_USER_FILE, "column.ini"));
        const auto requests = SeenRequests();
        ASSERT_EQ(requests.size(), 2u);  // the open and one closing frame, no empty data frames
        EXPECT_EQ(FrameWord(requests[1], 20), 4u);  // BLOCK_INCOMPLETE
        EXPECT_EQ(FrameWord(requests[1], 4), 48u);
        TearDown();
    }
}

TEST_F(DocumentFaults, UploadRefusedInTheMiddleFails) {
    std::atomic<int> dataFrames{0};
    Start([&](const std::vector<uint8_t>& request) {
        if (FrameWord(request, 20) == 0) return BlockReply(request, 0, 1, 1980, 0);
        ++dataFrames;
        return BlockReply(request, 1, 2, 0, 0, 6);  // XFER_BAD_CHUNK
    });
    viewer->home.Write("local.ini", std::string(5000, 'x'));
    EXPECT_FALSE(viewer->doc->RunUploadFile(viewer->home.File("local.ini"), OP_PUT_SYSTEM_FILE, "sec.ini"));
    EXPECT_EQ(dataFrames.load(), 1);  // nothing more after the refusal
    const auto requests = SeenRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(FrameWord(requests[1], 48 + 12), 956u);  // a full chunk, at most 956 bytes
    EXPECT_EQ(FrameWord(requests[1], 4), 64u + 956u);
}

TEST_F(DocumentFaults, UploadFramesOfAnAcceptedUpload) {
    Start([&](const std::vector<uint8_t>& request) {
        if (FrameWord(request, 20) == 0) return BlockReply(request, 0, 1, 500, 0);
        if (FrameWord(request, 20) == 3) return BlockReply(request, 0, 3, 0, 0);
        return BlockReply(request, 0, 2, 0, 0);
    });
    viewer->home.Write("local.ini", std::string(1000, 'x'));
    EXPECT_TRUE(viewer->doc->RunUploadFile(viewer->home.File("local.ini"), OP_PUT_USER_FILE, "column.ini"));
    const auto requests = SeenRequests();
    // Chunks of the offered 500 bytes: 500, 500, 0, then BLOCK_COMPLETE.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(FrameWord(requests[1], 60), 500u);
    EXPECT_EQ(FrameWord(requests[2], 60), 500u);
    EXPECT_EQ(FrameWord(requests[3], 60), 0u);
    EXPECT_EQ(FrameWord(requests[4], 20), 3u);
    EXPECT_EQ(FrameWord(requests[4], 8), FrameWord(requests[0], 8));  // one transaction for the whole upload
    // The open frame names the file.
    EXPECT_EQ(FrameWord(requests[0], 48), 10000u);
    EXPECT_EQ(FrameWord(requests[0], 60), 11u);
    EXPECT_EQ(std::string(requests[0].begin() + 64, requests[0].end()), std::string("column.ini", 11));
}

TEST_F(DocumentFaults, TreeChunkPastItsFrameIsRefused) {
    Start([&](const std::vector<uint8_t>& request) {
        if (FrameWord(request, 20) == 0) return BlockReply(request, 0, 1, 0, 64);
        // The item claims 64 bytes; the frame carries 8.
        return DataReply(request, 64, 64, std::string(8, '\x01'), 64);
    });
    EXPECT_TRUE(viewer->doc->LoadConfiguration());  // the download's frames were its own
    EXPECT_EQ(viewer->doc->GetRootNode()->GetChildCount(), 0u);
}

TEST_F(DocumentFaults, TreeChunksBeyondTheAnnouncedSizeAreRefused) {
    Start([&](const std::vector<uint8_t>& request) {
        if (FrameWord(request, 20) == 0) return BlockReply(request, 0, 1, 0, 8);
        std::string blob(16, '\0');  // 16 bytes where 8 were announced
        return DataReply(request, 16, 16, blob, 16);
    });
    EXPECT_TRUE(viewer->doc->LoadConfiguration());
    EXPECT_EQ(viewer->doc->GetRootNode()->GetChildCount(), 0u);
}

TEST_F(DocumentFaults, SystemInformationWalkStaysInsideTheReply) {
    Start([&](const std::vector<uint8_t>& request) {
        // Five items announced; one whole item, then one whose data runs past the frame.
        std::vector<uint8_t> reply = ReplyFrame(request, 0, {2, 1, 0, 0, 0, 0, 0, 5, 1});
        for (uint32_t w : {28u, 0x1001u, 0u, 8u}) PutFrameWord(reply, reply.size(), w);
        const std::string os("Linux 6", 8);
        reply.insert(reply.end(), os.begin(), os.end());
        for (uint32_t w : {50u, 0x1001u, 0u, 500u}) PutFrameWord(reply, reply.size(), w);
        reply.insert(reply.end(), 12, 'd');
        PutFrameWord(reply, 4, static_cast<uint32_t>(reply.size()));
        return reply;
    });
    ASSERT_TRUE(viewer->doc->GetServerInfo());
    EXPECT_EQ(viewer->doc->GetCollectorVersion(), "2.1");
    EXPECT_EQ(viewer->doc->GetOsName(), "Linux 6");
    EXPECT_EQ(viewer->doc->GetDescription(), "");
}

TEST_F(DocumentFaults, PropertiesReplyCutShort) {
    Start([&](const std::vector<uint8_t>& request) {
        // kind, count, the id, code 0, then a name whose length runs past the frame.
        return ReplyFrame(request, 0, {3, 1, FrameWord(request, 24), 0, 400});
    });
    CTreeNode* ups = new CUpsNode(0, 0x02000001, 0);
    ASSERT_TRUE(viewer->doc->GetRootNode()->AddChild(ups));
    CTreeNode* pc = new CPcNode(0, 0, 0x03000001);
    ASSERT_TRUE(ups->AddChild(pc));
    viewer->doc->SetTargetNode(0x03000001);
    NodeProperties props;
    props.comment = "unchanged";
    EXPECT_FALSE(viewer->doc->GetProperties(props));
    EXPECT_EQ(props.comment, "unchanged");
}

TEST_F(DocumentFaults, ShortLogonReplyPassesWithoutVersion) {
    fake = std::make_unique<FakeCollector>(std::vector<FakeCollector::Script>{[](FakeConnection& c) {
        const auto logon = c.ReadFrame();
        c.Send(ReplyFrame(logon, 0));  // FrameSize 16: no user number, no version
        c.WaitPeerClosed(5000);
    }});
    viewer = std::make_unique<ViewerSide>(fake->Port());
    ASSERT_TRUE(viewer->doc->Login("127.0.0.1", "admin", "secret1"));
    EXPECT_EQ(viewer->doc->GetCollectorVersionMajor(), 0);
    EXPECT_EQ(viewer->doc->GetCollectorVersionMinor(), 0);
}

TEST_F(DocumentFaults, PeerClosingInTheMiddleOfATreeDownload) {
    Start([&](const std::vector<uint8_t>& request) -> std::vector<uint8_t> {
        if (FrameWord(request, 0) == kGetTree && FrameWord(request, 20) == 0) return BlockReply(request, 0, 1, 0, 4000);
        return {};  // the connection ends
    });
    EXPECT_FALSE(viewer->doc->LoadConfiguration());
    EXPECT_FALSE(viewer->doc->GetClient()->IsConnected());
    EXPECT_TRUE(viewer->HasMessage("受信エラー"));
}

TEST_F(DocumentFaults, EditLockTransportFailuresAreLoggedAndShown) {
    for (const uint32_t failing : {uint32_t{proto::CMD_LOCK}, uint32_t{proto::CMD_UNLOCK}}) {
        SCOPED_TRACE(failing);
        Start([&](const std::vector<uint8_t>& request) -> std::vector<uint8_t> {
            if (FrameWord(request, 0) == failing) return {};  // the connection ends
            return ReplyFrame(request, 0, {7});                // the lock's token
        });
        uint32_t token = 0;
        const bool done = failing == proto::CMD_LOCK ? viewer->doc->LockEdit(token)
                                                     : viewer->doc->LockEdit(token) && viewer->doc->UnlockEdit(token);
        EXPECT_FALSE(done);
        EXPECT_TRUE(viewer->HasMessage("受信エラー"));
        ASSERT_EQ(viewer->boxes.shown.size(), 1u);
        EXPECT_EQ(plat::Cp932ToUtf8(viewer->boxes.shown[0].text), "受信エラー");
        TearDown();
    }
}
