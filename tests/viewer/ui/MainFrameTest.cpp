// The main window without a collector: its panes and their sizes, the
// status pane, the bars, the timers and the dispatch of posted replies; and
// its polls against a scripted collector whose tree can't be read.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "FrameTestKit.h"
#include "TreeCollector.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/SocketErrors.h"
#include "viewer/ui/CodList.h"
#include "viewer/ui/Comptree.h"
#include "viewer/ui/ViewWithTab.h"

using namespace frametest;

namespace {

constexpr uint32_t kSystem = ID_VIEW_SYSTEM;
constexpr uint32_t kOutput = ID_VIEW_OUTPUT;
constexpr int kConnRefused = 10061;  // WSAECONNREFUSED

struct Sizes {
    int x0 = -1, x0min = -1, y0 = -1, y0min = -1;
    bool operator==(const Sizes&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Sizes& s) {
    return out << "{" << s.x0 << "," << s.x0min << "," << s.y0 << "," << s.y0min << "}";
}
Sizes SizesOf(CMainFrame& frame) {
    Sizes s;
    frame.GetSplitterSizes(s.x0, s.x0min, s.y0, s.y0min);
    return s;
}

QSplitter* Outer(CMainFrame& frame) { return frame.findChild<QSplitter*>(QStringLiteral("OuterSplitter")); }

TEST(MainFramePanes, LayoutTableAndSizesSavedAcrossChanges) {
    FrameSide side;
    CMainFrame& frame = *side.frame;
    ASSERT_TRUE(frame.IsSystemPaneShown() && frame.IsOutputPaneShown());
    ASSERT_TRUE(frame.TreeView() && frame.ListView() && frame.TabView());
    EXPECT_EQ(frame.ActiveView(), frame.TabView());
    EXPECT_EQ(frame.ActivePrintView(), frame.TabView());
    // Row 0 starts at 300 pixels with a minimum of 10, column 0 at 200.
    EXPECT_EQ(SizesOf(frame), (Sizes{200, 0, 300, 10}));

    frame.SetSplitterSizes(150, 20, 250, 30);
    QApplication::processEvents();
    EXPECT_EQ(SizesOf(frame), (Sizes{150, 20, 250, 30}));

    // Output hidden: tree and list side by side; column 0 as it was.
    QPointer<QWidget> oldTabs = frame.TabView();
    side.doc->SetSelectedNode(77);
    side.hints.Take();
    frame.OnViewPane(kOutput);
    QApplication::processEvents();
    EXPECT_EQ(side.doc->GetSelectedNodeId(), 0u);
    EXPECT_EQ(side.hints.Take(), (std::vector<uint32_t>{WM_CONFIG_CHANGED, WM_NODE_SELECTED}));
    EXPECT_TRUE(frame.IsSystemPaneShown());
    EXPECT_FALSE(frame.IsOutputPaneShown());
    ASSERT_NE(Outer(frame), nullptr);
    EXPECT_EQ(Outer(frame)->orientation(), Qt::Horizontal);
    EXPECT_EQ(frame.TabView(), nullptr);
    EXPECT_EQ(frame.ActiveView(), frame.TreeView());
    EXPECT_EQ(frame.ActivePrintView(), nullptr);  // the tree doesn't print
    EXPECT_EQ(SizesOf(frame).x0, 150);
    EXPECT_EQ(SizesOf(frame).x0min, 20);
    QTest::qWait(10);  // the old windows go once the event loop is back
    EXPECT_TRUE(oldTabs.isNull());

    // Both hidden: one UPS list fills the client area.
    frame.OnViewPane(kSystem);
    QApplication::processEvents();
    ASSERT_NE(frame.ListView(), nullptr);
    EXPECT_EQ(frame.TreeView(), nullptr);
    EXPECT_EQ(Outer(frame), nullptr);
    EXPECT_EQ(frame.ActivePrintView(), frame.ListView());
    EXPECT_EQ(frame.ListView()->geometry(), frame.centralWidget()->rect());
    int width = 0, height = 0;
    frame.GetClientSize(width, height);
    EXPECT_EQ(SizesOf(frame), (Sizes{width, 0, height, 0}));
    EXPECT_GT(width, 0);

    // Output back: list above the tabs with row 0 as saved from the first layout.
    frame.OnViewPane(kOutput);
    QApplication::processEvents();
    ASSERT_NE(Outer(frame), nullptr);
    EXPECT_EQ(Outer(frame)->orientation(), Qt::Vertical);
    EXPECT_EQ(frame.ActiveView(), frame.ListView());
    EXPECT_EQ(SizesOf(frame).y0, 250);
    EXPECT_EQ(SizesOf(frame).y0min, 30);

    // System back: both splitters with the saved sizes.
    frame.OnViewPane(kSystem);
    QApplication::processEvents();
    ASSERT_TRUE(frame.TreeView() && frame.ListView() && frame.TabView());
    EXPECT_EQ(SizesOf(frame), (Sizes{150, 20, 250, 30}));
    // Row 0 keeps its height when the window grows.
    frame.resize(frame.width() + 100, frame.height() + 120);
    QApplication::processEvents();
    EXPECT_EQ(SizesOf(frame), (Sizes{150, 20, 250, 30}));
}

TEST(MainFramePanes, OldViewsHearNoMoreHints) {
    FrameSide side;
    CMainFrame& frame = *side.frame;
    frame.OnViewPane(kOutput);
    frame.OnViewPane(kSystem);
    QTest::qWait(10);
    // A broadcast now reaches only the list that is left (and must not touch
    // the views that went).
    EXPECT_EQ(side.doc->NotifyViews(WM_UPDATE_VALUES, 0, 0), 0);
    EXPECT_NE(frame.ListView(), nullptr);
}

TEST(MainFramePanes, LayoutSettingsStoreAndRestoreThePanes) {
    FrameSide side;
    CMainFrame& frame = *side.frame;
    CLayoutSettings& layout = side.doc->GetLayoutSettings();
    // Output pane hidden, column 0 at 180 with minimum 15.
    frame.OnViewPane(kOutput);
    frame.SetSplitterSizes(180, 15, 0, 0);
    QApplication::processEvents();
    ASSERT_TRUE(layout.Save(&frame));
    std::ifstream in(layout.GetPath(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(stored.find("tree=1"), std::string::npos) << stored;
    EXPECT_NE(stored.find("list=0"), std::string::npos) << stored;
    EXPECT_NE(stored.find("x0=180"), std::string::npos) << stored;
    EXPECT_NE(stored.find("x0min=15"), std::string::npos) << stored;

    // A fresh window takes the stored panes and sizes back.
    FrameSide other;
    std::ofstream(other.doc->GetLayoutSettings().GetPath(), std::ios::trunc) << stored;
    other.doc->GetLayoutSettings().Load(other.frame.get());
    QApplication::processEvents();
    EXPECT_TRUE(other.frame->IsSystemPaneShown());
    EXPECT_FALSE(other.frame->IsOutputPaneShown());
    EXPECT_EQ(SizesOf(*other.frame).x0, 180);
    EXPECT_EQ(SizesOf(*other.frame).x0min, 15);
}

TEST(MainFramePanes, OpensAtThreeQuartersOfTheScreenCentredUntilAStoredLayoutPlacesIt) {
    viewertest::ViewerHome home;
    home.Write("velmo.ini", "");
    CVelmoDoc doc{CViewerProfile(home.File("velmo.ini"))};
    CAppSettings settings{CViewerProfile(home.File("velmo.ini"))};
    CMainFrame frame(doc, settings);
    frame.show();
    QApplication::processEvents();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(frame.size(), QSize(area.width() * 3 / 4, area.height() * 3 / 4));
    // Centred, the window frame's margins aside.
    EXPECT_TRUE(area.contains(frame.frameGeometry()));
    EXPECT_LE((frame.frameGeometry().center() - area.center()).manhattanLength(), 8);

    // The place column.ini stores wins: the window's outer place, its frame
    // included, which is what is stored again, so the window keeps its size
    // from one login to the next.
    home.Write("column.ini", "[WINDOW]\nmax=0\n[SCREEN]\ncx=20\ncy=30\nwidth=700\nhight=500\n");
    CLayoutSettings layout(home.File("column.ini"));
    layout.Load(&frame);
    QApplication::processEvents();
    EXPECT_EQ(frame.frameGeometry(), QRect(20, 30, 700, 500));
    for (int login = 0; login < 3; ++login) {
        layout.Save(&frame);
        layout.Load(&frame);
        QApplication::processEvents();
    }
    EXPECT_EQ(frame.frameGeometry(), QRect(20, 30, 700, 500));
    const std::string stored = home.Read("column.ini");
    EXPECT_NE(stored.find("width=700"), std::string::npos) << stored;
    EXPECT_NE(stored.find("hight=500"), std::string::npos) << stored;
}

TEST(MainFrameBars, GroupPaneFollowsTheCurrentGroup) {
    FrameSide side;
    QLabel* pane = side.frame->GroupPane();
    ASSERT_NE(pane, nullptr);
    // Before any selection a borderless pane 5 pixels wide; no current
    // group: borderless and 10 pixels wide.
    EXPECT_EQ(pane->text(), QString());
    EXPECT_EQ(pane->width(), 5);
    EXPECT_EQ(pane->frameShape(), QFrame::NoFrame);
    side.doc->NotifyViews(WM_NODE_SELECTED, 0, 0);
    EXPECT_EQ(pane->width(), 10);
    EXPECT_EQ(pane->frameShape(), QFrame::NoFrame);

    side.doc->GetRootNode()->SetDisplayName(plat::Utf8ToCp932("本社 全体"));
    side.doc->SetCurrentGroup(ROOT_GROUP_ID);
    // The hint comes from a worker thread: the pane changes on the window's thread.
    std::thread worker([&] { side.doc->NotifyViews(WM_NODE_SELECTED, ROOT_GROUP_ID, 0); });
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return pane->text() == QString::fromUtf8("本社 全体"); }, 2000));
    EXPECT_NE(pane->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(pane->contentsRect().width(),
              side.frame->statusBar()->fontMetrics().horizontalAdvance(pane->text()) + 2);

    side.doc->SetCurrentGroup(0);
    side.doc->NotifyViews(WM_NODE_SELECTED, 0, 0);
    EXPECT_EQ(pane->width(), 10);
    EXPECT_EQ(pane->frameShape(), QFrame::NoFrame);
}

TEST(MainFrameBars, BarsToggle) {
    FrameSide side;
    CMainFrame& frame = *side.frame;
    for (uint32_t id : {uint32_t(ID_VIEW_TOOLBAR), uint32_t(ID_VIEW_STATUS_BAR)}) {
        EXPECT_TRUE(frame.IsBarShown(id)) << id;
        frame.ToggleBar(id);
        EXPECT_FALSE(frame.IsBarShown(id)) << id;
        frame.ToggleBar(id);
        EXPECT_TRUE(frame.IsBarShown(id)) << id;
    }
    EXPECT_EQ(frame.ToolBar()->windowTitle(), QString::fromUtf8("ﾂｰﾙ ﾊﾞｰ"));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Velmo"));
}

// ---- timers and replies ----

const char* kTimedProfile = "[POLLING]\nTIME=1500\n[KEEPALIVE]\nTIME=4000\n";

TEST(MainFrameReplies, GoodVitalDataReplyArmsThePollAndPushesTheKeepAliveBack) {
    FrameSide side(kTimedProfile);
    CMainFrame& frame = *side.frame;
    QTimer& poll = side.Timer(ID_TIMER_POLL);
    QTimer& keepAlive = side.Timer(ID_TIMER_KEEPALIVE);

    frame.OnCommReply(kVitalDataReply, 0, VitalReply(0, 0, 0));
    EXPECT_TRUE(poll.isActive());
    EXPECT_EQ(poll.interval(), 1500);
    EXPECT_TRUE(keepAlive.isActive());
    EXPECT_EQ(keepAlive.interval(), 4000);
    EXPECT_EQ(side.hints.Count(WM_UPDATE_VALUES), 1u);

    // Time passes; the next good reply starts the keep-alive period again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return keepAlive.remainingTime() < 3400; }, 5000));
    int before = keepAlive.remainingTime();
    frame.OnCommReply(kVitalDataReply, 0, VitalReply(0, 0, 0));
    EXPECT_GT(keepAlive.remainingTime(), before + 400);

    // A reply that fails its header check changes nothing but still pushes
    // the keep-alive back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return keepAlive.remainingTime() < 3400; }, 5000));
    before = keepAlive.remainingTime();
    std::vector<uint8_t> broken = VitalReply(0, 0, 0);
    proto::PutWord(broken.data() + proto::OFF_FRAME_SIZE, 4096);
    frame.OnCommReply(kVitalDataReply, 0, broken);
    EXPECT_GT(keepAlive.remainingTime(), before + 400);
    EXPECT_EQ(side.hints.Count(WM_UPDATE_VALUES), 2u);

    // A good keep-alive reply arms its timer with its period.
    keepAlive.stop();
    frame.OnCommReply(kKeepAliveReply, 0, KeepAliveReply(0));
    EXPECT_TRUE(keepAlive.isActive());
    EXPECT_EQ(keepAlive.interval(), 4000);
}

TEST(MainFrameReplies, FailedRepliesArmNothingAndEachNewResultIsReportedOnce) {
    FrameSide side(kTimedProfile);
    CMainFrame& frame = *side.frame;
    QTimer& poll = side.Timer(ID_TIMER_POLL);
    QTimer& keepAlive = side.Timer(ID_TIMER_KEEPALIVE);
    std::string refused, reconnected;
    ASSERT_TRUE(CVelmoDoc::GetCommText(kConnRefused, refused));
    ASSERT_TRUE(CVelmoDoc::GetCommText(COMM_RECONNECTED, reconnected));
    auto count = [&](const std::string& cp932) {
        size_t n = 0;
        for (const std::string& m : side.Messages()) n += m == plat::Cp932ToUtf8(cp932);
        return n;
    };

    frame.SetTimer(ID_TIMER_KEEPALIVE, 4000);
    frame.OnCommReply(kVitalDataReply, kConnRefused, {});
    frame.OnCommReply(kVitalDataReply, kConnRefused, {});
    frame.OnCommReply(kKeepAliveReply, kConnRefused, {});
    EXPECT_FALSE(poll.isActive());
    // The broken connection stops the keep-alive poll: the client retries
    // the queued requests itself and the first good reply restarts it.
    EXPECT_FALSE(keepAlive.isActive());
    EXPECT_EQ(count(refused), 1u);
    EXPECT_EQ(frame.GetLastTransportResult(), kConnRefused);
    EXPECT_EQ(side.hints.Count(WM_UPDATE_VALUES), 0u);

    // After the client's reconnect: applied like success, reported once.
    frame.OnCommReply(kVitalDataReply, COMM_RECONNECTED, VitalReply(0, 0, 0));
    frame.OnCommReply(kVitalDataReply, COMM_RECONNECTED, VitalReply(0, 0, 0));
    EXPECT_TRUE(poll.isActive());
    EXPECT_TRUE(keepAlive.isActive());
    EXPECT_EQ(side.hints.Count(WM_UPDATE_VALUES), 2u);
    EXPECT_EQ(count(reconnected), 1u);

    // Success has no text; the same failure after it is new again.
    const size_t before = side.Messages().size();
    frame.OnCommReply(kVitalDataReply, 0, VitalReply(0, 0, 0));
    EXPECT_EQ(side.Messages().size(), before);
    frame.OnCommReply(kVitalDataReply, kConnRefused, {});
    EXPECT_EQ(count(refused), 2u);

    // A collector's refusal is reported but leaves the keep-alive running;
    // a reply to any other command arms nothing.
    frame.SetTimer(ID_TIMER_KEEPALIVE, 4000);
    poll.stop();
    frame.OnCommReply(kVitalDataReply, proto::RC_E_FAIL, {});
    frame.OnCommReply(proto::CMD_GET_STATUS | proto::REPLY_FLAG, 0, {});
    EXPECT_TRUE(keepAlive.isActive());
    EXPECT_FALSE(poll.isActive());
}

TEST(MainFrameTimers, RequestsFromOtherThreadsReachTheWindowThread) {
    FrameSide side;
    QTimer& blink = side.Timer(ID_TIMER_BLINK);
    std::thread arm([&] { side.frame->SetTimer(ID_TIMER_BLINK, 500); });
    arm.join();
    ASSERT_TRUE(WaitFor([&] { return blink.isActive(); }, 2000));
    EXPECT_EQ(blink.interval(), 500);
    std::thread stop([&] { side.frame->KillTimer(ID_TIMER_BLINK); });
    stop.join();
    EXPECT_TRUE(WaitFor([&] { return !blink.isActive(); }, 2000));
}

TEST(MainFrameTimers, TicksWhileLoggedOutDoNothing) {
    FrameSide side;
    for (uint32_t id : {ID_TIMER_POLL, ID_TIMER_KEEPALIVE, ID_TIMER_BLINK}) side.frame->SetTimer(id, 10);
    QTest::qWait(150);
    for (uint32_t id : {ID_TIMER_POLL, ID_TIMER_KEEPALIVE, ID_TIMER_BLINK})
        EXPECT_FALSE(side.Timer(id).isActive()) << id;
    EXPECT_EQ(side.hints.Count(WM_BLINK), 0u);
    ASSERT_NE(side.doc->GetClient(), nullptr);
    EXPECT_EQ(side.doc->GetClient()->QueuedCount(), 0u);
}

// ---- message boxes ----

// The document's boxes are owned by the window they speak for: the dialog
// that runs at the time (also for a box asked for by another thread), else
// the main window.
TEST(MainFrameBoxes, ADocumentsBoxIsOwnedByTheDialogThatRunsElseByTheMainWindow) {
    FrameSide side;
    BoxRecorder boxes;
    side.doc->ShowMessageBox("frame", MSGBOX_OK);

    QDialog dialog(side.frame.get());
    QTimer::singleShot(0, &dialog, [&] {
        side.doc->ShowMessageBox("dialog", MSGBOX_OK);
        std::thread worker([&] { side.doc->ShowMessageBox("worker", MSGBOX_OK); });
        // The worker's box is shown on this thread while it waits.
        EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() >= 3; }, 10000));
        worker.join();
        dialog.accept();
    });
    dialog.exec();
    side.doc->ShowMessageBox("frame again", MSGBOX_OK);

    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"frame", "dialog", "worker", "frame again"}));
    EXPECT_EQ(boxes.parents,
              (std::vector<QWidget*>{side.frame.get(), &dialog, &dialog, side.frame.get()}));
}

