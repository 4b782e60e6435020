// Changes of the tree through the manager: limits, duplicate rules, ids,
// deletes, moves, renames and what a failed save leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ManagerFixture.h"

namespace {

using modeltest::Exists;
using modeltest::ReadFile;

// Each test gets its own fixture object, so it starts with a new temporary folder, store and
// manager, and no tree carries over from one test to the next. The Group, Ups and Pc helpers build
// a tree through the manager, which saves to upssys.krd in that folder. The tests then compare
// return codes, the tree in memory and that file, since a refused change must leave both tree and
// file as they were.
class ManagerTest : public modeltest::ManagerFixture {};

TEST_F(ManagerTest, RootGroupExistsFromTheStart) {
    EXPECT_EQ(mgr.GetNodeName(ROOT_GROUP_ID).value_or("?"), "root");
    // The root exists without a Load or an Add, and it is part of this count.
    EXPECT_EQ(mgr.GetGroupCount(), 1u);
    // The root is its own parent, so a walk up the tree has to stop at ROOT_GROUP_ID and can't
    // wait for an id of 0.
    EXPECT_EQ(mgr.GetParentGroup(ROOT_GROUP_ID), ROOT_GROUP_ID);
}

TEST_F(ManagerTest, LimitsCountOnlyWhatIsInTheTree) {
    // At most 3 groups besides the root, 2 UPS entries in the whole tree and 2 PCs on one UPS.
    mgr.SetLimits(3, 2, 2);
    NodeId a = Group(ROOT_GROUP_ID, "a");
    NodeId b = Group(a, "b");
    Group(ROOT_GROUP_ID, "c");
    NodeId id = 0;
    // The root, a, b and c give a group count of 4, yet only the last three use up the limit of 3,
    // so d is the first one refused.
    EXPECT_EQ(mgr.AddGroup(1, ROOT_GROUP_ID, "d", "", id), proto::RC_LIMIT);
    // A refused add overwrites the id with this invalid value, so a caller can't go on with an
    // older id by mistake.
    EXPECT_EQ(id, 0xFFFFFFFFu);

    NodeId u1 = Ups(b, "u1", "127.0.0.1");
    Ups(ROOT_GROUP_ID, "u2", "127.0.0.2");
    uint32_t caps = 0;
    // The two entries stand in different groups, b and the root, but share one limit.
    EXPECT_EQ(mgr.AddUPS(1, ROOT_GROUP_ID, "u3", "", "127.0.0.3", "", 1, 1, caps, id), proto::RC_LIMIT);

    Pc(u1, "p1");
    Pc(u1, "p2", PC_KIND_NO_IP);
    // PCs with and without an address count alike towards the limit of their UPS.
    EXPECT_EQ(mgr.AddPC(1, id, PC_KIND_WITH_IP, u1, "p3", "", caps, "x"), proto::RC_LIMIT);

    // Deleting a with b and u1 below it frees two groups and one UPS entry.
    EXPECT_EQ(mgr.DeleteNode(1, a), 0);
    // Four groups less a and b leave the root and c. The limit of 3 then has room for e and f, and
    // g is refused again.
    EXPECT_EQ(mgr.GetGroupCount(), 2u);
    EXPECT_EQ(mgr.GetUPSCount(), 1u);
    Group(ROOT_GROUP_ID, "e");
    Group(ROOT_GROUP_ID, "f");
    EXPECT_EQ(mgr.AddGroup(1, ROOT_GROUP_ID, "g", "", id), proto::RC_LIMIT);
    Ups(ROOT_GROUP_ID, "u4", "127.0.0.4");
}

TEST_F(ManagerTest, DuplicateNameRules) {
    NodeId a = Group(ROOT_GROUP_ID, "Alpha");
    NodeId b = Group(ROOT_GROUP_ID, "Beta");
    NodeId id = 0;
    uint32_t caps = 0;
    struct Case {
        const char* what;
        int32_t rc;
    };
    // Group names must differ from the groups directly under the root, wherever they go.
    EXPECT_EQ(mgr.AddGroup(1, ROOT_GROUP_ID, "ALPHA", "", id), proto::RC_DUPLICATE_NAME);
    // Nothing named Alpha stands below b. The clash is with the group directly under the root, and
    // case makes no difference.
    EXPECT_EQ(mgr.AddGroup(1, b, "alpha", "", id), proto::RC_DUPLICATE_NAME);
    // Below two other groups the same name may stand twice.
    EXPECT_EQ(mgr.AddGroup(1, a, "Sub", "", id), 0);
    EXPECT_EQ(mgr.AddGroup(1, b, "Sub", "", id), 0);
    // A name cut to 63 bytes is compared as it would be stored.
    const std::string long1 = std::string(63, 'x') + "1";
    // The two names differ in the case of the first 63 bytes and in byte 64. The cut drops byte 64
    // and the comparison ignores case, so they count as equal.
    const std::string long2 = std::string(63, 'X') + "2";
    EXPECT_EQ(mgr.AddGroup(1, ROOT_GROUP_ID, long1.c_str(), "", id), 0);
    EXPECT_EQ(mgr.AddGroup(1, ROOT_GROUP_ID, long2.c_str(), "", id), proto::RC_DUPLICATE_NAME);

    NodeId u = Ups(a, "Ups", "127.0.0.1");
    EXPECT_EQ(mgr.AddUPS(1, a, "UPS", "", "127.0.0.2", "", 1, 1, caps, id), proto::RC_DUPLICATE_NAME);
    EXPECT_EQ(mgr.AddUPS(1, b, "UPS", "", "127.0.0.2", "", 1, 1, caps, id), 0);
    Pc(u, "pc");
    // The name clashes although the two PCs are of different kinds. A PC without an address may be
    // added with a null one.
    EXPECT_EQ(mgr.AddPC(1, id, PC_KIND_NO_IP, u, "PC", "", caps, nullptr), proto::RC_DUPLICATE_NAME);
    // Double-byte characters whose second byte is an ASCII letter are not case-folded.
    EXPECT_EQ(mgr.AddPC(1, id, PC_KIND_NO_IP, u, "\x83\x41", "", caps, nullptr), 0);
    // 0x41 and 0x61 are 'A' and 'a', so folding byte by byte would make this name equal to the one
    // before and refuse it.
    EXPECT_EQ(mgr.AddPC(1, id, PC_KIND_NO_IP, u, "\x83\x61", "", caps, nullptr), 0);
}

TEST_F(ManagerTest, HostAddressesMustDifferUnlessAllowed) {
    NodeId g = Group(ROOT_GROUP_ID, "g");
    Ups(ROOT_GROUP_ID, "one", "127.0.0.5");
    NodeId id = 0;
    uint32_t caps = 0;
    // The address is compared across the whole tree: the first UPS is under the root and the
    // second one in g.
    EXPECT_EQ(mgr.AddUPS(1, g, "two", "", "127.0.0.5", "", 1, 1, caps, id), proto::RC_DUPLICATE_IP);
    mgr.SetDuplicateAddressAllowed(true);
    // The switch works on the next add, with no reload of the tree.
    EXPECT_EQ(mgr.AddUPS(1, g, "two", "", "127.0.0.5", "", 1, 1, caps, id), 0);
}

TEST_F(ManagerTest, DuplicateAddressSwitchComesFromTheSettingsFile) {
    struct Case {
        const char* content;
        int32_t second;
    } cases[] = {
        {"[UPS]\nDUPLIP=1\n", 0},
        {"[UPS]\nDUPLIP=0\n", proto::RC_DUPLICATE_IP},
        {"", proto::RC_DUPLICATE_IP},
    };
    for (const Case& c : cases) {
        // KELDA_HOME points to this inner folder for one round and goes back to the fixture's
        // folder afterwards. It is declared before the store and the manager so that it outlives
        // both, and the settings file is written before either is built.
        modeltest::ScopedHome h;
        modeltest::WriteFile(h / "UPSdef.ini", c.content);
        TreeFileStore s;
        UPSTreeManager m(&s);
        m.SetLimits(100, 50, 16);
        NodeId id = 0;
        uint32_t caps = 0;
        ASSERT_EQ(m.AddUPS(1, ROOT_GROUP_ID, "a", "", "127.0.0.7", "", 1, 1, caps, id), 0);
        // Only DUPLIP=1 lets the second UPS share the address. An empty settings file acts like
        // DUPLIP=0.
        EXPECT_EQ(m.AddUPS(1, ROOT_GROUP_ID, "b", "", "127.0.0.7", "", 1, 1, caps, id), c.second)
            << c.content;
    }
}

TEST_F(ManagerTest, IdsTakeTheSmallestFreeNumber) {
    NodeId g2 = Group(ROOT_GROUP_ID, "g2");
    NodeId g3 = Group(ROOT_GROUP_ID, "g3");
    NodeId g4 = Group(g2, "g4");
    // The top byte of an id gives the type: 1 for a group, 2 for a UPS, 3 for a PC. The rest is a
    // number counted per type over the whole tree, whatever the parent. The first added group gets
    // 2 because the root is already there.
    EXPECT_EQ(g2, 0x01000002u);
    EXPECT_EQ(g3, 0x01000003u);
    EXPECT_EQ(g4, 0x01000004u);
    ASSERT_EQ(mgr.DeleteNode(1, g3), 0);
    // The gap left by g3 is filled first. The next group gets 5, since g4 still holds 4. An id
    // kept after a delete may therefore name a different node later.
    EXPECT_EQ(Group(ROOT_GROUP_ID, "again"), 0x01000003u);
    EXPECT_EQ(Group(ROOT_GROUP_ID, "next"), 0x01000005u);

    NodeId u1 = Ups(ROOT_GROUP_ID, "u1", "127.0.0.1");
    NodeId u2 = Ups(g4, "u2", "127.0.0.2");
    EXPECT_EQ(u1, 0x02000001u);
    EXPECT_EQ(u2, 0x02000002u);
    EXPECT_EQ(Pc(u2, "a"), 0x03000001u);
    EXPECT_EQ(Pc(u1, "b"), 0x03000002u);
    ASSERT_EQ(mgr.DeleteNode(1, u1), 0);  // takes PC 2 with it
    // Deleting u1 freed UPS number 1 and, through its PC b, PC number 2. Both are handed out
    // again, even under other parents.
    EXPECT_EQ(Ups(g2, "u3", "127.0.0.3"), 0x02000001u);
    EXPECT_EQ(Pc(u2, "c"), 0x03000002u);
}

TEST_F(ManagerTest, DeleteRules) {
    EXPECT_EQ(mgr.DeleteNode(1, ROOT_GROUP_ID), proto::RC_BAD_HANDLE);
    // User 5 is told about the missing right and not that the root can't be deleted, so the rights
    // test comes first.
    EXPECT_EQ(mgr.DeleteNode(5, ROOT_GROUP_ID), proto::RC_NO_RIGHT);
    EXPECT_EQ(mgr.DeleteNode(1, 0x01000099), proto::RC_BAD_HANDLE);
    NodeId g = Group(ROOT_GROUP_ID, "g");
    NodeId u = Ups(g, "u", "127.0.0.1");
    EXPECT_EQ(mgr.DeleteNode(5, u), proto::RC_NO_RIGHT);
    ASSERT_EQ(mgr.SetMasterUPS(g, u), 0);
    ASSERT_EQ(mgr.SetLastShutdownUPS(g, u), 0);
    EXPECT_EQ(mgr.DeleteNode(1, u), 0);
    // Both start at 1 so that a 0 afterwards shows the call wrote it. Deleting the UPS must clear
    // both references in its group, or they would name a node that is gone, and later perhaps a
    // new one with the same id.
    NodeId master = 1, last = 1;
    EXPECT_EQ(mgr.GetMasterUPS(g, master), 0);
    EXPECT_EQ(mgr.GetLastShutdownUPS(g, last), 0);
    EXPECT_EQ(master, 0u);
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(mgr.GetMasterUPS(u, master), proto::RC_BAD_HANDLE);
}

TEST_F(ManagerTest, MoveRules) {
    NodeId a = Group(ROOT_GROUP_ID, "a");
    NodeId b = Group(a, "b");
    NodeId c = Group(b, "c");
    NodeId d = Group(ROOT_GROUP_ID, "d");
    NodeId u = Ups(a, "u", "127.0.0.1");
    NodeId full = Ups(d, "full", "127.0.0.2");
    NodeId p = Pc(u, "p");
    // The limit drops to 2 so that f1 and f2 fill the UPS "full". There are then three PCs in the
    // tree, which is allowed because the limit holds for each UPS.
    mgr.SetLimits(100, 50, 2);
    Pc(full, "f1");
    Pc(full, "f2");

    // A move to the present parent is an error, not a silent success, and the code depends on the
    // type: a group gets RC_E_FAIL, a UPS or a PC gets RC_DUPLICATE_NAME. The PC case gets past
    // the limit test because u holds one PC of two.
    struct Case {
        const char* what;
        NodeId node;
        NodeId parent;
        int32_t rc;
    } cases[] = {
        {"group into itself", a, a, proto::RC_E_FAIL},
        {"group below its own child", a, b, proto::RC_E_FAIL},
        {"group below its grandchild", a, c, proto::RC_E_FAIL},
        {"group under its current parent", b, a, proto::RC_E_FAIL},
        {"UPS into its own group", u, a, proto::RC_DUPLICATE_NAME},
        {"UPS under a UPS", u, full, proto::RC_BAD_HANDLE},
        {"PC under a group", p, d, proto::RC_BAD_HANDLE},
        {"PC onto a full UPS", p, full, proto::RC_LIMIT},
        {"PC onto its own UPS", p, u, proto::RC_DUPLICATE_NAME},
        {"root", ROOT_GROUP_ID, d, proto::RC_BAD_HANDLE},
        {"unknown node", 0x01000077, d, proto::RC_BAD_HANDLE},
    };
    // Compared again after the loop, to show that no refused move changed the file.
    const std::string before = ReadFile(TreePath());
    for (const Case& k : cases) EXPECT_EQ(mgr.MoveNode(1, k.node, k.parent), k.rc) << k.what;
    EXPECT_EQ(mgr.GetParentGroup(a), ROOT_GROUP_ID);
    EXPECT_EQ(mgr.GetParentGroup(b), a);
    EXPECT_EQ(mgr.GetParentGroup(c), b);
    EXPECT_EQ(ReadFile(TreePath()), before);

    // Rights are needed at the old and at the new place.
    GroupNode* dn = mgr.FindGroup(d);
    // User 7 may now change d, the new parent, but not yet b, the group that c would leave. The
    // move works once b has the right too.
    dn->ChangeSet().insert(7);
    EXPECT_EQ(mgr.MoveNode(7, c, d), proto::RC_NO_RIGHT);
    mgr.FindGroup(b)->ChangeSet().insert(7);
    EXPECT_EQ(mgr.MoveNode(7, c, d), 0);
    EXPECT_EQ(mgr.GetParentGroup(c), d);

    ASSERT_EQ(mgr.SetMasterUPS(a, u), 0);
    // Group a named u as its master. Once u has left, a must not refer to it any more, so the
    // master goes back to 0.
    EXPECT_EQ(mgr.MoveNode(1, u, c), 0);
    NodeId master = 1;
    mgr.GetMasterUPS(a, master);
    EXPECT_EQ(master, 0u);
    UPSInfo info;
    ASSERT_TRUE(mgr.GetUPSInfo(u, info));
    EXPECT_EQ(info.parentGroup, c);
    // A group moved away keeps its subtree.
    EXPECT_EQ(mgr.MoveNode(1, d, b), 0);
    // The chain is now root, a, b, d, c, u, p. Moving d took c, u and p along, and u still lists
    // its PC.
    std::vector<NodeId> pcs;
    EXPECT_EQ(mgr.GetPCsOfUPS(1, u, pcs), 0);
    EXPECT_EQ(pcs, std::vector<NodeId>{p});
}

TEST_F(ManagerTest, RenameOfANodeToItsOwnNameWritesNothing) {
    NodeId g = Group(ROOT_GROUP_ID, "Name");
    NodeId other = Group(ROOT_GROUP_ID, "Other");
    const std::string long63(63, 'L');
    NodeId longName = Group(ROOT_GROUP_ID, long63.c_str());
    // With the file gone, its return is the sign that a save took place.
    ASSERT_EQ(::unlink(TreePath().c_str()), 0);
    EXPECT_EQ(mgr.SetNodeName(1, g, "Name"), 0);
    // A longer text whose first 63 bytes are the current name is the same name.
    EXPECT_EQ(mgr.SetNodeName(1, longName, (long63 + "tail").c_str()), 0);
    EXPECT_FALSE(Exists(TreePath()));
    EXPECT_EQ(mgr.SetNodeComment(1, g, ""), 0);
    EXPECT_FALSE(Exists(TreePath()));
    // The test for an unchanged name heeds case, so this is a real rename and is saved. The
    // duplicate test ignores case but must leave out the node itself, or "NAME" would clash with
    // its own "Name".
    EXPECT_EQ(mgr.SetNodeName(1, g, "NAME"), 0);
    EXPECT_TRUE(Exists(TreePath()));
    EXPECT_EQ(mgr.GetNodeName(g).value_or(""), "NAME");
    EXPECT_EQ(mgr.SetNodeName(1, g, "other"), proto::RC_DUPLICATE_NAME);
    EXPECT_EQ(mgr.SetNodeName(1, other, "x.y"), proto::RC_BAD_NAME);
    EXPECT_EQ(mgr.SetNodeName(9, other, "fine"), proto::RC_NO_RIGHT);
    // The duplicate test comes before the rights test.
    EXPECT_EQ(mgr.SetNodeName(9, other, "name"), proto::RC_DUPLICATE_NAME);
    EXPECT_EQ(mgr.SetNodeName(1, 0x02000005, "x"), proto::RC_BAD_HANDLE);
}

TEST_F(ManagerTest, KindRules) {
    NodeId u = Ups(ROOT_GROUP_ID, "u", "127.0.0.1");
    NodeId id = 0;
    uint32_t caps = 99;
    // An unknown PC kind is refused with this code, and the empty list below shows that no
    // half-made node stays behind.
    EXPECT_EQ(mgr.AddPC(1, id, 3, u, "p", "", caps, "x"), proto::RC_E_OUTOFMEMORY);
    EXPECT_EQ(id, 0xFFFFFFFFu);
    std::vector<NodeId> pcs;
    mgr.GetPCList(1, pcs);
    EXPECT_TRUE(pcs.empty());

    EXPECT_EQ(mgr.AddPC(1, id, PC_KIND_WITH_IP, 0x02000042, "p", "", caps, "x"), proto::RC_NO_UPS);
    EXPECT_EQ(mgr.AddPC(1, id, PC_KIND_NO_IP, u, "p", "", caps, "x"), 0);
    // A PC without an address gets no capability even though an address was passed. The kind
    // decides, not the argument.
    EXPECT_EQ(caps, 0u);
    EXPECT_EQ(mgr.AddPC(1, id, PC_KIND_WITH_IP, u, "q", "", caps, "x"), 0);
    EXPECT_EQ(caps, static_cast<uint32_t>(CAP_PING));

    // Unlike a PC, a UPS of an unknown kind is accepted, with no capabilities.
    EXPECT_EQ(mgr.AddUPS(1, ROOT_GROUP_ID, "odd", "", "127.0.0.2", "", 1, 9, caps, id), 0);
    EXPECT_EQ(caps, 0u);
    EXPECT_EQ(mgr.AddUPS(1, 0x01000042, "x", "", "127.0.0.3", "", 1, 1, caps, id), proto::RC_NO_GROUP);
    struct {
        uint32_t kind;
        uint32_t mask;
    } masks[] = {{1, 55}, {2, 124}, {3, 48}, {4, 112}};
    for (auto m : masks) {
        uint32_t got = 0;
        EXPECT_EQ(UPSTreeManager::GetAgentCapabilities(m.kind, got), 0);
        EXPECT_EQ(got, m.mask);
    }
    uint32_t got = 5;
    // Asked directly, an unknown kind is an error, and the output is set to 0 rather than left at
    // 5.
    EXPECT_EQ(UPSTreeManager::GetAgentCapabilities(0, got), proto::RC_E_FAIL);
    EXPECT_EQ(got, 0u);
}

TEST_F(ManagerTest, AgentPasswordTooLongForAPasswordListIsRefused) {
    NodeId id = 0;
    uint32_t caps = 0;
    // A password list has 12 entries, and one of them marks the end, so 11 characters are the most
    // that fit. This password has 12, the one accepted below has 11.
    EXPECT_EQ(mgr.AddUPS(1, ROOT_GROUP_ID, "u", "", "127.0.0.1", "twelve-chars", 5769, 1, caps, id),
              proto::RC_TOO_LONG);
    EXPECT_EQ(mgr.GetUPSCount(), 0u);
    // Neither building the manager nor a refused add creates the tree file.
    EXPECT_FALSE(Exists(TreePath()));
    EXPECT_EQ(mgr.AddUPS(1, ROOT_GROUP_ID, "u", "", "127.0.0.1", "elevenchars", 5769, 1, caps, id), 0);
    UPSInfo info;
    ASSERT_TRUE(mgr.GetUPSInfo(id, info));
    EXPECT_EQ(info.access, "elevenchars");
}

TEST_F(ManagerTest, FailedSaveUndoesAnAddAndLeavesTheFile) {
    NodeId g = Group(ROOT_GROUP_ID, "g");
    NodeId u = Ups(g, "u", "127.0.0.1");
    const std::string before = ReadFile(TreePath());
    // The file size limit stops writes but not reads, so the tree file can still be compared while
    // saves fail.
    BlockSaves();

    NodeId id = 0;
    uint32_t caps = 0;
    EXPECT_EQ(mgr.AddGroup(1, ROOT_GROUP_ID, "h", "", id), proto::RC_E_FAIL);
    EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_EQ(mgr.AddUPS(1, g, "v", "", "127.0.0.2", "", 1, 1, caps, id), proto::RC_E_FAIL);
    EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_EQ(mgr.AddPC(1, id, PC_KIND_NO_IP, u, "p", "", caps, nullptr), proto::RC_E_FAIL);
    EXPECT_EQ(mgr.GetGroupCount(), 2u);
    EXPECT_EQ(mgr.GetUPSCount(), 1u);
    std::vector<NodeId> groups;
    mgr.GetGroupList(1, groups);
    EXPECT_EQ(groups.size(), 2u);

    // Writes are still blocked, so a 0 here means there was nothing to write: the undone adds left
    // no change waiting for a later save.
    EXPECT_EQ(mgr.Save(), 0);
    EXPECT_EQ(ReadFile(TreePath()), before);
}

// Everything the manager holds about the tree, independent of the order of
// children (an undone delete may put a node back at another place in its
// parent's set, which has no order).
std::string Fingerprint(UPSTreeManager& m) {
    std::string out;
    uint32_t groups = 0, ups = 0, pcs = 0;
    m.CountNodes(1, groups, ups, pcs);
    // The group and UPS totals come from the manager's own counters and the PC total from a walk
    // for user 1, so a counter that an undo forgot shows up here.
    out += "counts " + std::to_string(m.GetGroupCount()) + " " + std::to_string(m.GetUPSCount()) + " " +
           std::to_string(pcs) + "\n";
    std::vector<NodeId> ids;
    m.GetGroupList(1, ids);
    std::sort(ids.begin(), ids.end());
    for (NodeId id : ids) {
        // Preset to 0 so that the text stays the same from run to run even if a getter leaves its
        // output alone.
        NodeId master = 0, last = 0;
        m.GetMasterUPS(id, master);
        m.GetLastShutdownUPS(id, last);
        out += "group " + std::to_string(id) + " " + m.GetNodeName(id).value_or("?") + " [" +
               m.GetNodeComment(id).value_or("?") + "] parent " + std::to_string(m.GetParentGroup(id)) + " master " +
               std::to_string(master) + " last " + std::to_string(last) + " rights " +
               std::to_string(m.GetRightsMask(2, id)) + "/" + std::to_string(m.GetRightsMask(3, id)) + "\n";
    }
    ids.clear();
    m.GetUPSList(1, ids);
    std::sort(ids.begin(), ids.end());
    for (NodeId id : ids) {
        // A UPS is described by the fields listed here. The access text is not among them, so a
        // change to it would go unnoticed; a test for such a change has to add the field.
        UPSInfo info;
        m.GetUPSInfo(id, info);
        out += "ups " + std::to_string(id) + " " + m.GetNodeName(id).value_or("?") + " [" +
               m.GetNodeComment(id).value_or("?") + "] in " + std::to_string(info.parentGroup) + " " + info.host + " " +
               info.model + " " + info.computerName + " " + info.upsVersion + " " + info.agentVersion + "\n";
    }
    ids.clear();
    m.GetPCList(1, ids);
    std::sort(ids.begin(), ids.end());
    for (NodeId id : ids) {
        // A PC without an address is written as "-", which keeps it apart from one whose address
        // is empty.
        PCInfo info;
        m.GetPCInfo(id, info);
        out += "pc " + std::to_string(id) + " " + m.GetNodeName(id).value_or("?") + " [" +
               m.GetNodeComment(id).value_or("?") + "] on " + std::to_string(info.parentUPS) + " " +
               info.address.value_or("-") + "\n";
    }
    return out;
}

// A change whose tree file can't be written is undone in memory: the answer
// (E_FAIL), the tree in memory and the file on disk agree, and the next
// good save writes nothing the viewer was told had failed.
TEST_F(ManagerTest, FailedSaveUndoesEveryChange) {
    // The tree is g with u and sub, h with w, p on u and v in sub. Group g names u as master and
    // last-shutdown UPS, so that undoing a delete or move of u has references to put back.
    const NodeId g = Group(ROOT_GROUP_ID, "g");
    const NodeId h = Group(ROOT_GROUP_ID, "h");
    const NodeId sub = Group(g, "sub");
    const NodeId u = Ups(g, "u", "127.0.0.1");
    const NodeId v = Ups(sub, "v", "127.0.0.2");
    const NodeId w = Ups(h, "w", "127.0.0.3");
    const NodeId p = Pc(u, "p");
    ASSERT_EQ(mgr.SetMasterUPS(g, u), 0);
    ASSERT_EQ(mgr.SetLastShutdownUPS(g, u), 0);
    std::vector<int32_t> results;
    ASSERT_EQ(mgr.SetRights(1, 2, {g, sub}, {RIGHT_VIEW | RIGHT_CHANGE, RIGHT_CONTROL}, results), 0);
    ASSERT_EQ(mgr.SetRights(1, 3, {h}, {RIGHT_VIEW}, results), 0);
    ASSERT_EQ(mgr.SetUPSModel(u, "model-1"), 0);
    // Both snapshots are taken after the last good save, so file and memory describe the same
    // tree.
    const std::string file = ReadFile(TreePath());
    const std::string memory = Fingerprint(mgr);

    struct Change {
        const char* name;
        std::function<int32_t()> run;
    };
    // Every entry must really change something, because a call that changes nothing returns 0
    // without saving and would miss the expected RC_E_FAIL. The model goes from "model-1" to
    // "model-2" for that reason. RemoveUserRights reports success as 1, so its lambda turns that
    // into 0.
    const Change changes[] = {
        {"delete a UPS named as master", [&] { return mgr.DeleteNode(1, u); }},
        {"delete a group with a subtree", [&] { return mgr.DeleteNode(1, sub); }},
        {"delete a PC", [&] { return mgr.DeleteNode(1, p); }},
        {"move a UPS named as master", [&] { return mgr.MoveNode(1, u, h); }},
        {"move a group", [&] { return mgr.MoveNode(1, sub, h); }},
        {"move a PC", [&] { return mgr.MoveNode(1, p, w); }},
        {"rename a group", [&] { return mgr.SetNodeName(1, g, "renamed"); }},
        {"rename a UPS", [&] { return mgr.SetNodeName(1, v, "renamed"); }},
        {"rename the root", [&] { return mgr.SetNodeName(1, ROOT_GROUP_ID, "top"); }},
        {"comment", [&] { return mgr.SetNodeComment(1, p, "new comment"); }},
        {"PC address", [&] { return mgr.SetPCAddress(1, p, "127.0.0.99"); }},
        {"master UPS", [&] { return mgr.SetMasterUPS(g, 0); }},
        {"last-shutdown UPS", [&] { return mgr.SetLastShutdownUPS(h, w); }},
        {"agent text", [&] { return mgr.SetUPSModel(u, "model-2"); }},
        {"agent version", [&] { return mgr.SetAgentVersion(v, "9.9"); }},
        {"grant rights", [&] { return mgr.SetRights(1, 3, {g, h}, {RIGHT_ALL, RIGHT_ALL}, results); }},
        {"replace rights", [&] { return mgr.ReplaceRights(1, 2, {h}, {RIGHT_VIEW}, results); }},
        {"remove rights", [&] { return mgr.RemoveUserRights(1, 2) == 1 ? 0 : proto::RC_E_FAIL; }},
    };
    BlockSaves();
    for (const Change& c : changes) {
        EXPECT_EQ(c.run(), proto::RC_E_FAIL) << c.name;
        // Checked after each change, since the next one starts from the same tree and an
        // incomplete undo would otherwise be blamed on a later entry.
        EXPECT_EQ(Fingerprint(mgr), memory) << c.name;
    }
    UnblockSaves();
    EXPECT_EQ(ReadFile(TreePath()), file);

    // The next good save writes the tree as it was, and a change still works.
    ASSERT_EQ(mgr.SetNodeComment(1, h, "after"), 0);
    TreeFileStore s2;
    UPSTreeManager reread(&s2);
    reread.SetLimits(100, 50, 16);
    // Load answers 1 when it has read the tree, unlike the changing calls, where 0 means success.
    ASSERT_EQ(reread.Load(), 1);
    EXPECT_EQ(Fingerprint(reread), Fingerprint(mgr));
    // Takes the comment back to empty, so the tree must match the snapshot from before the failed
    // saves.
    ASSERT_EQ(mgr.SetNodeComment(1, h, ""), 0);
    EXPECT_EQ(Fingerprint(mgr), memory);
    // The delete that was undone above now goes through and clears the master of g, which shows
    // that the undo restored working links and not just the same text.
    EXPECT_EQ(mgr.DeleteNode(1, u), 0);
    NodeId master = 1;
    EXPECT_EQ(mgr.GetMasterUPS(g, master), 0);
    EXPECT_EQ(master, 0u);
}

TEST_F(ManagerTest, AgentTextsEqualAfterTheCutWriteNothing) {
    NodeId u = Ups(ROOT_GROUP_ID, "u", "127.0.0.1");
    const std::string model(80, 'M');
    EXPECT_EQ(mgr.SetUPSModel(u, model.c_str()), 0);
    EXPECT_EQ(mgr.GetUPSModel(u).value_or(""), std::string(63, 'M'));
    ASSERT_EQ(::unlink(TreePath().c_str()), 0);
    // The 80 characters are cut to 63 before they are compared with the stored text, so the same
    // call again finds no change. Comparing the uncut text would save each time.
    EXPECT_EQ(mgr.SetUPSModel(u, model.c_str()), 0);
    EXPECT_EQ(mgr.SetUPSComputerName(u, ""), 0);
    EXPECT_FALSE(Exists(TreePath()));
    EXPECT_EQ(mgr.SetUPSComputerName(u, std::string(300, 'c').c_str()), 0);
    EXPECT_TRUE(Exists(TreePath()));
    ASSERT_EQ(::unlink(TreePath().c_str()), 0);
    // The same holds for the computer name: 300 characters equal what an earlier call with the
    // same text stored.
    EXPECT_EQ(mgr.SetUPSComputerName(u, std::string(300, 'c').c_str()), 0);
    EXPECT_EQ(mgr.SetAgentVersion(u, std::string(64, 'v').c_str()), 0);
    EXPECT_EQ(mgr.SetAgentVersion(u, std::string(65, 'v').c_str()), 0);
    EXPECT_EQ(mgr.GetAgentVersion(u).value_or(""), std::string(63, 'v'));
    EXPECT_EQ(mgr.SetUPSVersion(0x02000009, "x"), proto::RC_BAD_HANDLE);
    EXPECT_FALSE(mgr.GetUPSModel(0x02000009).has_value());
}

TEST_F(ManagerTest, PCAddressRules) {
    NodeId u = Ups(ROOT_GROUP_ID, "u", "127.0.0.1");
    NodeId withIp = Pc(u, "a");
    NodeId noIp = Pc(u, "b", PC_KIND_NO_IP);
    // A null address is an error of its own and is not taken as a wish to remove the address.
    EXPECT_EQ(mgr.SetPCAddress(1, withIp, nullptr), static_cast<int32_t>(0x80070057u));
    // For an id that names no node the answer is RC_NO_RIGHT, even for user 1, whereas deleting or
    // renaming such a node gives RC_BAD_HANDLE. A node of the wrong type, such as the UPS below,
    // does give RC_BAD_HANDLE.
    EXPECT_EQ(mgr.SetPCAddress(1, 0x03000099, "x"), proto::RC_NO_RIGHT);
    EXPECT_EQ(mgr.SetPCAddress(1, u, "x"), proto::RC_BAD_HANDLE);
    EXPECT_EQ(mgr.SetPCAddress(1, withIp, "127.0.0.10"), 0);
    EXPECT_EQ(mgr.SetPCAddress(1, noIp, "127.0.0.11"), 0);
    PCInfo info;
    ASSERT_TRUE(mgr.GetPCInfo(withIp, info));
    EXPECT_EQ(info.address.value_or(""), "127.0.0.10");
    EXPECT_EQ(info.parentUPS, u);
    ASSERT_TRUE(mgr.GetPCInfo(noIp, info));
    // Setting an address on a PC of this kind succeeds, but the PC still reports none and keeps
    // its kind.
    EXPECT_FALSE(info.address.has_value());
    EXPECT_EQ(info.pcKind, PC_KIND_NO_IP);
    EXPECT_FALSE(mgr.GetPCInfo(u, info));
}

}  // namespace
