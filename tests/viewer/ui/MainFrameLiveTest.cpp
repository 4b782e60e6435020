// The main window against a real collector whose UPS entries are simulated
// UPSMAN agents: the automatic login loads the tree and the lists, the poll
// timer fetches values one request at a time, an unacknowledged alarm
// blinks until acknowledged, the change counters of the replies reload what
// changed, and a disconnect empties the window even when the collector is
// gone.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>

#include "FrameTestKit.h"
#include "common/StatusBits.h"
#include "peers/UpsmanSim.h"
#include "platform/Ini.h"
#include "platform/LocalAddress.h"
#include "viewer/document/DocumentFixture.h"
#include "viewer/document/SimTree.h"
#include "viewer/dialogs/CollectorSearchDlg.h"
#include "viewer/dialogs/ConnectDlg.h"
#include "viewer/dialogs/ModalAnswers.h"
#include "viewer/ui/BlinkListCtrl.h"
#include "viewer/ui/CodList.h"
#include "viewer/ui/CommandIds.h"
#include "viewer/ui/Comptree.h"
#include "viewer/ui/FrameCommands.h"
#include "viewer/ui/UpsTreeCtrl.h"

using namespace frametest;
using viewer::CollectorProcess;

namespace {

constexpr const char* kAdmin = CollectorProcess::kAdmin;
constexpr const char* kPassword = CollectorProcess::kAdminPassword;
const std::vector<std::string> kAgents = {"127.0.41.2", "127.0.41.3", "127.0.41.4"};

const std::string kSystemChanged = "システム情報が変更されました。新しい情報を読み込みます。";

class MainFrameLive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Started());
        doctest::WriteUserList(collector, {{2, "viewer", "view2"}, {3, "editor", "edit3"}});
        ASSERT_TRUE(doctest::BuildSimTree(collector,
                                          {{"U1", kAgents[0], 0}, {"U2", kAgents[1], 0}, {"U3", kAgents[2], 1}},
                                          sim.AgentPort(), {{2, 0, 1}, {3, 0, 3}}, tree));
        doctest::InstallCollectorData(collector);
        ASSERT_TRUE(collector.Start());
        side = std::make_unique<FrameSide>("[KELDA]\nport=" + std::to_string(collector.Port()) +
                                           "\n[COMM]\ntimeout=10\n[SOCKTIMER]\nTIME=1000\nAUTOLOGINTIME=1000\n"
                                           "[POLLING]\nTIME=1000\n[LOGIN]\nREDISPLAY=1\n"
                                           // A collector search probes 127.0.0.1 only.
                                           "[scanAshgroveNet]\nnum=1\nscannet1=127.0.0.0\n");
        side->home.Write("messages.def", doctest::ReadPath(std::string(KELDA_RESOURCES) + "/messages.def"));
    }
    void TearDown() override { side.reset(); }

    CVelmoDoc& Doc() { return *side->doc; }
    CMainFrame& Frame() { return *side->frame; }

    void Login() {
        Frame().AutoLogin("127.0.0.1", kAdmin, kPassword);
        ASSERT_TRUE(Doc().IsLoggedIn());
    }
    uint32_t ValueCount(uint32_t upsId) {
        VitalDataBlock block;
        CTreeNode* node = Doc().FindNodeById(upsId);
        return node && node->GetVitalData(block) ? block.count : 0;
    }
    bool AnyUnacknowledged() {
        for (const StatusListEntry& e : Doc().GetStatusEntries())
            if (!(e.words[StatusListEntry::STATE] & MON_ACKNOWLEDGED)) return true;
        return false;
    }
    // The UPS list's row of a UPS entry shows its alarm: the status text,
    // and red text or background (blinking or not).
    bool RowShowsAlarm(uint32_t upsId, const std::string& status) {
        CBlinkListCtrl* list = Frame().ListView()->GetList();
        for (int row = 0; row < list->GetRowCount(); ++row) {
            const CTreeListItem* item = list->GetRowItem(row);
            if (item->GetData() != upsId) continue;
            const TreeListRowStyle style = list->RowStyle(*item, row, 2);
            const QColor red(255, 0, 0);
            return plat::Cp932ToUtf8(item->GetSubText(2)) == status && (style.text == red || style.background == red);
        }
        return false;
    }
    // Runs the window's event loop (its timers poll) until probe holds.
    template <class Probe>
    bool Until(Probe probe, int boundMs = 40000) {
        return WaitFor(probe, boundMs);
    }

    testpeers::UpsmanSim sim{kAgents};
    CollectorProcess collector;
    doctest::SimTree tree;
    std::unique_ptr<FrameSide> side;
    BoxRecorder boxes;
};