// ---- a tree the viewer can't read ----

// The real main window polling a TreeCollector every 200 ms; a reply waits
// at most 3 s, and the client logs on again 1 s after the connection dropped.
// A fetch cut twice in a row is asked again after 3 s, then 6 s, 12 s, ...
class MainFrameReload : public ::testing::Test {
protected:
    MainFrameReload() { side.doc->SetRetryPauses(kFirstPause, std::chrono::minutes(10)); }

    static constexpr std::chrono::seconds kFirstPause{3};
    static constexpr std::chrono::seconds kReplyWait{3};
    const std::string changed = "システム情報が変更されました。新しい情報を読み込みます。";
    const std::string failed = "ファイルの獲得に失敗しました。";

    // How often the message log holds that text.
    size_t Logged(const std::string& utf8) {
        const std::vector<std::string> messages = side.Messages();
        return static_cast<size_t>(std::count(messages.begin(), messages.end(), utf8));
    }
    // Runs the window while the poll timer fetches `more` further replies
    // (one poll at a time: a poll goes out once the last reply was handled).
    bool PollsGoOn(int more) {
        const int until = collector.polls + more;
        return WaitFor([&] { return collector.polls >= until; }, 30000);
    }
    // The tries of a fetch that never gets a reply, from the first after
    // `from` (as many as `asked` lists then): the first retry follows at the
    // next good poll, each later one waits out a pause twice as long as the
    // one before, from the end of the try (its reply wait). Polls are
    // answered between any two. (The collector notes a request a moment
    // after the viewer sent it: half a second is allowed.)
    void ExpectBackedOff(const std::function<std::vector<TreeCollector::Asked>()>& asked, size_t from) {
        const std::chrono::seconds pauses[] = {std::chrono::seconds(0), kFirstPause, 2 * kFirstPause,
                                               4 * kFirstPause};
        ASSERT_TRUE(WaitFor([&] { return asked().size() > from + std::size(pauses); }, 90000));
        std::vector<TreeCollector::Asked> tries = asked();
        tries.erase(tries.begin(), tries.begin() + static_cast<std::ptrdiff_t>(from));
        for (size_t k = 0; k < std::size(pauses); ++k) {
            SCOPED_TRACE("after try " + std::to_string(k));
            EXPECT_GE(tries[k + 1].at - tries[k].at, kReplyWait + pauses[k] - std::chrono::milliseconds(500));
            EXPECT_GT(tries[k + 1].polls, tries[k].polls);
        }
        // The longest pause passes with the window polling.
        EXPECT_GE(tries[4].polls - tries[3].polls, 3);
    }

