// The handlers of the main window's commands against a real collector with
// simulated agents: each chosen as a user chooses it, its dialogs answered,
// and what reached the collector, the agents, the views and the window
// checked.
#include "CommandsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "common/AgentKinds.h"
#include "common/StatusBits.h"
#include "viewer/dialogs/AddGroupDlg.h"
#include "viewer/dialogs/AddPcDlg.h"
#include "viewer/dialogs/ChangePasswordDlg.h"
#include "viewer/dialogs/GroupPropDlg.h"
#include "viewer/dialogs/IpAddressCtrl.h"
#include "viewer/dialogs/NewUpsDlg.h"
#include "viewer/dialogs/PcPropDlg.h"
#include "viewer/dialogs/UpsPasswordDlg.h"
#include "viewer/dialogs/UpsPropDlg.h"
#include "viewer/dialogs/UserPropDlg.h"
#include "viewer/dialogs/UnsupportedAgentDlg.h"
#include "viewer/document/StringTable.h"

using dlgtest::PressCancel;
using dlgtest::PressOk;
using optest::UpsSpec;
using uitest::Commands;

namespace {

// String table numbers that the tests pass to LoadStringUtf8, so the expected message box text
// comes from the table and not from a copy kept here. The delete question is appended to the name
// of the UPS.
constexpr uint32_t IDS_DELETE_QUESTION = 61579;
constexpr uint32_t IDS_POWER_ON_QUESTION = 62557;

// Names of a node's direct children in tree order, turned from code page 932 to UTF-8 so that they
// compare with the literals here. A null node gives an empty list, the same result as a node
// without children.
std::vector<std::string> Children(const CTreeNode* node) {
    std::vector<std::string> names;
    for (size_t i = 0; node && i < node->GetChildCount(); ++i)
        names.push_back(plat::Cp932ToUtf8(node->GetChild(i)->GetDisplayName()));
    return names;
}

// Walks New UPS up to its second dialog and cancels there. Root is the selected node and G1 the
// target, so the test can tell which of the two the command works on and which one is the target
// afterwards.
TEST_F(Commands, NewUpsCancelledAtThePasswordsRegistersNothingAndSetsThePollAgain) {
    // Must be set before the call below: Agent(0) is an argument of Start, so it is evaluated
    // before Start's body runs.
    m_octet = 171;  // Agent() below names its addresses
    Start(171, 1, 1, {{"U1", Agent(0), AGENT_UPSMAN, 0}});
    // A fatal failure inside Start returns from Start alone, so the test has to look for it and
    // leave by itself.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    const uint32_t g1 = tree.groups[0];
    // Chosen from G1's context menu while the root is selected.
    Select(ROOT_GROUP_ID);
    RightClick(g1);
    modal.Then("CNewUpsDlg", [&](CVelmoDialog& d) {
        // A missing label reads as an empty string, so the comparison with G1 fails instead of a
        // null pointer being used.
        auto* group = d.Control<QLabel>(CNewUpsDlg::IDC_GROUP_NAME);
        EXPECT_EQ(group ? group->text().toStdString() : "", "G1") << "the right-clicked group";
        dlgtest::TypeAddress(d.Control<CIpAddressCtrl>(CNewUpsDlg::IDC_ADDRESS), "127.0.171.9");
        dlgtest::Type(d, CNewUpsDlg::IDC_NAME, "NEW1");
        PressOk(d);
    });
    // Answers are queued in the order the dialogs are expected, and before the command runs,
    // because the dialogs open and close inside RunCommand.
    modal.Then("CUpsPasswordDlg", PressCancel);
    // The number of hints recorded so far. HintsSince(mark) copies those from that index on, so
    // hints broadcast by the login don't count.
    const size_t mark = viewer->recorder.hints.size();

    ASSERT_TRUE(host->RunCommand(ID_UPS_NEWUPS));

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CNewUpsDlg", "CUpsPasswordDlg"}));
    ASSERT_FALSE(host->timers.empty());
    // The recorder keeps the timer calls in order: an interval of 0 stands for the stop, and the
    // last entry must be the restart. Checking the back shows that the poll is set again even on
    // the cancelled path.
    EXPECT_EQ(host->timers.front(), std::make_pair(ID_TIMER_POLL, 0u)) << "the poll stops first";
    EXPECT_EQ(host->timers.back(), std::make_pair(ID_TIMER_POLL, 5000u)) << "and comes back at 5000 ms";
    EXPECT_FALSE(HasMessage(HintsSince(mark), WM_CONFIG_CHANGED));
    EXPECT_EQ(Children(Doc().FindNodeById(g1)), (std::vector<std::string>{"U1"}));
    EXPECT_TRUE(viewer->recorder.operations.empty() ||
                std::find(viewer->recorder.operations.begin(), viewer->recorder.operations.end(),
                          uint32_t{OP_REGISTER_UPS}) == viewer->recorder.operations.end());
    EXPECT_EQ(Doc().GetTargetNodeId(), ROOT_GROUP_ID) << "the target goes back to the selected node";
}

// Runs New UPS twice against a real agent with a wrong password first. Declining re-entry must
// leave the group empty; accepting it brings the password dialog back, and the right password
// registers the UPS.
TEST_F(Commands, NewUpsRegistrationRefusedForItsPasswordIsEnteredAgainOrLeft) {
    m_octet = 188;  // Agent() below names its addresses
    Start(188, 1, 1, {});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    const uint32_t g1 = tree.groups[0];
    auto newUps = [&](CVelmoDialog& d) {
        dlgtest::TypeAddress(d.Control<CIpAddressCtrl>(CNewUpsDlg::IDC_ADDRESS), Agent(0));
        dlgtest::Type(d, CNewUpsDlg::IDC_NAME, "NEW1");
        PressOk(d);
    };
    // Builds an answer for the password dialog. The inner lambda copies the typed pointer because
    // it outlives this call; a reference to the parameter would dangle by the time the dialog
    // opens. The string literals passed in live for the whole program.
    auto password = [&](const char* typed) {
        return [typed](CVelmoDialog& d) {
            // A click toggles the box, so it is clicked just when it is checked; an unconditional
            // click could turn the default password on.
            if (d.Control<QAbstractButton>(CUpsPasswordDlg::IDC_USE_DEFAULT_PASSWORD)->isChecked())
                dlgtest::Click(d, CUpsPasswordDlg::IDC_USE_DEFAULT_PASSWORD);
            dlgtest::ClearEdit(d, CUpsPasswordDlg::IDC_PASSWORD);
            dlgtest::Type(d, CUpsPasswordDlg::IDC_PASSWORD, typed);
            PressOk(d);
        };
    };

    // Every agent refused, re-entry declined: no change to show.
    Select(g1);
    modal.Then("CNewUpsDlg", newUps);
    modal.Then("CUpsPasswordDlg", password("wrong"));
    modal.Then("CReentryDlg", PressCancel);
    size_t mark = viewer->recorder.hints.size();
    ASSERT_TRUE(Trigger(ID_UPS_NEWUPS));
    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CNewUpsDlg", "CUpsPasswordDlg", "CReentryDlg"}));
    EXPECT_FALSE(HasMessage(HintsSince(mark), WM_CONFIG_CHANGED));
    EXPECT_TRUE(Children(Doc().FindNodeById(g1)).empty());
    EXPECT_EQ(host->timers.back(), std::make_pair(ID_TIMER_POLL, 5000u));

    // Entered again with the right password: registered, and the group is redrawn.
    modal.seen.clear();
    modal.Then("CNewUpsDlg", newUps);
    modal.Then("CUpsPasswordDlg", password("wrong"));
    modal.Then("CReentryDlg", PressOk);
    modal.Then("CUpsPasswordDlg", password("upsman"));
    mark = viewer->recorder.hints.size();
    ASSERT_TRUE(Trigger(ID_UPS_NEWUPS));
    // The list was cleared after the first run, so it holds the dialogs of the second command
    // alone. Without the clear the three earlier names would stand in front.
    EXPECT_EQ(modal.seen,
              (std::vector<std::string>{"CNewUpsDlg", "CUpsPasswordDlg", "CReentryDlg", "CUpsPasswordDlg"}));
    EXPECT_TRUE(Has(HintsSince(mark), WM_CONFIG_CHANGED, g1));
    EXPECT_EQ(Children(Doc().FindNodeById(g1)), (std::vector<std::string>{"NEW1"}));
    // Loads the tree again from the collector, so the second check shows that the registration is
    // stored there and not just added to the viewer's tree. The group is looked up again by its
    // id.
    ASSERT_TRUE(Doc().LoadConfiguration());
    EXPECT_EQ(Children(Doc().FindNodeById(g1)), (std::vector<std::string>{"NEW1"}));
}

// A new UPS found by the collector's search of a loopback network: the
// user switches the dialog to the search, ticks the agent found, names it in
// the password wizard, and it is registered under the group.
TEST_F(Commands, NewUpsFromASearchThroughTheCollectorIsRegistered) {
    m_octet = 189;  // Agent() below names its addresses
    // Two agents run but no UPS is registered, so whatever appears in the tree later came from the
    // search.
    Start(189, 2, 1, {});
    if (HasFatalFailure()) return;
    // Three different values, so the name that ends up in the tree shows which entry it was taken
    // from: NAME-B is the value of info.11.
    ASSERT_TRUE(sim->Set(Agent(1), {{"info.5", "HOST-B"}, {"info.10", "MODEL-B"}, {"info.11", "NAME-B"}}));
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(Doc().SetSearchTargets({"127.0.189.0"}));
    const uint32_t g1 = tree.groups[0];
    Select(g1);
    std::vector<std::string> listed;
    modal.Then("CNewUpsDlg", [&](CVelmoDialog& d) {
        // The cast relies on the class name given to Then, and is needed to read m_searchRunning.
        // The wait below runs the event loop while the search goes on. It needs both conditions:
        // two rows may be there before the search has ended, and an ended search doesn't show that
        // two agents were found.
        auto& dlg = static_cast<CNewUpsDlg&>(d);
        dlgtest::Click(d, CNewUpsDlg::IDC_SWITCH);
        auto* list = d.Control<QTreeWidget>(CNewUpsDlg::IDC_LIST);
        // A failed ASSERT in here leaves the handler, not the test; the checks after the command
        // still run.
        ASSERT_NE(list, nullptr);
        // The whole /24 is asked; bounded well above what that takes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.m_searchRunning && list->topLevelItemCount() >= 2; }, 90000));
        QTreeWidgetItem* found = nullptr;
        // Column 0 holds the address. The loop collects all rows for the later check and remembers
        // the one to tick, since its position isn't known beforehand.
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            listed.push_back(list->topLevelItem(i)->text(0).toStdString());
            if (listed.back() == Agent(1)) found = list->topLevelItem(i);
        }
        ASSERT_NE(found, nullptr);
        found->setCheckState(0, Qt::Checked);
        PressOk(d);
    });
    // Types the password and no name, so the UPS is registered under the name the wizard offers.
    modal.Then("CUpsPasswordDlg", [&](CVelmoDialog& d) {
        if (d.Control<QAbstractButton>(CUpsPasswordDlg::IDC_USE_DEFAULT_PASSWORD)->isChecked())
            dlgtest::Click(d, CUpsPasswordDlg::IDC_USE_DEFAULT_PASSWORD);
        dlgtest::ClearEdit(d, CUpsPasswordDlg::IDC_PASSWORD);
        dlgtest::Type(d, CUpsPasswordDlg::IDC_PASSWORD, "upsman");
        PressOk(d);
    });
    const size_t mark = viewer->recorder.hints.size();

