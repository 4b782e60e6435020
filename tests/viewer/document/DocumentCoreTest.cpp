// The document without a collector: reply checks, transaction numbers,
// change bits, messages, the ping command, the tree parse of hand-made
// downloads and the files the document keeps in the viewer folder.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "DocumentFixture.h"
#include "common/Frame.h"
#include "peers/FakeCollector.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/StringTable.h"

using doctest::ChildNames;
using doctest::ViewerSide;

namespace {

// A hand-made TreeBlob (form 1): words and packed strings.
class Blob {
public:
    // Low byte first: 0x01000002 becomes the bytes 02 00 00 01.
    Blob& Word(uint32_t w) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
        return *this;
    }
    // The length word counts the text, its closing zero and the padding to a multiple of four:
    // "site" gives 8, an empty text 4, and 64 letters 68.
    Blob& Str(const std::string& text) {
        const uint32_t length = static_cast<uint32_t>((text.size() + 1 + 3) / 4 * 4);
        Word(length);
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.insert(bytes.end(), length - text.size(), 0);
        return *this;
    }
    // upsCount is only a number in the record; the caller must append that many Ups records next,
    // or a reader would take the following group for a UPS entry.
    Blob& Group(uint32_t parent, uint32_t id, const std::string& name, uint32_t upsCount) {
        return Word(parent).Word(id).Str(name).Word(upsCount);
    }
    // 55 is the capabilities word that a test reads back. The last word promises pcCount Pc
    // records right after this one.
    Blob& Ups(uint32_t id, const std::string& name, const std::string& host, uint32_t pcCount) {
        return Word(id).Str(name).Str(host).Str("model").Str("computer").Str("1.0").Str("2.0").Word(1).Word(55).Word(pcCount);
    }
    Blob& Pc(uint32_t id, const std::string& name, const std::string& address) {
        return Word(id).Str(name).Str(address).Word(1).Word(8);
    }
    std::vector<uint8_t> bytes;
};

// Ids and names of a subtree, for comparing trees.
std::string TreeText(const CTreeNode* node) {
    // Ids are written in decimal and children in tree order, as in "33554433:first(50331649:pc()
    // )", so a node that is added, lost, moved or renamed changes the text. Addresses aren't part
    // of it.
    std::string text = std::to_string(node->GetId()) + ":" + node->GetDisplayName() + "(";
    for (size_t i = 0; i < node->GetChildCount(); ++i) text += TreeText(node->GetChild(i)) + " ";
    return text + ")";
}

// size is what the header claims and bytes is what really arrives; they are separate so that a
// case can announce 5000 bytes in a buffer of 4096. bytes must leave room for the four header
// words.
std::vector<uint8_t> Reply(uint32_t command, uint32_t size, uint32_t transaction, int32_t result, size_t bytes) {
    std::vector<uint8_t> reply(bytes, 0);
    testpeers::PutFrameWord(reply, 0, command);
    testpeers::PutFrameWord(reply, 4, size);
    testpeers::PutFrameWord(reply, 8, transaction);
    testpeers::PutFrameWord(reply, 12, static_cast<uint32_t>(result));
    return reply;
}

class DocumentCore : public ::testing::Test {
protected:
    // Port 1 is where no collector is expected, which the failing Login below relies on. The ping
    // test expects the cmdNT line, with %IPADDRESS% replaced by the node's address.
    ViewerSide viewer{1, "[ping]\nping=1\ncmdNT=ping -n 4 %IPADDRESS%\ncmd95=ping %IPADDRESS%\n"};
    CVelmoDoc& Doc() { return *viewer.doc; }
};

}  // namespace

