// The document against a scripted fake collector: replies that are refused,
// malformed or cut short, and upload offers the viewer can't use. Every walk
// over a reply must stay inside it (AddressSanitizer watches).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "FakeCollectorFixture.h"
#include "common/Protocol.h"
#include "viewer/document/CommCodes.h"

using doctest::BlockReply;
using doctest::Body;
using doctest::ChildNames;
using doctest::DataReply;
using doctest::ViewerSide;
using testpeers::FakeCollector;
using testpeers::FakeConnection;
using testpeers::FrameWord;
using testpeers::PutFrameWord;
using testpeers::ReplyFrame;

namespace {

constexpr uint32_t kLogoff = 2, kGetTree = 12, kGetFile = 40, kPutFile = 41;
constexpr uint32_t kRoot = 0x01000001;

uint32_t Size(const std::vector<uint8_t>& bytes) { return static_cast<uint32_t>(bytes.size()); }

// A TreeBlob (counter 5): the group "site" below the root with the UPS
// entries "ups-a" and "ups-b" of the ids given.
std::vector<uint8_t> SiteTree(uint32_t a, uint32_t b) {
    // Neither entry has a PC (the last word is 0). Equal ids for a and b give a blob of the same
    // size with one id twice, which a damaged-tree case uses.
    Body blob;
    blob.Word(5).Word(2).Word(kRoot).Word(kRoot).Str("root").Word(0);
    blob.Word(kRoot).Word(0x01000002).Str("site").Word(2);
    for (const auto& [id, name] : {std::pair{a, "ups-a"}, std::pair{b, "ups-b"}})
        blob.Word(id).Str(name).Str("10.0.0.1").Str("").Str("").Str("").Str("").Word(1).Word(0).Word(0);
    return blob.bytes;
}

class DocumentFaults : public doctest::FakeCollectorTest {};

}  // namespace

TEST_F(DocumentFaults, UploadRefusedAtOpen) {
    // The same refusal goes out for any request, so a viewer that went on after the open would
    // show up as a second one.
    Start([&](const std::vector<uint8_t>& request) {
        return BlockReply(request, 1, 1, 0, 0, 0, 0x02000005);
    });
    viewer->home.Write("local.ini", "[a]\nb=1\n");
    EXPECT_FALSE(viewer->doc->RunUploadFile(viewer->home.File("local.ini"), OP_PUT_USER_FILE, "column.ini"));
    EXPECT_TRUE(viewer->HasMessage("データ収集にスケジュールファイルの転送が失敗しました。"));
    EXPECT_EQ(SeenRequests().size(), 1u);  // nothing follows a refused open
}