    ASSERT_TRUE(Trigger(ID_UPS_NEWUPS));

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CNewUpsDlg", "CUpsPasswordDlg"}));
    // Sorted first because the order in which agents are found isn't part of what is checked.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{Agent(0), Agent(1)}));
    EXPECT_TRUE(Has(HintsSince(mark), WM_CONFIG_CHANGED, g1));
    // Named after the agent's location, as the wizard offers it.
    EXPECT_EQ(Children(Doc().FindNodeById(g1)), (std::vector<std::string>{"NAME-B"}));
    const CTreeNode* ups = Doc().FindNodeById(g1)->GetChild(0);
    // The address proves that the ticked row was registered, and not the other agent found.
    EXPECT_EQ(ups->GetAddress(), Agent(1));
    ASSERT_TRUE(Doc().LoadConfiguration());
    EXPECT_EQ(Children(Doc().FindNodeById(g1)), (std::vector<std::string>{"NAME-B"}));
    EXPECT_EQ(host->timers.back(), std::make_pair(ID_TIMER_POLL, 5000u));
}

// Types a name that exists already, then a free one. One command has to show the same dialog
// twice, the second time with the refused name still in it.
TEST_F(Commands, NewGroupComesBackWithTheRefusedNameUntilTheCollectorTakesOne) {
    m_octet = 172;  // Agent() below names its addresses
    Start(172, 1, 2, {});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    Select(ROOT_GROUP_ID);
    modal.Then("CAddGroupDlg", [&](CVelmoDialog& d) {
        dlgtest::Type(d, CAddGroupDlg::IDC_NAME, "G2");  // taken
        dlgtest::Type(d, CAddGroupDlg::IDC_COMMENT, "east wing");
        PressOk(d);
    });
    std::string shownAgain, commentAgain;
    modal.Then("CAddGroupDlg", [&](CVelmoDialog& d) {
        // Read before the field is cleared; afterwards the refused name would be gone.
        shownAgain = dlgtest::EditText(d, CAddGroupDlg::IDC_NAME);
        dlgtest::ClearEdit(d, CAddGroupDlg::IDC_NAME);
        dlgtest::Type(d, CAddGroupDlg::IDC_NAME, "G9");
        PressOk(d);
    });
    const size_t mark = viewer->recorder.hints.size();

    ASSERT_TRUE(Trigger(ID_UPS_NEWGROUP));

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CAddGroupDlg", "CAddGroupDlg"}));
    EXPECT_EQ(shownAgain, "G2");
    EXPECT_EQ(Children(Doc().GetRootNode()), (std::vector<std::string>{"G1", "G2", "G9"}));
    // Has compares the node id exactly, so 0 is a value the hint must carry and not a wildcard.
    EXPECT_TRUE(Has(HintsSince(mark), WM_CONFIG_CHANGED, 0));
    // The collector holds it too.
    ASSERT_TRUE(Doc().LoadConfiguration());
    EXPECT_EQ(Children(Doc().GetRootNode()), (std::vector<std::string>{"G1", "G2", "G9"}));
}

