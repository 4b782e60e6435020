// Replies to the editing commands whose ids would break the tree, fed to a
// document without a socket: the document is brought to the fuzz target's
// start state (a small tree, a status list and a failure list) by its
// replies, then takes the edit's replies (the lock, the edit, the unlock).
// A damaged reply changes nothing (tree, configuration counter, status and
// failure lists), is reported as a damaged tree download is, in the message
// log and a box, and leaves the tree owed a reload; the good reply of each
// edit changes the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Recorders.h"
#include "fuzz/ViewerReplyReaders.h"
#include "peers/ViewerHome.h"
#include "platform/Cp932.h"

using namespace viewerfuzz;

namespace {

constexpr uint32_t kStartCounter = 3;  // the start tree's
constexpr uint32_t kReplyCounter = 9;  // every edit reply's
constexpr uint32_t kToken = 77;
const std::string kDamaged = "ファイルの獲得に失敗しました。";

// Ids, names and places of a subtree, for comparing trees.
std::string TreeText(const CTreeNode* node) {
    std::string text = std::to_string(node->GetId()) + ":" + node->GetDisplayName() + "(";
    for (size_t i = 0; i < node->GetChildCount(); ++i) text += TreeText(node->GetChild(i)) + " ";
    return text + ")";
}

// The frames an edit takes: the lock, the edit's reply, the unlock.
std::vector<uint8_t> EditFrames(uint32_t command, const std::vector<uint32_t>& body) {
    Words words;
    for (uint32_t w : body) words.Word(w);
    return Words()
        .Raw(Frame(proto::CMD_LOCK, Words().Word(kToken).bytes))
        .Raw(Frame(command, words.bytes))
        .Raw(Frame(proto::CMD_UNLOCK, {}))
        .bytes;
}

// Reply bodies: an added node {counter, kind, parent, 1, new id, 0, capabilities}
// and a deletion {counter, kind, parent, count, then id and code per entry}.
std::vector<uint32_t> Added(uint32_t kind, uint32_t parent, uint32_t id) {
    return {kReplyCounter, kind, parent, 1, id, 0, 0};
}
std::vector<uint32_t> Deleted(uint32_t parent, const std::vector<uint32_t>& ids) {
    std::vector<uint32_t> body = {kReplyCounter, 2, parent, static_cast<uint32_t>(ids.size())};
    for (uint32_t id : ids) body.insert(body.end(), {id, 0});
    return body;
}

struct Case {
    const char* what;
    Reader reader;
    uint8_t option;  // the target's index in kTargets
    uint32_t command;
    std::vector<uint32_t> body;
};

// Indexes of kTargets.
constexpr uint8_t kAtGroup1 = 1, kAtGroup2 = 2, kAtUps1 = 3;

class EditReplies : public ::testing::Test {
protected:
    void SetUp() override {
        home.Write("velmo.ini", "[COMM]\ntimeout=1\n");
        start = StartFrames();
    }

    // A document in the start state; the case's replies then run its edit.
    void RunEdit(const Case& c) {
        Start();
        if (!HasFatalFailure()) Feed(c);
    }
    void Start() {
        doc.reset();
        doc = std::make_unique<CVelmoDoc>(CViewerProfile(home.File("velmo.ini")), stream);
        DocumentFrame frame;
        frame.messageBoxes = &boxes;
        doc->SetFrame(frame);
        doc->SkipPauses(true);
        stream.Reset(start.data(), start.size());
        ASSERT_TRUE(BringToStart(*doc));
        before = TreeText(doc->GetRootNode());
        boxes.shown.clear();
    }
    // One more edit of the document as it is.
    void Feed(const Case& c) {
        frames = EditFrames(c.command, c.body);
        stream.Reset(frames.data(), frames.size());
        RunReader(*doc, c.reader, c.option, {}, std::string());
    }
    // Whether a poll showing the collector's counter would reload the tree.
    bool PollReloads(uint32_t counter) {
        doc->ClearChangeBits();
        doc->CheckConfigGeneration(counter);
        const bool reloads = (doc->GetChangeBits() & CHANGE_CONFIG) != 0;
        doc->ClearChangeBits();
        return reloads;
    }
    void TearDown() override { doc.reset(); }

