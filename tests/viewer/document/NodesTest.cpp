/*
 * Checks the tree of groups, UPSs and PCs that the viewer's document keeps, together with the
 * live-data cache tied to it. A UPS attached below a root with a cache has a live-data object
 * there, found by group id and UPS id, and adding, moving and removing nodes must keep tree and
 * cache in step. Tree joins a root to its cache, and its Add helpers hand new nodes over to their
 * parent; MakeNode builds loose nodes that the caller owns until AddChild accepts them. Further
 * tests cover text limits, the password lookup up the tree and the flags a group takes from its
 * UPSs.
 */
#include "viewer/document/TreeNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/StatusBits.h"
#include "platform/Cp932.h"
#include "viewer/document/VitalDataCache.h"

namespace {

// The top byte differs by kind in these ids: 1 for groups, 2 for UPSs, 3 for PCs.
constexpr uint32_t G1 = 0x01000002;
constexpr uint32_t G2 = 0x01000003;
constexpr uint32_t U1 = 0x02000001;
constexpr uint32_t U2 = 0x02000002;
constexpr uint32_t P1 = 0x03000001;

// A root with a live-data cache, as the document keeps them: the cache is
// declared first so it outlives the tree.
struct Tree {
    CVitalDataCache cache;
    CGroupNode root{ROOT_GROUP_ID, 0, 0};
    Tree() {
        // Root and cache are joined before any child is added, so a UPS gets its live-data object
        // as soon as it is attached.
        root.SetVitalDataCache(&cache);
        cache.SetRoot(&root);
    }
    CTreeNode* AddGroup(CTreeNode* parent, uint32_t id) {
        auto* node = new CGroupNode(id, 0, 0);
        // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a
        // function that returns one. Once accepted, the node belongs to the parent.
        EXPECT_TRUE(parent->AddChild(node));
        return node;
    }
    CTreeNode* AddUps(CTreeNode* parent, uint32_t id) {
        // The constructors take group, UPS and PC id in that order. The group id is left 0 here
        // because the node takes it from its parent on attaching.
        auto* node = new CUpsNode(0, id, 0);
        EXPECT_TRUE(parent->AddChild(node));
        return node;
    }
    CTreeNode* AddPc(CTreeNode* parent, uint32_t id) {
        auto* node = new CPcNode(0, 0, id);
        EXPECT_TRUE(parent->AddChild(node));
        return node;
    }
};

// Any kind other than G or U yields a PC.
std::unique_ptr<CTreeNode> MakeNode(char kind, uint32_t id) {
    switch (kind) {
    case 'G': return std::make_unique<CGroupNode>(id, 0, 0);
    case 'U': return std::make_unique<CUpsNode>(0, id, 0);
    default: return std::make_unique<CPcNode>(0, 0, id);
    }
}

}  // namespace

TEST(Nodes, WhichNodesTakeChildren) {
    struct Case {
        char parent;
        char child;
        bool accepted;
    } cases[] = {
        {'G', 'G', true}, {'G', 'U', true}, {'U', 'P', true}, {'G', 'P', true},
        {'P', 'P', false}, {'P', 'G', false}, {'P', 'U', false},
    };
    for (const Case& c : cases) {
        // Parent and child get different ids even when they are of the same kind, so a refusal
        // comes from the kinds and not from a repeated id.
        auto parent = MakeNode(c.parent, c.parent == 'G' ? G1 : c.parent == 'U' ? U1 : P1);
        auto child = MakeNode(c.child, c.child == 'G' ? G2 : c.child == 'U' ? U2 : 0x03000002);
        CTreeNode* raw = child.get();
        const bool added = parent->AddChild(raw);
        EXPECT_EQ(added, c.accepted) << c.parent << " <- " << c.child;
        if (added) {
            // Ownership passes only when AddChild succeeds. Releasing earlier would leak a refused
            // child, and not releasing would delete an accepted one twice. raw keeps the pointer
            // usable for the checks below.
            child.release();
            EXPECT_EQ(parent->GetChildCount(), 1u);
            EXPECT_EQ(raw->GetParent(), parent.get());
        } else {
            EXPECT_EQ(parent->GetChildCount(), 0u);
            EXPECT_EQ(raw->GetParent(), nullptr);
        }
    }
}

