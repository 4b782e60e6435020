// The tree file: its byte layout, reading it back, the limits round trip,
// refused files and failed writes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ManagerFixture.h"
#include "collector/service/ServiceLog.h"

namespace {

using modeltest::Bytes;
using modeltest::Exists;
using modeltest::HandPasswordList;
using modeltest::ReadBytes;
using modeltest::ReadFile;
using modeltest::WriteBytes;

// Pins the tree file from both sides. GoldenFile lays the bytes down by hand and BuildGoldenTree
// makes the same tree through the manager, so the writer is compared with the first and the reader
// is fed with it, neither relying on the other. Reader loads the file with a new store and
// manager, whose limits are set before Load. The later tests bend single words of the golden bytes
// or block the write, and check what is dropped, what is refused whole and that the old file
// survives.
constexpr NodeId kRoot = ROOT_GROUP_ID;
// The top byte of an id tells the kind (1 group, 2 UPS, 3 PC) and the rest is a number counted per
// kind. The root is group number 1, so the first added group gets 2.
constexpr NodeId kGroup = 0x01000002;
constexpr NodeId kUps = 0x02000001;
constexpr NodeId kPc1 = 0x03000001;
constexpr NodeId kPc2 = 0x03000002;
const char kAccess[] = "elevenchars";  // 11 characters: its password list has no random filler

// The small tree of the golden file, built field by field from the layout:
// root (rights: view 3 5, change 3; master and last-shutdown UPS = the UPS)
//   UPS "ups" with PC "pc1" (kind 1) and PC "pc2" (kind 2)
//   group "grp" (control 4)
Bytes GoldenFile() {
    Bytes f;
    // The header is three words, 12 bytes. Then come 2 + 1 + 2 = 5 records of 56 bytes, zeroed
    // here and filled in below, so texts and rights lists start at 12 + 280 = 292.
    f.Word(2).Word(1).Word(2);  // G, U, P
    f.Zeros(56 * 5);
    // Appends a text with its closing zero and returns where it starts, counted from the beginning
    // of the file. The order of these calls fixes the offsets, so it has to follow the order in
    // which the writer puts out the texts.
    auto text = [&f](const std::string& s) {
        uint32_t at = static_cast<uint32_t>(f.Size());
        f.Text(s);
        return at;
    };
    size_t r = 12;  // root
    f.SetWord(r + 0, 1);
    f.SetWord(r + 4, kRoot);
    f.SetWord(r + 8, 0);
    f.SetWord(r + 12, text("root"));
    f.SetWord(r + 16, text(""));
    // The offset is taken before the lists are appended. "root" takes bytes 292 to 296 and the
    // empty comment 297, so the lists start at 298; nothing is padded to a word boundary.
    f.SetWord(r + 20, static_cast<uint32_t>(f.Size()));
    // Each list is a count followed by user numbers in rising order. BuildGoldenTree grants user 5
    // before user 3, and 3 still comes first.
    f.Word(2).Word(3).Word(5);  // view
    f.Word(1).Word(3);          // change
    f.Word(0);                  // control
    f.SetWord(r + 24, kUps);
    f.SetWord(r + 28, kUps);

    // The root's UPS and its PCs come before its child group, although BuildGoldenTree adds the
    // group first.
    r = 12 + 56;  // the UPS entry
    f.SetWord(r + 0, 2);
    f.SetWord(r + 4, kUps);
    f.SetWord(r + 8, kRoot);
    f.SetWord(r + 12, text("ups"));
    f.SetWord(r + 16, text("c"));
    f.SetWord(r + 20, text("127.0.0.1"));
    f.SetWord(r + 24, text("M1"));
    f.SetWord(r + 28, text("host1"));
    f.SetWord(r + 32, text("1.0"));
    // The password goes in as a password list, not as plain text. Its 11 characters keep these
    // bytes the same in each run.
    f.SetWord(r + 36, text(HandPasswordList(kAccess)));
    f.SetWord(r + 40, text("2.0"));
    f.SetWord(r + 44, 5769);
    f.SetWord(r + 48, 1);
    // This word ends at 52 + 4 = 56, so a UPS fills its record to the last byte.
    f.SetWord(r + 52, 55);

    r = 12 + 56 * 2;  // pc1
    f.SetWord(r + 0, 3);
    f.SetWord(r + 4, kPc1);
    f.SetWord(r + 8, kUps);
    f.SetWord(r + 12, text("pc1"));
    f.SetWord(r + 16, text(""));
    // The PC's kind; it decides whether the address text is used when the file is read.
    f.SetWord(r + 20, 1);
    f.SetWord(r + 24, text("127.0.0.2"));
    f.SetWord(r + 40, 16);

    r = 12 + 56 * 3;  // pc2
    f.SetWord(r + 0, 3);
    f.SetWord(r + 4, kPc2);
    f.SetWord(r + 8, kUps);
    f.SetWord(r + 12, text("pc2"));
    f.SetWord(r + 16, text("x"));
    f.SetWord(r + 20, 2);
    // A PC without address still gets an offset to an empty text, which costs one byte in the text
    // area.
    f.SetWord(r + 24, text(""));
    f.SetWord(r + 40, 0);

    r = 12 + 56 * 4;  // grp
    f.SetWord(r + 0, 1);
    f.SetWord(r + 4, kGroup);
    f.SetWord(r + 8, kRoot);
    f.SetWord(r + 12, text("grp"));
    f.SetWord(r + 16, text("comment"));
    f.SetWord(r + 20, static_cast<uint32_t>(f.Size()));
    // Empty lists keep their count word: view 0, change 0, then control with the one user 4.
    f.Word(0).Word(0).Word(1).Word(4);
    return f;
}

class TreeFileTest : public modeltest::ManagerFixture {
protected:
    // Makes the tree of GoldenFile through the public calls. The ids are checked on the way
    // because the golden bytes contain them; another order of additions within one kind would
    // change them.
    void BuildGoldenTree() {
        NodeId id = 0;
        uint32_t caps = 0;
        ASSERT_EQ(mgr.AddGroup(1, kRoot, "grp", "comment", id), 0);
        ASSERT_EQ(id, kGroup);
        ASSERT_EQ(mgr.AddUPS(1, kRoot, "ups", "c", "127.0.0.1", kAccess, 5769, AGENT_UPSMAN, caps, id), 0);
        ASSERT_EQ(id, kUps);
        ASSERT_EQ(mgr.SetUPSModel(kUps, "M1"), 0);
        ASSERT_EQ(mgr.SetUPSComputerName(kUps, "host1"), 0);
        ASSERT_EQ(mgr.SetUPSVersion(kUps, "1.0"), 0);
        ASSERT_EQ(mgr.SetAgentVersion(kUps, "2.0"), 0);
        ASSERT_EQ(mgr.AddPC(1, id, PC_KIND_WITH_IP, kUps, "pc1", "", caps, "127.0.0.2"), 0);
        ASSERT_EQ(mgr.AddPC(1, id, PC_KIND_NO_IP, kUps, "pc2", "x", caps, nullptr), 0);
        std::vector<int32_t> results;
        ASSERT_EQ(mgr.SetRights(1, 5, {kRoot}, {RIGHT_VIEW}, results), 0);
        ASSERT_EQ(mgr.SetRights(1, 3, {kRoot}, {RIGHT_VIEW | RIGHT_CHANGE}, results), 0);
        ASSERT_EQ(mgr.SetRights(1, 4, {kGroup}, {RIGHT_CONTROL}, results), 0);
        ASSERT_EQ(mgr.SetMasterUPS(kRoot, kUps), 0);
        ASSERT_EQ(mgr.SetLastShutdownUPS(kRoot, kUps), 0);
    }

