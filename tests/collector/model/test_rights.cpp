// Group rights and the lists a user gets from the tree.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ManagerFixture.h"

namespace {

using modeltest::Exists;

// Checks who may see and change what, on one small tree that SetUp builds anew for each test. User
// 5 gets view on A and control on C, while user 1 is never granted anything and still passes the
// right checks made for it. The tests then ask the manager for lists, counts, single rights and
// edits, and expect a UPS or a PC to be judged by the group it hangs under. The last test drops
// the rights and lets one thread read while another changes the tree.
class RightsTest : public modeltest::ManagerFixture {
protected:
    // root
    //   B (no rights for user 5)          UPS r0 directly under the root
    //     A (view for user 5)             UPS a1 with PC p1
    //   C (control only for user 5)       UPS c1 with PC p2
    void SetUp() override {
        ManagerFixture::SetUp();
        b = Group(ROOT_GROUP_ID, "B");
        a = Group(b, "A");
        c = Group(ROOT_GROUP_ID, "C");
        r0 = Ups(ROOT_GROUP_ID, "r0", "127.0.0.1");
        a1 = Ups(a, "a1", "127.0.0.2");
        c1 = Ups(c, "c1", "127.0.0.3");
        p1 = Pc(a1, "p1");
        p2 = Pc(c1, "p2");
        std::vector<int32_t> results;
        // Groups and masks are paired by position: a gets view and c gets control.
        EXPECT_EQ(mgr.SetRights(1, 5, {a, c}, {RIGHT_VIEW, RIGHT_CONTROL}, results), 0);
    }
    NodeId a = 0, b = 0, c = 0, r0 = 0, a1 = 0, c1 = 0, p1 = 0, p2 = 0;
};

TEST_F(RightsTest, GroupListSkipsInvisibleGroupsButSearchesBelowThem) {
    std::vector<NodeId> groups;
    EXPECT_EQ(mgr.GetGroupList(5, groups), 0);
    // C is missing because control does not include view. A is listed although its parent B is
    // not.
    EXPECT_EQ(groups, (std::vector<NodeId>{ROOT_GROUP_ID, a}));
    groups.clear();
    mgr.GetGroupList(1, groups);
    // The order is depth first: A comes straight after its parent B and before B's sibling C.
    EXPECT_EQ(groups, (std::vector<NodeId>{ROOT_GROUP_ID, b, a, c}));
    groups.clear();
    mgr.GetGroupList(42, groups);
    EXPECT_EQ(groups, std::vector<NodeId>{ROOT_GROUP_ID});
}

TEST_F(RightsTest, ListsAndCountsFollowTheGroupList) {
    std::vector<NodeId> ups, pcs;
    mgr.GetUPSList(5, ups);
    EXPECT_EQ(ups, (std::vector<NodeId>{r0, a1}));  // the root's UPS is seen by everyone
    mgr.GetPCList(5, pcs);
    EXPECT_EQ(pcs, std::vector<NodeId>{p1});
    uint32_t g = 0, u = 0, p = 0;
    mgr.CountNodes(5, g, u, p);
    EXPECT_EQ(g, 2u);
    EXPECT_EQ(u, 2u);
    EXPECT_EQ(p, 1u);
    // The counters still hold user 5's numbers here; the call replaces them and does not add, so
    // groups go from 2 to 4.
    mgr.CountNodes(1, g, u, p);
    EXPECT_EQ(g, 4u);
    EXPECT_EQ(u, 3u);
    EXPECT_EQ(p, 2u);

    std::vector<NodeId> list;
    // Asking for one group is stricter than the full list: user 5 saw r0 there, but holds no right
    // on the root itself.
    EXPECT_EQ(mgr.GetUPSInGroup(5, ROOT_GROUP_ID, list), proto::RC_NO_RIGHT);
    EXPECT_EQ(mgr.GetUPSInGroup(5, c, list), proto::RC_NO_RIGHT);
    // The id of a UPS where a group is expected is a bad handle, not a missing right.
    EXPECT_EQ(mgr.GetUPSInGroup(5, a1, list), proto::RC_BAD_HANDLE);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(mgr.GetUPSInGroup(5, a, list), 0);
    EXPECT_EQ(list, std::vector<NodeId>{a1});
    list.clear();
    EXPECT_EQ(mgr.GetPCsOfUPS(5, c1, list), proto::RC_NO_RIGHT);
    EXPECT_EQ(mgr.GetPCsOfUPS(5, a, list), proto::RC_BAD_HANDLE);
    EXPECT_EQ(mgr.GetPCsOfUPS(5, a1, list), 0);
    EXPECT_EQ(list, std::vector<NodeId>{p1});
}

TEST_F(RightsTest, RightsAreJudgedOnTheDecidingGroup) {
    // The deciding group is the node itself for a group, the parent for a UPS and the UPS's parent
    // for a PC. So p2 leads over c1 to C, where user 5 has control, while r0 leads to the root,
    // where user 5 has nothing. An unknown id gives 0 even for user 1.
    struct Case {
        uint32_t user;
        NodeId node;
        uint32_t right;
        int expected;
    } cases[] = {
        {5, a, RIGHT_VIEW, 1},     {5, a1, RIGHT_VIEW, 1},   {5, p1, RIGHT_VIEW, 1},
        {5, a, RIGHT_CHANGE, 0},   {5, b, RIGHT_VIEW, 0},    {5, c, RIGHT_CONTROL, 1},
        {5, c1, RIGHT_CONTROL, 1}, {5, p2, RIGHT_CONTROL, 1}, {5, c1, RIGHT_VIEW, 0},
        {5, r0, RIGHT_VIEW, 0},    {1, p2, RIGHT_CHANGE, 1}, {1, 0x03000077, RIGHT_VIEW, 0},
        {5, a, 3, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(mgr.HasRight(k.user, k.node, k.right), k.expected)
            << "user " << k.user << " node " << std::hex << k.node << " right " << k.right;
    EXPECT_EQ(mgr.GetRightsMask(1, b), RIGHT_ALL);
    EXPECT_EQ(mgr.GetRightsMask(5, a), RIGHT_VIEW);
    EXPECT_EQ(mgr.GetRightsMask(5, c), RIGHT_CONTROL);
    EXPECT_EQ(mgr.GetRightsMask(1, a1), 0u);  // looked up as a group only
    // A null group gives 0 even for user 1, who otherwise holds all rights.
    EXPECT_EQ(mgr.HasGroupRight(1, nullptr, RIGHT_VIEW), 0);
    EXPECT_EQ(mgr.GetParentGroup(a1), NO_PARENT_GROUP);
    EXPECT_EQ(mgr.GetParentGroup(a), b);
}

TEST_F(RightsTest, SetRightsRules) {
    std::vector<int32_t> results;
    EXPECT_EQ(mgr.SetRights(5, 6, {a}, {RIGHT_ALL}, results), proto::RC_NO_RIGHT);
    EXPECT_EQ(mgr.GetRightsMask(6, a), 0u);

    results.clear();
    // One unknown group does not stop the others: a and c get their rights, the middle result
    // tells which entry failed, and the return code says that only part was done.
    EXPECT_EQ(mgr.SetRights(1, 6, {a, 0x01000055, c}, {RIGHT_CHANGE, RIGHT_VIEW, RIGHT_VIEW | RIGHT_CONTROL},
                            results),
              proto::RC_PARTIAL);
    EXPECT_EQ(results, (std::vector<int32_t>{0, proto::RC_NO_GROUP, 0}));
    EXPECT_EQ(mgr.GetRightsMask(6, a), RIGHT_CHANGE);
    EXPECT_EQ(mgr.GetRightsMask(6, c), RIGHT_VIEW | RIGHT_CONTROL);

    // Clear bits take nothing away; a mask of 0 still writes the tree file.
    ASSERT_EQ(::unlink(TreePath().c_str()), 0);
    // The file was removed just before, so its return proves that this call saved.
    EXPECT_EQ(mgr.SetRights(1, 6, {a}, {0}, results), 0);
    EXPECT_TRUE(Exists(TreePath()));
    EXPECT_EQ(mgr.GetRightsMask(6, a), RIGHT_CHANGE);

    BlockSaves();
    EXPECT_EQ(mgr.SetRights(1, 6, {b}, {RIGHT_VIEW}, results), proto::RC_E_FAIL);
    // A removal that cannot be saved reports 0, where SetRights reports RC_E_FAIL.
    EXPECT_EQ(mgr.RemoveUserRights(1, 6), 0);
    UnblockSaves();

    EXPECT_EQ(mgr.RemoveUserRights(5, 6), 0);
    EXPECT_EQ(mgr.RemoveUserRights(1, 6), 1);
    for (NodeId g : {ROOT_GROUP_ID, a, b, c}) EXPECT_EQ(mgr.GetRightsMask(6, g), 0u);
    EXPECT_EQ(mgr.GetRightsMask(5, a), RIGHT_VIEW);
}

TEST_F(RightsTest, EditingNeedsTheChangeRight) {
    NodeId id = 0;
    uint32_t caps = 0;
    EXPECT_EQ(mgr.AddGroup(5, a, "x", "", id), proto::RC_NO_RIGHT);
    EXPECT_EQ(mgr.AddUPS(5, a, "x", "", "127.0.0.9", "", 1, 1, caps, id), proto::RC_NO_RIGHT);
    // AddPC takes the variable for the new id as its second argument, while AddGroup and AddUPS
    // take it last.
    EXPECT_EQ(mgr.AddPC(5, id, PC_KIND_NO_IP, a1, "x", "", caps, nullptr), proto::RC_NO_RIGHT);
    EXPECT_EQ(mgr.DeleteNode(5, p1), proto::RC_NO_RIGHT);
    std::vector<int32_t> results;
    ASSERT_EQ(mgr.SetRights(1, 5, {a}, {RIGHT_CHANGE}, results), 0);
    // The change right on A now covers the UPS in it and that UPS's PCs. C is another group, so c1
    // below stays refused.
    EXPECT_EQ(mgr.AddPC(5, id, PC_KIND_NO_IP, a1, "x", "", caps, nullptr), 0);
    EXPECT_EQ(mgr.DeleteNode(5, id), 0);
    EXPECT_EQ(mgr.SetNodeComment(5, a1, "c"), 0);
    EXPECT_EQ(mgr.SetNodeComment(5, c1, "c"), proto::RC_NO_RIGHT);
}

// The engine reads the tree as user 1 while sessions change it; every read
// sees one whole state (run under the address sanitizer).
TEST_F(RightsTest, ReadersAndWritersRunTogether) {
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            std::vector<NodeId> ids;
            mgr.GetUPSList(1, ids);
            for (NodeId id : ids) {
                UPSInfo info;
                // The temporary UPS may be deleted between the list call and this one, so a failed
                // lookup is expected; an entry that is found must be complete.
                if (mgr.GetUPSInfo(id, info)) {
                    EXPECT_FALSE(info.host.empty());
                }
            }
            ++reads;
        }
    });
    for (int i = 0; i < 40; ++i) {
        NodeId id = 0;
        uint32_t caps = 0;
        ASSERT_EQ(mgr.AddUPS(1, b, "tmp", "", "127.0.0.50", "", 1, 1, caps, id), 0);
        ASSERT_EQ(mgr.DeleteNode(1, id), 0);
    }
    // The reader loops until this is set, so it has to come before the join.
    stop = true;
    reader.join();
    // Without one finished pass of the reader the test would have shown nothing.
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
