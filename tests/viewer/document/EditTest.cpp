// Editing the tree through the document against a real collector: groups
// and PCs added, UPS entries and PCs moved, nodes deleted, all under the
// collector's edit lock; refusals reported with their texts and the tree
// left as it was.
#include <gtest/gtest.h>

#include <memory>

#include "DocumentFixture.h"
#include "SimTree.h"
#include "common/StatusBits.h"

using doctest::ChildNames;
using doctest::RequestsOf;
using doctest::TreeIds;
using doctest::Utf8;
using doctest::ViewerSide;
using viewer::CollectorProcess;

namespace {

constexpr const char* kAdmin = CollectorProcess::kAdmin;
constexpr const char* kPassword = CollectorProcess::kAdminPassword;

class EditTest : public ::testing::Test {
protected:
    void SetUp() override {
        doctest::WriteUserList(collector, {{2, "viewer", "view2"}});
        ASSERT_TRUE(doctest::BuildTree(collector, ids));
        doctest::InstallCollectorData(collector);
        ASSERT_TRUE(collector.Start());
        viewer = std::make_unique<ViewerSide>(collector.Port());
        ASSERT_TRUE(Doc().ConnectAndLoad("127.0.0.1", kAdmin, kPassword, false));
    }
    void TearDown() override {
        if (viewer && viewer->doc->IsLoggedIn()) viewer->doc->Logout();
        viewer.reset();
    }
    CVelmoDoc& Doc() { return *viewer->doc; }
    // The node of that id as a command keeps it.
    CNodeSnapshot Node(uint32_t id) { return Doc().TakeSnapshot(id); }

    // The collector's tree file names the node (the collector saved the change).
    bool Stored(const std::string& text) { return collector.ReadFile("upssys.krd").find(text) != std::string::npos; }

    CollectorProcess collector;
    TreeIds ids;
    std::unique_ptr<ViewerSide> viewer;
};

}  // namespace

TEST_F(EditTest, AddGroupUnderTheTargetGroup) {
    Doc().SetTargetNode(ids.siteB);
    ASSERT_EQ(Doc().AddGroup(Node(ids.siteB), "Rack 7", "new rack"), 0);
    CTreeNode* siteB = Doc().FindNodeById(ids.siteB);
    ASSERT_EQ(ChildNames(siteB), (std::vector<std::string>{"ups-b", "Rack 7"}));
    EXPECT_TRUE(siteB->GetChild(1)->IsGroup());
    EXPECT_TRUE(viewer->recorder.HasHint(WM_CONFIG_CHANGED));
    EXPECT_TRUE(Stored("Rack 7"));
    // The counter taken from the reply is the collector's: a reload would
    // see no change.
    const uint32_t counter = Doc().GetConfigCounter();
    ASSERT_TRUE(Doc().LoadConfiguration());
    EXPECT_EQ(Doc().GetConfigCounter(), counter);

    // Refused by the collector: the name of a top group is taken. Log and
    // box, tree unchanged.
    Doc().SetTargetNode(ROOT_GROUP_ID);
    EXPECT_EQ(Doc().AddGroup(Node(ROOT_GROUP_ID), "site a", ""), proto::RC_DUPLICATE_NAME);
    EXPECT_TRUE(viewer->HasMessage("同じ名前が既に登録されています。|site a"));
    ASSERT_FALSE(viewer->boxes.shown.empty());
    EXPECT_EQ(Utf8(viewer->boxes.shown.back().text), "同じ名前が既に登録されています。");
    EXPECT_EQ(ChildNames(Doc().GetRootNode()).size(), 3u);

    // Only under a group: a UPS target sends nothing.
    Doc().SetTargetNode(ids.upsB);
    EXPECT_EQ(RequestsOf(Doc(), [&] { EXPECT_EQ(Doc().AddGroup(Node(ids.upsB), "never", ""), proto::RC_E_FAIL); }), 0u);
    // The edit lock was given back every time: another user can take it.
    ViewerSide other(collector.Port());
    ASSERT_TRUE(other.doc->Login("127.0.0.1", "viewer", "view2"));
    uint32_t token = 0;
    EXPECT_TRUE(other.doc->LockEdit(token));
    EXPECT_TRUE(other.doc->UnlockEdit(token));
}