TEST_F(MainFrameLive, AutomaticLoginLoadsTreeAndListsAndThePollFetchesValues) {
    Login();
    EXPECT_EQ(doctest::ChildNames(Doc().GetRootNode()), (std::vector<std::string>{"G1", "G2"}));
    EXPECT_EQ(side->hints.Count(WM_CONFIG_LOADED), 1u);
    EXPECT_EQ(side->hints.Count(WM_STATUS_CHANGED), 1u);
    EXPECT_TRUE(side->Timer(ID_TIMER_POLL).isActive());  // the first poll, 200 ms after the load
    EXPECT_TRUE(side->Timer(ID_TIMER_KEEPALIVE).isActive());
    const std::vector<std::string> messages = side->Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "データ収集に接続しました。"), messages.end());
    EXPECT_TRUE(boxes.texts.empty());

    // The timer fetches values; while a poll is out the timer stays stopped,
    // so no second request is ever queued beside it.
    size_t overlapping = 0;
    ASSERT_TRUE(Until([&] {
        if (side->Timer(ID_TIMER_POLL).isActive() && Doc().GetClient()->QueuedCount() > 0) ++overlapping;
        return ValueCount(tree.ups[0]) == 5 && ValueCount(tree.ups[2]) == 5;
    }));
    EXPECT_EQ(overlapping, 0u);
    EXPECT_EQ(side->Timer(ID_TIMER_POLL).interval(), 1000);
    EXPECT_GT(side->hints.Count(WM_UPDATE_VALUES), 0u);
    EXPECT_EQ(Frame().GetLastTransportResult(), 0);

    // U1 on battery: the status list reloads and the rows blink.
    ASSERT_TRUE(sim.Set(kAgents[0], "vital.29", "192"));
    ASSERT_TRUE(Until([&] { return side->Timer(ID_TIMER_BLINK).isActive() && Doc().GetFailureMap().GetCount() > 0; }));
    const size_t blinks = side->hints.Count(WM_BLINK);
    ASSERT_TRUE(Until([&] { return side->hints.Count(WM_BLINK) >= blinks + 2; }, 5000));
    CTreeNode* u1 = Doc().FindNodeById(tree.ups[0]);
    ASSERT_NE(u1, nullptr);
    EXPECT_TRUE(u1->GetStatus() & ST_ON_BATTERY);

    // A group added on the collector: the window follows the configuration
    // counter (notice, reload) and shows the group as the current one.
    const std::string office = plat::Utf8ToCp932("本社ビル");
    Doc().SetTargetNode(ROOT_GROUP_ID);
    ASSERT_EQ(Doc().AddGroup(Doc().TakeSnapshot(ROOT_GROUP_ID), office, ""), 0);
    uint32_t officeId = 0;
    ASSERT_TRUE(Until([&] {
        CTreeNode* root = Doc().GetRootNode();
        for (size_t i = 0; i < root->GetChildCount(); ++i)
            if (root->GetChild(i)->GetDisplayName() == office) officeId = root->GetChild(i)->GetId();
        return officeId != 0 && Doc().GetChangeBits() == 0;
    }));
    Doc().SetCurrentGroup(officeId);
    Doc().NotifyViews(WM_NODE_SELECTED, officeId, 0);
    EXPECT_EQ(Frame().GroupPane()->text(), QString::fromUtf8("本社ビル"));

    // A picture of the window for review, with the Japanese texts rendered.
    QApplication::processEvents();
    const QImage shot = Frame().grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString(side->home.File("shot-frame.png"))));
#ifdef KELDA_UI_SHOTS
    shot.save(QStringLiteral(KELDA_UI_SHOTS "/shot-frame.png"));
#endif

    // Every UPS acknowledged: the blinking stops with the status list.
    for (const StatusListEntry& e : std::vector<StatusListEntry>(Doc().GetStatusEntries())) {
        if (e.words[StatusListEntry::STATE] & MON_ACKNOWLEDGED) continue;
        Doc().SetTargetNode(e.UpsId());
        EXPECT_TRUE(Doc().SetAcknowledge(proto::CMD_ACKNOWLEDGE, true));
    }
    Frame().UpdateStatusList();
    EXPECT_FALSE(AnyUnacknowledged());
    EXPECT_FALSE(side->Timer(ID_TIMER_BLINK).isActive());
    const size_t afterAck = side->hints.Count(WM_BLINK);
    QTest::qWait(1200);
    EXPECT_EQ(side->hints.Count(WM_BLINK), afterAck);
    EXPECT_FALSE(side->Timer(ID_TIMER_BLINK).isActive());
}