// Only the sign of the result counts: 1 passes, while 0xC0040001 is negative as a signed number
// and fails. Command and transaction must be the ones asked for, and the claimed size must not
// exceed the bytes at hand.
TEST_F(DocumentCore, ReplyCheck) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        bool passes;
    };
    const Case cases[] = {
        {"good", Reply(0x8026, 16, 7, 0, 16), true},
        {"partial status passes", Reply(0x8026, 16, 7, 1, 16), true},
        {"negative result", Reply(0x8026, 16, 7, static_cast<int32_t>(0xC0040001u), 16), false},
        {"other transaction", Reply(0x8026, 16, 8, 0, 16), false},
        {"other command", Reply(0x8027, 16, 7, 0, 16), false},
        {"size beyond what arrived", Reply(0x8026, 5000, 7, 0, 4096), false},
        {"no header", std::vector<uint8_t>(12, 0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(Doc().CheckReply(c.reply, 0x8026, 7), c.passes) << c.name;
}

// A fresh document hands out 2 first. BuildHeader takes its number from the same counter as
// NextTransaction, writes it at offset 8 and returns it, so the next one is 3.
TEST_F(DocumentCore, TransactionsAndHeaders) {
    uint8_t header[16];
    EXPECT_EQ(Doc().BuildHeader(header, 51, 16), 2u);
    EXPECT_EQ(proto::GetWord(header), 51u);
    EXPECT_EQ(proto::GetWord(header + 4), 16u);
    EXPECT_EQ(proto::GetWord(header + 8), 2u);
    EXPECT_EQ(Doc().NextTransaction(), 3u);
}

TEST_F(DocumentCore, WithoutConnectionRequestsFailAndAreToldOnce) {
    std::vector<uint8_t> reply;
    std::vector<uint8_t> request(16, 0);
    EXPECT_EQ(Doc().SyncRequest(request, reply, 1), COMM_NOT_CONNECTED);
    EXPECT_EQ(Doc().Request(request, reply, 1), COMM_NOT_CONNECTED);
    EXPECT_EQ(Doc().Request(request, reply, 1), COMM_NOT_CONNECTED);
    // The same broken-connection message twice in a row is kept once.
    EXPECT_EQ(viewer.Messages(), (std::vector<std::string>{"データ収集との通信が切断されています。|"}));
    EXPECT_TRUE(Doc().AddMessageId(MSG_LEVEL_ERROR, 62591, 0x02000001, ""));  // another UPS
    EXPECT_FALSE(Doc().AddMessageId(MSG_LEVEL_ERROR, 62591, 0x02000001, ""));
    EXPECT_TRUE(Doc().AddMessage(MSG_LEVEL_ERROR, "other", 0, ""));
    EXPECT_EQ(Doc().GetMessageLog().GetCount(), 3u);
    EXPECT_TRUE(viewer.recorder.HasHint(WM_MESSAGE_ADDED));
    EXPECT_TRUE(viewer.recorder.HasTimer(ID_TIMER_KEEPALIVE, 200000));  // pushed back by every request
}

TEST_F(DocumentCore, ChangeBits) {
    Doc().CheckConfigGeneration(0);
    Doc().CheckStatusGeneration(0);
    Doc().SetNewFailures(0);
    EXPECT_EQ(Doc().GetChangeBits(), 0u);
    Doc().CheckConfigGeneration(5);
    Doc().SetNewFailures(1);
    EXPECT_EQ(Doc().GetChangeBits(), CHANGE_CONFIG | CHANGE_FAILURES);
    Doc().CheckStatusGeneration(1);
    // Bits pile up until ClearChangeBits: the config and failure bits from above are still set,
    // and the status bit makes it 7.
    EXPECT_EQ(Doc().GetChangeBits(), 7u);
    Doc().ClearChangeBits();
    EXPECT_EQ(Doc().GetChangeBits(), 0u);
}

TEST_F(DocumentCore, ChangeHintsGoToTheViewsThenTheMainWindow) {
    // Notes its name in a list shared by the views, so the order of the calls can be read, and
    // gives back the answer the test set.
    struct View : IChangeHintTarget {
        std::vector<std::string>* order;
        std::string name;
        long answer;
        long OnChangeHint(uint32_t, uint32_t, long) override {
            order->push_back(name);
            return answer;
        }
    };
    EXPECT_EQ(Doc().NotifyViews(WM_BLINK), -1);  // no views yet
    std::vector<std::string> order;
    View a, b;
    a.order = b.order = &order;
    a.name = "a";
    b.name = "b";
    a.answer = 3;
    b.answer = 4;
    Doc().AddView(&a);
    Doc().AddView(&b);
    // 4 is the answer of b, the view told last; the 3 of a isn't passed on.
    EXPECT_EQ(Doc().NotifyViews(WM_CONFIG_CHANGED, 0x01000002, 9), 4);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    const doctest::Hint& last = viewer.recorder.hints.back();
    EXPECT_EQ(last.message, WM_CONFIG_CHANGED);
    EXPECT_EQ(last.nodeId, 0x01000002u);
    EXPECT_EQ(last.value, 9);
    // The views live on the stack of this test while the document lives on in the fixture, so it
    // must drop its pointers before they go.
    Doc().RemoveView(&a);
    Doc().RemoveView(&b);
}

TEST_F(DocumentCore, PingCommandForTheTarget) {
    // The id is the second argument of CUpsNode but the third of CPcNode. The plain pointers stay
    // in use after AddChild, and the test never deletes the nodes.
    CTreeNode* ups = new CUpsNode(0, 0x02000001, 0);
    ASSERT_TRUE(Doc().GetRootNode()->AddChild(ups));
    ups->SetAddress("10.1.1.5");
    CTreeNode* pc = new CPcNode(0, 0, 0x03000001);
    ASSERT_TRUE(ups->AddChild(pc));

    std::vector<std::string> command;
    EXPECT_FALSE(Doc().GetPingCommand(command));  // no target
    Doc().SetTargetNode(0x02000001);
    ASSERT_TRUE(Doc().GetPingCommand(command));
    // The template comes back split at its blanks, one word per argument, with the address as a
    // word of its own.
    EXPECT_EQ(command, (std::vector<std::string>{"ping", "-n", "4", "10.1.1.5"}));
    // An address that could read as an option or hold a blank is not put in.
    for (const char* bad : {"-f", "10.1.1.5 -t", "a;b"}) {
        ASSERT_TRUE(ups->SetAddress(bad));
        EXPECT_FALSE(Doc().GetPingCommand(command)) << bad;
    }
    Doc().SetTargetNode(0x03000001);  // a PC without an address
    EXPECT_FALSE(Doc().GetPingCommand(command));
    // Five calls have failed by now, yet one box was shown in all.
    ASSERT_EQ(viewer.boxes.shown.size(), 1u);
    EXPECT_EQ(viewer.boxes.shown[0].text, LoadStringCp932(62568));
}

TEST_F(DocumentCore, AgentTextsComeFromTheInstalledMessagesDef) {
    std::string text;
    int level = -1;
    ASSERT_TRUE(Doc().GetAgentMessage(1, 16, text, level));
    EXPECT_EQ(text.find(LoadStringCp932(62566)), std::string::npos) << "the fallback text";
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(level, 10);
}

TEST_F(DocumentCore, ParseTreeMakesGroupsUpsAndPcs) {
    Blob blob;
    // The counter that GetConfigCounter gives back, then the number of groups that follow, counted
    // with the orphan.
    blob.Word(42).Word(4);
    blob.Group(ROOT_GROUP_ID, ROOT_GROUP_ID, "root", 0);
    blob.Group(ROOT_GROUP_ID, 0x01000002, "site", 1).Ups(0x02000001, "ups", "10.0.0.1", 2);
    blob.Pc(0x03000001, "pc-a", "10.0.0.2").Pc(0x03000002, "pc-b", "");
    // The records below the orphan must still be read to their end though no node is made from
    // them; otherwise the next group would be read from the wrong place.
    blob.Group(0x01000099, 0x01000003, "orphan", 1).Ups(0x02000002, "lost", "10.0.0.9", 1).Pc(0x03000003, "x", "");
    blob.Group(0x01000002, 0x01000004, std::string(64, 'n'), 0);  // a name too long for the field
    ASSERT_TRUE(Doc().ParseTree(ROOT_GROUP_ID, blob.bytes.data(), blob.bytes.size()));
    EXPECT_EQ(Doc().GetConfigCounter(), 42u);
    EXPECT_EQ(Doc().GetRootNode()->GetDisplayName(), "root");
    EXPECT_EQ(ChildNames(Doc().GetRootNode()), (std::vector<std::string>{"site"}));
    // The long name leaves its group in the tree with an empty name: 64 letters are dropped as a
    // whole, not cut.
    EXPECT_EQ(ChildNames(Doc().FindNodeById(0x01000002)), (std::vector<std::string>{"ups", ""}));
    EXPECT_EQ(ChildNames(Doc().FindNodeById(0x02000001)), (std::vector<std::string>{"pc-a", "pc-b"}));
    EXPECT_EQ(Doc().FindNodeById(0x02000002), nullptr);  // its group's parent isn't in the tree
    EXPECT_EQ(Doc().FindNodeById(0x03000003), nullptr);
    const CTreeNode* ups = Doc().FindNodeById(0x02000001);
    EXPECT_EQ(ups->GetModel(), "model");
    EXPECT_EQ(ups->GetCapabilities(), 55u);
}

// What a command keeps of a node across its dialogs: after a reload the
// node is taken again only as the same entry, its kind, name and (a UPS
// entry or a PC) its address; the root always is. Otherwise the operator
// is told which node: a box with its name, a line in the message log.
TEST_F(DocumentCore, ANodeIsTakenAgainOnlyAsTheSameEntry) {
    constexpr uint32_t kG1 = 0x01000002, kG2 = 0x01000003, kU1 = 0x02000001, kP1 = 0x03000001;
    struct Tree {
        std::string root = "root", g1 = "G1", ups = "U1", upsAddress = "10.0.0.1", pcAddress = "10.0.9.1";
        uint32_t upsGroup = kG1;
    };
    // The UPS entry and its PC are written below G1 or G2, and the count words of both groups
    // follow upsGroup, since a count that doesn't match the records would spoil the blob.
    auto blob = [&](const Tree& t) {
        Blob b;
        b.Word(7).Word(3).Group(ROOT_GROUP_ID, ROOT_GROUP_ID, t.root, 0);
        b.Group(ROOT_GROUP_ID, kG1, t.g1, t.upsGroup == kG1 ? 1 : 0);
        if (t.upsGroup == kG1) b.Ups(kU1, t.ups, t.upsAddress, 1).Pc(kP1, "P1", t.pcAddress);
        b.Group(ROOT_GROUP_ID, kG2, "G2", t.upsGroup == kG2 ? 1 : 0);
        if (t.upsGroup == kG2) b.Ups(kU1, t.ups, t.upsAddress, 1).Pc(kP1, "P1", t.pcAddress);
        return b.bytes;
    };
    auto with = [](std::function<void(Tree&)> change) {
        Tree t;
        change(t);
        return t;
    };
    struct Case {
        const char* what;
        uint32_t node;
        Tree reloaded;
        uint32_t textId;  // 0: the same entry
    };
    const Case cases[] = {
        {"a UPS entry as it was", kU1, Tree(), 0},
        {"a UPS entry moved to another group", kU1, with([](Tree& t) { t.upsGroup = kG2; }), 0},
        {"the root renamed", ROOT_GROUP_ID, with([](Tree& t) { t.root = "server"; }), 0},
        {"a UPS entry of another name under the id", kU1, with([](Tree& t) { t.ups = "UPS-X"; }), 62520},
        {"a UPS entry of another address under the id", kU1, with([](Tree& t) { t.upsAddress = "10.0.0.9"; }), 62520},
        {"a group of another name under the id", kG1, with([](Tree& t) { t.g1 = "other"; }), 61567},
        {"a PC of another address under the id", kP1, with([](Tree& t) { t.pcAddress = "10.0.9.9"; }), 63003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before = blob(Tree()), after = blob(c.reloaded);
        ASSERT_TRUE(Doc().ParseTree(ROOT_GROUP_ID, before.data(), before.size()));
        // Taken before the second parse, so it holds the entry as it was first loaded: in the
        // UPS-X case its name is still U1.
        const CNodeSnapshot kept = Doc().TakeSnapshot(c.node);
        const std::string name = kept.GetName();
        ASSERT_TRUE(Doc().ParseTree(ROOT_GROUP_ID, after.data(), after.size()));
        viewer.boxes.shown.clear();
        const CTreeNode* found = Doc().FindSameNode(kept);
        if (c.textId == 0) {
            // The node comes from the reloaded tree; in the moved case it now sits below G2.
            EXPECT_EQ(found, Doc().FindNodeById(c.node));
            EXPECT_NE(found, nullptr);
            EXPECT_TRUE(viewer.boxes.shown.empty());
            continue;
        }
        EXPECT_EQ(found, nullptr);
        ASSERT_EQ(viewer.boxes.shown.size(), 1u);
        // The box gives the old name first and then the text, in CP932; the log line holds the
        // text first and is compared in UTF-8.
        EXPECT_EQ(viewer.boxes.shown[0].text, name + "\n" + LoadStringCp932(c.textId));
        EXPECT_TRUE(viewer.HasMessage(plat::Cp932ToUtf8(LoadStringCp932(c.textId)) + "|" + name));
    }
    // A node the tree no longer holds at all.
    const CNodeSnapshot group = Doc().TakeSnapshot(kG2);
    Blob without;
    without.Word(8).Word(1).Group(ROOT_GROUP_ID, ROOT_GROUP_ID, "root", 0);
    ASSERT_TRUE(Doc().ParseTree(ROOT_GROUP_ID, without.bytes.data(), without.bytes.size()));
    viewer.boxes.shown.clear();
    EXPECT_EQ(Doc().FindSameNode(group), nullptr);
    ASSERT_EQ(viewer.boxes.shown.size(), 1u);
    EXPECT_EQ(viewer.boxes.shown[0].text, "G2\n" + LoadStringCp932(61567));
}

TEST_F(DocumentCore, ParseTreeOfADamagedBlobChangesNothing) {
    Blob good;
    good.Word(1).Word(2);
    good.Group(ROOT_GROUP_ID, ROOT_GROUP_ID, "root", 2).Ups(0x02000001, "first", "10.0.0.1", 1).Pc(0x03000001, "pc", "");
    good.Ups(0x02000002, "second", "10.0.0.2", 0);
    good.Group(ROOT_GROUP_ID, 0x01000002, "site", 0);
    ASSERT_TRUE(Doc().ParseTree(ROOT_GROUP_ID, good.bytes.data(), good.bytes.size()));
    const std::string before = TreeText(Doc().GetRootNode());

    // A blob of groupCount groups beginning with the root.
    auto withRoot = [](uint32_t groupCount, uint32_t upsCount) {
        Blob b;
        // Name and counter differ from the good tree, so a parse that changed the root before it
        // failed would show in TreeText or in the counter.
        b.Word(9).Word(groupCount).Group(ROOT_GROUP_ID, ROOT_GROUP_ID, "new root", upsCount);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // The good blob has 260 bytes. The cuts leave 257, inside the last count word; 220, after the
    // length word of the second entry's "2.0" but before its text; 12, after the root's parent
    // word; and 4, the counter alone.
    for (size_t cut : {good.bytes.size() - 3, good.bytes.size() - 40, size_t{12}, size_t{4}})
        cases.push_back({"cut short", std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + static_cast<long>(cut))});
    Blob longName = withRoot(1, 1);
    // The length is a multiple of four like those Str writes, so only its size gives it away.
    longName.Word(0x02000003).Word(0x7FFFFFFC);  // a name's length word past the blob
    cases.push_back({"length word past the end", longName.bytes});
    Blob twoUps = withRoot(2, 2);
    // The rest of the blob is whole and the counts match, so the repeated id is the one thing
    // wrong. The blobs below are built the same way.
    twoUps.Ups(0x02000005, "a", "10.0.0.5", 0).Ups(0x02000005, "b", "10.0.0.6", 0).Group(ROOT_GROUP_ID, 0x01000002, "s", 0);
    cases.push_back({"two UPS entries of one id", twoUps.bytes});
    Blob twoGroups = withRoot(3, 0);
    twoGroups.Group(ROOT_GROUP_ID, 0x01000002, "s", 0).Group(ROOT_GROUP_ID, 0x01000002, "t", 0);
    cases.push_back({"two groups of one id", twoGroups.bytes});
    Blob twoPcs = withRoot(2, 1);
    twoPcs.Ups(0x02000005, "a", "10.0.0.5", 2).Pc(0x03000004, "p", "").Pc(0x03000004, "q", "");
    twoPcs.Group(ROOT_GROUP_ID, 0x01000002, "s", 0);
    cases.push_back({"two PCs of one id", twoPcs.bytes});
    Blob wrongKind = withRoot(2, 1);
    // The top byte of an id tells the kind: 1 a group, 2 a UPS entry, 3 a PC. This record stands
    // where a UPS entry belongs but has a group's id.
    wrongKind.Ups(0x01000002, "a", "10.0.0.5", 0).Group(ROOT_GROUP_ID, 0x01000003, "s", 0);
    cases.push_back({"a UPS entry with a group's id", wrongKind.bytes});
    Blob rootTwice = withRoot(2, 0);
    // The root is its own parent in the good blob too; what makes this one bad is the second
    // record of the same id.
    rootTwice.Group(ROOT_GROUP_ID, ROOT_GROUP_ID, "again", 0);
    cases.push_back({"the root twice", rootTwice.bytes});

    for (const Case& c : cases) {
        EXPECT_FALSE(Doc().ParseTree(ROOT_GROUP_ID, c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_EQ(TreeText(Doc().GetRootNode()), before) << c.what;
        EXPECT_EQ(Doc().GetConfigCounter(), 1u) << c.what;
    }
    // A tree without any UPS entry is a good tree.
    Blob empty;
    empty.Word(3).Word(1).Group(ROOT_GROUP_ID, ROOT_GROUP_ID, "root", 0);
    EXPECT_TRUE(Doc().ParseTree(ROOT_GROUP_ID, empty.bytes.data(), empty.bytes.size()));
    EXPECT_EQ(Doc().GetRootNode()->GetChildCount(), 0u);
    EXPECT_EQ(Doc().GetConfigCounter(), 3u);
}

TEST_F(DocumentCore, FilesInTheViewerFolder) {
    std::string definition;
    ASSERT_TRUE(Doc().GetDefFilePath(definition));
    EXPECT_EQ(definition, viewer.home.File("temp/Velmodef.ini"));
    EXPECT_TRUE(viewer.home.Exists("temp/Velmodef.ini"));
    EXPECT_EQ(Doc().GetLayoutSettings().GetPath(), viewer.home.File("temp/column.ini"));
    // The failed connect is traced in the viewer folder.
    EXPECT_FALSE(Doc().Login("127.0.0.1", "admin", "x"));
    EXPECT_NE(plat::Cp932ToUtf8(viewer.home.Read("sockcomm.log")).find("connect()関数で失敗しました"), std::string::npos);
    // Destroying the document removes its temp files. Doc() must not be called after this, as it
    // dereferences the pointer just emptied.
    viewer.doc.reset();
    EXPECT_FALSE(viewer.home.Exists("temp/Velmodef.ini"));
    EXPECT_FALSE(viewer.home.Exists("temp/column.ini"));
}