    TreeCollector collector;
    BoxRecorder boxes;
    FrameSide side{"[KELDA]\nport=" + std::to_string(collector.fake.Port()) +
                   "\n[COMM]\ntimeout=3\n[SOCKTIMER]\nTIME=1000\nAUTOLOGINTIME=1000\n[POLLING]\nTIME=200\n"};
    CMainFrame& frame = *side.frame;
};

TEST_F(MainFrameReload, ATreeThatCanNotBeReadIsAskedForOncePerCounter) {

    frame.AutoLogin("127.0.0.1", "admin", "secret1");
    ASSERT_TRUE(side.doc->IsLoggedIn());
    ASSERT_EQ(side.doc->GetConfigCounter(), 5u);
    ASSERT_TRUE(PollsGoOn(2));
    EXPECT_TRUE(boxes.texts.empty());

    // The configuration changes and the tree can't be read: one notice, one
    // failure; the polls that follow ask no more, and the old tree stays.
    collector.treeReadable = false;
    collector.counter = 6;
    ASSERT_TRUE(WaitFor([&] { return boxes.Count(failed) == 1; }, 30000));
    ASSERT_TRUE(PollsGoOn(4));
    EXPECT_EQ(boxes.Count(changed), 1u);
    EXPECT_EQ(boxes.Count(failed), 1u);
    EXPECT_EQ(Logged(failed), 1u);
    EXPECT_EQ(collector.treeDownloads, 2);  // the login's and the reload's
    EXPECT_EQ(doctest::ChildNames(side.doc->FindNodeById(0x01000002)), (std::vector<std::string>{"U1"}));
    EXPECT_EQ(side.doc->GetConfigCounter(), 5u);

    // The counter moves on: asked once more.
    collector.counter = 7;
    ASSERT_TRUE(WaitFor([&] { return boxes.Count(failed) == 2; }, 30000));
    ASSERT_TRUE(PollsGoOn(4));
    EXPECT_EQ(boxes.Count(changed), 2u);
    EXPECT_EQ(boxes.Count(failed), 2u);
    EXPECT_EQ(Logged(failed), 2u);
    EXPECT_EQ(collector.treeDownloads, 3);

    // The user connects again: the login reads the tree (counter 5), and the
    // counter that failed before is asked for again, once.
    collector.treeReadable = true;
    frame.Disconnect();
    ASSERT_TRUE(frame.ConnectAndLoad("127.0.0.1", "admin", "secret1", true));
    collector.treeReadable = false;
    ASSERT_TRUE(WaitFor([&] { return boxes.Count(failed) == 3; }, 30000));
    ASSERT_TRUE(PollsGoOn(4));
    EXPECT_EQ(boxes.Count(changed), 3u);
    EXPECT_EQ(boxes.Count(failed), 3u);
    EXPECT_EQ(Logged(failed), 3u);
    EXPECT_EQ(collector.treeDownloads, 5);

    // The client logs on again by itself after the connection dropped: the
    // tree is asked for again, once, with no box for the same counter.
    collector.cutPoll = true;
    ASSERT_TRUE(WaitFor([&] { return collector.treeDownloads == 6; }, 30000));
    ASSERT_TRUE(PollsGoOn(4));
    EXPECT_EQ(collector.treeDownloads, 6);
    EXPECT_EQ(Logged(failed), 4u);
    EXPECT_EQ(boxes.Count(changed), 3u);
    EXPECT_EQ(boxes.Count(failed), 3u);
}

