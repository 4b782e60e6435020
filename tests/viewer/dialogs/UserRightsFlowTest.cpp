// Users and rights end to end: the administrator adds a user with rights per
// group, renames it, gives it a new password and changes a right, all
// through the user list and the dialogs it opens, answered as a user would,
// against a real collector. The user then logs in with exactly those rights
// (and the collector lets it change only where it may), and is deleted.
#include "../document/DocumentFixture.h"
#include "../document/SimTree.h"

#include <gtest/gtest.h>

#include <QTreeWidget>

#include <map>
#include <memory>
#include <string>

#include "DialogTestKit.h"
#include "GroupPicking.h"
#include "ModalAnswer.h"
#include "common/Protocol.h"
#include "viewer/dialogs/AccessRightDlg.h"
#include "viewer/dialogs/ChangePasswordDlg.h"
#include "viewer/dialogs/DocUserList.h"
#include "viewer/dialogs/NewUserDlg.h"
#include "viewer/dialogs/RenameUserDlg.h"
#include "viewer/dialogs/SelectGroupDlg.h"
#include "viewer/dialogs/UserListDlg.h"
#include "viewer/dialogs/UserPropDlg.h"

using namespace dlgtest;
using doctest::ViewerSide;
using viewer::CollectorProcess;
using Rights = std::map<uint32_t, uint32_t>;

namespace {

constexpr const char* kAdmin = CollectorProcess::kAdmin;
constexpr const char* kPassword = CollectorProcess::kAdminPassword;

std::vector<std::string> Rows(const CUserListDlg& dlg) {
    std::vector<std::string> rows;
    auto* list = dlg.Control<QTreeWidget>(CUserListDlg::IDC_LIST);
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows.push_back(list->topLevelItem(i)->text(0).toStdString());
    return rows;
}

void ClickUserRow(const CUserListDlg& dlg, int row) {
    ClickListRow(Find<QTreeWidget>(dlg, CUserListDlg::IDC_LIST), row);
}

class UserRightsFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        doctest::WriteUserList(collector, {});
        ASSERT_TRUE(doctest::BuildSimTree(collector, {}, 0, {}, tree));
        doctest::InstallCollectorData(collector);
        ASSERT_TRUE(collector.Start());
        admin = std::make_unique<ViewerSide>(collector.Port());
        ASSERT_TRUE(admin->doc->ConnectAndLoad("127.0.0.1", kAdmin, kPassword, false));
    }
    void TearDown() override {
        if (admin && admin->doc->IsLoggedIn()) admin->doc->Logout();
        admin.reset();
    }

    // What a login of name sees: its rights, and whether the collector lets
    // it add a group below G1 and below G2.
    struct Session {
        bool loggedIn = false;
        Rights rights;
        int32_t addUnderG1 = -1;
        int32_t addUnderG2 = -1;
        std::vector<bool> groupButtonsShown;
    };
    Session LogIn(const std::string& name, const std::string& password) {
        Session out;
        ViewerSide side(collector.Port());
        if (!side.doc->ConnectAndLoad("127.0.0.1", name, password, false)) return out;
        out.loggedIn = true;
        std::string own, ownPassword;
        std::vector<std::string> names;
        std::vector<uint32_t> masks, ids;
        EXPECT_TRUE(side.doc->GetLoginUser(own, ownPassword, names, masks, ids));
        EXPECT_EQ(own, name);
        EXPECT_EQ(ownPassword, password);

        // The user's own properties show the same groups, without the
        // buttons that edit them.
        CDocUserList users(*side.doc);
        CUserPropDlg own_(&users);
        own_.m_name = own;
        own_.m_password = ownPassword;
        own_.m_userNumber = side.doc->GetUserNumber();
        EXPECT_TRUE(own_.Open());
        out.rights = own_.RightsList()->m_rights;
        for (int id : {int(CUserPropDlg::IDC_ADD), int(CUserPropDlg::IDC_DELETE), int(CUserPropDlg::IDC_CHANGE)})
            out.groupButtonsShown.push_back(!Find(own_, id)->isHidden());
        own_.reject();

        side.doc->SetTargetNode(tree.g1);
        out.addUnderG1 = side.doc->AddGroup(side.doc->TakeSnapshot(tree.g1), "sub-" + name, "");
        side.doc->SetTargetNode(tree.g2);
        out.addUnderG2 = side.doc->AddGroup(side.doc->TakeSnapshot(tree.g2), "sub-" + name, "");
        side.doc->Logout();
        return out;
    }

    CollectorProcess collector;
    doctest::SimTree tree;
    std::unique_ptr<ViewerSide> admin;
};

}  // namespace