    // A fresh manager that reads the tree file of the program folder.
    struct Reader {
        // Declared before mgr, which keeps a pointer to it: members are built in this order and
        // destroyed in reverse, so the store outlives the manager.
        TreeFileStore store;
        UPSTreeManager mgr{&store};
        int rc = 0;
        explicit Reader(uint32_t userLimit = 10) {
            // Limits come before Load because reading depends on them. The user limit goes to the
            // store alone; a test passes 3 to make a short rights list count as too long.
            store.SetLimits(100, 50, userLimit, 16);
            mgr.SetLimits(100, 50, 16);
            rc = mgr.Load();
        }
    };

    // The state expected when nothing could be loaded: the root with its fixed name and id, no
    // children and no viewers. The group count is 1 because the root is counted.
    void ExpectRootAlone(UPSTreeManager& m) {
        EXPECT_EQ(m.Root().GetChildCount(), 0u);
        EXPECT_EQ(m.Root().GetName(), "root");
        EXPECT_EQ(m.Root().GetId(), kRoot);
        EXPECT_TRUE(m.Root().ViewSet().empty());
        EXPECT_EQ(m.GetGroupCount(), 1u);
        EXPECT_EQ(m.GetUPSCount(), 0u);
    }
};

TEST_F(TreeFileTest, RootAloneIs86Bytes) {
    ASSERT_EQ(mgr.Save(), 1);
    Bytes f;
    f.Word(1).Word(0).Word(0);
    // The name starts at 12 + 56 = 68, the comment at 68 + 5 = 73 and the rights lists at 74.
    // Three zero counts add 12 bytes, which gives 86.
    f.Word(1).Word(kRoot).Word(0).Word(12 + 56).Word(12 + 56 + 5).Word(12 + 56 + 6).Word(0).Word(0).Zeros(24);
    f.Text("root").Text("").Word(0).Word(0).Word(0);
    ASSERT_EQ(f.Size(), 86u);
    EXPECT_EQ(ReadBytes(TreePath()), f.Data());
}

TEST_F(TreeFileTest, WriterProducesTheLayoutByteForByte) {
    BuildGoldenTree();
    // No Save is needed before this, since each change made through the manager has already
    // written the file.
    EXPECT_EQ(ReadBytes(TreePath()), GoldenFile().Data());
    EXPECT_EQ(modeltest::FileMode(TreePath()), 0600u);
}

TEST_F(TreeFileTest, ReaderRestoresTheTreeFromTheLayout) {
    WriteBytes(TreePath(), GoldenFile().Data());
    Reader r;
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.mgr.GetGroupCount(), 2u);
    EXPECT_EQ(r.mgr.GetUPSCount(), 1u);
    UPSInfo info;
    ASSERT_TRUE(r.mgr.GetUPSInfo(kUps, info));
    EXPECT_EQ(info.host, "127.0.0.1");
    EXPECT_EQ(info.model, "M1");
    EXPECT_EQ(info.computerName, "host1");
    EXPECT_EQ(info.upsVersion, "1.0");
    // The password comes back as plain text, so the reader undoes the password list.
    EXPECT_EQ(info.access, kAccess);
    EXPECT_EQ(info.agentVersion, "2.0");
    EXPECT_EQ(info.agentPort, 5769u);
    EXPECT_EQ(info.agentKind, 1u);
    EXPECT_EQ(info.capabilities, 55u);
    EXPECT_EQ(info.parentGroup, kRoot);
    PCInfo pc;
    ASSERT_TRUE(r.mgr.GetPCInfo(kPc1, pc));
    EXPECT_EQ(pc.address.value_or(""), "127.0.0.2");
    EXPECT_EQ(pc.capabilities, 16u);
    ASSERT_TRUE(r.mgr.GetPCInfo(kPc2, pc));
    // The file holds an empty address text for this PC, but its kind makes the reader report no
    // address at all.
    EXPECT_FALSE(pc.address.has_value());
    EXPECT_EQ(r.mgr.GetNodeComment(kPc2).value_or(""), "x");
    EXPECT_EQ(r.mgr.GetRightsMask(3, kRoot), RIGHT_VIEW | RIGHT_CHANGE);
    EXPECT_EQ(r.mgr.GetRightsMask(5, kRoot), RIGHT_VIEW);
    EXPECT_EQ(r.mgr.GetRightsMask(4, kGroup), RIGHT_CONTROL);
    EXPECT_EQ(r.mgr.GetNodeComment(kGroup).value_or(""), "comment");
    NodeId master = 0, last = 0;
    r.mgr.GetMasterUPS(kRoot, master);
    r.mgr.GetLastShutdownUPS(kRoot, last);
    EXPECT_EQ(master, kUps);
    EXPECT_EQ(last, kUps);
    // Writing the tree read back gives the same bytes.
    ASSERT_EQ(r.mgr.Save(), 1);
    EXPECT_EQ(ReadBytes(TreePath()), GoldenFile().Data());
}

