// The main window's commands while the tree is loaded again under them. The
// polls go on under every dialog and box, and a reload there replaces the
// whole tree; the collector gives the ids of deleted nodes out again. The
// real window against a scripted collector, driven as an operator would:
// an edit whose unlock meets a reset connection, while a reply with the
// collector's new counter arrives under the boxes; a group deleted while
// the new-UPS dialog shows it; a UPS replaced under its id while the
// shutdown dialog names it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FrameTestKit.h"
#include "TreeCollector.h"
#include "common/AgentKinds.h"
#include "viewer/dialogs/GroupPropDlg.h"
#include "viewer/dialogs/IpAddressCtrl.h"
#include "viewer/dialogs/ModalAnswers.h"
#include "viewer/dialogs/NewUpsDlg.h"
#include "viewer/dialogs/ShutdownDlg.h"
#include "viewer/document/CommCodes.h"
#include "viewer/ui/CommandIds.h"
#include "viewer/ui/Comptree.h"
#include "viewer/ui/UpsTreeCtrl.h"

using namespace frametest;
using Group = TreeCollector::Group;

namespace {

constexpr uint32_t kG1 = 0x01000002, kG2 = 0x01000003, kTarget = 0x01000004;
constexpr uint32_t kU1 = 0x02000001, kUpsB = 0x02000002;

// The real main window logged in to a TreeCollector that serves G1 (U1 and
// UPS-B, which can be shut down), G2 and "target". The status poll runs
// every 200 ms (until a command stops it), the keep-alive poll a second
// after the last reply; a reply waits at most 3 s, and the client logs on
// again 1 s after the connection dropped.
class MainFrameCommands : public ::testing::Test {
protected:
    const std::string changed = "システム情報が変更されました。新しい情報を読み込みます。";

    void SetUp() override {
        collector.SetGroups({{kG1,
                              "G1",
                              {{kU1, "U1", "10.0.0.1", 0}, {kUpsB, "UPS-B", "10.0.0.2", CAP_SHUTDOWN}}},
                             {kG2, "G2", {}},
                             {kTarget, "target", {}}});
        frame.AutoLogin("127.0.0.1", "admin", "secret1");
        ASSERT_TRUE(side.doc->IsLoggedIn());
    }

    // A click on the node in the tree view.
    void Select(uint32_t id) { ASSERT_TRUE(frame.TreeView()->GetTree()->SelectNode(id)); }
    // Where the node's item is in the tree view.
    QPoint ItemCentre(uint32_t id) {
        CUpsTreeCtrl* tree = frame.TreeView()->GetTree();
        return tree->visualRect(tree->FindItemByNode(id)).center();
    }
    std::string NameOf(uint32_t id) {
        const CTreeNode* node = side.doc->FindNodeById(id);
        return node ? node->GetDisplayName() : std::string();
    }
    uint32_t ParentOf(uint32_t id) {
        const CTreeNode* node = side.doc->FindNodeById(id);
        return node && node->GetParent() ? node->GetParent()->GetId() : 0;
    }
    // The message log's lines of that text (UTF-8) with the node's name.
    size_t Logged(const std::string& text, const std::string& name) {
        size_t n = 0;
        CMessageLog& log = side.doc->GetMessageLog();
        for (size_t i = 0; i < log.GetCount(); ++i) {
            MessageLogEntry entry;
            if (log.GetAt(i, entry) && plat::Cp932ToUtf8(entry.text) == text && entry.secondText == name) ++n;
        }
        return n;
    }
    bool PollsGoOn(int more) {
        const int until = collector.polls + more;
        return WaitFor([&] { return collector.polls >= until; }, 30000);
    }
    // Stops the status poll and waits until every poll sent was answered
    // and its reply handled.
    bool StopPolls() {
        side.Timer(ID_TIMER_POLL).stop();
        return WaitFor(
            [&] {
                return side.doc->GetClient()->QueuedCount() == 0 &&
                       side.hints.Count(WM_UPDATE_VALUES) == static_cast<size_t>(collector.polls.load());
            },
            10000);
    }