// A reload cut off by the network is asked again at the next good poll:
// after the client's own reconnect when the connection dropped, on the same
// connection when no reply came within the wait. The operator sees one
// notice and one failure box per counter, the message log each failure.
TEST_F(MainFrameReload, AReloadCutOffByTheNetworkIsAskedAgainAtTheNextGoodPoll) {
    const CTreeNode* root = nullptr;
    auto groups = [&] { return doctest::ChildNames(root); };

    frame.AutoLogin("127.0.0.1", "admin", "secret1");
    ASSERT_TRUE(side.doc->IsLoggedIn());
    root = side.doc->GetRootNode();
    ASSERT_EQ(groups(), (std::vector<std::string>{"G1"}));

    // Another operator adds G2; the reload after the notice is cut off, and
    // so is its first retry.
    collector.cutTrees = 2;
    collector.moreGroups = 1;
    collector.treeCounter = 6;
    collector.counter = 6;
    ASSERT_TRUE(WaitFor([&] { return groups() == std::vector<std::string>{"G1", "G2"}; }, 40000));
    EXPECT_EQ(side.doc->GetConfigCounter(), 6u);
    EXPECT_EQ(collector.treeDownloads, 4);  // the login's, two cut off, the one taken
    EXPECT_GE(collector.fake.Accepted(), 3);
    EXPECT_EQ(boxes.Count(changed), 1u);
    EXPECT_EQ(boxes.Count(failed), 1u);
    EXPECT_EQ(Logged(failed), 2u);

    // Nothing more is asked for.
    const int polls = collector.polls;
    ASSERT_TRUE(WaitFor([&] { return collector.polls >= polls + 3; }, 30000));
    EXPECT_EQ(collector.treeDownloads, 4);
    EXPECT_EQ(boxes.Count(changed), 1u);

    // G3 comes, and the reload gets no reply within the wait, twice.
    const int connections = collector.fake.Accepted();
    collector.ignoredTrees = 2;
    collector.moreGroups = 2;
    collector.treeCounter = 7;
    collector.counter = 7;
    ASSERT_TRUE(WaitFor([&] { return groups() == std::vector<std::string>{"G1", "G2", "G3"}; }, 40000));
    EXPECT_EQ(collector.treeDownloads, 7);
    EXPECT_EQ(collector.fake.Accepted(), connections);
    EXPECT_EQ(boxes.Count(changed), 2u);
    EXPECT_EQ(boxes.Count(failed), 2u);
    EXPECT_EQ(Logged(failed), 4u);
}