TEST_F(TreeFileTest, TreeAtTheLimitsRoundTripsByteForByte) {
    // 100 groups besides the root, 50 UPS entries with 16 PCs each, every
    // text at its longest and every rights list as long as the user limit allows.
    GroupNode& root = mgr.Root();
    // Makes a text of exactly n characters that starts with its number, so that mixed-up texts
    // would be noticed. For example, n = 63 and i = 7 give "7-" and 61 fill characters.
    auto fill = [](char c, size_t n, int i) {
        std::string s = std::to_string(i) + "-";
        s += std::string(n - s.size(), c);
        return s;
    };
    auto grant = [](GroupNode& g) {
        // Users 2 to 10 make nine entries, one below the Reader's user limit of 10. A list of ten
        // would be passed over on reading and the second file would differ.
        for (uint32_t user = 2; user <= 10; ++user) {
            g.ViewSet().insert(user);
            g.ChangeSet().insert(user);
            g.ControlSet().insert(user);
        }
    };
    grant(root);
    std::vector<GroupNode*> groups;
    for (int i = 0; i < 100; ++i) {
        // Ten top-level groups, each with a chain of nine below it.
        GroupNode* parent = i % 10 == 0 ? &root : groups.back();
        auto* g = new GroupNode;
        // Nodes are made and linked directly, not through the manager, so nothing is written until
        // the single Save below.
        ASSERT_EQ(g->Init(parent, 0x01000002 + i, fill('g', 63, i).c_str(), fill('C', 255, i).c_str()), 0);
        grant(*g);
        g->SetMasterUPS(0x02000001);
        ASSERT_EQ(parent->AddChild(g), 1);
        groups.push_back(g);
    }
    uint32_t pcNumber = 1;
    for (int i = 0; i < 50; ++i) {
        // The first five UPS entries sit under the root, the others in every second group from
        // index 10 up to 98, which stays inside the 100 groups.
        GroupNode* parent = i < 5 ? &root : groups[static_cast<size_t>(i * 2)];
        auto* u = new UPSNode;
        // 19 characters of host and 11 of password are the most that are kept or accepted. The
        // agent kind runs through 1 to 4.
        ASSERT_EQ(u->Init(parent, 0x02000001 + i, fill('u', 63, i).c_str(), fill('c', 255, i).c_str(),
                          fill('h', 19, i).c_str(), fill('p', 11, i).c_str(), 5769, 1 + i % 4, 55),
                  0);
        u->SetModel(fill('m', 63, i).c_str());
        u->SetComputerName(fill('n', 255, i).c_str());
        u->SetUPSVersion(fill('v', 63, i).c_str());
        u->SetAgentVersion(fill('a', 63, i).c_str());
        ASSERT_EQ(parent->AddChild(u), 1);
        for (int k = 0; k < 16; ++k) {
            PCNode* pc;
            if (k % 2 == 0) {
                auto* withIp = new PCNodeWithIP;
                // PC numbers run on over all UPS entries, from 1 to 50 * 16 = 800, so they never
                // reach the kind byte they are combined with.
                withIp->Init(u, 0x03000000 | pcNumber++, fill('q', 63, k).c_str(), fill('d', 255, k).c_str(),
                             fill('9', 63, k).c_str());
                pc = withIp;
            } else {
                auto* noIp = new PCNodeNoIP;
                noIp->Init(u, 0x03000000 | pcNumber++, fill('q', 63, k).c_str(), "");
                pc = noIp;
            }
            ASSERT_EQ(u->AddChild(pc), 1);
        }
    }
    ASSERT_EQ(mgr.Save(), 1);
    const std::vector<uint8_t> first = ReadBytes(TreePath());

    Reader r;
    ASSERT_EQ(r.rc, 1);
    // The root is counted here but not against the limit, so 101 groups are a full tree with a
    // limit of 100.
    EXPECT_EQ(r.mgr.GetGroupCount(), 101u);
    EXPECT_EQ(r.mgr.GetUPSCount(), 50u);
    uint32_t g = 0, u = 0, p = 0;
    r.mgr.CountNodes(1, g, u, p);
    EXPECT_EQ(p, 800u);
    ::unlink(TreePath().c_str());
    // The first file was removed just before, so the bytes compared below can only come from this
    // second Save.
    ASSERT_EQ(r.mgr.Save(), 1);
    EXPECT_EQ(ReadBytes(TreePath()), first);

    // The reloaded tree is full.
    NodeId id = 0;
    uint32_t caps = 0;
    EXPECT_EQ(r.mgr.AddGroup(1, kRoot, "more", "", id), proto::RC_LIMIT);
    EXPECT_EQ(r.mgr.AddUPS(1, kRoot, "more", "", "127.0.0.1", "", 1, 1, caps, id), proto::RC_LIMIT);
    // The first UPS already has its 16 PCs, so the limit per UPS refuses another one.
    EXPECT_EQ(r.mgr.AddPC(1, id, PC_KIND_NO_IP, 0x02000001, "more", "", caps, nullptr), proto::RC_LIMIT);
}