TEST_F(MainFrameLive, ChangeCountersReloadWhatChanged) {
    Login();
    // A failure on the collector to be listed.
    ASSERT_TRUE(sim.Set(kAgents[0], "vital.29", "192"));
    ASSERT_TRUE(Until([&] { return Doc().GetFailureMap().GetCount() > 0; }));
    // The real polls go on under the test; their counters are the
    // collector's, so they change nothing.

    // A keep-alive reply with a new configuration counter: one notice (a
    // second change arriving while it is open opens no other), then the
    // configuration, the status list and the whole failure list.
    Doc().GetFailureMap().RemoveAll();
    side->hints.Take();
    boxes.onShow = [&] {
        boxes.onShow = nullptr;
        Frame().OnCommReply(kKeepAliveReply, 0, KeepAliveReply(Doc().GetConfigCounter() + 2));
    };
    Frame().OnCommReply(kKeepAliveReply, 0, KeepAliveReply(Doc().GetConfigCounter() + 1));
    EXPECT_EQ(boxes.Count(kSystemChanged), 1u);
    EXPECT_EQ(side->hints.Count(WM_CONFIG_LOADED), 1u);
    EXPECT_GE(side->hints.Count(WM_STATUS_CHANGED), 1u);
    EXPECT_GT(Doc().GetFailureMap().GetCount(), 0u) << "the whole failure list is fetched again";
    EXPECT_EQ(Doc().GetChangeBits(), 0u);
    EXPECT_EQ(doctest::ChildNames(Doc().GetRootNode()), (std::vector<std::string>{"G1", "G2"}));

    // A changed status counter alone: the status list and only the failure
    // changes (none since the last fetch).
    Doc().GetFailureMap().RemoveAll();
    side->hints.Take();
    Frame().OnCommReply(kVitalDataReply, 0, VitalReply(Doc().GetConfigCounter(), Doc().GetStatusCounter() + 1, 0));
    EXPECT_EQ(side->hints.Count(WM_STATUS_CHANGED), 1u);
    EXPECT_EQ(Doc().GetFailureMap().GetCount(), 0u);
    EXPECT_EQ(side->hints.Count(WM_CONFIG_LOADED), 0u);

    // New failures with a changed status counter: the whole list.
    Frame().OnCommReply(kVitalDataReply, 0, VitalReply(Doc().GetConfigCounter(), Doc().GetStatusCounter() + 1, 1));
    EXPECT_GT(Doc().GetFailureMap().GetCount(), 0u);
    EXPECT_EQ(boxes.Count(kSystemChanged), 1u);

    // A notice closed without OK reloads nothing, and the next change is
    // noticed again.
    boxes.answer = MbResult::Cancel;
    side->hints.Take();
    Frame().OnCommReply(kKeepAliveReply, 0, KeepAliveReply(Doc().GetConfigCounter() + 1));
    EXPECT_EQ(boxes.Count(kSystemChanged), 2u);
    EXPECT_EQ(side->hints.Count(WM_CONFIG_LOADED), 0u);
    boxes.answer = MbResult::Ok;
    Frame().OnCommReply(kKeepAliveReply, 0, KeepAliveReply(Doc().GetConfigCounter() + 1));
    EXPECT_EQ(boxes.Count(kSystemChanged), 3u);
    EXPECT_EQ(side->hints.Count(WM_CONFIG_LOADED), 1u);
}

