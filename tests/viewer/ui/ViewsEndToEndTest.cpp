// The three views of the main window against a real collector whose UPS
// entries are simulated UPSMAN agents: the tree shows the configuration and
// drives the UPS list, the list shows the polled values, the context menu
// acts on the right-clicked node, a drag moves a UPS on the collector, and a
// UPS on battery blinks in the list and the tree and shows in the failure
// tab until it is acknowledged.
#include "viewer/document/DocumentFixture.h"

#include "ViewsTestKit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTimer>

#include <memory>

#include "common/AgentCodes.h"
#include "common/Protocol.h"
#include "common/StatusBits.h"
#include "peers/UpsmanSim.h"
#include "platform/Cp932.h"
#include "viewer/document/MainFrameSteps.h"
#include "viewer/document/SimTree.h"
#include "viewer/ui/BlinkListCtrl.h"
#include "viewer/ui/CodList.h"
#include "viewer/ui/Comptree.h"
#include "viewer/ui/TabListCtrl.h"
#include "viewer/ui/UpsTreeCtrl.h"
#include "viewer/ui/ViewWithTab.h"

using doctest::MainFrameSteps;
using doctest::SimTree;
using doctest::ViewerSide;
using viewer::CollectorProcess;

namespace {

const std::vector<std::string> kAgents = {"127.0.41.2", "127.0.41.3", "127.0.41.4"};

std::string U8(const std::string& cp932) { return plat::Cp932ToUtf8(cp932); }

class ViewsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Started());
        doctest::WriteUserList(collector, {});
        ASSERT_TRUE(doctest::BuildSimTree(collector, {{"U1", kAgents[0], 0}, {"U2", kAgents[1], 0}, {"U3", kAgents[2], 1}},
                                          sim.AgentPort(), {}, tree));
        doctest::InstallCollectorData(collector);
        ASSERT_TRUE(collector.Start());
        side = std::make_unique<ViewerSide>(collector.Port());
        frame = std::make_unique<MainFrameSteps>(*side);
        host = std::make_unique<viewtest::HostRecorder>(side->doc.get());

        window = std::make_unique<QSplitter>(Qt::Vertical);
        auto* top = new QSplitter(Qt::Horizontal, window.get());
        treeView = new CComptree(Doc(), *host, top);
        listView = new CCodList(Doc(), *host, top);
        tabView = new CViewWithTab(Doc(), *host, window.get());
        for (IChangeHintTarget* view : std::initializer_list<IChangeHintTarget*>{treeView, listView, tabView})
            Doc().AddView(view);
        window->resize(1000, 600);
        window->show();
        ASSERT_TRUE(frame->Connect(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword));
    }
    void TearDown() override {
        if (side) {
            for (IChangeHintTarget* view : std::initializer_list<IChangeHintTarget*>{treeView, listView, tabView})
                Doc().RemoveView(view);
            if (Doc().IsLoggedIn()) Doc().Logout();
        }
        window.reset();
        frame.reset();
        side.reset();
    }
    CVelmoDoc& Doc() { return *side->doc; }
    CUpsTreeCtrl* Tree() { return treeView->GetTree(); }
    uint32_t U(int i) const { return tree.ups[static_cast<size_t>(i)]; }

    std::vector<std::string> ListNames() {
        std::vector<std::string> names;
        CBlinkListCtrl* list = listView->GetList();
        for (int r = 0; r < list->GetRowCount(); ++r) names.push_back(U8(list->GetRowItem(r)->GetText()));
        return names;
    }
    int ListRow(uint32_t upsId) {
        CBlinkListCtrl* list = listView->GetList();
        for (int r = 0; r < list->GetRowCount(); ++r)
            if (list->GetRowItem(r)->GetData() == upsId) return r;
        return -1;
    }
    QPoint ItemCenter(uint32_t nodeId) {
        const QModelIndex index = Tree()->FindItemByNode(nodeId);
        Tree()->scrollTo(index);
        return Tree()->visualRect(index).center();
    }
    void SendMouse(QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QWidget* viewport = Tree()->viewport();
        QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    // A user's drag of one item onto another.
    void Drag(uint32_t from, uint32_t to) {
        const QPoint start = ItemCenter(from);
        const QPoint end = ItemCenter(to);
        SendMouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        SendMouse(QEvent::MouseMove, start + QPoint(0, QApplication::startDragDistance() + 2), Qt::NoButton,
                  Qt::LeftButton);
        SendMouse(QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
        SendMouse(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    }

    testpeers::UpsmanSim sim{kAgents};
    CollectorProcess collector;
    SimTree tree;
    std::unique_ptr<ViewerSide> side;
    std::unique_ptr<MainFrameSteps> frame;
    std::unique_ptr<viewtest::HostRecorder> host;
    std::unique_ptr<QSplitter> window;
    CComptree* treeView = nullptr;
    CCodList* listView = nullptr;
    CViewWithTab* tabView = nullptr;
};

}  // namespace

TEST_F(ViewsEndToEnd, TheTreeDrivesTheListWhichShowsPolledValues) {
    // The tree: root, G1 with U1 and U2, G2 with U3.
    EXPECT_EQ(Tree()->GetChildNodes(ROOT_GROUP_ID), (std::vector<uint32_t>{tree.g1, tree.g2}));
    EXPECT_EQ(Tree()->GetChildNodes(tree.g1), (std::vector<uint32_t>{U(0), U(1)}));
    EXPECT_EQ(Tree()->GetChildNodes(tree.g2), (std::vector<uint32_t>{U(2)}));
    // The root is selected after the load: the list holds every UPS.
    EXPECT_EQ(Doc().GetCurrentGroupId(), ROOT_GROUP_ID);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"U1", "U2", "U3"}));

    // Selecting U3 makes its group current.
    ASSERT_TRUE(Tree()->SelectNode(U(2)));
    EXPECT_EQ(Doc().GetSelectedNodeId(), U(2));
    EXPECT_EQ(Doc().GetTargetNodeId(), U(2));
    EXPECT_EQ(Doc().GetCurrentGroupId(), tree.g2);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"U3"}));

    // A PC added under U1 enters the tree; selecting it makes U1's group
    // current.
    Doc().SetTargetNode(U(0));
    ASSERT_EQ(Doc().AddPc(Doc().TakeSnapshot(U(0)), 1, "pc-1", "", "10.0.9.9"), 0);
    Doc().NotifyViews(WM_CONFIG_CHANGED, U(0), 0);  // as the main window's command does
    ASSERT_EQ(Doc().FindNodeById(U(0))->GetChildCount(), 1u);
    const uint32_t pc = Doc().FindNodeById(U(0))->GetChild(0)->GetId();
    EXPECT_EQ(Tree()->GetChildNodes(U(0)), (std::vector<uint32_t>{pc}));
    ASSERT_TRUE(Tree()->SelectNode(pc));
    EXPECT_EQ(Doc().GetCurrentGroupId(), tree.g1);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"U1", "U2"}));

    ASSERT_TRUE(Tree()->SelectNode(ROOT_GROUP_ID));
    ASSERT_TRUE(frame->PollUntil([&] {
        const CTreeListItem* item = listView->GetList()->GetRowItem(ListRow(U(2)));
        return item && U8(item->GetSubText(2)) == "正常";
    }));
    // Column 7 is the load; the simulator reports 35 %.
    const CTreeListItem* u3 = listView->GetList()->GetRowItem(ListRow(U(2)));
    EXPECT_EQ(U8(u3->GetSubText(7)), " 35.0%");
    EXPECT_EQ(U8(u3->GetSubText(2)), "正常");
    EXPECT_EQ(U8(u3->GetSubText(3)), "SIM-UPS 1000");