TEST_F(TreeFileTest, MissingAndEmptyFilesGiveTheRootAlone) {
    {
        Reader r;
        // A missing file gives 0, not the -1 of a refused one, and loading does not create it.
        EXPECT_EQ(r.rc, 0);
        ExpectRootAlone(r.mgr);
        EXPECT_FALSE(Exists(TreePath()));
    }
    modeltest::WriteFile(TreePath(), "");
    Reader r;
    // An empty file is treated like a missing one and not as damage.
    EXPECT_EQ(r.rc, 0);
    ExpectRootAlone(r.mgr);
    EXPECT_EQ(r.mgr.Save(), 1);
    EXPECT_EQ(ReadBytes(TreePath()).size(), 86u);
}

TEST_F(TreeFileTest, ToleratedOddities) {
    // A rights list as long as the user limit is passed over whole.
    {
        Bytes f;
        f.Word(1).Word(0).Word(0);
        f.Word(1).Word(kRoot).Word(0).Word(68).Word(73).Word(74).Word(0).Word(0).Zeros(24);
        f.Text("root").Text("");
        // Three entries reach the user limit of 3, so none of them is taken over. The reader still
        // steps past all three numbers, otherwise the change list would be read from the wrong
        // place.
        f.Word(3).Word(2).Word(3).Word(4);  // view: 3 numbers, user limit 3
        f.Word(2).Word(6).Word(7);          // change
        f.Word(1).Word(8);                  // control
        WriteBytes(TreePath(), f.Data());
        Reader r(3);
        EXPECT_EQ(r.rc, 1);
        EXPECT_TRUE(r.mgr.Root().ViewSet().empty());
        EXPECT_EQ(r.mgr.Root().ChangeSet(), (std::set<uint32_t>{6, 7}));
        EXPECT_EQ(r.mgr.Root().ControlSet(), (std::set<uint32_t>{8}));
    }
    // A PC of kind 5 is a PC without address; a UPS whose group is unknown
    // is dropped with its PCs; an unknown record type is passed over.
    {
        Bytes f = GoldenFile();
        // The kind word of pc1. Its address text is still in the file, but is not used for an
        // unknown kind.
        f.SetWord(12 + 56 * 2 + 20, 5);
        WriteBytes(TreePath(), f.Data());
        Reader r;
        EXPECT_EQ(r.rc, 1);
        PCInfo pc;
        ASSERT_TRUE(r.mgr.GetPCInfo(kPc1, pc));
        EXPECT_FALSE(pc.address.has_value());
        EXPECT_EQ(pc.pcKind, PC_KIND_NO_IP);
    }
    {
        Bytes f = GoldenFile();
        // The parent word of the UPS now names a group that the file does not contain. The load
        // still succeeds and the rest of the tree stays.
        f.SetWord(12 + 56 + 8, 0x01000063);
        WriteBytes(TreePath(), f.Data());
        Reader r;
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.mgr.GetUPSCount(), 0u);
        PCInfo pc;
        EXPECT_FALSE(r.mgr.GetPCInfo(kPc1, pc));
        EXPECT_EQ(r.mgr.GetNodeName(kGroup).value_or(""), "grp");
    }
    {
        Bytes f = GoldenFile();
        // The header still counts two PCs, so an unknown type alone is no reason to refuse the
        // file.
        f.SetWord(12 + 56 * 3, 9);  // pc2's record
        WriteBytes(TreePath(), f.Data());
        Reader r;
        EXPECT_EQ(r.rc, 1);
        EXPECT_FALSE(r.mgr.GetNodeName(kPc2).has_value());
        EXPECT_TRUE(r.mgr.GetNodeName(kPc1).has_value());
    }
}

