// The add-group dialog and the user-name edit.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>

#include <string>

#include "DialogTestKit.h"
#include "platform/Cp932.h"
#include "viewer/dialogs/AddGroupDlg.h"
#include "viewer/dialogs/UserNameEdit.h"

using namespace dlgtest;

namespace {

std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

TEST(AddGroupDlg, OkFollowsTheName) {
    RecordingMessageBoxes boxes;
    CAddGroupDlg dlg;
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("新しいグループの追加"));
    EXPECT_FALSE(dlg.Control(CVelmoDialog::IDOK)->isEnabled());
    Type(dlg, CAddGroupDlg::IDC_NAME, "x");
    EXPECT_TRUE(dlg.Control(CVelmoDialog::IDOK)->isEnabled());
    QTest::keyClick(dlg.Control(CAddGroupDlg::IDC_NAME), Qt::Key_Backspace);
    EXPECT_FALSE(dlg.Control(CVelmoDialog::IDOK)->isEnabled());
    // A click on a disabled button does nothing, so the dialog must still be open.
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_TRUE(dlg.isVisible());

    Type(dlg, CAddGroupDlg::IDC_NAME, "東京 第2");
    auto* comment = dlg.Control<QPlainTextEdit>(CAddGroupDlg::IDC_COMMENT);
    Type(comment, "1階");
    QTest::keyClick(comment, Qt::Key_Return);  // a new line, not OK
    Type(comment, "サーバ室");
    EXPECT_TRUE(dlg.isVisible());
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_name, plat::Utf8ToCp932("東京 第2"));
    // The edit holds the line break as a single LF; OK stores it as CR LF, in CP932 like the name.
    EXPECT_EQ(dlg.m_comment, plat::Utf8ToCp932("1階\r\nサーバ室"));
    EXPECT_TRUE(boxes.texts.empty());
}

// The limits are 63 bytes for the name and 255 for the comment, counted in CP932 and not in
// characters or UTF-8. 群 takes two bytes, so 32 of them would need 64 and only 31 stay, which is
// 62 bytes. One more single-byte letter still fits, so of "ab" the a is kept and the b refused. In
// the comment 127 times 注 makes 254 bytes, and one more would make 256.
TEST(AddGroupDlg, LimitsCountBytes) {
    const struct {
        int id;
        std::string typed;
        std::string kept;
    } cases[] = {
        {CAddGroupDlg::IDC_NAME, Repeat("g", 64), Repeat("g", 63)},
        {CAddGroupDlg::IDC_NAME, Repeat("群", 32), Repeat("群", 31)},
        {CAddGroupDlg::IDC_NAME, Repeat("群", 31) + "ab", Repeat("群", 31) + "a"},
        {CAddGroupDlg::IDC_COMMENT, Repeat("c", 256), Repeat("c", 255)},
        {CAddGroupDlg::IDC_COMMENT, Repeat("注", 128), Repeat("注", 127)},
    };
    for (const auto& c : cases) {
        CAddGroupDlg dlg;
        ASSERT_TRUE(dlg.Open());
        QWidget* control = dlg.Control(c.id);
        Type(control, c.typed);
        // The name is a one-line edit and the comment a multi-line one, and they have no common
        // way to read their text.
        const QString text = c.id == CAddGroupDlg::IDC_NAME ? static_cast<QLineEdit*>(control)->text()
                                                            : static_cast<QPlainTextEdit*>(control)->toPlainText();
        EXPECT_EQ(text.toStdString(), c.kept) << c.id;
    }
}

// Values set before Open fill the controls, as when the dialog is shown again after a refused
// name. The CR LF becomes one LF in the edit and must come back as CR LF on OK, without doubling.
TEST(AddGroupDlg, ShowsPresetValuesAgain) {
    CAddGroupDlg dlg;
    dlg.m_name = plat::Utf8ToCp932("重複グループ");
    dlg.m_comment = plat::Utf8ToCp932("一行目\r\n二行目");
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(EditText(dlg, CAddGroupDlg::IDC_NAME), "重複グループ");
    EXPECT_EQ(dlg.Control<QPlainTextEdit>(CAddGroupDlg::IDC_COMMENT)->toPlainText().toStdString(), "一行目\n二行目");
    // Nothing was typed here, so the button's state has to be worked out from the preset name on
    // opening too.
    EXPECT_TRUE(dlg.Control(CVelmoDialog::IDOK)->isEnabled());
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(dlg.m_comment, plat::Utf8ToCp932("一行目\r\n二行目"));
}

// A dialog with one user-name field, as the user dialogs have.
class NameFieldDialog : public CVelmoDialog {
public:
    // The second edit gives Tab somewhere to go from the name field.
    NameFieldDialog() {
        SetupEdit(new CUserNameEdit(this), 1043, 63);
        MakeEdit(1044, 11);
        MakeOkCancel();
    }
};

// Characters are dropped one by one as they are typed, and their neighbours stay: in the third row
// each refused character stands between two letters, and all the letters survive.
TEST(UserNameEdit, DropsTypedCharactersANameMustNotContain) {
    const struct {
        std::string typed;
        std::string kept;
    } cases[] = {
        {"a/b", "ab"},
        {"\\/:,;*?<>|\"", ""},
        {"x\\y:z,w;v*u?t<s>r|q\"p", "xyzwvutsrqp"},
        {"ユーザ:名前", "ユーザ名前"},
        {"／＼：", "／＼："},  // full-width forms are other characters
        {"a b.c-d_e'f", "a b.c-d_e'f"},
    };
    for (const auto& c : cases) {
        NameFieldDialog dlg;
        ASSERT_TRUE(dlg.Open());
        Type(dlg, 1043, c.typed);
        EXPECT_EQ(EditText(dlg, 1043), c.kept) << c.typed;
    }
}

// The filter works on typed keys only, so code that takes a name from this field cannot rely on it
// being free of the refused characters.
TEST(UserNameEdit, PastedTextIsNotFiltered) {
    NameFieldDialog dlg;
    ASSERT_TRUE(dlg.Open());
    QGuiApplication::clipboard()->setText(QStringLiteral("a/b"));
    QTest::keyClick(dlg.Control(1043), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(EditText(dlg, 1043), "a/b");
}

TEST(UserNameEdit, TabAndEscKeepTheirDialogMeaning) {
    NameFieldDialog dlg;
    ASSERT_TRUE(dlg.Open());
    // Qt gives keyboard focus only within an active window, so this has to come before setFocus.
    dlg.activateWindow();
    dlg.Control(1043)->setFocus();
    QTest::keyClick(dlg.Control(1043), Qt::Key_Tab);
    EXPECT_EQ(dlg.focusWidget(), dlg.Control(1044));
    // keyClick sends the key straight to the given widget, so Esc goes through the name edit
    // although Tab has moved the focus away.
    QTest::keyClick(dlg.Control(1043), Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

}  // namespace
