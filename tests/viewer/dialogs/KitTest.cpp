// The dialog kit: text conversion at the widget boundary, the base dialog's
// life cycle, message boxes, the byte-limited multi-line edit and the
// address control.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <string>

#include "DialogTestKit.h"
#include "platform/Cp932.h"
#include "viewer/dialogs/IpAddressCtrl.h"
#include "viewer/dialogs/LimitedTextEdit.h"
#include "viewer/dialogs/WidgetText.h"

using namespace dlgtest;

namespace {

// Checks the parts the dialogs are built from, each on a small widget or dialog of its own. Text
// is held as Unicode in the widgets and as CP932 outside them, and the limits count CP932 bytes,
// so many cases turn on characters of one and two bytes. Input goes through key events, clicks and
// the clipboard where the handling of typing or pasting is what is tested, and through direct
// calls elsewhere.
std::string Sjis(const char* utf8) { return plat::Utf8ToCp932(utf8); }

TEST(WidgetText, ShiftJisRoundTripAndByteLength) {
    const std::string cp932 = Sjis("ｻｰﾊﾞ管理者-01");
    const QString shown = QStringFromCp932(cp932);
    EXPECT_EQ(shown, QString::fromUtf8("ｻｰﾊﾞ管理者-01"));
    EXPECT_EQ(Cp932FromQString(shown), cp932);
    // Four half-width characters of one byte each, three kanji of two bytes each and the three
    // ASCII characters "-01": 13 bytes.
    EXPECT_EQ(Cp932Length(shown), 4u + 6u + 3u);
    EXPECT_EQ(LoadQString(62446), QString::fromUtf8("ユーザ名を入力してください。"));
}

TEST(WidgetText, CutsOnCharacterBoundaries) {
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    };
    // The limit is in bytes and a character is never split: "あい" is 4 bytes, so with 3 the cut
    // falls back to 2 and leaves "あ". In "ｱあ" the first character is a single byte, so a limit of
    // 2 leaves just that one.
    const Case cases[] = {
        {"", 4, ""},
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {Sjis("あい"), 3, Sjis("あ")},
        {Sjis("aあ"), 2, "a"},
        {Sjis("aあ"), 3, Sjis("aあ")},
        {Sjis("ｱあ"), 2, Sjis("ｱ")},
        {std::string("ab\x82"), 8, "ab"},  // a lead byte without its second byte
    };
    for (const Case& c : cases) EXPECT_EQ(CutCp932(c.text, c.max), c.expected) << c.max;
}

class EndsAtOnce : public CVelmoDialog {
protected:
    // Ends the dialog while it is still being set up, before it is shown.
    void OnInitDialog() override { EndDialog(QDialog::Rejected); }
};

class RefusesTwice : public CVelmoDialog {
public:
    RefusesTwice() { MakeEdit(1000, 8); MakeOkCancel(); }
    int refusals = 0;

protected:
    // Returning false keeps the dialog open: the first two presses are refused and the third is
    // accepted.
    bool OnOK() override { return ++refusals > 2; }
};

TEST(VelmoDialog, InitialisationCanEndTheDialogBeforeItShows) {
    EndsAtOnce dlg;
    // If the early end were missed, the dialog would wait for a user here and the test would hang.
    EXPECT_EQ(dlg.DoModal(), QDialog::Rejected);  // returns without running
    EXPECT_FALSE(dlg.isVisible());
    EndsAtOnce other;
    EXPECT_FALSE(other.Open());
    EXPECT_FALSE(other.isVisible());
}

TEST(VelmoDialog, RefusedOkKeepsTheDialogOpenWithWhatWasTyped) {
    RefusesTwice dlg;
    ASSERT_TRUE(dlg.Open());
    Type(dlg, 1000, "abc");
    Click(dlg, CVelmoDialog::IDOK);
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(EditText(dlg, 1000), "abc");
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // Each press of OK asks OnOK once, while the cancelled dialog below never asks it.
    EXPECT_EQ(dlg.refusals, 3);

    RefusesTwice cancelled;
    ASSERT_TRUE(cancelled.Open());
    Click(cancelled, CVelmoDialog::IDCANCEL);
    EXPECT_FALSE(cancelled.isVisible());
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_EQ(cancelled.refusals, 0);
}

TEST(MessageBoxes, GoThroughTheInstalledHost) {
    RecordingMessageBoxes boxes;
    // One answer is prepared for two boxes: the first takes No, and the second, with none left,
    // returns Ok.
    boxes.answers = {MbResult::No};
    EXPECT_EQ(ShowMessageBox(nullptr, 62592, MbButtons::YesNo), MbResult::No);
    EXPECT_EQ(ShowMessageBox(nullptr, 62511), MbResult::Ok);
    ASSERT_EQ(boxes.requests.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "既に同じ値が登録されています。");
    EXPECT_EQ(boxes.requests[0].caption, QStringLiteral("velmo"));
    // The icon follows the buttons: Yes/No shows a question, and the default single OK shows a
    // warning.
    EXPECT_EQ(boxes.requests[0].icon, MbIcon::Question);
    EXPECT_EQ(boxes.requests[1].icon, MbIcon::Warning);
    EXPECT_EQ(boxes.requests[1].buttons, MbButtons::Ok);
}