TEST_F(TreeFileTest, DamagedFilesAreRefusedWholeAndKept) {
    const Bytes golden = GoldenFile();
    const size_t size = golden.Size();
    // The first n bytes of the golden file.
    auto cut = [&golden](size_t n) {
        return std::vector<uint8_t>(golden.Data().begin(), golden.Data().begin() + static_cast<long>(n));
    };
    // Changes one word in a copy, so each case differs from the valid file in one place only.
    auto patched = [&golden](size_t at, uint32_t value) {
        Bytes f = golden;
        f.SetWord(at, value);
        return f.Data();
    };
    // The offsets follow the layout: 12 is the header, 56 times n skips n records, and the rest is
    // the place in the record. So 12 + 56 * 3 + 4 is the id of pc2, which gets the id of pc1, and
    // 12 + 56 * 5 + 6 = 298 is the count of the root's view list.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"cut inside the header", cut(5)},
        {"cut inside the record area", cut(12 + 56 * 2 + 10)},
        {"cut at the start of the string area", cut(12 + 56 * 5)},
        {"cut inside the string area", cut(12 + 56 * 5 + 30)},
        {"last byte missing", cut(size - 1)},
        {"more records counted than present", patched(4, 1000)},
        {"records without groups", patched(0, 0)},
        {"first record not a group", patched(12, 2)},
        {"repeated id", patched(12 + 56 * 3 + 4, kPc1)},
        {"id of another kind", patched(12 + 56 + 4, 0x01000009)},
        {"id number 0", patched(12 + 56 * 4 + 4, 0x01000000)},
        {"root repeated as its own child", patched(12 + 56 * 4 + 4, kRoot)},
        {"text offset past the end", patched(12 + 56 + 24, static_cast<uint32_t>(size + 100))},
        {"huge rights count", patched(12 + 56 * 5 + 6, 0xFFFFFFFFu)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own folder, so a kept file from the case before cannot influence the
        // name checked below.
        modeltest::ScopedHome h;
        const std::string path = h / "upssys.krd";
        const std::string logPath = h / "kelda.log";
        // The log is shared by the whole process; it is pointed at this folder so that "refused"
        // can only come from this case.
        g_serviceLog.Open(logPath.c_str(), 0x100000);
        WriteBytes(path, c.bytes);
        TreeFileStore s;
        s.SetLimits(100, 50, 10, 16);
        UPSTreeManager m(&s);
        EXPECT_EQ(m.Load(), -1);
        // Records read before the damage was met must not stay in the tree.
        ExpectRootAlone(m);
        EXPECT_TRUE(s.HoldsRefusedFile());
        EXPECT_NE(ReadFile(logPath).find("refused"), std::string::npos);
        // Loading alone leaves the refused file untouched under its own name.
        EXPECT_EQ(ReadBytes(path), c.bytes);
        // The first change keeps the refused file beside the new one.
        NodeId id = 0;
        EXPECT_EQ(m.AddGroup(1, kRoot, "new", "", id), 0);
        EXPECT_EQ(ReadBytes(path + ".bad"), c.bytes);
        EXPECT_FALSE(s.HoldsRefusedFile());
        TreeFileStore s2;
        UPSTreeManager again(&s2);
        // The new file is read by another manager and holds the root and "new", so the change was
        // not lost with the refused content.
        EXPECT_EQ(again.Load(), 1);
        EXPECT_EQ(again.GetGroupCount(), 2u);
    }
    // The log still points into the last case's folder and is moved back to the one of the
    // fixture.
    g_serviceLog.Open((home / "kelda.log").c_str(), 0x100000);
}

