// Whole command flows from the main window's menu to the simulated agents,
// under the real progress window: a group shut down and powered on, and a
// group's schedule read, edited by the stand-in editor library and sent to
// the group's agents.
#include "CommandsFixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QComboBox>

#include "common/AgentKinds.h"
#include "viewer/dialogs/ScheduleTargetDlg.h"
#include "viewer/dialogs/ShutdownDlg.h"
#include "viewer/dialogs/UnsupportedAgentDlg.h"
#include "viewer/document/ScheduleStandIn.h"

using dlgtest::PressOk;
using uitest::Commands;

namespace {

// The UPS texts are counted against a UPS node and the plain DONE texts against the group, so a
// group command over two able agents must leave two of the first and one of the second.
constexpr uint32_t IDS_SHUTDOWN_DONE = 61543, IDS_SHUTDOWN_UPS_DONE = 61542;
constexpr uint32_t IDS_POWERON_DONE = 62556, IDS_POWERON_UPS_DONE = 62555;
constexpr uint32_t IDS_POWER_ON_QUESTION = 62557;

// A null combo ends the loop at once and gives an empty list, so a missing control fails the
// caller's comparison instead of crashing inside the dialog handler.
std::vector<std::string> ComboTexts(CVelmoDialog& d, int id) {
    std::vector<std::string> texts;
    auto* combo = d.Control<QComboBox>(id);
    for (int i = 0; combo && i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
    return texts;
}

// The handlers and answers are all queued before Trigger, because the dialogs come up while it
// runs. What they capture by reference is compared after it returns.
TEST_F(Commands, GroupShutdownFromTheMenuReachesTheAgentsThatCanDoIt) {
    // U3's agent kind has no remote shutdown.
    m_octet = 177;  // Agent() below names its addresses
    // The number 177 also stands in m_octet and in U3's literal address, so the three must change
    // together.
    Start(177, 2, 1,
          {{"U1", Agent(0), AGENT_UPSMAN, 0}, {"U2", Agent(1), AGENT_UPSMAN, 0},
           {"U3", "127.0.177.9", AGENT_SNMP_UPSMIB, 0}});
    // A fatal assertion inside a helper returns only from that helper, so the test has to stop by
    // itself here.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    UseProgressWindow();
    const uint32_t g1 = tree.groups[0], u1 = tree.ups[0], u2 = tree.ups[1];
    Select(g1);

    std::vector<std::string> unsupported, offered;
    modal.Then("CUnsupportedAgentDlg", [&](CVelmoDialog& d) {
        unsupported = ListTexts(d, CUnsupportedAgentDlg::IDC_LIST);
        PressOk(d);
    });
    modal.Then("CShutdownDlg", [&](CVelmoDialog& d) {
        offered = ComboTexts(d, CShutdownDlg::IDC_LAST_UPS);
        dlgtest::Click(d, CShutdownDlg::IDC_REBOOT);
        // Picking the first entry makes the expected order the reverse of the listed one: U2 is
        // shut down before U1. Simply walking the group in order would then fail the position
        // check below.
        d.Control<QComboBox>(CShutdownDlg::IDC_LAST_UPS)->setCurrentIndex(0);  // U1 goes last
        PressOk(d);
    });
    dialogBoxes.answers = {MbResult::Yes};  // "シャットダウンを実行しますか？"

    ASSERT_TRUE(Trigger(ID_UPS_SHUTDOWN));

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CUnsupportedAgentDlg", "CShutdownDlg"}));
    EXPECT_EQ(modal.passed, (std::vector<std::string>{"CProgressDlg"}));
    EXPECT_EQ(unsupported, (std::vector<std::string>{"U3"}));
    EXPECT_EQ(offered, (std::vector<std::string>{"U1", "U2"}));
    // Reboot: the agent's own delay, back after one minute; U1 last.
    const int second = FindRequest(Agent(1), "SHUTDOWN_WITH_UPS [default] [1]");
    const int last = FindRequest(Agent(0), "SHUTDOWN_WITH_UPS [default] [1]");
    // FindRequest gives -1 when there is no such request. Without these two checks a missing
    // request to U2 would pass the order test, as -1 is less than any position found.
    ASSERT_GE(second, 0);
    ASSERT_GE(last, 0);
    EXPECT_LT(second, last);
    EXPECT_EQ(CountMessages(IDS_SHUTDOWN_UPS_DONE, u1), 1);
    EXPECT_EQ(CountMessages(IDS_SHUTDOWN_UPS_DONE, u2), 1);
    EXPECT_EQ(CountMessages(IDS_SHUTDOWN_DONE, g1), 1);
    EXPECT_TRUE(viewer->boxes.shown.empty());
    EXPECT_EQ(Doc().GetTargetNodeId(), g1);
}

TEST_F(Commands, GroupPowerOnFromTheMenuAfterYes) {
    // U1's SNMP agent powers on through its command link; U2's UPSMAN agent can't.
    m_octet = 178;  // Agent() below names its addresses
    Start(178, 2, 1, {{"U1", Agent(0), AGENT_SNMP_PRIVATE, 0}, {"U2", Agent(1), AGENT_UPSMAN, 0}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    UseProgressWindow();
    const uint32_t g1 = tree.groups[0];
    Select(g1);
    modal.Then("CUnsupportedAgentDlg", PressOk);
    // This question is answered through the host's message boxes, not through dialogBoxes as in
    // the shutdown flow, and its text is read back from there.
    host->answers = {MSGBOX_ANSWER_YES};

    ASSERT_TRUE(Trigger(ID_UPS_POWERON));

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CUnsupportedAgentDlg"}));
    EXPECT_EQ(modal.passed, (std::vector<std::string>{"CProgressDlg"}));
    ASSERT_EQ(host->boxes.size(), 1u);
    EXPECT_EQ(host->boxes[0].text, LoadStringUtf8(IDS_POWER_ON_QUESTION));
    EXPECT_GE(FindRequest(Agent(0), "UPS_RESTORE"), 0);
    EXPECT_EQ(FindRequest(Agent(1), "UPS_RESTORE"), -1);
    EXPECT_EQ(CountMessages(IDS_POWERON_UPS_DONE, tree.ups[0]), 1);
    EXPECT_EQ(CountMessages(IDS_POWERON_DONE, g1), 1);
}

// Schedule-like text without the agent protocol's separator.
std::string ScheduleText(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) {
        // Steps of 7 modulo 95 share no factor, so 95 characters in a row run through every
        // printable one from 0x20 to 0x7E before repeating. The separator falls at i = 81 (567 %
        // 95 = 92, 0x7C) and becomes a newline; 1500 characters hold 15 of them.
        char c = static_cast<char>(0x20 + (i * 7) % 95);
        if (c == '|') c = '\n';
        text += c;
    }
    return text;
}

class ScheduleFlow : public Commands {
protected:
    // The variables belong to the whole process, so they are cleared even after a failed
    // assertion; otherwise later tests would inherit the editing mode and the record path.
    void TearDown() override {
        ::unsetenv("VELMO_TEST_SCHEDULE_RECORD");
        ::unsetenv("VELMO_TEST_SCHEDULE_EDIT");
        Commands::TearDown();
    }
};

TEST_F(ScheduleFlow, AGroupsScheduleIsReadFromTheChosenUpsEditedAndSentBackByteExact) {
    m_octet = 179;  // Agent() below names its addresses
    Start(179, 3, 2,
          {{"U1", Agent(0), AGENT_UPSMAN, 0}, {"U2", Agent(1), AGENT_UPSMAN, 0},
           {"U3", "127.0.179.9", AGENT_SNMP_UPSMIB, 0}, {"U4", Agent(2), AGENT_UPSMAN, 1}},
          std::string("[SCHEDULE]\nlibrary=") + SCHEDULE_STANDIN + "\n");
    if (HasFatalFailure()) return;
    ::setenv("VELMO_TEST_SCHEDULE_RECORD", (m_dir + "/editor.txt").c_str(), 1);
    ::setenv("VELMO_TEST_SCHEDULE_EDIT", "edit", 1);
    // The second UPS holds the schedule; the first has another one.
    const std::string original = ScheduleText(1500);
    // The first UPS gets different text so that reading from the wrong agent shows up in the files
    // received at the end.
    ASSERT_TRUE(sim->ServeFile(Agent(0), "dw_term.dat", "not this one"));
    ASSERT_TRUE(sim->ServeFile(Agent(1), "dw_term.dat", original));
    ASSERT_TRUE(Connect());
    UseProgressWindow();
    const uint32_t g1 = tree.groups[0];
    Select(g1);

    std::vector<std::string> unsupported, offered;
    modal.Then("CUnsupportedAgentDlg", [&](CVelmoDialog& d) {
        unsupported = ListTexts(d, CUnsupportedAgentDlg::IDC_LIST);
        PressOk(d);
    });
    modal.Then("CScheduleTargetDlg", [&](CVelmoDialog& d) {
        offered = ComboTexts(d, CScheduleTargetDlg::IDC_UPS);
        // Entry 1 is U2, the holder of the original; the default or first entry would not prove
        // that the choice is used.
        d.Control<QComboBox>(CScheduleTargetDlg::IDC_UPS)->setCurrentIndex(1);
        PressOk(d);
    });

    ASSERT_TRUE(Trigger(ID_UPS_SCHEDULER));

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CUnsupportedAgentDlg", "CScheduleTargetDlg"}));
    EXPECT_EQ(modal.passed, (std::vector<std::string>{"CProgressDlg", "CProgressDlg"})) << "read, then send";
    EXPECT_EQ(unsupported, (std::vector<std::string>{"U3"}));
    EXPECT_EQ(offered, (std::vector<std::string>{"U1", "U2"}));
    const std::string edited = original + SCHEDULE_STANDIN_SUFFIX;
    // Both agents must get the edited text, including U1, which held another schedule, and U2,
    // from which it was read.
    for (int k = 0; k < 2; ++k) {
        const testpeers::ReceivedFile got = sim->Received(Agent(k));
        EXPECT_TRUE(got.valid) << Agent(k);
        EXPECT_EQ(got.size, static_cast<long>(edited.size())) << Agent(k);
        // A plain comparison keeps a failure from printing both long texts.
        EXPECT_TRUE(got.data == edited) << Agent(k) << ": not byte-exact";
    }
    // Agent(2) serves U4, which is in the second group; a size of -1 means that no file came.
    EXPECT_EQ(sim->Received(Agent(2)).size, -1) << "another group's UPS";
    EXPECT_TRUE(viewer->boxes.shown.empty());
}

}  // namespace
