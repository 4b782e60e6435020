// The user dialogs: new user, rename, change password and access rights, and
// the rights list of the new-user dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>

#include <string>

#include "DialogTestKit.h"
#include "GroupPicking.h"
#include "ModalAnswer.h"
#include "platform/Cp932.h"
#include "viewer/dialogs/AccessRightDlg.h"
#include "viewer/dialogs/ChangePasswordDlg.h"
#include "viewer/dialogs/NewUserDlg.h"
#include "viewer/dialogs/RenameUserDlg.h"
#include "viewer/dialogs/RightsListCtrl.h"

using namespace dlgtest;

namespace {

// Types into the small user dialogs, closes them with OK or Cancel, and checks the messages raised
// and the values left in the dialogs' members. Input meets two barriers: the fields themselves
// drop characters that are not allowed or do not fit, and OK then checks what remains and keeps
// the dialog open on a refusal. Results are CP932 while the fields show UTF-8. Group rights are
// edited in a nested modal dialog, so its answer has to be registered before the click that opens
// it.
constexpr uint32_t kEnterName = 62446, kEdgeBlank = 62593, kPasswordsDiffer = 62515;

// The dialogs hand out names and passwords in CP932, so expected values are converted before they
// are compared.
std::string Sjis(const std::string& utf8) { return plat::Utf8ToCp932(utf8); }

struct NewUserCase {
    const char* name;
    const char* password;
    const char* confirm;
    uint32_t refusal;  // 0: accepted
};

TEST(NewUserDlg, RefusesWhatTheCollectorShouldNotSee) {
    // The checks run in the order of these cases: empty name, blank at either end, then differing
    // passwords, where upper and lower case count. An empty password is accepted when both fields
    // are empty.
    const NewUserCase cases[] = {
        {"", "pw", "pw", kEnterName},
        {"", "a", "b", kEnterName},  // the name is judged first
        {" taro", "pw", "pw", kEdgeBlank},
        {"taro ", "pw", "pw", kEdgeBlank},
        {"taro", "pw", "pW", kPasswordsDiffer},
        {"taro", "pw", "", kPasswordsDiffer},
        {"yamada taro", "pw", "pw", 0},
        {"山田　太郎", "パス", "パス", 0},
        {"　全角", "", "", 0},  // only single-byte blanks count as blanks
        {"taro", "", "", 0},
    };
    for (const NewUserCase& c : cases) {
        // A fresh recorder for each case makes the count of exactly one message meaningful, also
        // for the case that breaks two rules at once.
        RecordingMessageBoxes boxes;
        CNewUserDlg dlg;
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("新規ユーザ登録"));
        Type(dlg, CNewUserDlg::IDC_NAME, c.name);
        Type(dlg, CNewUserDlg::IDC_PASSWORD, c.password);
        Type(dlg, CNewUserDlg::IDC_CONFIRM, c.confirm);
        Click(dlg, CVelmoDialog::IDOK);
        if (c.refusal) {
            ASSERT_EQ(boxes.texts.size(), 1u) << c.name;
            EXPECT_EQ(boxes.texts[0], RecordingMessageBoxes::Text(c.refusal)) << c.name;
            EXPECT_TRUE(dlg.isVisible());
            // A refusal must not clear the fields, so the user can correct the input instead of
            // typing it again.
            EXPECT_EQ(EditText(dlg, CNewUserDlg::IDC_NAME), c.name);
            EXPECT_EQ(EditText(dlg, CNewUserDlg::IDC_CONFIRM), c.confirm);
        } else {
            EXPECT_TRUE(boxes.texts.empty()) << c.name;
            EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.name;
            EXPECT_EQ(dlg.m_name, Sjis(c.name));
            EXPECT_EQ(dlg.m_password, Sjis(c.password));
            EXPECT_TRUE(dlg.RightsList()->m_rights.empty());  // no group is fine
        }
    }
    // The comparisons in the loop go by number alone; these literals pin down which texts the
    // numbers stand for.
    EXPECT_EQ(RecordingMessageBoxes::Text(kEdgeBlank), "ユーザ名の最初と最後に空白文字は使用できません。");
    EXPECT_EQ(RecordingMessageBoxes::Text(kPasswordsDiffer), "入力したパスワードが一致しません。");
}