TEST_F(EditTest, LockHeldElsewhereSendsNoEdit) {
    ViewerSide other(collector.Port());
    ASSERT_TRUE(other.doc->Login("127.0.0.1", "viewer", "view2"));
    uint32_t token = 0;
    ASSERT_TRUE(other.doc->LockEdit(token));

    Doc().SetTargetNode(ids.siteB);
    // Only the lock request goes out.
    EXPECT_EQ(RequestsOf(Doc(), [&] { EXPECT_EQ(Doc().AddGroup(Node(ids.siteB), "Rack 8", ""), proto::RC_E_FAIL); }),
              1u);
    EXPECT_TRUE(viewer->HasMessage("設定権の獲得に失敗しました。"));
    EXPECT_TRUE(viewer->HasMessage("既に獲得しています。"));
    Doc().SetTargetNode(ids.upsB);
    EXPECT_EQ(RequestsOf(Doc(), [&] { EXPECT_FALSE(Doc().DeleteNode(Node(ids.upsB))); }), 1u);
    EXPECT_EQ(RequestsOf(Doc(), [&] { EXPECT_FALSE(Doc().MoveNode(Node(ids.upsB), Node(ids.siteA))); }), 1u);
    EXPECT_FALSE(Stored("Rack 8"));
    ASSERT_NE(Doc().FindNodeById(ids.upsB), nullptr);

    EXPECT_TRUE(other.doc->UnlockEdit(token));
    Doc().SetTargetNode(ids.siteB);
    EXPECT_EQ(Doc().AddGroup(Node(ids.siteB), "Rack 8", ""), 0);
}

TEST_F(EditTest, AddPcUnderTheTargetUps) {
    Doc().SetTargetNode(ids.upsB);
    ASSERT_EQ(Doc().AddPc(Node(ids.upsB), 1, "pc-new", "added", "10.0.9.9"), 0);
    CTreeNode* ups = Doc().FindNodeById(ids.upsB);
    ASSERT_EQ(ChildNames(ups), (std::vector<std::string>{"pc-new"}));
    CTreeNode* pc = ups->GetChild(0);
    EXPECT_TRUE(pc->IsPc());
    EXPECT_EQ(pc->GetAddress(), "10.0.9.9");
    EXPECT_EQ(pc->GetKind(), 1);
    EXPECT_NE(pc->GetId(), 0u);
    EXPECT_TRUE(Stored("pc-new"));

    // Only under a UPS entry.
    Doc().SetTargetNode(ids.siteB);
    EXPECT_EQ(RequestsOf(Doc(),
                         [&] { EXPECT_EQ(Doc().AddPc(Node(ids.siteB), 1, "never", "", "10.0.9.8"), proto::RC_E_FAIL); }),
              0u);
    // A user without the change right is refused: log and box.
    ViewerSide other(collector.Port());
    ASSERT_TRUE(other.doc->Login("127.0.0.1", "viewer", "view2"));
    other.doc->SetTargetNode(ROOT_GROUP_ID);
    EXPECT_EQ(other.doc->AddGroup(other.doc->TakeSnapshot(ROOT_GROUP_ID), "not allowed", ""), proto::RC_NO_RIGHT);
    EXPECT_TRUE(other.HasMessage("アクセス権がありません。|not allowed"));
    ASSERT_EQ(other.boxes.shown.size(), 1u);
    EXPECT_EQ(Utf8(other.boxes.shown[0].text), "アクセス権がありません。");
}