// The notice of a changed configuration waits for the user; the polls go
// on under it, so an alarm that comes meanwhile shows at once. Seen after an
// edit by another viewer and after a restart of the collector (its counter
// starts anew).
TEST_F(MainFrameLive, AlarmsShowWhileTheNoticeOfAChangedConfigurationWaits) {
    Login();
    ASSERT_TRUE(Until([&] { return ValueCount(tree.ups[0]) == 5 && ValueCount(tree.ups[1]) == 5; }));
    // The next notice stays up, unanswered, until the watched agent is on
    // battery and the list shows it.
    struct Watch {
        std::string agent;
        uint32_t upsId = 0;
        bool armed = false;
        bool shown = false;
    } watch;
    boxes.onShow = [&] {
        if (!watch.armed || boxes.texts.back() != kSystemChanged) return;
        watch.armed = false;
        const size_t loadsBefore = side->hints.Count(WM_CONFIG_LOADED);
        EXPECT_TRUE(sim.Set(watch.agent, "vital.29", "128"));
        watch.shown = Until([&] { return RowShowsAlarm(watch.upsId, "バックアップ中"); });
        EXPECT_EQ(side->hints.Count(WM_CONFIG_LOADED), loadsBefore) << "the reload waits for OK";
    };

    // Another viewer adds a PC to U2.
    watch = {kAgents[0], tree.ups[0], true, false};
    {
        doctest::ViewerSide other(collector.Port());
        ASSERT_TRUE(other.doc->ConnectAndLoad("127.0.0.1", "editor", "edit3", false));
        other.doc->SetTargetNode(tree.ups[1]);
        ASSERT_EQ(other.doc->AddPc(other.doc->TakeSnapshot(tree.ups[1]), 1, "pc-1", "", "10.0.9.9"), 0);
        EXPECT_TRUE(other.doc->Logout());
    }
    ASSERT_TRUE(Until([&] { return boxes.Count(kSystemChanged) == 1 && Doc().GetChangeBits() == 0; }));
    EXPECT_TRUE(watch.shown);
    EXPECT_EQ(doctest::ChildNames(Doc().FindNodeById(tree.ups[1])), (std::vector<std::string>{"pc-1"}));

    // The collector restarts.
    watch = {kAgents[1], tree.ups[1], true, false};
    ASSERT_EQ(collector.Stop(), 0);
    ASSERT_TRUE(collector.Start());
    ASSERT_TRUE(Until([&] { return boxes.Count(kSystemChanged) == 2 && Doc().GetChangeBits() == 0; }, 60000));
    EXPECT_TRUE(watch.shown);
    // The reloaded list shows the alarm again from the next poll on.
    EXPECT_TRUE(Until([&] { return RowShowsAlarm(tree.ups[1], "バックアップ中"); }));
}

TEST_F(MainFrameLive, DisconnectCommandLogsOff) {
    Login();
    boxes.answer = MbResult::Cancel;
    Frame().OnServerDisconnect();
    EXPECT_TRUE(Doc().IsLoggedIn());
    boxes.answer = MbResult::Ok;
    Frame().OnServerDisconnect();
    EXPECT_EQ(boxes.Count("切断してもよろしいですか？"), 2u);
    EXPECT_FALSE(Doc().IsLoggedIn());
    EXPECT_TRUE(Doc().GetRootNode()->GetChildCount() == 0);
    EXPECT_GE(side->hints.Count(WM_SAVE_LAYOUT), 1u);
    for (uint32_t id : {ID_TIMER_POLL, ID_TIMER_KEEPALIVE, ID_TIMER_BLINK})
        EXPECT_FALSE(side->Timer(id).isActive()) << id;
    const std::vector<std::string> messages = side->Messages();
    EXPECT_EQ(messages.back(), "データ収集から切断しました。");
}

TEST_F(MainFrameLive, FileCommandsFollowTheViewTheUserClicksIn) {
    Login();
    Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
    CUpsTreeCtrl* tree = Frame().TreeView()->GetTree();
    QWidget* list = Frame().ListView()->GetList()->viewport();
    const QList<QAction*> fileCommands = {Frame().Commands().Action(ID_FILE_SAVE),
                                          Frame().Commands().Action(ID_FILE_PRINT),
                                          Frame().Commands().Action(ID_FILE_PRINT_PREVIEW)};
    // What the toolbar shows, no menu opened.
    auto buttonsEnabled = [&](bool enabled) {
        for (QAction* action : fileCommands) {
            QWidget* button = Frame().ToolBar()->widgetForAction(action);
            if (!button || button->isEnabled() != enabled || action->isEnabled() != enabled) return false;
        }
        return true;
    };

    const QModelIndex g1 = tree->FindItemByNode(this->tree.g1);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(g1).center());
    EXPECT_EQ(Frame().ActiveView(), Frame().TreeView());
    EXPECT_TRUE(buttonsEnabled(false)) << "the tree neither prints nor saves";

    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_EQ(Frame().ActiveView(), Frame().ListView());
    EXPECT_TRUE(buttonsEnabled(true)) << "the UPS list prints and saves";

    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(g1).center());
    EXPECT_TRUE(buttonsEnabled(false));

    // Logged out, the list has nothing to print.
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    Frame().Disconnect();
    EXPECT_TRUE(buttonsEnabled(false));
}