TEST(NewUserDlg, FieldsTakeOnlyWhatFits) {
    std::string longName;
    for (int i = 0; i < 32; ++i) longName += "名";
    CNewUserDlg dlg;
    ASSERT_TRUE(dlg.Open());
    Type(dlg, CNewUserDlg::IDC_NAME, "ab/c:" + longName);
    Type(dlg, CNewUserDlg::IDC_PASSWORD, "123456789012");
    Type(dlg, CNewUserDlg::IDC_CONFIRM, "パスワード12");
    // The slash and the colon are dropped, which leaves "abc" with 3 bytes. Thirty two-byte
    // characters bring the name to 63 bytes in CP932, and the last two of the 32 no longer fit.
    // The factor 3 is the length of one such character in UTF-8.
    EXPECT_EQ(EditText(dlg, CNewUserDlg::IDC_NAME), "abc" + longName.substr(0, 30 * 3));
    EXPECT_EQ(EditText(dlg, CNewUserDlg::IDC_PASSWORD), "12345678901");
    // The limit counts bytes, not characters: five kana take 10 bytes in CP932, the "1" makes 11,
    // and the "2" is dropped.
    EXPECT_EQ(EditText(dlg, CNewUserDlg::IDC_CONFIRM), "パスワード1");
}

TEST(NewUserDlg, GroupsComeFromTheGroupSelectionAndCanBeRemoved) {
    GroupTree tree;
    CNewUserDlg dlg;
    // The source must be set before the group selection runs, since that dialog picks from this
    // tree; the tree is declared first and so outlives the dialog.
    dlg.RightsList()->SetRootSource(tree.Source());
    int runs = 0;
    // Registered before the click on Add, because that click runs the selection modally and does
    // not return until it is closed.
    OnNextModalOf<CSelectGroupDlg>([&](CSelectGroupDlg& select) {
        ++runs;
        // Both groups get the view right, bit 1. The first flag adds change, bit 2, and the second
        // adds agent operation, bit 4, so Osaka ends up with 7 and Tokyo with 1.
        PickGroups(select, {{kOsaka, true, true}, {kTokyo, false, false}});
    });
    ASSERT_TRUE(dlg.Open());
    Click(dlg, CNewUserDlg::IDC_ADD);
    EXPECT_EQ(runs, 1);
    auto* list = dlg.RightsList();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // Osaka was picked first, yet Tokyo, which has the lower id, is listed first.
    EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "東京");
    EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "ｼｽﾃﾑ表示");
    EXPECT_EQ(list->topLevelItem(1)->text(0).toStdString(), "大阪");
    EXPECT_EQ(list->topLevelItem(1)->text(1).toStdString(), "ｼｽﾃﾑ表示/変更;UPSｴｰｼﾞｪﾝﾄ操作");
    EXPECT_TRUE(list->m_changed);

    Click(dlg, CNewUserDlg::IDC_DELETE);  // nothing selected: nothing happens
    EXPECT_EQ(list->topLevelItemCount(), 2);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->topLevelItem(0)).center());
    Click(dlg, CNewUserDlg::IDC_DELETE);
    EXPECT_EQ(list->topLevelItemCount(), 1);
    // Deleting the row must take the group out of the rights and the names alike; otherwise the
    // two maps would no longer describe the same groups.
    EXPECT_EQ(list->m_rights, (CRightsListCtrl::RightsMap{{0x01000003, 7}}));
    EXPECT_EQ(list->m_names.count(0x01000002), 0u);

    Type(dlg, CNewUserDlg::IDC_NAME, "sato");
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(RightsListCtrl, RightsTextsAndUnchangedSelection) {
    // The change right covers viewing, so masks 2 and 3 read the same, and so do 6 and 7. Bit 8
    // has no text: a mask of 8 gives an empty string.
    const struct {
        uint32_t mask;
        const char* text;
    } texts[] = {{0, ""},
                 {1, "ｼｽﾃﾑ表示"},
                 {2, "ｼｽﾃﾑ表示/変更"},
                 {3, "ｼｽﾃﾑ表示/変更"},
                 {4, "UPSｴｰｼﾞｪﾝﾄ操作"},
                 {5, "ｼｽﾃﾑ表示;UPSｴｰｼﾞｪﾝﾄ操作"},
                 {6, "ｼｽﾃﾑ表示/変更;UPSｴｰｼﾞｪﾝﾄ操作"},
                 {7, "ｼｽﾃﾑ表示/変更;UPSｴｰｼﾞｪﾝﾄ操作"},
                 {8, ""}};
    for (const auto& t : texts) EXPECT_EQ(CRightsListCtrl::GetRightsText(t.mask).toStdString(), t.text) << t.mask;

    // A selection closed with OK but the same rights changes nothing.
    GroupTree tree;
    CRightsListCtrl list;
    list.SetRootSource(tree.Source());
    list.SetRights({{0x01000002, 1}}, {{0x01000002, "g"}});
    OnNextModal([](CVelmoDialog& select) { Click(select, CVelmoDialog::IDOK); });
    list.EditGroups();
    EXPECT_FALSE(list.m_changed);
    // Here the selection does change, by deleting its group, but Cancel must discard that: the
    // list keeps its row and stays unchanged.
    OnNextModalOf<CSelectGroupDlg>([](CSelectGroupDlg& select) {
        ClickListRow(select.GroupList(), 0);
        Click(select, CSelectGroupDlg::IDC_DELETE);
        Click(select, CVelmoDialog::IDCANCEL);
    });
    list.EditGroups();
    EXPECT_FALSE(list.m_changed);
    EXPECT_EQ(list.topLevelItemCount(), 1);
}