TEST_F(EditTest, MoveUpsAndPc) {
    // Refused before anything is sent.
    struct Case {
        const char* what;
        uint32_t node;
        uint32_t parent;
    };
    const Case refused[] = {
        {"a UPS onto its own group", ids.upsB, ids.siteB},
        {"a UPS onto a UPS", ids.upsB, ids.upsA},
        {"a PC onto its own UPS", ids.pc1, ids.ups101},
        {"a PC onto a group", ids.pc1, ids.siteA},
        {"a group", ids.floor1, ids.siteB},
        {"no such node", 0x02000999, ids.siteB},
        {"no such parent", ids.upsB, 0x01000999},
    };
    for (const Case& c : refused)
        EXPECT_EQ(RequestsOf(Doc(), [&] { EXPECT_FALSE(Doc().MoveNode(Node(c.node), Node(c.parent))) << c.what; }), 0u)
            << c.what;

    CVitalDataCache& cache = Doc().GetVitalDataCache();
    CUpsVitalData* values = cache.Find(ids.siteB, ids.upsB);
    ASSERT_NE(values, nullptr);
    ASSERT_TRUE(Doc().MoveNode(Node(ids.upsB), Node(ids.tokyo)));
    EXPECT_EQ(Doc().FindNodeById(ids.upsB)->GetParent(), Doc().FindNodeById(ids.tokyo));
    EXPECT_TRUE(ChildNames(Doc().FindNodeById(ids.siteB)).empty());
    // Its measured values went along.
    EXPECT_EQ(cache.Find(ids.tokyo, ids.upsB), values);
    EXPECT_EQ(cache.Find(ids.siteB, ids.upsB), nullptr);

    ASSERT_TRUE(Doc().MoveNode(Node(ids.pc1), Node(ids.upsA)));
    EXPECT_EQ(ChildNames(Doc().FindNodeById(ids.upsA)), (std::vector<std::string>{"server-a", "pc-1"}));

    // The collector holds the new places; the counter matches it.
    const uint32_t counter = Doc().GetConfigCounter();
    ASSERT_TRUE(Doc().LoadConfiguration());
    EXPECT_EQ(Doc().GetConfigCounter(), counter);
    EXPECT_EQ(ChildNames(Doc().FindNodeById(ids.tokyo)), (std::vector<std::string>{"ups-b"}));
    EXPECT_EQ(ChildNames(Doc().FindNodeById(ids.upsA)), (std::vector<std::string>{"server-a", "pc-1"}));

    // A moved UPS entry can be deleted from its new group at once.
    ASSERT_TRUE(Doc().MoveNode(Node(ids.upsB), Node(ids.siteB)));
    Doc().SetTargetNode(ids.upsB);
    ASSERT_TRUE(Doc().DeleteNode(Node(ids.upsB)));
    EXPECT_EQ(Doc().GetTargetNodeId(), ids.siteB);
    EXPECT_EQ(Doc().FindNodeById(ids.upsB), nullptr);
    EXPECT_EQ(cache.Find(ids.siteB, ids.upsB), nullptr);
}

