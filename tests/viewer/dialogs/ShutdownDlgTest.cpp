// The shutdown dialog: the mode rules, the minutes range, the confirmation
// and the UPS shut down last.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>

#include <string>

#include "DialogTestKit.h"
#include "platform/Cp932.h"
#include "viewer/dialogs/ShutdownDlg.h"

using namespace dlgtest;

namespace {

// The tests click a mode, type minutes or a UPS name, press OK and check m_params and the
// messages. On OK the minutes are judged first, and only in the wait mode, then the question is
// asked, and only a Yes fills m_params and closes the dialog. After a refusal the dialog stays
// open with its input. The answers to the question are scripted in RecordingMessageBoxes, which
// also keeps the texts and button sets it was asked with.
constexpr uint32_t kConfirm = 61544, kRange = 61545, kNoUps = 62520;

std::string Sjis(const std::string& utf8) { return plat::Utf8ToCp932(utf8); }

// Names and ids run in parallel: entry i of one belongs to entry i of the other. The ids have gaps
// (5, 7, 9), so a row number mistaken for an id would show up.
void FillThree(CShutdownDlg& dlg) {
    dlg.m_upsNames = {Sjis("本社UPS"), "ups-b", "ups-c"};
    dlg.m_upsIds = {0x02000005, 0x02000007, 0x02000009};
}

// One pass through the dialog. A refusal is the message expected last, so a No to the question
// counts as kConfirm. The columns mode and restart are compared only when refusal is 0.
struct ModeCase {
    int radio;            // the radio button clicked
    const char* minutes;  // typed into the minutes field after clicking "wait" (nullptr: untouched)
    MbResult answer;      // the answer to the confirmation
    uint32_t refusal;     // 0: accepted
    int32_t mode;
    // As the rows show, this is -1 for remote off, 1 for reboot and the typed minutes for wait.
    int32_t restart;
};

TEST(ShutdownDlg, ModesMinutesAndConfirmation) {
    // The accepted range is tried at its edges: 1 and 60 pass, 0 and 61 don't. A leading zero is
    // fine ("07" gives 7), while "00" and an empty field count as out of range.
    const ModeCase cases[] = {
        {CShutdownDlg::IDC_REMOTE_OFF, nullptr, MbResult::Yes, 0, 1, -1},
        {CShutdownDlg::IDC_REBOOT, nullptr, MbResult::Yes, 0, 2, 1},
        {CShutdownDlg::IDC_WAIT, nullptr, MbResult::Yes, 0, 2, 1},  // the field starts at 1
        {CShutdownDlg::IDC_WAIT, "60", MbResult::Yes, 0, 2, 60},
        {CShutdownDlg::IDC_WAIT, "07", MbResult::Yes, 0, 2, 7},
        {CShutdownDlg::IDC_WAIT, "1x5", MbResult::Yes, 0, 2, 15},  // only digits are taken
        {CShutdownDlg::IDC_WAIT, "0", MbResult::Yes, kRange, 0, 0},
        {CShutdownDlg::IDC_WAIT, "00", MbResult::Yes, kRange, 0, 0},
        {CShutdownDlg::IDC_WAIT, "61", MbResult::Yes, kRange, 0, 0},
        {CShutdownDlg::IDC_WAIT, "99", MbResult::Yes, kRange, 0, 0},
        {CShutdownDlg::IDC_WAIT, "", MbResult::Yes, kRange, 0, 0},
        {CShutdownDlg::IDC_WAIT, "30", MbResult::No, kConfirm, 0, 0},
        {CShutdownDlg::IDC_REMOTE_OFF, nullptr, MbResult::No, kConfirm, 0, 0},
    };
    for (const ModeCase& c : cases) {
        const std::string label = std::to_string(c.radio) + " " + (c.minutes ? c.minutes : "-");
        RecordingMessageBoxes boxes;
        boxes.answers = {c.answer};
        CShutdownDlg dlg;
        FillThree(dlg);
        ASSERT_TRUE(dlg.Open());
        // The mode has to be clicked before typing, because the minutes field is enabled only in
        // the wait mode.
        Click(dlg, c.radio);
        if (c.minutes) {
            // The field already holds "1" and takes two digits, so typing "60" without clearing
            // would not give 60.
            ClearEdit(dlg, CShutdownDlg::IDC_MINUTES);
            Type(dlg, CShutdownDlg::IDC_MINUTES, c.minutes);
        }
        Click(dlg, CVelmoDialog::IDOK);
        if (c.refusal) {
            ASSERT_FALSE(boxes.texts.empty()) << label;
            EXPECT_EQ(boxes.texts.back(), RecordingMessageBoxes::Text(c.refusal)) << label;
            EXPECT_TRUE(dlg.isVisible()) << label;
            // What was chosen stays.
            EXPECT_TRUE(Find<QAbstractButton>(dlg, c.radio)->isChecked()) << label;
            if (c.minutes) {
                QString expected = QString::fromLatin1(c.minutes);
                expected.remove(QLatin1Char('x'));
                EXPECT_EQ(EditText(dlg, CShutdownDlg::IDC_MINUTES), expected.toStdString()) << label;
            }
            // Neither a bad range nor a No may leave a half-filled result behind.
            EXPECT_EQ(dlg.m_params.mode, 0) << label;
            // The range is judged before anything is asked.
            if (c.refusal == kRange) {
                // A single box means that the range message came and the question was never put.
                EXPECT_EQ(boxes.texts.size(), 1u) << label;
            }
        } else {
            ASSERT_EQ(boxes.texts.size(), 1u) << label;
            EXPECT_EQ(boxes.texts[0], RecordingMessageBoxes::Text(kConfirm));
            EXPECT_EQ(boxes.requests[0].buttons, MbButtons::YesNo);
            EXPECT_EQ(boxes.requests[0].icon, MbIcon::Question);
            EXPECT_EQ(dlg.result(), QDialog::Accepted) << label;
            EXPECT_EQ(dlg.m_params.mode, c.mode) << label;
            EXPECT_EQ(dlg.m_params.restartMinutes, c.restart) << label;
            EXPECT_EQ(dlg.m_params.delay, -1) << label;  // never changed
            EXPECT_EQ(dlg.m_params.reserved1, 0);
            EXPECT_EQ(dlg.m_params.reserved2, 0);
            // No last-shutdown name was set, so the combo box stands on its first entry.
            EXPECT_EQ(dlg.m_params.lastUpsId, 0x02000005) << label;  // entry 0
        }
    }
    // The table compares messages by their ids. The wording behind the ids is pinned here once.
    EXPECT_EQ(RecordingMessageBoxes::Text(kRange), "停止期間は、１～60分の間で指定して下さい。");
    EXPECT_EQ(RecordingMessageBoxes::Text(kConfirm), "シャットダウンを実行しますか？");
}

TEST(ShutdownDlg, MinutesFieldFollowsTheModeAndIsIgnoredOtherwise) {
    RecordingMessageBoxes boxes;
    // Taken in order: No for the first OK, Yes for the second.
    boxes.answers = {MbResult::No, MbResult::Yes};
    CShutdownDlg dlg;
    FillThree(dlg);
    ASSERT_TRUE(dlg.Open());
    EXPECT_TRUE(dlg.Control<QAbstractButton>(CShutdownDlg::IDC_REMOTE_OFF)->isChecked());
    EXPECT_EQ(EditText(dlg, CShutdownDlg::IDC_MINUTES), "1");
    EXPECT_FALSE(Find<QLineEdit>(dlg, CShutdownDlg::IDC_MINUTES)->isEnabled());
    Type(dlg, CShutdownDlg::IDC_MINUTES, "5");  // a disabled field takes nothing
    EXPECT_EQ(EditText(dlg, CShutdownDlg::IDC_MINUTES), "1");

    Click(dlg, CShutdownDlg::IDC_WAIT);
    EXPECT_TRUE(Find<QLineEdit>(dlg, CShutdownDlg::IDC_MINUTES)->isEnabled());
    ClearEdit(dlg, CShutdownDlg::IDC_MINUTES);
    Type(dlg, CShutdownDlg::IDC_MINUTES, "123");  // two digits at most
    EXPECT_EQ(EditText(dlg, CShutdownDlg::IDC_MINUTES), "12");
    Click(dlg, CShutdownDlg::IDC_REBOOT);
    EXPECT_FALSE(Find<QLineEdit>(dlg, CShutdownDlg::IDC_MINUTES)->isEnabled());
    Click(dlg, CShutdownDlg::IDC_REMOTE_OFF);
    ClearEdit(dlg, CShutdownDlg::IDC_MINUTES);  // disabled: stays

    // An out-of-range value in the disabled field doesn't matter.
    Click(dlg, CShutdownDlg::IDC_WAIT);
    ClearEdit(dlg, CShutdownDlg::IDC_MINUTES);
    // 75 passes the two-digit input but not the range. Once the mode is switched back, it must
    // neither block OK nor reach restartMinutes, which ends as -1.
    Type(dlg, CShutdownDlg::IDC_MINUTES, "75");
    Click(dlg, CShutdownDlg::IDC_REMOTE_OFF);
    Click(dlg, CVelmoDialog::IDOK);  // answered No: stays open
    EXPECT_TRUE(dlg.isVisible());
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(dlg.m_params.mode, 1);
    EXPECT_EQ(dlg.m_params.restartMinutes, -1);
}

// shownIndex is the selection right after opening, before any key, and lastUpsId is the outcome
// after OK. In the row {"ups-b", 1, nullptr, 1, 0x02000009} the dialog opens on entry 1, one Down
// moves it to entry 2, and the id of ups-c comes back.
struct LastUpsCase {
    const char* lastName;  // the target's last-shutdown UPS (UTF-8)
    int downKeys;          // the user moves the selection down this often
    const char* typed;     // then types this (nullptr: nothing)
    int shownIndex;
    int32_t lastUpsId;
};

TEST(ShutdownDlg, TheUpsShutDownLast) {
    const LastUpsCase cases[] = {
        {"", 0, nullptr, 0, 0x02000005},
        {"ups-c", 0, nullptr, 2, 0x02000009},
        {"本社UPS", 0, nullptr, 0, 0x02000005},
        {"ups-x", 0, nullptr, 0, 0x02000005},  // not in the list (can't shut down)
        {"UPS-C", 0, nullptr, 0, 0x02000005},  // names are compared exactly
        {"", 1, nullptr, 0, 0x02000007},
        {"ups-b", 1, nullptr, 1, 0x02000009},
        {"ups-b", 0, "other", 1, 0},  // a typed text that is no entry names none
    };
    for (const LastUpsCase& c : cases) {
        RecordingMessageBoxes boxes;
        boxes.answers = {MbResult::Yes};
        CShutdownDlg dlg;
        FillThree(dlg);
        // Converted like the entries of m_upsNames, since the name is matched exactly. Without a
        // match the first entry is selected.
        dlg.m_lastShutdownName = Sjis(c.lastName);
        ASSERT_TRUE(dlg.Open());
        auto* combo = Find<QComboBox>(dlg, CShutdownDlg::IDC_LAST_UPS);
        ASSERT_EQ(combo->count(), 3);
        EXPECT_EQ(combo->itemText(0).toStdString(), "本社UPS");
        EXPECT_EQ(combo->currentIndex(), c.shownIndex) << c.lastName;
        for (int i = 0; i < c.downKeys; ++i) QTest::keyClick(combo, Qt::Key_Down);
        if (c.typed) {
            // The combo box is editable. Selecting the whole text first makes "other" replace the
            // name instead of being added to it, and as it matches no entry the id becomes 0.
            combo->lineEdit()->selectAll();
            Type(combo->lineEdit(), c.typed);
        }
        Click(dlg, CVelmoDialog::IDOK);
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.m_params.lastUpsId, c.lastUpsId) << c.lastName << " " << c.downKeys;
    }
}