TEST_F(UserRightsFlowTest, AddRenameRepasswordRegrantThenLogInWithExactlyThoseRightsAndDelete) {
    RecordingMessageBoxes boxes;
    CDocUserList users(*admin->doc);
    CUserListDlg dlg(&users);
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{kAdmin}));

    // A new user: G1 with system change, G2 to view only.
    OnNextModalOf<CNewUserDlg>([&](CNewUserDlg& newUser) {
        Type(newUser, CNewUserDlg::IDC_NAME, "hanako");
        Type(newUser, CNewUserDlg::IDC_PASSWORD, "pw1");
        Type(newUser, CNewUserDlg::IDC_CONFIRM, "pw1");
        OnNextModalOf<CSelectGroupDlg>([&](CSelectGroupDlg& select) {
            // The collector's groups are offered from the downloaded tree.
            EXPECT_TRUE(select.Tree()->FindItemByNode(tree.g1).isValid());
            PickGroups(select, {{tree.g1, true, false}, {tree.g2, false, false}});
        });
        Click(newUser, CNewUserDlg::IDC_ADD);
        Click(newUser, CVelmoDialog::IDOK);
    });
    Click(dlg, CUserListDlg::IDC_ADD);
    ASSERT_EQ(Rows(dlg), (std::vector<std::string>{kAdmin, "hanako"}));
    Session first = LogIn("hanako", "pw1");
    ASSERT_TRUE(first.loggedIn);
    EXPECT_EQ(first.rights, (Rights{{tree.g1, 3}, {tree.g2, 1}}));

    // Rename, new password, and agent operation on G2.
    ClickUserRow(dlg, 1);
    OnNextModalOf<CUserPropDlg>([&](CUserPropDlg& props) {
        EXPECT_EQ(props.RightsList()->m_rights, (Rights{{tree.g1, 3}, {tree.g2, 1}}));
        OnNextModalOf<CRenameUserDlg>([](CRenameUserDlg& rename) {
            Type(rename, CRenameUserDlg::IDC_NAME, "hanako2");
            Click(rename, CVelmoDialog::IDOK);
        });
        Click(props, CUserPropDlg::IDC_RENAME);
        OnNextModalOf<CChangePasswordDlg>([](CChangePasswordDlg& password) {
            Type(password, CChangePasswordDlg::IDC_PASSWORD, "pw2");
            Type(password, CChangePasswordDlg::IDC_CONFIRM, "pw2");
            Click(password, CVelmoDialog::IDOK);
        });
        Click(props, CUserPropDlg::IDC_CHANGE_PASSWORD);
        ClickListRow(props.RightsList(), 1);  // G2
        OnNextModalOf<CAccessRightDlg>([](CAccessRightDlg& access) {
            SetCheck(access, CAccessRightDlg::IDC_AGENT_CONTROL, true);
            Click(access, CVelmoDialog::IDOK);
        });
        Click(props, CUserPropDlg::IDC_CHANGE);
        Click(props, CVelmoDialog::IDOK);
    });
    Click(dlg, CUserListDlg::IDC_PROPERTIES);
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{kAdmin, "hanako2"}));
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(admin->boxes.shown.empty());

    EXPECT_FALSE(LogIn("hanako", "pw1").loggedIn);
    EXPECT_FALSE(LogIn("hanako2", "pw1").loggedIn);
    Session second = LogIn("hanako2", "pw2");
    ASSERT_TRUE(second.loggedIn);
    EXPECT_EQ(second.rights, (Rights{{tree.g1, 3}, {tree.g2, 5}}));
    EXPECT_EQ(second.groupButtonsShown, (std::vector<bool>{false, false, false}));
    // It may change G1 but only view G2.
    EXPECT_EQ(second.addUnderG1, 0);
    EXPECT_EQ(second.addUnderG2, proto::RC_NO_RIGHT);

    // System change taken back on G1: it may change nothing any more.
    ClickUserRow(dlg, 1);
    OnNextModalOf<CUserPropDlg>([&](CUserPropDlg& props) {
        ClickListRow(props.RightsList(), 0);  // G1
        OnNextModalOf<CAccessRightDlg>([](CAccessRightDlg& access) {
            SetCheck(access, CAccessRightDlg::IDC_SYSTEM_CHANGE, false);
            Click(access, CVelmoDialog::IDOK);
        });
        Click(props, CUserPropDlg::IDC_CHANGE);
        Click(props, CVelmoDialog::IDOK);
    });
    Click(dlg, CUserListDlg::IDC_PROPERTIES);
    Session third = LogIn("hanako2", "pw2");
    ASSERT_TRUE(third.loggedIn);
    EXPECT_EQ(third.rights, (Rights{{tree.g1, 1}, {tree.g2, 5}}));
    EXPECT_EQ(third.addUnderG1, proto::RC_NO_RIGHT);

    // Deleted after the question: the login is refused.
    ClickUserRow(dlg, 1);
    Click(dlg, CUserListDlg::IDC_DELETE);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "hanako2を削除してもよろしいですか？");
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{kAdmin}));
    EXPECT_FALSE(LogIn("hanako2", "pw2").loggedIn);
    size_t count = 0;
    ASSERT_TRUE(admin->doc->GetUserList(count));
    EXPECT_EQ(count, 1u);
}