// A tree reply that came but can't be taken, whatever refused it, on a
// connection that stays open: one notice, one failure, and the tree is not
// asked for again at that counter while the polls go on.
TEST_F(MainFrameReload, ADamagedTreeReplyIsAskedForOncePerCounter) {
    const std::pair<const char*, TreeCollector::Damage> damages[] = {
        {"a reply of another transaction", TreeCollector::kOtherTransaction},
        {"a frame size beyond the limit", TreeCollector::kFrameSizeBeyondLimit},
        {"a reply that begins and stalls", TreeCollector::kStalls},
    };
    frame.AutoLogin("127.0.0.1", "admin", "secret1");
    ASSERT_TRUE(side.doc->IsLoggedIn());
    const int connections = collector.fake.Accepted();
    size_t shown = 0;
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        const int downloads = collector.treeDownloads;
        collector.treeDamage = damage;
        ++collector.counter;
        ++shown;
        ASSERT_TRUE(WaitFor([&] { return boxes.Count(failed) == shown; }, 30000));
        ASSERT_TRUE(PollsGoOn(6));
        EXPECT_EQ(collector.treeDownloads, downloads + 1);
        EXPECT_EQ(boxes.Count(changed), shown);
        EXPECT_EQ(Logged(failed), shown);
    }
    EXPECT_EQ(collector.fake.Accepted(), connections);
    EXPECT_EQ(side.doc->GetConfigCounter(), 5u);
}