TEST_F(MainFrameLive, DisconnectEmptiesTheWindowWhenTheCollectorIsGoneAndStaysClosed) {
    Login();
    Doc().SetSelectedNode(tree.g1);
    Doc().SetTargetNode(tree.ups[0]);
    Doc().SetCurrentGroup(tree.g1);
    ASSERT_EQ(collector.Stop(), 0);

    Frame().Disconnect();
    EXPECT_FALSE(Doc().IsLoggedIn());
    EXPECT_EQ(Doc().GetRootNode()->GetChildCount(), 0u);
    EXPECT_EQ(Doc().GetSelectedNodeId(), 0u);
    EXPECT_EQ(Doc().GetTargetNodeId(), 0u);
    EXPECT_EQ(Doc().GetCurrentGroupId(), 0u);
    EXPECT_TRUE(Doc().GetStatusEntries().empty());
    EXPECT_EQ(side->Messages().back(), "データ収集から切断しました。");
    EXPECT_EQ(Frame().GroupPane()->text(), QString());

    // The collector comes back: nothing logs on again by itself.
    ASSERT_TRUE(collector.Start());
    auto logons = [&] {
        const std::string log = collector.Log();
        size_t n = 0;
        for (size_t at = log.find("IP Address=127.0.0.1"); at != std::string::npos;
             at = log.find("IP Address=127.0.0.1", at + 1))
            ++n;
        return n;
    };
    const size_t before = logons();
    QTest::qWait(3500);
    EXPECT_EQ(logons(), before);
    EXPECT_FALSE(Doc().GetClient()->IsConnected());
    for (uint32_t id : {ID_TIMER_POLL, ID_TIMER_KEEPALIVE, ID_TIMER_BLINK})
        EXPECT_FALSE(side->Timer(id).isActive()) << id;

    // A login by hand works again.
    Frame().AutoLogin("127.0.0.1", kAdmin, kPassword);
    EXPECT_TRUE(Doc().IsLoggedIn());
}

// Answers each login dialog that shows with the next of the given logins
// (user, password); an empty user cancels.
using Logins = std::vector<std::pair<std::string, std::string>>;
class LoginDialogAnswers {
public:
    explicit LoginDialogAnswers(Logins answers)
        : m_answers(std::move(answers)) {
        QObject::connect(&m_watcher, &QTimer::timeout, [this] { Answer(); });
        m_watcher.start(50);
    }
    int shown = 0;

private:
    void Answer() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<CConnectDlg*>(w);
            if (!dialog || !dialog->isVisible() || dialog == m_last) continue;
            m_last = dialog;
            const size_t i = static_cast<size_t>(shown++);
            if (i >= m_answers.size() || m_answers[i].first.empty()) {
                dialog->reject();
                return;
            }
            dialog->Control<QLineEdit>(CConnectDlg::IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
            dialog->Control<QLineEdit>(CConnectDlg::IDC_USER)->setText(QString::fromStdString(m_answers[i].first));
            dialog->Control<QLineEdit>(CConnectDlg::IDC_PASSWORD)->setText(QString::fromStdString(m_answers[i].second));
            dialog->accept();
            return;
        }
    }
    Logins m_answers;
    QTimer m_watcher;
    QPointer<CConnectDlg> m_last;
};

TEST_F(MainFrameLive, ConnectCommandAsksAgainAfterAFailureWithRedisplay) {
    ASSERT_EQ(side->settings->GetRedisplay(), 1);
    {
        LoginDialogAnswers answers(Logins{{kAdmin, "wrong"}, {kAdmin, kPassword}});
        Frame().OnServerConnect();
        EXPECT_EQ(answers.shown, 2);
    }
    EXPECT_EQ(boxes.Count("データ収集に接続できませんでした。\nログイン先、ユーザ名、パスワードを確認してください。"), 1u);
    ASSERT_TRUE(Doc().IsLoggedIn());
    EXPECT_EQ(doctest::ChildNames(Doc().GetRootNode()), (std::vector<std::string>{"G1", "G2"}));
    EXPECT_TRUE(side->Timer(ID_TIMER_KEEPALIVE).isActive());

    // Reconnect: the old login ends before the new one starts.
    {
        LoginDialogAnswers again(Logins{{"viewer", "view2"}});
        Frame().OnServerReconnect();
        EXPECT_EQ(again.shown, 1);
    }
    ASSERT_TRUE(Doc().IsLoggedIn());
    EXPECT_EQ(Doc().GetUserName(), "viewer");
    EXPECT_EQ(doctest::ChildNames(Doc().GetRootNode()), (std::vector<std::string>{"G1"}));
    const std::vector<std::string> messages = side->Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "データ収集から切断しました。");
    EXPECT_EQ(messages.back(), "データ収集に接続しました。");

    // Cancelled: nothing changes.
    {
        LoginDialogAnswers cancelled(Logins{{"", ""}});
        Frame().OnServerConnect();
        EXPECT_EQ(cancelled.shown, 1);
    }
    EXPECT_TRUE(Doc().IsLoggedIn());
}