    TreeCollector collector;
    BoxRecorder boxes;
    dlgtest::ModalAnswers modal;
    FrameSide side{"[KELDA]\nport=" + std::to_string(collector.fake.Port()) +
                   "\n[COMM]\ntimeout=3\n[SOCKTIMER]\nTIME=1000\nAUTOLOGINTIME=1000\n[POLLING]\nTIME=200\n"
                   "[KEEPALIVE]\nTIME=1000\n"};
    CMainFrame& frame = *side.frame;
};

// A poll the collector answered just before an edit of the viewer's own,
// whose reply is handled only after the edit: it shows the counter the edit
// replaced, which tells of no change made elsewhere.
TEST_F(MainFrameCommands, APollAnsweredBeforeAnOwnEditShowsNoNoticeAfterIt) {
    ASSERT_TRUE(PollsGoOn(2));
    ASSERT_TRUE(StopPolls());
    const int downloads = collector.treeDownloads;
    boxes.texts.clear();

    // The poll is answered while this thread doesn't run the event loop:
    // its reply waits in the queue.
    const int answered = collector.polls + 1;
    ASSERT_TRUE(side.doc->GetVitalDataCache().RequestUpdate());
    for (int i = 0; i < 500 && collector.polls < answered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(collector.polls, answered);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reply is posted
    ASSERT_TRUE(side.doc->SetProperties(side.doc->TakeSnapshot(kG1), "G1-renamed", "", 0, 0, ""));
    ASSERT_EQ(side.doc->GetConfigCounter(), collector.counter);

    frame.SetTimer(ID_TIMER_POLL, 200);
    ASSERT_TRUE(PollsGoOn(3));
    EXPECT_EQ(boxes.Count(changed), 0u);
    EXPECT_EQ(collector.treeDownloads, downloads);
    EXPECT_EQ(NameOf(kG1), "G1-renamed");
}

// The connection is reset at the unlock that follows the edit. Under the
// boxes of the reset the client logs on again by itself, and a reply with
// the collector's new counter comes: the edit is the viewer's own, so no
// notice of a change elsewhere shows and nothing is reloaded under it.
TEST_F(MainFrameCommands, AnEditWhoseUnlockIsResetShowsNoNoticeOfItsOwnAndKeepsItsNodes) {
    struct Case {
        const char* what;
        std::function<void()> edit;     // through the window
        std::function<bool()> stored;   // the collector holds the edit
        std::function<bool()> shown;    // the window's tree shows it
    };
    const Case cases[] = {
        {"a group renamed in its properties",
         [&] {
             Select(kG1);
             modal.Then("CGroupPropDlg", [](CVelmoDialog& d) {
                 dlgtest::ClearEdit(d, CGroupPropDlg::IDC_NAME);
                 dlgtest::Type(d, CGroupPropDlg::IDC_NAME, "G1-renamed");
                 dlgtest::PressOk(d);
             });
             ASSERT_TRUE(frame.RunCommand(ID_UPS_PROPERTIES));
         },
         [&] { return collector.Groups()[0].name == "G1-renamed"; },
         [&] { return NameOf(kG1) == "G1-renamed"; }},
        {"a UPS entry dragged onto another group",
         [&] {
             CComptree* tree = frame.TreeView();
             tree->OnTreeBeginDrag(kU1);
             tree->OnTreeDrop(ItemCentre(kG2));
         },
         [&] {
             const std::vector<Group> groups = collector.Groups();
             return groups[1].ups.size() == 1 && groups[1].ups[0].id == kU1;
         },
         [&] { return ParentOf(kU1) == kG2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(PollsGoOn(2));
        ASSERT_EQ(frame.GetLastTransportResult(), 0);
        // No poll is under way when the edit starts (one the collector
        // answered before the edit would bring the counter from before it);
        // the keep-alive poll brings the new counter under the boxes.
        ASSERT_TRUE(StopPolls());
        const int connections = collector.fake.Accepted();
        const uint32_t counter = collector.counter;
        boxes.texts.clear();
        // The first box is the reset's; the operator reads it until the
        // client is back and a reply of the new connection was handled.
        bool waited = false;
        boxes.onShow = [&] {
            if (waited) return;
            waited = true;
            EXPECT_TRUE(WaitFor([&] { return frame.GetLastTransportResult() == COMM_RECONNECTED; }, 30000));
        };
        collector.resetAtUnlock = true;
        c.edit();
        boxes.onShow = nullptr;

        EXPECT_TRUE(waited) << "no box at the reset unlock";
        EXPECT_GT(collector.fake.Accepted(), connections);
        EXPECT_EQ(collector.counter, counter + 1);
        EXPECT_TRUE(c.stored());
        EXPECT_TRUE(c.shown());
        EXPECT_EQ(side.doc->GetConfigCounter(), collector.counter);
        EXPECT_EQ(boxes.Count(changed), 0u);
        // The polls go on, and the edit stays without a notice.
        frame.SetTimer(ID_TIMER_POLL, 200);
        ASSERT_TRUE(PollsGoOn(2));
        EXPECT_EQ(boxes.Count(changed), 0u);
        EXPECT_TRUE(c.shown());
    }
}

// Another operator deletes the group the new-UPS dialog names; the notice
// shows and the tree is loaded again while the dialog stays open. What the
// operator then enters is registered nowhere, and the operator is told.
TEST_F(MainFrameCommands, ANewUpsForAGroupDeletedUnderItsDialogIsRegisteredNowhere) {
    Select(kTarget);
    std::string named;
    modal.Then("CNewUpsDlg", [&](CVelmoDialog& d) {
        named = d.Control<QLabel>(CNewUpsDlg::IDC_GROUP_NAME)->text().toStdString();
        collector.ChangeElsewhere(
            [](std::vector<Group>& groups) { std::erase_if(groups, [](const Group& g) { return g.id == kTarget; }); });
        EXPECT_TRUE(WaitFor([&] { return side.doc->FindNodeById(kTarget) == nullptr; }, 30000));
        dlgtest::TypeAddress(d.Control<CIpAddressCtrl>(CNewUpsDlg::IDC_ADDRESS), "127.0.0.9");
        dlgtest::Type(d, CNewUpsDlg::IDC_NAME, "NEW1");
        dlgtest::PressOk(d);
    });
    modal.Then("CUpsPasswordDlg", dlgtest::PressOk);

    ASSERT_TRUE(frame.RunCommand(ID_UPS_NEWUPS));

    EXPECT_EQ(named, "target");
    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CNewUpsDlg", "CUpsPasswordDlg"}));
    EXPECT_EQ(boxes.Count(changed), 1u);
    EXPECT_TRUE(collector.Seen(proto::CMD_ADD_NODES).empty()) << "registered under another group";
    EXPECT_EQ(boxes.Count("target\n指定されたグループは存在しません。"), 1u);
    EXPECT_EQ(Logged("指定されたグループは存在しません。", "target"), 1u);
    EXPECT_TRUE(doctest::ChildNames(side.doc->GetRootNode()) == (std::vector<std::string>{"G1", "G2"}));
}

// Another operator deletes UPS-B and registers UPS-X, which gets UPS-B's id,
// while the shutdown dialog names UPS-B. The operator confirms: nothing is
// shut down, and the operator is told.
TEST_F(MainFrameCommands, AShutdownForAUpsReplacedUnderItsDialogGoesNowhere) {
    const std::string question = "シャットダウンを実行しますか？";
    boxes.onShow = [&] { boxes.answer = boxes.texts.back() == question ? MbResult::Yes : MbResult::Ok; };
    Select(kUpsB);
    std::string offered;
    modal.Then("CShutdownDlg", [&](CVelmoDialog& d) {
        offered = d.Control<QComboBox>(CShutdownDlg::IDC_LAST_UPS)->currentText().toStdString();
        collector.ChangeElsewhere(
            [](std::vector<Group>& groups) { groups[0].ups[1] = {kUpsB, "UPS-X", "10.0.0.9", CAP_SHUTDOWN}; });
        EXPECT_TRUE(WaitFor([&] { return NameOf(kUpsB) == "UPS-X"; }, 30000));
        dlgtest::PressOk(d);
    });

    ASSERT_TRUE(frame.RunCommand(ID_UPS_SHUTDOWN));

    EXPECT_EQ(offered, "UPS-B");
    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CShutdownDlg"}));
    EXPECT_EQ(boxes.Count(changed), 1u);
    EXPECT_EQ(boxes.Count(question), 1u);
    EXPECT_TRUE(collector.Seen(proto::CMD_SHUTDOWN).empty()) << "UPS-X was shut down";
    EXPECT_EQ(boxes.Count("UPS-B\n操作対象のUPSエージェントが存在しません。"), 1u);
    EXPECT_EQ(Logged("操作対象のUPSエージェントが存在しません。", "UPS-B"), 1u);
}

}  // namespace