// A tree download that never gets a reply: asked again ever less often, one
// notice and one failure box for the counter, each failure in the message
// log; a new counter is a new change, told and asked for at once.
TEST_F(MainFrameReload, ATreeThatNeverComesIsAskedForEverLessOften) {
    frame.AutoLogin("127.0.0.1", "admin", "secret1");
    ASSERT_TRUE(side.doc->IsLoggedIn());
    const size_t login = collector.TreesAsked().size();
    collector.ignoredTrees = 1000;
    collector.counter = 6;
    ExpectBackedOff([&] { return collector.TreesAsked(); }, login);
    EXPECT_EQ(boxes.Count(changed), 1u);
    EXPECT_EQ(boxes.Count(failed), 1u);
    EXPECT_GE(Logged(failed), 4u);

    // A change made elsewhere meanwhile has its notice at once, and the
    // answer asks for the tree without waiting out the pause (24 s now).
    const size_t asked = collector.TreesAsked().size();
    const auto changedAt = std::chrono::steady_clock::now();
    collector.counter = 7;
    ASSERT_TRUE(WaitFor([&] { return collector.TreesAsked().size() > asked; }, 30000));
    EXPECT_LT(collector.TreesAsked()[asked].at - changedAt, kReplyWait + 4 * kFirstPause);
    EXPECT_EQ(boxes.Count(changed), 2u);
    EXPECT_EQ(boxes.Count(failed), 2u);
}