TEST_F(DocumentFaults, UploadOfferOfNoBytesFails) {
    // The offer travels as an unsigned word: -5 becomes 4294967291, so it has to be taken as
    // signed to be seen as less than one byte.
    for (int32_t offered : {0, -5}) {
        SCOPED_TRACE(offered);
        // The test runs a collector per round by calling Start and TearDown itself, so the
        // requests of the last round must go first or the counts below would include them.
        seen.clear();
        Start([&, offered](const std::vector<uint8_t>& request) {
            // The word at offset 20 is the phase of a request, 0 for the open. The fourth argument
            // of the answer is the chunk size the collector offers for the upload.
            if (FrameWord(request, 20) == 0) return BlockReply(request, 0, 1, static_cast<uint32_t>(offered), 0);
            return BlockReply(request, 1, 3, 0, 0, 4);  // what the collector answers to anything but data
        });
        viewer->home.Write("local.ini", std::string(3000, 'x'));
        EXPECT_FALSE(viewer->doc->RunUploadFile(viewer->home.File("local.ini"), OP_PUT_USER_FILE, "column.ini"));
        const auto requests = SeenRequests();
        ASSERT_EQ(requests.size(), 2u);  // the open and one closing frame, no empty data frames
        EXPECT_EQ(FrameWord(requests[1], 20), 4u);  // BLOCK_INCOMPLETE
        // The frame size of 48 below is the block header alone, so the closing frame has no item
        // and no data.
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
    // The open and one data frame. After a refusal of the data no closing frame is sent, unlike
    // after an offer of no bytes.
    ASSERT_EQ(requests.size(), 2u);
    // The item header begins at 48 and its length word is at 60. The collector offers 1980, but
    // the viewer stays at 956, which with the 64 bytes before it makes a frame of 1020.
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
    // Ten letters and the closing zero. The name starts at 64 and the request ends right after it,
    // at 75, without padding.
    EXPECT_EQ(FrameWord(requests[0], 60), 11u);
    EXPECT_EQ(std::string(requests[0].begin() + 64, requests[0].end()), std::string("column.ini", 11));
}

TEST_F(DocumentFaults, DamagedTreeIsRefusedAndTheOldOneStays) {
    struct Case {
        const char* what;
        std::vector<uint8_t> blob;  // what the data frame carries
        uint32_t announced;         // the size the start announces
        uint32_t itemLength;        // what the data frame's item claims
    };
    const std::vector<uint8_t> good = SiteTree(0x02000001, 0x02000002);
    std::vector<uint8_t> longName = Body().Word(7).Word(1).Word(kRoot).Word(kRoot).Str("root").Word(1)
                                        .Word(0x02000001).Word(0x7FFFFFFC).bytes;  // a name's length past the blob
    std::vector<uint8_t> twoGroups = Body().Word(7).Word(3).Word(kRoot).Word(kRoot).Str("root").Word(0)
                                         .Word(kRoot).Word(0x01000002).Str("a").Word(0)
                                         .Word(kRoot).Word(0x01000002).Str("b").Word(0).bytes;
    // The first two break the transfer itself: 8 bytes sent as 64, and 16 bytes sent where 8 were
    // announced. The last three arrive whole and can be refused only when the blob is parsed.
    const std::vector<Case> cases = {
        {"a chunk past its frame", std::vector<uint8_t>(8, 1), 64, 64},
        {"chunks beyond the announced size", std::vector<uint8_t>(16, 0), 8, 16},
        {"a length word past the blob", longName, Size(longName), Size(longName)},
        {"two UPS entries of one id", SiteTree(0x02000003, 0x02000003), Size(good), Size(good)},
        {"two groups of one id", twoGroups, Size(twoGroups), Size(twoGroups)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first download brings a good tree, the second the damaged one.
        int download = 0;
        // Starts over with every open, so a download gets one data frame and then the completion.
        bool sent = false;
        Start([&](const std::vector<uint8_t>& request) {
            // download is raised at the open, so it is 1 during the whole first download and 2 in
            // the second.
            const bool first = download <= 1;
            if (FrameWord(request, 20) == 0) {
                ++download;
                sent = false;
                return BlockReply(request, 0, 1, 0, download == 1 ? Size(good) : c.announced);
            }
            if (sent) return BlockReply(request, 0, 3, 0, 0);
            sent = true;
            if (first) return DataReply(request, Size(good), Size(good), good);
            return DataReply(request, c.itemLength, c.itemLength, std::string(c.blob.begin(), c.blob.end()),
                             c.itemLength);
        });
        ASSERT_TRUE(Doc().LoadConfiguration());
        const std::vector<std::string> site = ChildNames(Doc().FindNodeById(0x01000002));
        ASSERT_EQ(site, (std::vector<std::string>{"ups-a", "ups-b"}));
        EXPECT_FALSE(Doc().LoadConfiguration());
        EXPECT_EQ(ChildNames(Doc().FindNodeById(0x01000002)), site);
        // longName and twoGroups hold counter 7, so a 5 shows that theirs wasn't taken over.
        EXPECT_EQ(Doc().GetConfigCounter(), 5u);
        EXPECT_TRUE(viewer->HasMessage("ファイルの獲得に失敗しました。"));
        ASSERT_EQ(viewer->boxes.shown.size(), 1u);
        EXPECT_EQ(doctest::Utf8(viewer->boxes.shown[0].text), "ファイルの獲得に失敗しました。");
        TearDown();
    }
}

TEST_F(DocumentFaults, DownloadsGiveUpOnACollectorThatStaysBusy) {
    // Busy for ever, or a phase that belongs to no download.
    struct Case {
        const char* what;
        bool tree;
        uint32_t phase;
    };
    const Case cases[] = {{"tree, busy", true, 4}, {"tree, phase 7", true, 7},
                          {"failure list, busy", false, 4}, {"failure list, phase 7", false, 7}};
    // The busy cases end only by giving up, so the timeout is set to 1 before Start, which keeps
    // the waiting short.
    commTimeout = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        Start([&](const std::vector<uint8_t>& request) {
            switch (FrameWord(request, 20)) {
            case 0: return BlockReply(request, 0, 1, 0, 100);
            // The open is answered well and 100 bytes are announced; from then on the phase of the
            // case is all that comes, and no data.
            case 1: return BlockReply(request, 0, c.phase, 0, 100);
            default: return BlockReply(request, 1, 3, 0, 0, 4);  // the answer to a cancel
            }
        });
        EXPECT_FALSE(c.tree ? Doc().LoadConfiguration() : Doc().GetFailureList(true));
        EXPECT_TRUE(viewer->HasMessage("ファイルの獲得に失敗しました。"));
        // The failure list is fetched behind the user's back: no box for it.
        EXPECT_EQ(viewer->boxes.shown.size(), c.tree ? 1u : 0u);
        const auto requests = SeenRequests();
        // A busy collector may be asked again several times, so this is a lower bound: the open,
        // at least one next and the cancel.
        ASSERT_GE(requests.size(), 3u);
        EXPECT_EQ(FrameWord(requests.back(), 20), 2u);  // the collector is told: BLOCK_CANCEL
        if (c.phase != 4) {
            EXPECT_EQ(requests.size(), 3u);  // open, one next, the cancel
        }
        TearDown();
    }
}

TEST_F(DocumentFaults, ImpossibleFrameSizeIsReportedAndTraced) {
    Start([&](const std::vector<uint8_t>& request) {
        std::vector<uint8_t> reply = ReplyFrame(request, 0, {1, 0});
        // The frame really has 24 bytes: 16 of header and two words. Only the claimed size is
        // wrong, and 8 is less than the 16 a header takes.
        PutFrameWord(reply, 4, 8);  // less than its own header
        return reply;
    });
    bool unacknowledged = false;
    EXPECT_FALSE(Doc().GetStatusList(unacknowledged));
    EXPECT_TRUE(viewer->HasMessage("受信エラー"));
    const std::string trace = doctest::Utf8(viewer->home.Read("sockcomm.log"));
    EXPECT_NE(trace.find("[メッセージ]:recv() error\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("コマンド:0x8022 フレームサイズ:0x8 "), std::string::npos) << trace;
}

TEST_F(DocumentFaults, FailedTreeAtLoginLogsOffAgain) {
    // The script answers by command first, since ConnectAndLoad also logs on, fetches files and
    // logs off over this connection.
    Start(
        [&](const std::vector<uint8_t>& request) {
            switch (FrameWord(request, 0)) {
            case kGetFile: return BlockReply(request, 0, 1, 0, 0, 14);  // no such file: an empty one
            case kGetTree: return BlockReply(request, static_cast<int32_t>(0xC0040008u), 1, 0, 0);
            default: return ReplyFrame(request, 0);
            }
        },
        false);
    EXPECT_FALSE(Doc().ConnectAndLoad("127.0.0.1", "admin", "secret1", true));
    EXPECT_FALSE(Doc().IsLoggedIn());
    EXPECT_FALSE(Doc().GetClient()->IsConnected());
    const std::vector<uint32_t> commands = SeenCommands();
    ASSERT_FALSE(commands.empty());
    // The logon had succeeded before the tree failed, so the viewer has to end the session with a
    // logoff and not just drop the connection.
    EXPECT_EQ(commands.back(), kLogoff);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kPutFile), 0) << "no layout goes back";
    EXPECT_TRUE(viewer->HasMessage("ハンドルが不正です。"));
    EXPECT_TRUE(viewer->HasMessage("ファイルの獲得に失敗しました。"));
}

TEST_F(DocumentFaults, SystemInformationWalkStaysInsideTheReply) {
    Start([&](const std::vector<uint8_t>& request) {
        // Five items announced; one whole item, then one whose data runs past the frame.
        std::vector<uint8_t> reply = ReplyFrame(request, 0, {2, 1, 0, 0, 0, 0, 0, 5, 1});
        // Writing at reply.size() appends a word. The item is 16 bytes of header, whose last word
        // announces 8 bytes of data: seven letters and the closing zero.
        for (uint32_t w : {28u, 0x1001u, 0u, 8u}) PutFrameWord(reply, reply.size(), w);
        const std::string os("Linux 6", 8);
        reply.insert(reply.end(), os.begin(), os.end());
        // Claims 500 bytes where 12 follow, so a walk that took the length as given would read far
        // past the frame.
        for (uint32_t w : {50u, 0x1001u, 0u, 500u}) PutFrameWord(reply, reply.size(), w);
        reply.insert(reply.end(), 12, 'd');
        // ReplyFrame wrote the size before the items were added: 52 bytes then, 104 now.
        PutFrameWord(reply, 4, static_cast<uint32_t>(reply.size()));
        return reply;
    });
    // The call still succeeds: the whole item is kept, the cut one is left out, and the three
    // items that never came are no error.
    ASSERT_TRUE(viewer->doc->GetServerInfo());
    EXPECT_EQ(viewer->doc->GetCollectorVersion(), "2.1");
    EXPECT_EQ(viewer->doc->GetOsName(), "Linux 6");
    EXPECT_EQ(viewer->doc->GetDescription(), "");
}

TEST_F(DocumentFaults, PropertiesReplyCutShort) {
    // The frame ends right after the length word, at 36 bytes, so none of the 400 bytes are there.
    // The id is copied from the request, so the reply names the node asked for and only the length
    // is wrong.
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
    // Set beforehand to show that a failed call leaves the caller's values alone.
    props.comment = "unchanged";
    EXPECT_FALSE(viewer->doc->GetProperties(viewer->doc->TakeSnapshot(0x03000001), props));
    EXPECT_EQ(props.comment, "unchanged");
}

TEST_F(DocumentFaults, ShortLogonReplyPassesWithoutVersion) {
    fake = std::make_unique<FakeCollector>(std::vector<FakeCollector::Script>{[](FakeConnection& c) {
        const auto logon = c.ReadFrame();
        c.Send(ReplyFrame(logon, 0));  // FrameSize 16: no user number, no version
        // Holds the script until the viewer closes its side or the wait runs out, so the collector
        // isn't the one to hang up during Login.
        c.WaitPeerClosed(5000);
    }});
    viewer = std::make_unique<ViewerSide>(fake->Port());
    ASSERT_TRUE(viewer->doc->Login("127.0.0.1", "admin", "secret1"));
    // The bare header is enough for the logon to count; the missing version reads as 0.0 and not
    // as bytes from behind the frame.
    EXPECT_EQ(viewer->doc->GetCollectorVersionMajor(), 0);
    EXPECT_EQ(viewer->doc->GetCollectorVersionMinor(), 0);
}

TEST_F(DocumentFaults, PeerClosingInTheMiddleOfATreeDownload) {
    Start([&](const std::vector<uint8_t>& request) -> std::vector<uint8_t> {
        // Only the open is answered, with 4000 bytes announced; the request for the first piece
        // meets the closed connection.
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
        // && keeps the order: in the unlock round the lock has to succeed first and hand over the
        // token 7 that UnlockEdit then takes.
        const bool done = failing == proto::CMD_LOCK ? viewer->doc->LockEdit(token)
                                                     : viewer->doc->LockEdit(token) && viewer->doc->UnlockEdit(token);
        EXPECT_FALSE(done);
        EXPECT_TRUE(viewer->HasMessage("受信エラー"));
        // One box in each round; the lock that succeeds in the unlock round shows none.
        ASSERT_EQ(viewer->boxes.shown.size(), 1u);
        EXPECT_EQ(doctest::Utf8(viewer->boxes.shown[0].text), "受信エラー");
        TearDown();
    }
}