TEST_F(TreeFileTest, AnEarlierRefusedFileIsNotOverwritten) {
    modeltest::WriteFile(TreePath() + ".bad", "older");
    // Eight bytes are less than the 12-byte header, so this file is refused.
    modeltest::WriteFile(TreePath(), "garbage!");
    TreeFileStore s;
    UPSTreeManager m(&s);
    EXPECT_EQ(m.Load(), -1);
    EXPECT_EQ(m.Save(), 1);
    EXPECT_EQ(ReadFile(TreePath() + ".bad"), "older");
    // With ".bad" taken, the refused file goes to the next name, and both older contents stay
    // readable.
    EXPECT_EQ(ReadFile(TreePath() + ".bad1"), "garbage!");
    EXPECT_EQ(ReadBytes(TreePath()).size(), 86u);
}

TEST_F(TreeFileTest, FailedWritesLeaveTheOldFile) {
    BuildGoldenTree();
    const std::vector<uint8_t> before = ReadBytes(TreePath());
    const std::set<std::string> entries = modeltest::FolderEntries(home.Path());
    BlockSaves();
    // When the save fails the new name is taken back in memory too. Otherwise the next good Save
    // would write a change that was reported as failed.
    EXPECT_EQ(mgr.SetNodeName(1, kGroup, "renamed"), proto::RC_E_FAIL);
    EXPECT_EQ(ReadBytes(TreePath()), before);
    UnblockSaves();

    // A folder that doesn't exist.
    store.SetPath(home / "missing/upssys.krd");
    // Save answers with 0 when it cannot write, while the edit calls answer with RC_E_FAIL.
    EXPECT_EQ(mgr.Save(), 0);
    store.SetPath("");
    EXPECT_EQ(mgr.Save(), 1);
    // The rename that could not be saved was undone: the tree is written as before.
    EXPECT_EQ(ReadBytes(TreePath()), before);
    EXPECT_EQ(mgr.GetNodeName(kGroup).value_or(""), "grp");
    EXPECT_EQ(modeltest::FolderEntries(home.Path()), entries);  // no temporary file left
}

TEST_F(TreeFileTest, AnExistingFileIsRewrittenPrivate) {
    modeltest::WriteFile(TreePath(), "");
    // The old file is readable by everyone; the save must not carry that mode over to the new
    // content, which can hold agent passwords.
    ASSERT_EQ(::chmod(TreePath().c_str(), 0644), 0);
    ASSERT_EQ(mgr.Save(), 1);
    EXPECT_EQ(modeltest::FileMode(TreePath()), 0600u);
}

}  // namespace