// A status list that never comes after the status counter moved: asked
// again ever less often, and the window polls on.
TEST_F(MainFrameReload, AStatusListThatNeverComesIsAskedForEverLessOften) {
    frame.AutoLogin("127.0.0.1", "admin", "secret1");
    ASSERT_TRUE(side.doc->IsLoggedIn());
    ASSERT_TRUE(PollsGoOn(2));
    const size_t before = collector.StatusAsked().size();
    collector.ignoredStatus = 1000;
    collector.statusCounter = 5;
    ExpectBackedOff([&] { return collector.StatusAsked(); }, before);
    EXPECT_TRUE(boxes.texts.empty());
}

// One reconnect of the client's own serves the keep-alive the connection
// dropped under and the poll queued behind it; both replies carry the mark,
// and a tree that couldn't be read is asked for again once.
TEST_F(MainFrameReload, OneReconnectAsksForATreeThatCanNotBeReadOnce) {
    frame.AutoLogin("127.0.0.1", "admin", "secret1");
    ASSERT_TRUE(side.doc->IsLoggedIn());
    collector.treeReadable = false;
    collector.counter = 6;
    ASSERT_TRUE(WaitFor([&] { return boxes.Count(failed) == 1; }, 30000));
    ASSERT_TRUE(PollsGoOn(2));
    const int downloads = collector.treeDownloads;
    const int connections = collector.fake.Accepted();

    collector.cutKeepAlive = true;
    ASSERT_EQ(side.doc->SendKeepAlive(), 0);
    ASSERT_TRUE(WaitFor([&] { return collector.treeDownloads > downloads; }, 30000));
    ASSERT_TRUE(PollsGoOn(4));
    EXPECT_EQ(collector.fake.Accepted(), connections + 1);
    EXPECT_EQ(collector.treeDownloads, downloads + 1);
    EXPECT_EQ(boxes.Count(failed), 1u);
    EXPECT_EQ(boxes.Count(changed), 1u);
}