TEST(RenameUserDlg, StartsEmptyAndChecksTheName) {
    RecordingMessageBoxes boxes;
    CRenameUserDlg dlg;
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(EditText(dlg, CRenameUserDlg::IDC_NAME), "");
    Click(dlg, CVelmoDialog::IDOK);
    Type(dlg, CRenameUserDlg::IDC_NAME, "new name ");
    Click(dlg, CVelmoDialog::IDOK);
    // Both refusals happened in the same open dialog: the first for the empty name, the second for
    // the blank at its end.
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], RecordingMessageBoxes::Text(kEnterName));
    EXPECT_EQ(boxes.texts[1], RecordingMessageBoxes::Text(kEdgeBlank));
    EXPECT_TRUE(dlg.isVisible());
    // Removes the trailing blank that caused the refusal; the rest of the typed name is still
    // there.
    QTest::keyClick(dlg.Control(CRenameUserDlg::IDC_NAME), Qt::Key_Backspace);
    // The angle brackets are filtered out while typing and just the "2" arrives, which gives "new
    // name2".
    Type(dlg, CRenameUserDlg::IDC_NAME, "<2>");
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_name, "new name2");
}

TEST(ChangePasswordDlg, BothEntriesMustMatch) {
    const struct {
        const char* password;
        const char* confirm;
        bool accepted;
    } cases[] = {{"abc", "abc", true}, {"", "", true}, {"abc", "abC", false}, {"abc", "", false},
                 {"新しい", "新しい", true}};
    for (const auto& c : cases) {
        RecordingMessageBoxes boxes;
        CChangePasswordDlg dlg;
        ASSERT_TRUE(dlg.Open());
        Type(dlg, CChangePasswordDlg::IDC_PASSWORD, c.password);
        Type(dlg, CChangePasswordDlg::IDC_CONFIRM, c.confirm);
        Click(dlg, CVelmoDialog::IDOK);
        // The dialog stays open exactly when the entries differ. Two empty entries count as equal,
        // so an empty password can be set.
        EXPECT_EQ(dlg.isVisible(), !c.accepted) << c.password;
        if (c.accepted) {
            EXPECT_EQ(dlg.m_password, Sjis(c.password));
            EXPECT_TRUE(boxes.texts.empty());
        } else {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0], RecordingMessageBoxes::Text(kPasswordsDiffer));
        }
    }
    CChangePasswordDlg dlg;
    ASSERT_TRUE(dlg.Open());
    // Twelve letters are typed and the field keeps 11, the same limit as in the new-user dialog.
    Type(dlg, CChangePasswordDlg::IDC_PASSWORD, "abcdefghijkl");
    EXPECT_EQ(EditText(dlg, CChangePasswordDlg::IDC_PASSWORD), "abcdefghijk");
}

TEST(AccessRightDlg, ShowsTheGroupAndTheCallersChecks) {
    CAccessRightDlg dlg;
    // The members are the dialog's input and must be set before Open, which shows the group name
    // as the box title and the flags as checks.
    dlg.m_groupName = Sjis("本社 3F");
    dlg.m_agentControl = true;
    dlg.m_systemChange = false;
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(dlg.Control<QGroupBox>(CAccessRightDlg::IDC_GROUP)->title().toStdString(), "本社 3F");
    EXPECT_TRUE(dlg.Control<QCheckBox>(CAccessRightDlg::IDC_AGENT_CONTROL)->isChecked());
    EXPECT_FALSE(dlg.Control<QCheckBox>(CAccessRightDlg::IDC_SYSTEM_CHANGE)->isChecked());
    Click(dlg, CAccessRightDlg::IDC_AGENT_CONTROL);
    Click(dlg, CAccessRightDlg::IDC_SYSTEM_CHANGE);
    Click(dlg, CVelmoDialog::IDOK);
    // OK writes the checks back into the members, here both inverted by one click each.
    EXPECT_FALSE(dlg.m_agentControl);
    EXPECT_TRUE(dlg.m_systemChange);

    CAccessRightDlg cancelled;
    cancelled.m_systemChange = true;
    ASSERT_TRUE(cancelled.Open());
    Click(cancelled, CAccessRightDlg::IDC_SYSTEM_CHANGE);
    Click(cancelled, CVelmoDialog::IDCANCEL);
    // The box was unchecked before Cancel, but the member keeps the caller's value because Cancel
    // writes nothing back.
    EXPECT_TRUE(cancelled.m_systemChange);
}

}  // namespace