TEST_F(EditTest, DeleteNodes) {
    // Nothing to delete: nothing is sent.
    Doc().SetTargetNode(0);
    EXPECT_EQ(RequestsOf(Doc(), [&] { EXPECT_FALSE(Doc().DeleteNode(Node(0))); }), 0u);
    Doc().SetTargetNode(ROOT_GROUP_ID);
    EXPECT_EQ(RequestsOf(Doc(), [&] { EXPECT_FALSE(Doc().DeleteNode(Node(ROOT_GROUP_ID))); }), 0u);

    // A PC: the target becomes its UPS.
    Doc().SetTargetNode(ids.pc2);
    ASSERT_TRUE(Doc().DeleteNode(Node(ids.pc2)));
    EXPECT_EQ(Doc().GetTargetNodeId(), ids.ups101);
    EXPECT_EQ(ChildNames(Doc().FindNodeById(ids.ups101)), (std::vector<std::string>{"pc-1"}));

    // A UPS entry takes every failure of it along, and none of another UPS.
    CFailureMap& failures = Doc().GetFailureMap();
    failures.Add({1, ids.upsA, MON_ABNORMAL, ST_ON_BATTERY, 100, 0, ""});
    failures.Add({2, ids.upsB, MON_ABNORMAL, ST_ON_BATTERY, 101, 0, ""});
    failures.Add({3, ids.upsA, MON_ABNORMAL, ST_BATTERY_LOW, 102, 0, ""});
    failures.Add({4, ids.ups101, MON_ABNORMAL, ST_ON_BATTERY, 103, 0, ""});
    Doc().SetTargetNode(ids.upsA);
    ASSERT_TRUE(Doc().DeleteNode(Node(ids.upsA)));
    EXPECT_EQ(Doc().GetTargetNodeId(), ids.siteA);
    EXPECT_EQ(ChildNames(Doc().FindNodeById(ids.siteA)), (std::vector<std::string>{"Floor 1"}));
    ASSERT_EQ(failures.GetCount(), 2u);
    FailureRecord record;
    ASSERT_TRUE(failures.GetAt(0, record));
    EXPECT_EQ(record.upsId, ids.upsB);
    EXPECT_FALSE(Stored("ups-a"));

    // A group with its subgroups and UPS entries: their failures go too.
    Doc().SetTargetNode(ids.floor1);
    ASSERT_TRUE(Doc().DeleteNode(Node(ids.floor1)));
    EXPECT_EQ(Doc().GetTargetNodeId(), ids.siteA);
    EXPECT_EQ(Doc().FindNodeById(ids.room101), nullptr);
    EXPECT_EQ(Doc().FindNodeById(ids.ups101), nullptr);
    EXPECT_EQ(Doc().GetVitalDataCache().Find(ids.room101, ids.ups101), nullptr);
    ASSERT_EQ(failures.GetCount(), 1u);
    ASSERT_TRUE(failures.GetAt(0, record));
    EXPECT_EQ(record.upsId, ids.upsB);
}

TEST_F(EditTest, NodesGoneAtTheCollectorAreRefusedWithTheirTexts) {
    // A second document keeps the tree of an earlier login (the
    // administrator can't be logged in twice) while the node is deleted.
    ViewerSide stale(collector.Port());
    ASSERT_TRUE(Doc().Logout());
    ASSERT_TRUE(stale.doc->ConnectAndLoad("127.0.0.1", kAdmin, kPassword, false));
    ASSERT_TRUE(stale.doc->Logout());
    ASSERT_TRUE(Doc().ConnectAndLoad("127.0.0.1", kAdmin, kPassword, false));
    Doc().SetTargetNode(ids.upsB);
    ASSERT_TRUE(Doc().DeleteNode(Node(ids.upsB)));
    ASSERT_TRUE(Doc().Logout());

    // stale still shows ups-b.
    ASSERT_TRUE(stale.doc->Login("127.0.0.1", kAdmin, kPassword));
    ASSERT_NE(stale.doc->FindNodeById(ids.upsB), nullptr);
    stale.doc->SetTargetNode(ids.upsB);
    EXPECT_FALSE(stale.doc->DeleteNode(stale.doc->TakeSnapshot(ids.upsB)));
    EXPECT_NE(stale.doc->FindNodeById(ids.upsB), nullptr);
    EXPECT_FALSE(stale.doc->MoveNode(stale.doc->TakeSnapshot(ids.upsB), stale.doc->TakeSnapshot(ids.tokyo)));
    EXPECT_EQ(stale.doc->FindNodeById(ids.upsB)->GetParent(), stale.doc->FindNodeById(ids.siteB));
    EXPECT_TRUE(stale.HasMessage("ハンドルが不正です。"));
    // The refusal names the UPS.
    bool namedUps = false;
    for (size_t i = 0; i < stale.doc->GetMessageLog().GetCount(); ++i) {
        MessageLogEntry entry;
        stale.doc->GetMessageLog().GetAt(i, entry);
        if (entry.upsId == ids.upsB && entry.level == MSG_LEVEL_ERROR) namedUps = true;
    }
    EXPECT_TRUE(namedUps);
    EXPECT_TRUE(stale.doc->Logout());
}