    size_t Logged(const std::string& utf8) {
        size_t n = 0;
        CMessageLog& log = doc->GetMessageLog();
        for (size_t i = 0; i < log.GetCount(); ++i) {
            MessageLogEntry entry;
            if (log.GetAt(i, entry) && plat::Cp932ToUtf8(entry.text) == utf8) ++n;
        }
        return n;
    }
    size_t Boxed(const std::string& utf8) {
        return static_cast<size_t>(std::count_if(boxes.shown.begin(), boxes.shown.end(), [&](const auto& b) {
            return plat::Cp932ToUtf8(b.text) == utf8;
        }));
    }

    viewertest::ViewerHome home;
    std::vector<uint8_t> start, frames;
    ReplyStream stream;
    MessageBoxRecorder boxes;
    std::unique_ptr<CVelmoDoc> doc;
    std::string before;
};

}  // namespace

TEST_F(EditReplies, ADamagedReplyChangesNothingAndIsReported) {
    constexpr uint32_t kAdd = proto::CMD_ADD_NODES, kDelete = proto::CMD_DELETE_NODES;
    constexpr uint32_t kNoGroup = 0x01000009, kNoUps = 0x02000009;
    const Case cases[] = {
        {"a group with the id of another group", Reader::AddGroup, kAtGroup1, kAdd, Added(1, kGroup1, kGroup2)},
        {"a group with the root's id", Reader::AddGroup, kAtGroup1, kAdd, Added(1, kGroup1, kRoot)},
        {"a group with a UPS entry's id", Reader::AddGroup, kAtGroup1, kAdd, Added(1, kGroup1, kNoUps)},
        {"a group with the id of no node", Reader::AddGroup, kAtGroup1, kAdd, Added(1, kGroup1, 0x01000000)},
        {"a PC with the id of another PC", Reader::AddPc, kAtUps1, kAdd, Added(3, kUps1, kPc2)},
        {"a PC with a group's id", Reader::AddPc, kAtUps1, kAdd, Added(3, kUps1, 0x01000004)},
        {"a PC under a UPS entry the tree doesn't hold", Reader::AddPc, kAtUps1, kAdd, Added(3, kNoUps, 0x03000003)},
        {"a PC under a group", Reader::AddPc, kAtUps1, kAdd, Added(3, kGroup1, 0x03000003)},
        {"a PC under another UPS entry than the one sent", Reader::AddPc, kAtUps1, kAdd, Added(3, kUps2, 0x03000003)},
        {"a group under another group than the one sent", Reader::AddGroup, kAtGroup1, kAdd,
         Added(1, kGroup2, 0x01000004)},
        {"a group under a group the tree doesn't hold", Reader::AddGroup, kAtGroup1, kAdd,
         Added(1, kNoGroup, 0x01000004)},
        {"a UPS entry under another group than the one sent", Reader::RegisterUps, kAtGroup2, kAdd,
         Added(2, kGroup1, 0x02000004)},
        {"a UPS entry with the id of another", Reader::RegisterUps, kAtGroup2, kAdd, Added(2, kGroup2, kUps1)},
        {"a UPS entry with a PC's id", Reader::RegisterUps, kAtGroup2, kAdd, Added(2, kGroup2, 0x03000004)},
        {"a UPS entry under a group the tree doesn't hold", Reader::RegisterUps, kAtGroup2, kAdd,
         Added(2, kNoGroup, 0x02000004)},
        {"a UPS entry under a UPS entry", Reader::RegisterUps, kAtGroup2, kAdd, Added(2, kUps1, 0x02000004)},
        {"a deletion from a parent the tree doesn't hold", Reader::DeleteNode, kAtUps1, kDelete,
         Deleted(kNoGroup, {kUps1})},
        {"a deletion from another parent than the one sent", Reader::DeleteNode, kAtUps1, kDelete,
         Deleted(kGroup2, {kUps1})},
        {"a deletion of another node", Reader::DeleteNode, kAtUps1, kDelete, Deleted(kGroup1, {kUps2})},
        {"a deletion of a node the tree doesn't hold", Reader::DeleteNode, kAtUps1, kDelete,
         Deleted(kGroup1, {kNoUps})},
        {"the node deleted twice", Reader::DeleteNode, kAtUps1, kDelete, Deleted(kGroup1, {kUps1, kUps1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunEdit(c);
        if (HasFatalFailure()) return;
        EXPECT_EQ(TreeText(doc->GetRootNode()), before);
        EXPECT_EQ(doc->GetConfigCounter(), kStartCounter);
        EXPECT_EQ(doc->GetStatusEntries().size(), 2u);
        EXPECT_EQ(doc->GetFailureMap().GetCount(), 2u);
        EXPECT_EQ(Logged(kDamaged), 1u);
        EXPECT_EQ(Boxed(kDamaged), 1u);
        // The next poll loads the collector's tree, whatever its counter.
        EXPECT_TRUE(PollReloads(kStartCounter));
        EXPECT_TRUE(doc->IsReloadOwed());
    }
}

// A registration batch with one bad reply among good ones: the good reply
// after it takes the collector's new counter, and the tree is still owed
// the reload that brings the node the bad reply named.
TEST_F(EditReplies, TheTreeStaysOwedAReloadPastALaterGoodEdit) {
    constexpr uint32_t kAdd = proto::CMD_ADD_NODES;
    RunEdit({"bad", Reader::RegisterUps, kAtGroup2, kAdd, Added(2, kGroup2, kUps1)});
    Feed({"good", Reader::AddGroup, kAtGroup1, kAdd, Added(1, kGroup1, 0x01000004)});
    ASSERT_NE(doc->FindNodeById(0x01000004), nullptr);
    EXPECT_EQ(doc->GetConfigCounter(), kReplyCounter);
    EXPECT_TRUE(PollReloads(kReplyCounter));
}

// The registration of one agent says it failed when its reply can't be taken.
TEST_F(EditReplies, ARegistrationReplyThatCanNotBeTakenIsAFailure) {
    Start();
    ASSERT_FALSE(HasFatalFailure());
    frames = EditFrames(proto::CMD_ADD_NODES, Added(2, kGroup2, kUps1));
    stream.Reset(frames.data(), frames.size());
    UpsAgentEntry entry;
    entry.upsName = "U4";
    entry.address = kRegisterAgent;
    entry.password = "upsman";
    entry.agentKind = AGENT_UPSMAN;
    Progress progress(false);
    int32_t code = 0;
    EXPECT_FALSE(doc->AddUps(progress, kGroup2, entry, 5769, code));
    EXPECT_EQ(code, proto::RC_E_FAIL);
    EXPECT_EQ(Boxed(kDamaged), 1u);
}

TEST_F(EditReplies, TheGoodReplyOfEachEditChangesTheTree) {
    constexpr uint32_t kAdd = proto::CMD_ADD_NODES;
    struct Good {
        Case edit;
        uint32_t parent;  // where the new node hangs; 0: the node went
        uint32_t node;
    };
    const Good cases[] = {
        {{"a group", Reader::AddGroup, kAtGroup1, kAdd, Added(1, kGroup1, 0x01000004)}, kGroup1, 0x01000004},
        {{"a PC", Reader::AddPc, kAtUps1, kAdd, Added(3, kUps1, 0x03000003)}, kUps1, 0x03000003},
        {{"a UPS entry", Reader::RegisterUps, kAtGroup2, kAdd, Added(2, kGroup2, 0x02000004)}, kGroup2, 0x02000004},
        {{"a deletion", Reader::DeleteNode, kAtUps1, proto::CMD_DELETE_NODES, Deleted(kGroup1, {kUps1})}, 0, kUps1},
    };
    for (const Good& g : cases) {
        SCOPED_TRACE(g.edit.what);
        RunEdit(g.edit);
        if (HasFatalFailure()) return;
        const CTreeNode* node = doc->FindNodeById(g.node);
        if (g.parent != 0) {
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->GetParent(), doc->FindNodeById(g.parent));
        } else {
            EXPECT_EQ(node, nullptr);
            // The deleted UPS entry's status and failure went with it.
            EXPECT_EQ(doc->GetStatusEntries().size(), 1u);
            EXPECT_EQ(doc->GetFailureMap().GetCount(), 1u);
        }
        EXPECT_EQ(doc->GetConfigCounter(), kReplyCounter);
        EXPECT_FALSE(PollReloads(kReplyCounter));
        EXPECT_EQ(Logged(kDamaged), 0u);
        EXPECT_TRUE(boxes.shown.empty());
    }
}