TEST(Nodes, NodeWithParentStaysWithItsFirstParent) {
    Tree t;
    CTreeNode* g1 = t.AddGroup(&t.root, G1);
    CTreeNode* g2 = t.AddGroup(&t.root, G2);
    CTreeNode* ups = t.AddUps(g1, U1);
    // A node held by two parents would be deleted by both, so the second parent must refuse it and
    // the first must keep it.
    EXPECT_FALSE(g2->AddChild(ups));
    EXPECT_EQ(ups->GetParent(), g1);
    EXPECT_EQ(g1->GetChildCount(), 1u);
    EXPECT_EQ(g2->GetChildCount(), 0u);
    // Neither a node itself nor an ancestor can become its own child.
    EXPECT_FALSE(g1->AddChild(g1));
    EXPECT_FALSE(ups->AddChild(&t.root));
}

TEST(Nodes, UpsAndPcTakeTheGroupIdOfTheirParent) {
    Tree t;
    CTreeNode* g1 = t.AddGroup(&t.root, G1);
    CTreeNode* ups = t.AddUps(g1, U1);
    CTreeNode* pc = t.AddPc(ups, P1);
    EXPECT_EQ(g1->GetGroupId(), G1);
    EXPECT_EQ(ups->GetGroupId(), G1);
    EXPECT_EQ(ups->GetUpsId(), U1);
    // The PC was built with group id 0 and hangs below the UPS, yet it reports the group above
    // them both.
    EXPECT_EQ(pc->GetGroupId(), G1);
    EXPECT_EQ(pc->GetPcId(), P1);
    EXPECT_TRUE(t.root.IsRoot());
    EXPECT_FALSE(g1->IsRoot());
    EXPECT_TRUE(ups->IsUps() && !ups->IsGroup() && !ups->IsPc());
    // A new node: acknowledged, normal, nothing collected yet.
    EXPECT_EQ(ups->GetFlags(), MON_ACKNOWLEDGED);
    EXPECT_EQ(ups->GetStatus(), ST_NORMAL);
    VitalDataBlock block;
    // The call succeeds although nothing was collected: the block is empty and its status unknown,
    // while the node's own status already reads normal. A group has no live data and returns
    // false.
    ASSERT_TRUE(ups->GetVitalData(block));
    EXPECT_EQ(block.count, 0u);
    EXPECT_EQ(block.status, ST_UNKNOWN);
    EXPECT_FALSE(g1->GetVitalData(block));
    EXPECT_EQ(t.cache.Find(G1, U1), ups->GetVitalDataObject());
}

TEST(Nodes, FindNodeByGroupOrUpsIdOnly) {
    Tree t;
    // G2 is attached before G1 on purpose, so that the UPS moved there later comes ahead of g1 in
    // the walk.
    CTreeNode* g2 = t.AddGroup(&t.root, G2);
    CTreeNode* g1 = t.AddGroup(&t.root, G1);
    CTreeNode* u1 = t.AddUps(g1, U1);
    t.AddPc(u1, P1);
    EXPECT_EQ(t.root.FindNode(ROOT_GROUP_ID), &t.root);
    EXPECT_EQ(t.root.FindNode(G1), g1);
    EXPECT_EQ(t.root.FindNode(U1), u1);
    EXPECT_EQ(t.root.FindNode(P1), nullptr);
    // Nodes carry 0 in the id fields they don't use, so a search for 0 must not match one of
    // those.
    EXPECT_EQ(t.root.FindNode(0), nullptr);
    EXPECT_EQ(t.root.FindNode(U2), nullptr);
    // A moved UPS keeps its old group id until the next download; it lies
    // before g1 in the walk now, yet it is never taken for that group.
    ASSERT_TRUE(u1->MoveTo(g2));
    EXPECT_EQ(u1->GetGroupId(), G1);
    EXPECT_EQ(t.root.FindNode(G1), g1);
    EXPECT_EQ(t.root.FindNode(U1), u1);
}