TEST_F(MainFrameLive, FailedAutomaticLoginOffersTheLoginDialog) {
    // The user cancels the login dialog when it shows (it runs its own loop).
    bool offered = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<CConnectDlg*>(w); dialog && dialog->isVisible()) {
                offered = true;
                dialog->reject();
            }
    });
    watcher.start(50);
    Frame().AutoLogin("127.0.0.1", kAdmin, "wrong");
    EXPECT_FALSE(Doc().IsLoggedIn());
    EXPECT_FALSE(offered) << "the dialog waits for the event loop";
    ASSERT_TRUE(WaitFor([&] { return offered; }, 5000));
    // No message box: the failed automatic login only offers the dialog.
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(Doc().IsLoggedIn());
}

// The sockets the test process holds open.
size_t OpenSockets() {
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable).string().rfind("socket:", 0) == 0) ++n;
    }
    return n;
}

TEST_F(MainFrameLive, TheLoginDialogsSearchFindsTheCollectorOnItsPortAndTheLoginUsesIt) {
    // The collector listens on the profile's port, not the default one.
    ASSERT_NE(collector.Port(), CCollectorSearchDlg::kDefaultPort);
    dlgtest::ModalAnswers modal;
    size_t socketsBefore = 0, socketsAfter = 0;
    std::string chosen;
    modal.Then("CConnectDlg", [&](CVelmoDialog& d) {
        dlgtest::Type(d, CConnectDlg::IDC_USER, kAdmin);
        dlgtest::Type(d, CConnectDlg::IDC_PASSWORD, kPassword);
        socketsBefore = OpenSockets();
        dlgtest::Click(d, CConnectDlg::IDC_SEARCH);  // the search runs and ends here
        socketsAfter = OpenSockets();
        chosen = dlgtest::EditText(d, CConnectDlg::IDC_HOST);
        dlgtest::PressOk(d);
    });
    std::vector<std::string> listed;
    modal.Then("CCollectorSearchDlg", [&](CVelmoDialog& d) {
        auto* list = d.Control<QTreeWidget>(CCollectorSearchDlg::IDC_LIST);
        auto* status = d.Control<QLabel>(CCollectorSearchDlg::IDC_STATUS);
        if (!list || !status || !WaitFor([&] { return status->text() == QStringLiteral("検索完了"); }, 30000)) return;
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            listed.push_back(list->topLevelItem(row)->text(0).toStdString());
            EXPECT_FALSE(list->topLevelItem(row)->text(1).isEmpty()) << "the collector's version";
        }
        if (listed.empty()) return;
#ifdef KELDA_UI_SHOTS
        d.grab().save(QStringLiteral(KELDA_UI_SHOTS "/collector-search.png"));
#endif
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->topLevelItem(0)).center());
        dlgtest::PressOk(d);
    });

    ASSERT_TRUE(Frame().RunCommand(ID_SERVER_CONNECT));

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CConnectDlg", "CCollectorSearchDlg"}));
    EXPECT_EQ(listed, (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(chosen, "127.0.0.1");
    EXPECT_EQ(socketsAfter, socketsBefore) << "the search leaves no socket open";
    ASSERT_TRUE(Doc().IsLoggedIn());
    // A login to this machine shows the machine's own address on its network.
    std::string own;
    ASSERT_TRUE(plat::LocalHostIPv4(own));
    EXPECT_EQ(Doc().GetHost(), own);
    EXPECT_EQ(doctest::ChildNames(Doc().GetRootNode()), (std::vector<std::string>{"G1", "G2"}));
    EXPECT_TRUE(boxes.texts.empty());
    // The collector is remembered for the next search.
    const std::string profile = side->home.File("velmo.ini");
    EXPECT_EQ(plat::GetProfileInt(profile, "FindAshgroveList", "num", 0), 1);
    EXPECT_EQ(plat::GetProfileString(profile, "FindAshgroveList", "Find1", ""), "127.0.0.1");
}

}  // namespace