// An edit reply the viewer refuses leaves the tree owed before its box
// shows: the polls while the box waits reload the tree once, with no notice
// of a change, and nothing more is loaded after the box.
TEST_F(MainFrameReload, AnEditReplyTheViewerRefusesReloadsTheTreeOnceWithoutANotice) {
    frame.AutoLogin("127.0.0.1", "admin", "secret1");
    ASSERT_TRUE(side.doc->IsLoggedIn());
    ASSERT_TRUE(PollsGoOn(2));
    const int downloads = collector.treeDownloads;
    bool pollsUnderTheBox = false;
    boxes.onShow = [&] {
        if (boxes.texts.back() != failed || pollsUnderTheBox) return;
        pollsUnderTheBox = true;
        EXPECT_TRUE(PollsGoOn(4));
    };

    EXPECT_NE(side.doc->AddGroup(side.doc->TakeSnapshot(ROOT_GROUP_ID), "G9", ""), 0);  // the collector answers with G1's id
    ASSERT_TRUE(pollsUnderTheBox);
    EXPECT_EQ(collector.treeDownloads, downloads + 1);
    ASSERT_TRUE(PollsGoOn(4));
    EXPECT_EQ(collector.treeDownloads, downloads + 1);
    EXPECT_EQ(boxes.Count(changed), 0u);
    EXPECT_EQ(boxes.Count(failed), 1u);
    EXPECT_EQ(side.doc->GetConfigCounter(), 6u);
    EXPECT_EQ(doctest::ChildNames(side.doc->GetRootNode()), (std::vector<std::string>{"G1"}));
}

// ---- application settings ----

TEST(AppSettings, FlagsAndPingTemplates) {
    struct Case {
        const char* profile;
        int redisplay;
        int showAddress;
        bool ping;
    };
    const Case cases[] = {
        {"", 0, 1, false},
        {"[LOGIN]\nREDISPLAY=3\n[TreeConfig]\nShowIPAddress=0\n", 3, 0, false},
        {"[ping]\nping=1\ncmdNT=ping -n 1 %IPADDRESS%\ncmd95=\n", 0, 1, false},
        {"[ping]\nping=0\ncmdNT=a\ncmd95=b\n", 0, 1, false},
        {"[ping]\nping=1\ncmdNT=a %IPADDRESS%\ncmd95=b %IPADDRESS%\n", 0, 1, true},
    };
    for (const Case& c : cases) {
        viewertest::ViewerHome home;
        home.Write("velmo.ini", c.profile);
        CAppSettings settings{CViewerProfile(home.File("velmo.ini"))};
        settings.Load();
        EXPECT_EQ(settings.GetRedisplay(), c.redisplay) << c.profile;
        EXPECT_EQ(settings.GetShowAddress(), c.showAddress) << c.profile;
        std::string nt = "kept", w95 = "kept";
        EXPECT_EQ(settings.GetPingCommands(nt, w95), c.ping) << c.profile;
    }
}

}  // namespace