TEST(ShutdownDlg, NoUpsEndsBeforeShowing) {
    RecordingMessageBoxes boxes;
    CShutdownDlg dlg;
    // With no names and ids set, DoModal() returns by itself after the message, so nothing has to
    // close the dialog.
    EXPECT_EQ(dlg.DoModal(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "操作対象のUPSエージェントが存在しません。");
    EXPECT_EQ(RecordingMessageBoxes::Text(kNoUps), boxes.texts[0]);
    EXPECT_EQ(dlg.m_params.mode, 0);
}

TEST(ShutdownDlg, LongNamesWidenTheDropDown) {
    CShutdownDlg dlg;
    // Forty wide letters make the second entry much wider than the first, so the width has to
    // follow the longest name and not the selected one.
    dlg.m_upsNames = {"a", Sjis(std::string(40, 'W') + "長い名前のUPS")};
    dlg.m_upsIds = {1, 2};
    ASSERT_TRUE(dlg.Open());
    auto* combo = Find<QComboBox>(dlg, CShutdownDlg::IDC_LAST_UPS);
    const int widest = QFontMetrics(combo->font()).horizontalAdvance(combo->itemText(1));
    // Either the combo box itself or the minimum width of its drop-down may provide the room, with
    // at least 10 pixels beyond the bare text.
    EXPECT_GE(std::max(combo->width(), combo->view()->minimumWidth()), widest + 10);
}

}  // namespace