TEST(Nodes, TextSettersRefuseTooLongTexts) {
    CUpsNode ups(0, U1, 0);
    struct Case {
        bool (CTreeNode::*set)(std::string_view);
        // The getters also have a form that takes an output string and a size; the type of this
        // member pointer selects the one without parameters.
        const std::string& (CTreeNode::*get)() const;
        // The longest accepted text in bytes: with 63, a text of 63 is stored and one of 64
        // refused.
        size_t max;
    } cases[] = {
        {&CTreeNode::SetDisplayName, &CTreeNode::GetDisplayName, 63},
        {&CTreeNode::SetHostName, &CTreeNode::GetHostName, 255},
        {&CTreeNode::SetModel, &CTreeNode::GetModel, 63},
        {&CTreeNode::SetUpsVersion, &CTreeNode::GetUpsVersion, 63},
        {&CTreeNode::SetAgentVersion, &CTreeNode::GetAgentVersion, 63},
        {&CTreeNode::SetManufacturer, &CTreeNode::GetManufacturer, 63},
    };
    for (const Case& c : cases) {
        // Gives the field a known value, so the refused call after it can be seen to leave the old
        // text in place.
        EXPECT_TRUE((ups.*c.set)("old"));
        EXPECT_FALSE((ups.*c.set)(std::string(c.max + 1, 'x')));
        EXPECT_EQ((ups.*c.get)(), "old");
        EXPECT_TRUE((ups.*c.set)(std::string(c.max, 'y')));
        EXPECT_EQ((ups.*c.get)(), std::string(c.max, 'y'));
    }
    EXPECT_TRUE(ups.SetAddress("192.168.100.200"));
    // 15 characters were accepted above; these 20 are refused and the earlier address stays.
    EXPECT_FALSE(ups.SetAddress("192.168.100.200:1234"));
    EXPECT_EQ(ups.GetAddress(), "192.168.100.200");
    EXPECT_FALSE(ups.SetPassword(std::string(64, 'p')));
    // A refused password must not leave the node marked as having one.
    EXPECT_FALSE(ups.HasPassword());
}

TEST(Nodes, GetDisplayNameCutsOnCharacterBoundaryAndStaysTerminated) {
    const std::string kanji = plat::Utf8ToCp932("電源A");  // 2 + 2 + 1 bytes
    ASSERT_EQ(kanji.size(), 5u);
    struct Case {
        std::string name;
        // Counts the closing zero of a C string: the 10 characters of UPS-ROOM-1 need 11, and a
        // size of 4 leaves room for 3. With kanji and 4, those 3 bytes would end inside the second
        // character, so only the first one's 2 bytes are kept.
        size_t size;
        bool whole;
        std::string expected;
    } cases[] = {
        {"UPS-ROOM-1", 4, false, "UPS"},
        {"UPS-ROOM-1", 10, false, "UPS-ROOM-"},
        {"UPS-ROOM-1", 11, true, "UPS-ROOM-1"},
        {"UPS-ROOM-1", 0, false, ""},
        {kanji, 4, false, kanji.substr(0, 2)},   // the second character would be split
        {kanji, 5, false, kanji.substr(0, 4)},
        {kanji, 6, true, kanji},
    };
    for (const Case& c : cases) {
        CGroupNode node(G1, 0, 0);
        ASSERT_TRUE(node.SetDisplayName(c.name));
        // Filled beforehand, so the case with size 0 shows that the output is emptied even when
        // nothing fits.
        std::string out = "garbage";
        EXPECT_EQ(node.GetDisplayName(out, c.size), c.whole) << c.size;
        EXPECT_EQ(out, c.expected) << c.size;
        // For size 0 the bound is raised to 1, since an empty string has length 0 and 0 < 0 would
        // fail.
        EXPECT_LT(out.size(), std::max<size_t>(c.size, 1));
    }
}

TEST(Nodes, OtherGettersCopyOnlyWhatFits) {
    CUpsNode ups(0, U1, 0);
    ups.SetModel("MODEL-1500");
    ups.SetAddress(plat::Utf8ToCp932("10.0.0.1"));
    std::string out = "kept";
    // Unlike GetDisplayName, GetModel doesn't cut: 10 characters and the closing zero need 11, so
    // it returns false and leaves the output alone.
    EXPECT_FALSE(ups.GetModel(out, 10));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(ups.GetModel(out, 11));
    EXPECT_EQ(out, "MODEL-1500");
    // GetAddress does cut, to 3 characters here, and still returns true, so its result doesn't
    // tell a caller that the text was shortened.
    EXPECT_TRUE(ups.GetAddress(out, 4));
    EXPECT_EQ(out, "10.");
    CGroupNode group(G1, 0, 0);
    EXPECT_FALSE(group.GetAddress(out, 256));
}