#ifdef KELDA_UI_SHOTS
    window->grab().save(QStringLiteral(KELDA_UI_SHOTS "/views.png"));
#endif
}

TEST_F(ViewsEndToEnd, ContextMenuCommandsActOnTheRightClickedNode) {
    ASSERT_TRUE(Tree()->SelectNode(tree.g2));
    // A right click on U2, then "プロパティ" chosen in the menu.
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* action : menu->actions()) {
            if (action->data().toUInt() == CComptree::ID_PROPERTIES) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        menu->close();
    });
    const QPoint at = ItemCenter(U(1));
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, Tree()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(Tree()->viewport(), &event);
    ASSERT_EQ(host->commands.size(), 1u);
    EXPECT_EQ(host->commands[0], std::make_pair(uint32_t{CComptree::ID_PROPERTIES}, U(1)));
    EXPECT_EQ(treeView->GetRightClickedNode(), U(1));
    EXPECT_EQ(Doc().GetSelectedNodeId(), tree.g2);  // the selection stays

    // The tree's shutdown runs the UPS shutdown command.
    treeView->OnCommand(CComptree::ID_TREE_SHUTDOWN);
    EXPECT_EQ(host->commands.back(), std::make_pair(uint32_t{CComptree::ID_UPS_SHUTDOWN}, U(1)));

    // The UPS menu: acknowledged UPS can only be withdrawn.
    const auto enabled = [](const QMenu& menu, uint32_t id) {
        for (QAction* action : menu.actions())
            if (action->data().toUInt() == id) return action->isEnabled();
        ADD_FAILURE() << "no item " << id;
        return false;
    };
    std::unique_ptr<QMenu> menu = treeView->BuildContextMenu(U(0));
    ASSERT_NE(menu, nullptr);
    std::vector<uint32_t> ids;
    for (QAction* action : menu->actions()) ids.push_back(action->data().toUInt());
    EXPECT_EQ(ids, (std::vector<uint32_t>{32806, 32804, 32816, 32807, 32808, 32780, 32784, 32821, 32786}));
    EXPECT_FALSE(enabled(*menu, CComptree::ID_ACKNOWLEDGE));
    EXPECT_TRUE(enabled(*menu, CComptree::ID_UNACKNOWLEDGE));
    EXPECT_TRUE(enabled(*menu, CComptree::ID_UPS_MONITOR));
    // An SNMP UPS-MIB agent has no monitor program.
    Doc().FindNodeById(U(0))->SetKind(AGENT_SNMP_UPSMIB);
    menu = treeView->BuildContextMenu(U(0));
    EXPECT_FALSE(enabled(*menu, CComptree::ID_UPS_MONITOR));
    // The root's menu.
    menu = treeView->BuildContextMenu(ROOT_GROUP_ID);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().size(), 6);

    // Logged out: no menu at all.
    ASSERT_TRUE(Doc().Logout());
    EXPECT_EQ(treeView->BuildContextMenu(U(0)), nullptr);
}

