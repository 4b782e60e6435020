// The node trees: filled from the configuration's nodes, kept by node id
// across refills and resyncs, images by state and blink phase, the group
// highlight, and what they report to their view.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <memory>
#include <vector>

#include "UiTestKit.h"
#include "viewer/dialogs/NodeImages.h"
#include "viewer/ui/UpsTreeCtrl.h"

using namespace uitest;

namespace {

constexpr uint32_t G1 = 0x01000002;  // 東京
constexpr uint32_t G2 = 0x01000003;  // Osaka
constexpr uint32_t G3 = 0x01000004;  // Zsub, inside 東京
constexpr uint32_t U1 = 0x02000001;  // UPS-B in 東京, UPSMAN, with a PC
constexpr uint32_t U2 = 0x02000002;  // ups-a in 東京, SNMP UPS-MIB, with a PC
constexpr uint32_t U3 = 0x02000003;  // UPS-C in Osaka
constexpr uint32_t U4 = 0x02000004;  // u4 in Zsub
constexpr uint32_t P1 = 0x03000001;  // pc-1 on UPS-B
constexpr uint32_t P2 = 0x03000002;  // pc-2 on ups-a

// The configuration as one download builds it.
std::unique_ptr<NodeTree> Download() {
    auto tree = std::make_unique<NodeTree>();
    CTreeNode* tokyo = tree->Group(&tree->root, G1, "東京");
    CTreeNode* osaka = tree->Group(&tree->root, G2, "Osaka");
    CTreeNode* upsB = tree->Ups(tokyo, U1, "UPS-B", AGENT_UPSMAN);
    CTreeNode* upsA = tree->Ups(tokyo, U2, "ups-a", AGENT_SNMP_UPSMIB);
    CTreeNode* sub = tree->Group(tokyo, G3, "Zsub");
    tree->Ups(osaka, U3, "UPS-C");
    tree->Ups(sub, U4, "u4");
    tree->Pc(upsB, P1, "pc-1");
    tree->Pc(upsA, P2, "pc-2");
    return tree;
}

class NodeTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree = Download();
        control.SetRootSource([this]() -> CTreeNode* { return loggedIn && tree ? &tree->root : nullptr; });
        control.SetImageList(MakeNodeImageList());
        control.resize(300, 400);
        control.show();
    }

    CTreeNode* Node(uint32_t id) { return FindTreeNode(&tree->root, id); }

    void Click(uint32_t id) {
        const QModelIndex index = control.FindItemByNode(id);
        ASSERT_TRUE(index.isValid()) << std::hex << id;
        control.scrollTo(index);
        QTest::mouseClick(control.viewport(), Qt::LeftButton, Qt::NoModifier, control.visualRect(index).center());
    }
    // Press, release, the second press as a double click, release.
    void DoubleClick(uint32_t id) {
        const QModelIndex index = control.FindItemByNode(id);
        ASSERT_TRUE(index.isValid());
        const QPoint at = control.visualRect(index).center();
        QTest::mouseClick(control.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(control.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(control.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // The user selects the item and opens it with the right arrow key.
    void Expand(uint32_t id) {
        Click(id);
        QTest::keyClick(&control, Qt::Key_Right);
        ASSERT_TRUE(control.IsNodeExpanded(id));
    }

    std::unique_ptr<NodeTree> tree;
    bool loggedIn = true;
    CUpsTreeCtrl control;
};

}  // namespace

TEST_F(NodeTreeTest, FillListsGroupsFirstThenNamesWithoutCase) {
    QSignalSpy selections(&control, &CNodeTreeCtrl::treeSelChanged);
    control.FillTree();
    EXPECT_EQ(control.GetChildNodes(ROOT_GROUP_ID), (std::vector<uint32_t>{G2, G1}));
    EXPECT_EQ(control.GetChildNodes(G1), (std::vector<uint32_t>{G3, U2, U1}));
    EXPECT_EQ(control.GetChildNodes(U1), (std::vector<uint32_t>{P1}));
    EXPECT_EQ(control.GetModel()->rowCount(), 1);
    EXPECT_EQ(control.GetSelectedNode(), ROOT_GROUP_ID);
    EXPECT_TRUE(control.IsNodeExpanded(ROOT_GROUP_ID));
    EXPECT_FALSE(control.IsNodeExpanded(G1));
    ASSERT_EQ(selections.size(), 1);
    EXPECT_EQ(selections.at(0).at(1).toUInt(), ROOT_GROUP_ID);
    EXPECT_EQ(control.FindItemByNode(U2).data(Qt::DisplayRole).toString(), Q("ups-a"));

    EXPECT_EQ(control.GetNodeImage(ROOT_GROUP_ID), 15);
    EXPECT_EQ(control.GetNodeImage(G1), 0);
    EXPECT_EQ(control.GetNodeSelectedImage(G1), 1);
    EXPECT_EQ(control.GetNodeImage(U1), 4);
    EXPECT_EQ(control.GetNodeImage(P1), 9);

    control.FillTree(G1);
    EXPECT_EQ(control.GetModel()->rowCount(), 1);
    EXPECT_EQ(control.GetItemNode(control.GetModel()->index(0, 0)), G1);
    control.FillTree(0x01000099);
    EXPECT_EQ(control.GetModel()->rowCount(), 0);
    loggedIn = false;
    control.FillTree();
    EXPECT_EQ(control.GetModel()->rowCount(), 0);
    EXPECT_EQ(control.GetSelectedNode(), 0u);
}

TEST_F(NodeTreeTest, RefillAfterANewDownloadKeepsExpansionAndSelectionById) {
    control.FillTree();
    Expand(G1);
    Expand(G3);
    Expand(G2);
    QTest::keyClick(&control, Qt::Key_Left);  // closes Osaka again
    Click(U4);
    ASSERT_EQ(control.GetSelectedNode(), U4);

    // The document throws its nodes away and builds new ones with the same
    // ids; nothing of the old tree may be touched afterwards.
    tree.reset();
    tree = Download();
    QSignalSpy selections(&control, &CNodeTreeCtrl::treeSelChanged);
    control.FillTree();
    EXPECT_TRUE(control.IsNodeExpanded(G1));
    EXPECT_TRUE(control.IsNodeExpanded(G3));
    EXPECT_FALSE(control.IsNodeExpanded(G2));
    EXPECT_EQ(control.GetSelectedNode(), U4);
    ASSERT_EQ(selections.size(), 1);
    EXPECT_EQ(selections.at(0).at(1).toUInt(), U4);

    // A node the new download lacks is no longer selected: the start item is.
    Expand(G2);
    Click(U3);
    tree = std::make_unique<NodeTree>();
    tree->Group(&tree->root, G1, "東京");
    control.FillTree();
    EXPECT_EQ(control.GetSelectedNode(), ROOT_GROUP_ID);
}

TEST_F(NodeTreeTest, ResyncInsertsNewItemsAndDeletesGoneOnesKeepingTheRest) {
    control.FillTree();
    Expand(G2);
    Expand(G1);
    Click(U3);
    QSignalSpy hints(&control, &CUpsTreeCtrl::nodeSelected);

    tree->Ups(Node(G1), 0x02000007, "ups-0");
    Node(U2)->SetDisplayName(J("ups-a2"));
    control.Resync(G1);
    EXPECT_EQ(control.GetChildNodes(G1), (std::vector<uint32_t>{G3, 0x02000007, U2, U1}));
    EXPECT_EQ(control.FindItemByNode(U2).data(Qt::DisplayRole).toString(), Q("ups-a2"));
    EXPECT_TRUE(control.IsNodeExpanded(G2));
    EXPECT_EQ(control.GetSelectedNode(), U3);
    ASSERT_EQ(hints.size(), 1);
    EXPECT_EQ(hints.at(0).at(0).toUInt(), G1);

    // A UPS deleted on the collector leaves with its PC.
    ASSERT_TRUE(Node(G1)->RemoveChildById(U1));
    ASSERT_TRUE(Node(G3)->RemoveChildById(U4));
    control.Resync(0);
    EXPECT_EQ(control.GetChildNodes(G1), (std::vector<uint32_t>{G3, 0x02000007, U2}));
    EXPECT_FALSE(control.FindItemByNode(P1).isValid());
    // A group left without children has no expander any more.
    EXPECT_FALSE(control.GetModel()->hasChildren(control.FindItemByNode(G3)));
    EXPECT_TRUE(control.IsNodeExpanded(G2));
    EXPECT_EQ(hints.size(), 2);

    // A node without an item rebuilds the tree; logged out it is emptied.
    control.Resync(0x01000099);
    EXPECT_EQ(control.GetChildNodes(ROOT_GROUP_ID), (std::vector<uint32_t>{G2, G1}));
    loggedIn = false;
    control.Resync(G1);
    EXPECT_EQ(control.GetModel()->rowCount(), 0);
}

TEST_F(NodeTreeTest, StateImagesFollowTheStatusWordAsAWhole) {
    control.FillTree();
    const struct {
        uint32_t status;
        int image;
    } cases[] = {
        {ST_NORMAL, 4}, {ST_BATTERY_TEST, 4}, {ST_UNKNOWN, 4}, {ST_AGENT_LOST, 5},
        {ST_OVERLOAD, 7}, {ST_STOPPED, 7}, {ST_SHUTDOWN_DELAY, 7}, {ST_INPUT_FAULT, 7},
        {ST_OVERLOAD | ST_ON_BATTERY, 6}, {ST_ON_BATTERY, 6}, {ST_NORMAL | ST_BATTERY_TEST, 6},
    };
    for (const auto& c : cases) {
        Node(U1)->SetStatus(c.status);
        control.ResetImages();
        EXPECT_EQ(control.GetNodeImage(U1), c.image) << std::hex << c.status;
        EXPECT_EQ(control.GetNodeSelectedImage(U1), c.image);
    }
    Node(U3)->SetFlags(MON_ABNORMAL | MON_ACKNOWLEDGED);
    control.ResetImages();
    EXPECT_EQ(control.GetNodeImage(G2), 2);
    EXPECT_EQ(control.GetNodeSelectedImage(G2), 3);
    EXPECT_EQ(control.GetNodeImage(ROOT_GROUP_ID), 15);
}

TEST_F(NodeTreeTest, OnlyUnacknowledgedNodesBlink) {
    tree->SetValues(Node(U1), ST_ON_BATTERY, {});
    tree->SetValues(Node(U3), ST_ON_BATTERY, {});
    Node(U1)->SetStatus(ST_ON_BATTERY);
    Node(U3)->SetStatus(ST_ON_BATTERY);
    Node(U1)->SetFlags(MON_ABNORMAL);                     // and so its group
    Node(U3)->SetFlags(MON_ABNORMAL | MON_ACKNOWLEDGED);
    control.FillTree();

    const std::vector<std::vector<int>> expected = {
        // U1, U3, G1, G2, root per tick
        {6, 6, 2, 2, 15}, {12, 6, 18, 2, 15}, {6, 6, 2, 2, 15}, {12, 6, 18, 2, 15}};
    for (const auto& tick : expected) {
        control.OnBlinkTick();
        EXPECT_EQ(control.GetNodeImage(U1), tick[0]);
        EXPECT_EQ(control.GetNodeImage(U3), tick[1]);
        EXPECT_EQ(control.GetNodeImage(G1), tick[2]);
        EXPECT_EQ(control.GetNodeImage(G2), tick[3]);
        EXPECT_EQ(control.GetNodeImage(ROOT_GROUP_ID), tick[4]);
    }
    // The live data not yet known: the blink image is the steady one.
    tree->SetValues(Node(U1), ST_UNKNOWN, {});
    control.OnBlinkTick();
    control.OnBlinkTick();
    EXPECT_EQ(control.GetNodeImage(U1), 6);

    // Acknowledged: the next tick shows the steady image and stays there.
    tree->SetValues(Node(U1), ST_ON_BATTERY, {});
    Node(U1)->SetFlags(MON_ABNORMAL | MON_ACKNOWLEDGED);
    for (int i = 0; i < 3; ++i) {
        control.OnBlinkTick();
        EXPECT_EQ(control.GetNodeImage(U1), 6);
        EXPECT_EQ(control.GetNodeImage(G1), 2);
    }
}

TEST_F(NodeTreeTest, TheGroupHoldingTheSelectionIsHighlighted) {
    control.FillTree();
    Expand(G1);
    Expand(U1);
    Click(P1);
    EXPECT_EQ(control.GetHighlightedGroup(), G1);
    EXPECT_EQ(control.GetNodeImage(G1), 1);
    EXPECT_EQ(control.GetNodeSelectedImage(G1), 1);

    Expand(G2);
    Click(U3);
    EXPECT_EQ(control.GetHighlightedGroup(), G2);
    EXPECT_EQ(control.GetNodeImage(G1), 0);
    EXPECT_EQ(control.GetNodeSelectedImage(G1), 1);
    EXPECT_EQ(control.GetNodeImage(G2), 1);

    Click(G3);
    EXPECT_EQ(control.GetHighlightedGroup(), G3);
    EXPECT_EQ(control.GetNodeImage(G2), 0);
    Click(ROOT_GROUP_ID);
    EXPECT_EQ(control.GetHighlightedGroup(), 0u);
    EXPECT_EQ(control.GetNodeImage(G3), 0);
    // A refill keeps no stale highlight: the next update names the group anew.
    Click(U3);
    tree = Download();
    control.FillTree();
    EXPECT_EQ(control.GetSelectedNode(), U3);
    EXPECT_EQ(control.GetHighlightedGroup(), G2);
    EXPECT_EQ(control.GetNodeImage(G2), 1);
}

TEST_F(NodeTreeTest, DoubleClickStartsTheMonitorOnlyForAgentsThatHaveOne) {
    control.FillTree();
    Expand(G1);
    QSignalSpy monitors(&control, &CUpsTreeCtrl::monitorRequested);
    QSignalSpy expansions(&control, &CUpsTreeCtrl::treeExpanded);

    DoubleClick(U2);  // SNMP UPS-MIB: no monitor, the item opens
    EXPECT_TRUE(control.IsNodeExpanded(U2));
    ASSERT_EQ(expansions.size(), 1);
    EXPECT_EQ(expansions.at(0).at(0).toUInt(), U2);
    EXPECT_TRUE(expansions.at(0).at(1).toBool());

    DoubleClick(U1);  // UPSMAN: the monitor, posted; the item stays closed
    EXPECT_FALSE(control.IsNodeExpanded(U1));
    EXPECT_EQ(monitors.size(), 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(monitors.size(), 1);
    EXPECT_EQ(monitors.at(0).at(0).toUInt(), U1);
}

TEST_F(NodeTreeTest, RightClicksAndDragsAreReportedByNodeId) {
    control.FillTree();
    Expand(G1);
    Expand(G2);
    QSignalSpy rclicks(&control, &CUpsTreeCtrl::treeRClick);

    const QPoint onU2 = control.visualRect(control.FindItemByNode(U2)).center();
    QContextMenuEvent menu(QContextMenuEvent::Mouse, onU2, control.viewport()->mapToGlobal(onU2));
    QCoreApplication::sendEvent(control.viewport(), &menu);
    ASSERT_EQ(rclicks.size(), 1);
    EXPECT_EQ(rclicks.at(0).at(0).toUInt(), U2);

    // A click is no drag, but its button release is reported too.
    QSignalSpy begins(&control, &CUpsTreeCtrl::treeBeginDrag);
    QSignalSpy drops(&control, &CUpsTreeCtrl::treeDrop);
    Click(U1);
    EXPECT_EQ(begins.size(), 0);
    EXPECT_EQ(drops.size(), 1);
    drops.clear();
    QSignalSpy moves(&control, &CUpsTreeCtrl::treeDragMove);
    const QPoint from = control.visualRect(control.FindItemByNode(U1)).center();
    const QPoint to = control.visualRect(control.FindItemByNode(G2)).center();
    QTest::mousePress(control.viewport(), Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 4; ++step) {
        const QPoint at = from + (to - from) * step / 4;
        QMouseEvent move(QEvent::MouseMove, at, control.viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(control.viewport(), &move);
    }
    QTest::mouseRelease(control.viewport(), Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_EQ(begins.size(), 1);
    EXPECT_EQ(begins.at(0).at(0).toUInt(), U1);
    EXPECT_GE(moves.size(), 4);
    ASSERT_EQ(drops.size(), 1);
    EXPECT_EQ(control.GetItemNode(control.indexAt(drops.at(0).at(0).toPoint())), G2);
    EXPECT_EQ(control.GetSelectedNode(), U1);
}