TEST(Nodes, PasswordIsAskedUpTheTree) {
    Tree t;
    CTreeNode* g1 = t.AddGroup(&t.root, G1);
    CTreeNode* ups = t.AddUps(g1, U1);
    // With no password on the way up to the root the check fails, even for an empty text.
    EXPECT_FALSE(ups->CheckPassword(""));  // nobody has one
    ASSERT_TRUE(t.root.SetPassword("root"));
    EXPECT_TRUE(ups->CheckPassword("root"));
    EXPECT_FALSE(ups->CheckPassword("ROOT"));
    // The nearest node with a password decides, so the root's is no longer accepted for this UPS.
    ASSERT_TRUE(g1->SetPassword("group"));
    EXPECT_TRUE(ups->CheckPassword("group"));
    EXPECT_FALSE(ups->CheckPassword("root"));
    ASSERT_TRUE(ups->SetPassword(""));  // an empty password is a password too
    EXPECT_TRUE(ups->CheckPassword(""));
    EXPECT_FALSE(ups->CheckPassword("group"));
}

TEST(Nodes, GroupFlagsFollowTheirUpsEntries) {
    Tree t;
    CTreeNode* g1 = t.AddGroup(&t.root, G1);
    CTreeNode* u1 = t.AddUps(g1, U1);
    CTreeNode* u2 = t.AddUps(g1, U2);
    // A group is pending while at least one of its UPSs is, and acknowledged only when all of them
    // are. The steps build on each other: after the third, u1 is clear but u2 is still pending and
    // unacknowledged, so the group is too.
    const uint32_t pending = MON_ABNORMAL;
    const uint32_t ack = MON_ACKNOWLEDGED;
    struct Step {
        CTreeNode* ups;
        uint32_t flags;
        uint32_t group;
    } steps[] = {
        {u1, pending, pending},              // one UPS pending: the group is pending, not acknowledged
        {u2, pending, pending},
        {u1, ack, pending},                  // u2 still pending, u2 still unacknowledged
        {u2, pending | ack, pending | ack},  // every child acknowledged now
        {u2, ack, ack},                      // last pending child cleared
        {u1, pending, pending},
        {u1, ack, ack},
    };
    for (const Step& s : steps) {
        s.ups->SetFlags(s.flags);
        EXPECT_EQ(s.ups->GetFlags(), s.flags);
        EXPECT_EQ(g1->GetFlags(), s.group) << "after " << s.flags;
        EXPECT_EQ(t.root.GetFlags(), ack);  // a group passes nothing on
    }
    CTreeNode* pc = t.AddPc(u1, P1);
    pc->SetFlags(pending);
    // A PC ignores SetFlags and keeps the acknowledged state it was built with.
    EXPECT_EQ(pc->GetFlags(), ack);
}

TEST(Nodes, RemovingChildrenRemovesTheirLiveData) {
    Tree t;
    CTreeNode* g1 = t.AddGroup(&t.root, G1);
    CTreeNode* g2 = t.AddGroup(g1, G2);
    t.AddUps(g1, U1);
    CTreeNode* u2 = t.AddUps(g2, U2);
    t.AddPc(u2, P1);
    EXPECT_EQ(t.cache.GetUpsCount(), 2u);
    EXPECT_NE(t.cache.Find(G2, U2), nullptr);

    // RemoveChild takes a position, and g1 has only two children; RemoveChildById takes an id.
    EXPECT_FALSE(g1->RemoveChild(5));
    EXPECT_TRUE(u2->RemoveChildById(P1));
    EXPECT_EQ(u2->GetChildCount(), 0u);
    EXPECT_TRUE(g1->RemoveChildById(G2));  // the sub-group with its UPS
    EXPECT_EQ(t.cache.Find(G2, U2), nullptr);
    // Starts at 0, so that the -1 is seen to come from the failed search.
    int index = 0;
    t.cache.Find(G2, U2, &index);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(t.cache.GetUpsCount(), 1u);
    EXPECT_FALSE(g1->RemoveChildById(G2));

    t.root.RemoveAllChildren();
    EXPECT_EQ(t.root.GetChildCount(), 0u);
    EXPECT_EQ(t.cache.GetUpsCount(), 0u);
}