TEST_F(ViewsEndToEnd, DraggingMovesAUpsToAnotherGroupOnly) {
    ASSERT_TRUE(Tree()->SelectNode(tree.g2));
    // A group onto another group, a UPS onto its own group, the root onto a
    // group below it: nothing moves.
    Drag(tree.g1, tree.g2);
    Drag(U(0), tree.g1);
    const size_t timers = host->timers.size();
    Drag(ROOT_GROUP_ID, tree.g1);  // onto its own descendant: not even asked
    EXPECT_EQ(host->timers.size(), timers);
    EXPECT_EQ(Tree()->GetChildNodes(tree.g1), (std::vector<uint32_t>{U(0), U(1)}));
    EXPECT_EQ(Doc().FindNodeById(U(0))->GetParent()->GetId(), tree.g1);

    // U3 onto G1: G2 is left without children.
    host->timers.clear();
    Drag(U(2), tree.g1);
    EXPECT_EQ(Doc().FindNodeById(U(2))->GetParent()->GetId(), tree.g1);
    EXPECT_EQ(Tree()->GetChildNodes(tree.g1), (std::vector<uint32_t>{U(0), U(1), U(2)}));
    EXPECT_TRUE(Tree()->GetChildNodes(tree.g2).empty());
    EXPECT_FALSE(Tree()->GetModel()->hasChildren(Tree()->FindItemByNode(tree.g2)));
    EXPECT_EQ(host->timers, (std::vector<std::pair<uint32_t, uint32_t>>{{ID_TIMER_POLL, 0}, {ID_TIMER_POLL, 5000}}));

    // The collector keeps the move: a fresh load shows U3 in G1.
    ASSERT_TRUE(Doc().LoadConfiguration());
    Doc().NotifyViews(WM_CONFIG_LOADED);
    EXPECT_EQ(Tree()->GetChildNodes(tree.g1), (std::vector<uint32_t>{U(0), U(1), U(2)}));
}

TEST_F(ViewsEndToEnd, AUpsOnBatteryBlinksAndIsListedUntilAcknowledged) {
    ASSERT_TRUE(sim.Set(kAgents[0], "vital.29", "192"));  // U1 on battery, battery low
    ASSERT_TRUE(frame->PollUntil([&] {
        CTreeNode* node = Doc().FindNodeById(U(0));
        return node && (node->GetStatus() & ST_ON_BATTERY) && tabView->GetFailureList()->FindRootItemByData(U(0));
    }));
    EXPECT_TRUE(frame->blinking);

    CBlinkListCtrl* list = listView->GetList();
    const int row = ListRow(U(0));
    ASSERT_GE(row, 0);
    const auto styles = [&](int ticks) {
        std::vector<std::pair<QColor, QColor>> seen;
        for (int i = 0; i < ticks; ++i) {
            Doc().NotifyViews(WM_BLINK);
            const TreeListRowStyle style = list->RowStyle(*list->GetRowItem(row), row, 1);
            EXPECT_TRUE(style.bold);
            seen.emplace_back(style.text, style.background);
        }
        return seen;
    };
    std::vector<std::pair<QColor, QColor>> seen = styles(2);
    EXPECT_NE(seen[0], seen[1]);
    // The tree's item blinks as well.
    std::vector<int> images;
    for (int i = 0; i < 2; ++i) {
        Doc().NotifyViews(WM_BLINK);
        images.push_back(Tree()->GetNodeImage(U(0)));
    }
    EXPECT_NE(images[0], images[1]);

    // The failure tab: U1's row in G1, not acknowledged.
    const CTreeListItem* failure = tabView->GetFailureList()->FindRootItemByData(U(0));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->GetText(), "U1");
    EXPECT_EQ(failure->GetSubText(1), "G1");
    EXPECT_FALSE(failure->IsChecked());
    EXPECT_GE(failure->GetChildCount(), 1u);

    // Acknowledged: the row stays marked but no longer blinks.
    Doc().SetTargetNode(U(0));
    ASSERT_TRUE(Doc().SetAcknowledge(proto::CMD_ACKNOWLEDGE, true));
    frame->UpdateStatusList();
    frame->UpdateFailureList(false);
    EXPECT_FALSE(frame->blinking);
    seen = styles(3);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1], seen[2]);
    images.clear();
    for (int i = 0; i < 2; ++i) {
        Doc().NotifyViews(WM_BLINK);
        images.push_back(Tree()->GetNodeImage(U(0)));
    }
    EXPECT_EQ(images[0], images[1]);
    failure = tabView->GetFailureList()->FindRootItemByData(U(0));
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->IsChecked());
}
