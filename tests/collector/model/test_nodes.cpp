// The node classes of the configuration tree: setters, child rules, lookup
// and destruction of subtrees.
#include <gtest/gtest.h>

#include <string>

#include "collector/model/TreeNode.h"

namespace {

// Checks the tree nodes by themselves, with no manager and no file behind them. The text setters
// either cut a long value or refuse it with a return code and keep the old one; the later tests
// link nodes with AddChild and then look them up, take them out and destroy them. Ownership ties
// these together: a parent owns a child once AddChild has returned 1, DeleteChild destroys it with
// its subtree, and a child that was refused or taken out with RemoveChild is the caller's to
// delete.
TEST(TreeNodeTest, NameRules) {
    struct Case {
        const char* name;
        int32_t rc;
        std::string stored;
    } cases[] = {
        {"UPS.1", proto::RC_BAD_NAME, "old"},
        {"", proto::RC_BAD_NAME, "old"},
        {nullptr, proto::RC_BAD_NAME, "old"},
        {"plain", 0, "plain"},
    };
    for (const Case& c : cases) {
        GroupNode g;
        // Each case starts from a known name, so a refused name must leave "old" in place.
        ASSERT_EQ(g.SetName("old"), 0);
        EXPECT_EQ(g.SetName(c.name), c.rc) << (c.name ? c.name : "(null)");
        EXPECT_EQ(g.GetName(), c.stored);
    }
    GroupNode g;
    // Length is no error, unlike a dot or an empty name: of 70 characters the first 63 are kept
    // and the code is still 0.
    const std::string seventy(70, 'n');
    EXPECT_EQ(g.SetName(seventy.c_str()), 0);
    EXPECT_EQ(g.GetName(), std::string(63, 'n'));
}

TEST(TreeNodeTest, TextFieldsAreCutToTheirLimits) {
    UPSNode u;
    EXPECT_EQ(u.SetComment(std::string(300, 'c').c_str()), 0);
    EXPECT_EQ(u.GetComment().size(), 255u);
    EXPECT_EQ(u.SetComment(nullptr), proto::RC_E_FAIL);
    // 25 digits go in and the first 19 stay.
    EXPECT_EQ(u.SetHost("1234567890123456789012345"), 0);
    EXPECT_EQ(u.GetHost(), "1234567890123456789");
    EXPECT_EQ(u.SetModel(std::string(80, 'm').c_str()), 0);
    EXPECT_EQ(u.GetModel().size(), 63u);
    EXPECT_EQ(u.SetComputerName(std::string(300, 'p').c_str()), 0);
    EXPECT_EQ(u.GetComputerName().size(), 255u);
    EXPECT_EQ(u.SetHost(nullptr), proto::RC_E_FAIL);
}

TEST(TreeNodeTest, AgentPasswordsAPasswordListCannotHoldAreRefused) {
    UPSNode u;
    EXPECT_EQ(u.SetAccess("elevenchars"), 0);
    EXPECT_EQ(u.GetAccess(), "elevenchars");
    // A password is refused rather than cut, because a shortened one would be a different
    // password. The 11 characters set before stay in force.
    EXPECT_EQ(u.SetAccess("twelve-chars"), proto::RC_TOO_LONG);
    EXPECT_EQ(u.GetAccess(), "elevenchars");
    UPSNode fresh;
    EXPECT_EQ(fresh.Init(nullptr, 0x02000001, "u", "", "127.0.0.1", "0123456789abcdef", 5769,
                         AGENT_UPSMAN, 55),
              proto::RC_TOO_LONG);
}

TEST(TreeNodeTest, ChildKindRules) {
    GroupNode group;
    // Each candidate is either taken (and owned by its parent) or deleted here.
    auto offer = [](TreeNode& parent, TreeNode* child) {
        int taken = parent.AddChild(child);
        if (!taken) delete child;
        return taken;
    };
    EXPECT_EQ(offer(group, new GroupNode), 1);
    EXPECT_EQ(offer(group, new UPSNode), 1);
    EXPECT_EQ(offer(group, new PCNodeWithIP), 0);
    EXPECT_EQ(offer(group, new PCNodeNoIP), 0);
    UPSNode ups;
    EXPECT_EQ(offer(ups, new GroupNode), 0);
    EXPECT_EQ(offer(ups, new UPSNode), 0);
    EXPECT_EQ(offer(ups, new PCNodeWithIP), 1);
    EXPECT_EQ(offer(ups, new PCNodeNoIP), 1);
    PCNodeWithIP pc;
    EXPECT_EQ(offer(pc, new PCNodeNoIP), 0);
    EXPECT_EQ(offer(pc, new GroupNode), 0);
    EXPECT_EQ(group.AddChild(nullptr), 0);
    // Of the four nodes offered to each parent two were taken, so the refused ones and the null
    // pointer left no trace in the count.
    EXPECT_EQ(group.GetChildCount(), 2u);
    EXPECT_EQ(ups.GetChildCount(), 2u);
}

TEST(TreeNodeTest, FindByIdSearchesDescendantsOnly) {
    GroupNode root;
    root.Init(nullptr, 0x01000001, "root", "");
    auto* a = new GroupNode;
    // Init records the parent for GetParentId, and AddChild makes the node reachable from above; a
    // node needs both.
    a->Init(&root, 0x01000002, "a", "");
    ASSERT_EQ(root.AddChild(a), 1);
    auto* ups = new UPSNode;
    ups->Init(a, 0x02000001, "u", "", "h", "", 0, 1, 0);
    ASSERT_EQ(a->AddChild(ups), 1);
    auto* pc = new PCNodeNoIP;
    pc->Init(ups, 0x03000001, "p", "");
    ASSERT_EQ(ups->AddChild(pc), 1);

    // A node does not find itself, so code that may be asked for the root's own id has to compare
    // that id separately.
    EXPECT_EQ(root.FindById(0x01000001), nullptr);
    EXPECT_EQ(a->FindById(0x01000002), nullptr);
    EXPECT_EQ(root.FindById(0x03000001), pc);
    EXPECT_EQ(root.FindById(0x02000001), ups);
    EXPECT_EQ(pc->GetParentId(), 0x02000001u);
    EXPECT_EQ(root.GetParentId(), 0u);

    EXPECT_EQ(a->RemoveChild(ups), 1);
    // The second removal returns 0 because the node is no longer a child. Its PC left the tree
    // with it, as the next lookup shows.
    EXPECT_EQ(a->RemoveChild(ups), 0);
    EXPECT_EQ(root.FindById(0x03000001), nullptr);
    delete ups;  // the caller owns what it took out
}

TEST(TreeNodeTest, PCWithoutAddressIgnoresAddresses) {
    PCNodeNoIP noIp;
    EXPECT_EQ(noIp.Init(nullptr, 0x03000001, "p", ""), 0);
    noIp.SetIPAddress("10.0.0.1");
    EXPECT_EQ(noIp.GetIPAddress(), nullptr);
    EXPECT_EQ(noIp.GetCapabilities(), 0u);
    PCNodeWithIP withIp;
    EXPECT_EQ(withIp.Init(nullptr, 0x03000002, "p.bad", "", std::string(70, '1').c_str()),
              proto::RC_BAD_NAME);
    // The address is copied whatever the texts gave.
    EXPECT_EQ(std::string(withIp.GetIPAddress()), std::string(63, '1'));
    EXPECT_EQ(withIp.GetCapabilities(), static_cast<uint32_t>(CAP_PING));
}

// Counts destructor runs of the three classes below, which shows that nodes held by their parents
// are destroyed as their real type.
int g_destroyed = 0;
struct CountedGroup : GroupNode {
    ~CountedGroup() override { ++g_destroyed; }
};
struct CountedUPS : UPSNode {
    ~CountedUPS() override { ++g_destroyed; }
};
struct CountedPC : PCNodeNoIP {
    ~CountedPC() override { ++g_destroyed; }
};

TEST(TreeNodeTest, DestroyingAGroupDestroysEverythingBelowIt) {
    g_destroyed = 0;
    {
        auto* top = new CountedGroup;
        GroupNode holder;
        ASSERT_EQ(holder.AddChild(top), 1);
        auto* sub = new CountedGroup;
        ASSERT_EQ(top->AddChild(sub), 1);
        auto* ups = new CountedUPS;
        ASSERT_EQ(sub->AddChild(ups), 1);
        ASSERT_EQ(ups->AddChild(new CountedPC), 1);
        ASSERT_EQ(ups->AddChild(new CountedPC), 1);
        EXPECT_EQ(holder.DeleteChild(top), 1);
        // Five are top, sub, the UPS and its two PCs. The count is taken while holder is still
        // alive, so DeleteChild did the work and not holder's own destructor.
        EXPECT_EQ(g_destroyed, 5);
        EXPECT_EQ(holder.GetChildCount(), 0u);
    }
}

}  // namespace