TEST(LimitedTextEdit, LineBreaksCountAsTwoBytesAndOverlongEditsAreTakenBack) {
    LimitedTextEdit edit(10);
    edit.show();
    Type(&edit, "ab");
    QTest::keyClick(&edit, Qt::Key_Return);
    Type(&edit, "あいうえ");  // 2 + 2 + 8 = 12 bytes: the last character doesn't fit
    EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("ab\nあいう"));
    // The widget keeps a line break as one character, but the CP932 text has two bytes for it,
    // which is how the limit counts it: 2 + 2 + 6 = 10.
    EXPECT_EQ(edit.GetCp932(), Sjis("ab\r\nあいう"));

    // The selected text is replaced, so its bytes must not count against the paste: all ten are
    // free again.
    edit.selectAll();
    edit.insertPlainText(QStringLiteral("0123456789A"));  // a paste one byte too long: cut to fit
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("0123456789"));
    // Inserting at the start shows that a full edit refuses new text and doesn't push its last
    // character out.
    edit.moveCursor(QTextCursor::Start);
    edit.insertPlainText(QStringLiteral("x"));  // full: nothing more goes in
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("0123456789"));

    // The two lines with their breaks take 6 bytes, which leaves 4 for two of the four kanji.
    edit.SetCp932(Sjis("x\r\ny\r\n漢字漢字"));
    EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("x\ny\n漢字"));  // cut to 10 bytes
    EXPECT_EQ(edit.GetCp932(), Sjis("x\r\ny\r\n漢字"));
}

// A password edit of 11 bytes.
class PasswordDialog : public CVelmoDialog {
public:
    PasswordDialog() { MakeEdit(1000, 11, true); MakeOkCancel(); }
};

// A paste into a limited line edit takes what fits, cut at its end on a
// character boundary, wherever the cursor stands.
TEST(VelmoDialog, PastesIntoALimitedEditAreCutToFit) {
    struct Case {
        const char* before;
        int cursor;
        const char* pasted;
        const char* after;
        int cursorAfter;
    };
    // Text on both sides of the cursor counts towards the 11 bytes and is never cut; only the
    // pasted part is. The cursor ends behind what went in: after "a" and four kanji it is at 5,
    // counted in characters and not in bytes.
    const Case cases[] = {
        {"", 0, "abcdefghijklmn", "abcdefghijk", 11},
        {"ab", 1, "漢字漢字漢字", "a漢字漢字b", 5},  // 1 + 8 + 1 bytes: a fifth character needs 2 of the 1 left
        {"abcdefghij", 10, "ｱｲｳ", "abcdefghijｱ", 11},
        {"abcdefghijk", 3, "xyz", "abcdefghijk", 3},  // full: nothing goes in
        {"ab", 2, "cd", "abcd", 4},
    };
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted);
        PasswordDialog dlg;
        QLineEdit* edit = dlg.Control<QLineEdit>(1000);
        ASSERT_TRUE(dlg.Open());
        edit->setText(QString::fromUtf8(c.before));
        // Set after the text, because setText moves the cursor to the end.
        edit->setCursorPosition(c.cursor);
        edit->setFocus();
        clipboard->setText(QString::fromUtf8(c.pasted));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit->text(), QString::fromUtf8(c.after));
        EXPECT_EQ(edit->cursorPosition(), c.cursorAfter);
        EXPECT_EQ(EditText(dlg, 1000), c.after);
    }
}

TEST(IpAddressCtrl, FieldsFollowWhatIsTyped) {
    struct Case {
        const char* typed;
        const char* address;
        bool blank;
    };
    // A digit that would make a field exceed 255 is dropped: "256" leaves 25 and "300" leaves 30.
    // In "1234" the third digit fills the first field, so the 4 goes to the second. Letters are
    // ignored.
    const Case cases[] = {
        {"", "0.0.0.0", true},
        {"192.168.1.10", "192.168.1.10", false},
        {"10.1", "10.1.0.0", false},
        {"1234", "123.4.0.0", false},      // a full field moves on by itself
        {"256.300.25", "25.30.25.0", false},  // numbers above 255 can't be typed
        {"..7", "7.0.0.0", false},         // '.' in an empty field stays there
        {"1a.b2", "1.2.0.0", false},
    };
    for (const Case& c : cases) {
        QWidget window;
        auto* control = new CIpAddressCtrl(&window);
        window.show();
        TypeAddress(control, c.typed);
        EXPECT_EQ(control->AddressText().toStdString(), c.address) << c.typed;
        EXPECT_EQ(control->IsBlank(), c.blank) << c.typed;
    }
}

TEST(IpAddressCtrl, NarrowedFieldTakesOnlyItsRange) {
    QWidget window;
    auto* control = new CIpAddressCtrl(&window);
    // Fields count from 0, so this limits the fourth one to the single value 0.
    control->SetFieldRange(3, 0, 0);
    window.show();
    TypeAddress(control, "10.20.30.5");
    EXPECT_EQ(control->AddressText(), QStringLiteral("10.20.30.0"));
    // The 5 was refused and the field stayed empty; the address still reads 0 for it.
    EXPECT_TRUE(control->Field(3)->text().isEmpty());
    // The first three fields still hold 10, 20 and 30, so each dot moves on, and the 0 lands in
    // the fourth.
    TypeAddress(control, "...0");
    EXPECT_EQ(control->Field(3)->text(), QStringLiteral("0"));

    // The first Backspace removes the 0 and leaves the focus where it is.
    QTest::keyClick(control->Field(3), Qt::Key_Backspace);
    QTest::keyClick(control->Field(3), Qt::Key_Backspace);  // empty: back to the third field
    EXPECT_EQ(window.focusWidget(), control->Field(2));
    control->ClearAddress();
    EXPECT_TRUE(control->IsBlank());
}

}  // namespace