TEST(Nodes, MoveTakesTheLiveDataAlong) {
    Tree t;
    CTreeNode* g1 = t.AddGroup(&t.root, G1);
    CTreeNode* g2 = t.AddGroup(&t.root, G2);
    CTreeNode* u1 = t.AddUps(g1, U1);
    // Kept to show that a move files the same object under the new group and doesn't make a new
    // one, so collected data survives.
    CUpsVitalData* data = u1->GetVitalDataObject();
    ASSERT_NE(data, nullptr);

    ASSERT_TRUE(u1->MoveTo(g2));
    EXPECT_EQ(u1->GetParent(), g2);
    EXPECT_EQ(g1->GetChildCount(), 0u);
    EXPECT_EQ(g2->GetChild(0), u1);
    EXPECT_EQ(t.cache.Find(G1, U1), nullptr);
    EXPECT_EQ(t.cache.Find(G2, U1), data);
    EXPECT_EQ(u1->GetVitalDataObject(), data);

    // Within the same parent: moved to the end, nothing lost.
    CTreeNode* u2 = t.AddUps(g2, U2);
    // The UPS was first in g2 and comes out behind u2, because a move takes it out and appends it.
    ASSERT_TRUE(u1->MoveTo(g2));
    EXPECT_EQ(g2->GetChild(0), u2);
    EXPECT_EQ(g2->GetChild(1), u1);
    EXPECT_EQ(t.cache.Find(G2, U1), data);

    // Never below itself; never without a parent.
    EXPECT_FALSE(g1->MoveTo(g1));
    CTreeNode* g3 = t.AddGroup(g1, 0x01000004);
    // g3 lies below g1, so this move would close a loop and cut both off from the root.
    EXPECT_FALSE(g1->MoveTo(g3));
    EXPECT_FALSE(t.root.MoveTo(g1));

    // Deleting the new parent removes the entry from its new group.
    EXPECT_TRUE(t.root.RemoveChildById(G2));
    EXPECT_EQ(t.cache.GetUpsCount(), 0u);
}

TEST(Nodes, MarkLastChildSelected) {
    Tree t;
    CTreeNode* g1 = t.AddGroup(&t.root, G1);
    CTreeNode* u1 = t.AddUps(&t.root, U1);
    EXPECT_FALSE(t.root.MarkLastChildSelected(U2));
    EXPECT_FALSE(u1->IsSelected());
    // The id names g1, but the node that gets selected is u1, the last child of the root. The
    // unknown id above selected nothing.
    EXPECT_TRUE(t.root.MarkLastChildSelected(G1));
    EXPECT_TRUE(u1->IsSelected());
    EXPECT_FALSE(g1->IsSelected());
    u1->SetExpanded(true);
    // Expanded and selected are independent: clearing one must leave the other.
    u1->SetSelected(false);
    EXPECT_TRUE(u1->IsExpanded());
    EXPECT_FALSE(u1->IsSelected());
}

TEST(Nodes, DetachedNodeBelongsToTheCaller) {
    Tree t;
    CTreeNode* g1 = t.AddGroup(&t.root, G1);
    CTreeNode* u1 = t.AddUps(g1, U1);
    ASSERT_TRUE(g1->DetachChild(u1));
    // DetachChild takes the node out without deleting it. The unique_ptr frees it if a later
    // ASSERT leaves the test early, and it does so before t and its cache are gone.
    std::unique_ptr<CTreeNode> owned(u1);
    EXPECT_EQ(u1->GetParent(), nullptr);
    EXPECT_FALSE(g1->DetachChild(u1));
    // It can be attached again and keeps its live-data object.
    CUpsVitalData* data = u1->GetVitalDataObject();
    // From here g1 owns the node again, so the unique_ptr has to let go of it.
    ASSERT_TRUE(g1->AddChild(owned.release()));
    EXPECT_EQ(u1->GetVitalDataObject(), data);
}

TEST(Nodes, SubtreeBuiltAsideGetsTheCacheWhenAttached) {
    Tree t;
    auto* group = new CGroupNode(G1, 0, 0);
    auto* ups = new CUpsNode(0, U1, 0);
    ASSERT_TRUE(group->AddChild(ups));
    // No cache can be reached from a subtree without the root, so the UPS has no live-data object
    // yet.
    EXPECT_EQ(ups->GetVitalDataObject(), nullptr);
    ASSERT_TRUE(t.root.AddChild(group));
    // Attaching the group passes the cache down to the nodes already below it, and the UPS is
    // entered under its group.
    EXPECT_EQ(ups->GetVitalDataObject(), t.cache.Find(G1, U1));
    // Checked separately, because the comparison above would also hold if both sides were null.
    EXPECT_NE(ups->GetVitalDataObject(), nullptr);
}