// U1 is selected and U2 right-clicked, so a command that used the selection would delete the wrong
// UPS. The second half answers Cancel on the group.
TEST_F(Commands, AContextMenuCommandOnAnotherUpsActsOnThatUps) {
    m_octet = 173;  // Agent() below names its addresses
    Start(173, 2, 1, {{"U1", Agent(0), AGENT_UPSMAN, 0}, {"U2", Agent(1), AGENT_UPSMAN, 0}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    const uint32_t g1 = tree.groups[0], u1 = tree.ups[0], u2 = tree.ups[1];
    Select(u1);
    RightClick(u2);
    // Answers for the window's own message boxes. They are separate from modal, which answers the
    // dialogs.
    host->answers = {MSGBOX_ANSWER_OK};
    const size_t mark = viewer->recorder.hints.size();

    ASSERT_TRUE(host->RunCommand(ID_UPS_DELETE));

    ASSERT_EQ(host->boxes.size(), 1u);
    EXPECT_EQ(host->boxes[0].text, "U2" + LoadStringUtf8(IDS_DELETE_QUESTION));
    // Just the low four bits are compared with the button set; the rest of the style is left open
    // here.
    EXPECT_EQ(host->boxes[0].style & 0xF, uint32_t{MSGBOX_OKCANCEL});
    EXPECT_EQ(Children(Doc().FindNodeById(g1)), (std::vector<std::string>{"U1"}));
    // The views refresh from the deleted UPS's grandparent; the lists are reloaded.
    EXPECT_TRUE(Has(HintsSince(mark), WM_CONFIG_CHANGED, ROOT_GROUP_ID));
    EXPECT_EQ(host->statusReloads, 1);
    EXPECT_EQ(host->failureReloads, 1);
    // The target was the deleted U2, so it must move back to a node that still exists, the
    // selected U1.
    EXPECT_EQ(Doc().GetTargetNodeId(), u1);
    ASSERT_TRUE(Doc().LoadConfiguration());
    EXPECT_EQ(Children(Doc().FindNodeById(g1)), (std::vector<std::string>{"U1"}));

    // Cancel deletes nothing, and the target still goes back.
    RightClick(ROOT_GROUP_ID);
    // The later right click replaces the target set by the one before, so the command acts on G1.
    RightClick(g1);
    host->answers = {MSGBOX_ANSWER_CANCEL};
    ASSERT_TRUE(host->RunCommand(ID_UPS_DELETE));
    EXPECT_EQ(Children(Doc().GetRootNode()), (std::vector<std::string>{"G1"}));
    EXPECT_EQ(Doc().GetTargetNodeId(), u1);
}

// Counts transactions to see whether a request went out. The flags are set directly on the
// viewer's node, which creates the moment when the menu is older than the state of the UPS.
TEST_F(Commands, AcknowledgingAnAcknowledgedUpsSendsNothingButReloadsTheLists) {
    m_octet = 174;  // Agent() below names its addresses
    Start(174, 1, 1, {{"U1", Agent(0), AGENT_UPSMAN, 0}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    CTreeNode* ups = Doc().FindNodeById(tree.ups[0]);
    ASSERT_NE(ups, nullptr);
    Select(tree.ups[0]);

    // The menu was drawn for an unacknowledged UPS; the acknowledgement
    // arrives before the click.
    ups->SetFlags(MON_ABNORMAL);
    commands->UpdateEnables();
    ASSERT_TRUE(commands->IsEnabled(ID_UPS_ACKNOWLEDGE));
    ups->SetFlags(MON_ACKNOWLEDGED);
    // Asking for a transaction number uses one up. If this gives 10, the next call gives 11 when
    // nothing was sent in between, and 12 after one request.
    const uint32_t before = Doc().NextTransaction();
    // Triggered directly and not through Trigger(), which would call UpdateEnables first, find the
    // command disabled and never reach the handler.
    commands->Action(ID_UPS_ACKNOWLEDGE)->trigger();
    EXPECT_EQ(Doc().NextTransaction(), before + 1) << "no request went out";
    EXPECT_EQ(host->statusReloads, 1);
    EXPECT_EQ(host->failureReloads, 1);
    EXPECT_FALSE(commands->IsEnabled(ID_UPS_ACKNOWLEDGE));

    // Unacknowledging it goes to the collector, once.
    const uint32_t again = Doc().NextTransaction();
    ASSERT_TRUE(Trigger(ID_UPS_UNACKNOWLEDGE));
    // One number for the request and one for this call, hence 2; a request sent twice would give
    // 3.
    EXPECT_EQ(Doc().NextTransaction(), again + 2);
    EXPECT_TRUE(viewer->boxes.shown.empty());
    // The counter runs over the whole test: one reload from the acknowledgement and one from this
    // command.
    EXPECT_EQ(host->statusReloads, 2);
}

// The group mixes a UPS that can be shut down with one that can't. Cancelling the list must stop
// the command for U1 as well, not just leave out U2.
TEST_F(Commands, GroupShutdownListsTheUnsupportedUpsFirstAndTheirCancelStops) {
    m_octet = 175;  // Agent() below names its addresses
    // The simulation starts one agent, which is U1's; U2 is present as a registered entry of
    // another agent type.
    Start(175, 1, 1, {{"U1", Agent(0), AGENT_UPSMAN, 0}, {"U2", "127.0.175.9", AGENT_SNMP_UPSMIB, 0}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    Select(tree.groups[0]);
    std::vector<std::string> listed;
    modal.Then("CUnsupportedAgentDlg", [&](CVelmoDialog& d) {
        listed = ListTexts(d, CUnsupportedAgentDlg::IDC_LIST);
        PressCancel(d);
    });
    const size_t operations = viewer->recorder.operations.size();

    ASSERT_TRUE(Trigger(ID_UPS_SHUTDOWN));

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CUnsupportedAgentDlg"})) << "no shutdown dialog";
    EXPECT_EQ(listed, (std::vector<std::string>{"U2"}));
    // Compared with the count taken before the command, since the recorder also keeps earlier
    // operations.
    EXPECT_EQ(viewer->recorder.operations.size(), operations);
    // FindRequest gives -1 when the agent received no such request, so this checks the agent's
    // side as well as the viewer's.
    EXPECT_EQ(FindRequest(Agent(0), "SHUTDOWN"), -1);
    EXPECT_EQ(Doc().GetTargetNodeId(), tree.groups[0]) << "the power commands keep the target";
}

// Support depends on the command: here the UPSMAN agent is the one listed, while for shutdown it
// was the supported one. OK on the list carries on to the question, and No there stops the
// command.
TEST_F(Commands, PowerOnOfAGroupAsksYesOrNoOnlyAfterTheUnsupportedList) {
    m_octet = 176;  // Agent() below names its addresses
    Start(176, 2, 1, {{"U1", Agent(0), AGENT_SNMP_PRIVATE, 0}, {"U2", Agent(1), AGENT_UPSMAN, 0}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    Select(tree.groups[0]);
    std::vector<std::string> listed;
    modal.Then("CUnsupportedAgentDlg", [&](CVelmoDialog& d) {
        listed = ListTexts(d, CUnsupportedAgentDlg::IDC_LIST);
        PressOk(d);
    });
    host->answers = {MSGBOX_ANSWER_NO};
    const size_t operations = viewer->recorder.operations.size();

    ASSERT_TRUE(Trigger(ID_UPS_POWERON));

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CUnsupportedAgentDlg"}));
    EXPECT_EQ(listed, (std::vector<std::string>{"U2"}));
    ASSERT_EQ(host->boxes.size(), 1u);
    EXPECT_EQ(host->boxes[0].text, LoadStringUtf8(IDS_POWER_ON_QUESTION));
    // The whole style is compared, icon included, unlike the check of the delete question.
    EXPECT_EQ(host->boxes[0].style, uint32_t{MSGBOX_YESNO | MSGBOX_ICON_QUESTION});
    EXPECT_EQ(viewer->recorder.operations.size(), operations) << "No powers nothing on";
    EXPECT_EQ(FindRequest(Agent(0), "UPS_RESTORE"), -1);
}

// Checks both directions of the properties dialog: the values it opens with, and the new name on
// its way through the viewer to the collector and back.
TEST_F(Commands, UpsPropertiesShowTheEntryAndRenameItAtTheCollector) {
    m_octet = 180;  // Agent() below names its addresses
    Start(180, 1, 1, {{"U1", Agent(0), AGENT_UPSMAN, 0}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    const uint32_t g1 = tree.groups[0], u1 = tree.ups[0];
    Select(g1);
    RightClick(u1);
    std::map<int, std::string> shown;
    modal.Then("CUpsPropDlg", [&](CVelmoDialog& d) {
        // Some of these controls are edits and some labels. qobject_cast gives null for the wrong
        // class, so whichever cast fits stores the text. A missing control stores nothing, and the
        // lookup below then yields an empty string that fails its check.
        for (int id : {CUpsPropDlg::IDC_NAME, CUpsPropDlg::IDC_ADDRESS, CUpsPropDlg::IDC_PORT,
                       CUpsPropDlg::IDC_AGENT_TYPE}) {
            QWidget* control = d.Control<QWidget>(id);
            if (auto* edit = qobject_cast<QLineEdit*>(control)) shown[id] = edit->text().toStdString();
            if (auto* label = qobject_cast<QLabel*>(control)) shown[id] = label->text().toStdString();
        }
        dlgtest::ClearEdit(d, CUpsPropDlg::IDC_NAME);
        // A name outside ASCII, so the rename also covers the conversion between UTF-8 and code
        // page 932, which Children reverses.
        dlgtest::Type(d, CUpsPropDlg::IDC_NAME, "南棟UPS");
        PressOk(d);
    });
    const size_t mark = viewer->recorder.hints.size();

    ASSERT_TRUE(host->RunCommand(ID_UPS_PROPERTIES));

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CUpsPropDlg"}));
    EXPECT_EQ(shown[CUpsPropDlg::IDC_NAME], "U1");
    EXPECT_EQ(shown[CUpsPropDlg::IDC_ADDRESS], Agent(0));
    EXPECT_EQ(shown[CUpsPropDlg::IDC_PORT], "5769");
    EXPECT_EQ(shown[CUpsPropDlg::IDC_AGENT_TYPE], "UPSMANエージェント");
    const std::vector<doctest::Hint> hints = HintsSince(mark);
    EXPECT_TRUE(Has(hints, WM_CONFIG_CHANGED, 0));
    EXPECT_TRUE(Has(hints, WM_UPDATE_VALUES, g1)) << "the UPS's group shows its values again";
    EXPECT_EQ(Doc().GetTargetNodeId(), g1);
    ASSERT_TRUE(Doc().LoadConfiguration());
    EXPECT_EQ(Children(Doc().FindNodeById(g1)), (std::vector<std::string>{"南棟UPS"}));
}

// Adds a device below a UPS and then renames it, using the node made by the first command as the
// target of the second.
TEST_F(Commands, ANewDeviceAndItsPropertiesGoThroughTheirDialogs) {
    m_octet = 181;  // Agent() below names its addresses
    Start(181, 1, 1, {{"U1", Agent(0), AGENT_UPSMAN, 0}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    const uint32_t u1 = tree.ups[0];
    Select(u1);
    modal.Then("CAddPcDlg", [&](CVelmoDialog& d) {
        dlgtest::Type(d, CAddPcDlg::IDC_NAME, "server-a");
        dlgtest::Type(d, CAddPcDlg::IDC_ADDRESS, "10.1.2.3");
        PressOk(d);
    });
    size_t mark = viewer->recorder.hints.size();
    ASSERT_TRUE(Trigger(ID_UPS_NEWPC));
    EXPECT_TRUE(Has(HintsSince(mark), WM_CONFIG_CHANGED, u1));
    const CTreeNode* ups = Doc().FindNodeById(u1);
    ASSERT_EQ(Children(ups), (std::vector<std::string>{"server-a"}));
    // The id is kept, not the child's pointer, because the commands and the load below work on the
    // tree again.
    const uint32_t pc = ups->GetChild(0)->GetId();

    // Renamed from its properties.
    Select(pc);
    std::string address;
    modal.Then("CPcPropDlg", [&](CVelmoDialog& d) {
        address = dlgtest::EditText(d, CPcPropDlg::IDC_ADDRESS);
        dlgtest::ClearEdit(d, CPcPropDlg::IDC_NAME);
        dlgtest::Type(d, CPcPropDlg::IDC_NAME, "server-b");
        PressOk(d);
    });
    mark = viewer->recorder.hints.size();
    ASSERT_TRUE(Trigger(ID_UPS_PROPERTIES));
    // Not cleared between the two commands, so the list covers both.
    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CAddPcDlg", "CPcPropDlg"}));
    EXPECT_EQ(address, "10.1.2.3");
    const std::vector<doctest::Hint> hints = HintsSince(mark);
    // The tree hint names the parent UPS, whereas the value hint carries 0; at the rename of a
    // UPS, 0 was in the tree hint and the group's id in the value hint.
    EXPECT_TRUE(Has(hints, WM_CONFIG_CHANGED, u1));
    EXPECT_TRUE(Has(hints, WM_UPDATE_VALUES, 0));
    ASSERT_TRUE(Doc().LoadConfiguration());
    EXPECT_EQ(Children(Doc().FindNodeById(u1)), (std::vector<std::string>{"server-b"}));
}

// Presses OK first without an edit and then with a new comment, and tells the cases apart by
// transaction numbers and hints.
TEST_F(Commands, GroupPropertiesSendOnlyWhatChanged) {
    m_octet = 182;  // Agent() below names its addresses
    Start(182, 1, 1, {{"U1", Agent(0), AGENT_UPSMAN, 0}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    const uint32_t g1 = tree.groups[0];
    Select(g1);
    // Unchanged: nothing goes to the collector.
    modal.Then("CGroupPropDlg", PressOk);
    // Reading the properties takes one number and the check itself another, so 2 is expected; a
    // change sent as well would make it at least 3.
    uint32_t before = Doc().NextTransaction();
    ASSERT_TRUE(Trigger(ID_UPS_PROPERTIES));
    EXPECT_EQ(Doc().NextTransaction(), before + 2) << "only the properties were read";

    // A new comment is sent; the name stays, so the tree isn't redrawn.
    modal.Then("CGroupPropDlg", [&](CVelmoDialog& d) {
        // Typed without clearing the field first, so the exact comparison at the end also needs
        // the comment to start out empty.
        dlgtest::Type(d, CGroupPropDlg::IDC_COMMENT, "east wing");
        PressOk(d);
    });
    const size_t mark = viewer->recorder.hints.size();
    ASSERT_TRUE(Trigger(ID_UPS_PROPERTIES));
    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CGroupPropDlg", "CGroupPropDlg"}));
    EXPECT_FALSE(HasMessage(HintsSince(mark), WM_CONFIG_CHANGED));
    NodeProperties props;
    Doc().SetTargetNode(g1);
    // Asks for the properties again, so the comment compared is the stored one and not the text
    // left in the dialog.
    ASSERT_TRUE(Doc().GetProperties(Doc().TakeSnapshot(g1), props));
    EXPECT_EQ(props.comment, "east wing");
}

// Changes the password from the user's own properties and proves it by logging in again, first
// with the old password and then with the new one.
TEST_F(Commands, TheLoggedInUserChangesItsOwnPassword) {
    m_octet = 183;  // Agent() below names its addresses
    Start(183, 1, 1, {});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    std::string shownName;
    // Starts as true so that the check below fails if the handler never runs.
    bool groupButtonsShown = true;
    modal.Then("CUserPropDlg", [&](CVelmoDialog& d) {
        shownName = dlgtest::EditText(d, CUserPropDlg::IDC_NAME);
        // isVisibleTo asks whether the button would show if the dialog were shown, so the result
        // doesn't depend on the dialog itself being on screen.
        groupButtonsShown = d.Control<QWidget>(CUserPropDlg::IDC_ADD)->isVisibleTo(&d);
        dlgtest::Click(d, CUserPropDlg::IDC_CHANGE_PASSWORD);
        PressOk(d);
    });
    // Queued before the command is triggered, because both dialogs run inside that one call.
    modal.Then("CChangePasswordDlg", [&](CVelmoDialog& d) {
        dlgtest::Type(d, CChangePasswordDlg::IDC_PASSWORD, "fresh9");
        dlgtest::Type(d, CChangePasswordDlg::IDC_CONFIRM, "fresh9");
        PressOk(d);
    });

    ASSERT_TRUE(Trigger(ID_SERVER_LOGINUSER));

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CUserPropDlg", "CChangePasswordDlg"}));
    EXPECT_EQ(shownName, "admin");
    EXPECT_FALSE(groupButtonsShown);
    // The session must end first, so that the two logins below are judged by the password the
    // collector now holds.
    ASSERT_TRUE(Doc().Logout());
    EXPECT_FALSE(Doc().Login("127.0.0.1", "admin", viewer::CollectorProcess::kAdminPassword));
    EXPECT_TRUE(Doc().Login("127.0.0.1", "admin", "fresh9"));
}

}  // namespace
