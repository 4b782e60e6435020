// A user's groups and rights: the group selection (add, delete, the two
// checks and the masks they make), the rights list taking its result, and
// the user properties dialog for the administrator and the others, opened
// from the user list or for the logged-in user's own record.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "DialogTestKit.h"
#include "GroupPicking.h"
#include "ModalAnswer.h"
#include "viewer/dialogs/AccessRightDlg.h"
#include "viewer/dialogs/ChangePasswordDlg.h"
#include "viewer/dialogs/RenameUserDlg.h"
#include "viewer/dialogs/RightsListCtrl.h"
#include "viewer/dialogs/SelectGroupDlg.h"
#include "viewer/dialogs/UserListDlg.h"
#include "viewer/dialogs/UserPropDlg.h"

using namespace dlgtest;
using uitest::J;
using Rights = CRightsListCtrl::RightsMap;
using Names = CRightsListCtrl::NamesMap;

namespace {

// The text comes back as UTF-8, so it compares directly with the plain Japanese literals in the
// tests. The result of Find is dereferenced without a null test, so the id must name a label of
// this dialog.
std::string Label(const CVelmoDialog& dlg, int id) { return Find<QLabel>(dlg, id)->text().toStdString(); }
bool Checked(const CVelmoDialog& dlg, int id) { return Find<QCheckBox>(dlg, id)->isChecked(); }

// ---- Group selection ----

TEST(SelectGroupDlg, ListsTheGivenGroupsNewestIdFirstAndShowsTheTree) {
    // The tree is declared before the dialog here and in the tests below, so it is destroyed after
    // the dialog that was given its source.
    GroupTree tree;
    CSelectGroupDlg dlg(tree.Source());
    dlg.m_names = {{kTokyo, J("東京")}, {kBranch, J("支店")}, {kOsaka, J("大阪")}};
    // Bit 2 drives the system check and bit 4 the agent check. Mask 6 (2 + 4) ticks both for 支店,
    // while 5 (1 + 4) ticks just the agent check for 大阪.
    dlg.m_rights = {{kTokyo, 1}, {kBranch, 6}, {kOsaka, 5}};
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(dlg.windowTitle().toStdString(), "グループの選択");
    // Rows run from the highest group id down, whatever order the maps were filled in. Row 0 is
    // therefore 支店 and row 2 東京, which the row clicks below rely on.
    EXPECT_EQ(ListedGroups(dlg), (std::vector<uint32_t>{kBranch, kOsaka, kTokyo}));
    EXPECT_EQ(dlg.GroupList()->topLevelItem(0)->text(0).toStdString(), "支店");
    EXPECT_EQ(dlg.Tree()->GetSelectedNode(), ROOT_GROUP_ID);
    EXPECT_TRUE(dlg.Tree()->FindItemByNode(kBranch).isValid());
    EXPECT_TRUE(dlg.Tree()->FindItemByNode(kTokyoUps).isValid());

    // A listed group clicked in the list or the tree shows its rights.
    ClickListRow(dlg.GroupList(), 0);
    EXPECT_EQ(Label(dlg, CSelectGroupDlg::IDC_NAME), "支店");
    EXPECT_TRUE(Checked(dlg, CSelectGroupDlg::IDC_SYSTEM_CHANGE));
    EXPECT_TRUE(Checked(dlg, CSelectGroupDlg::IDC_AGENT_CONTROL));
    ClickTreeNode(dlg.Tree(), kOsaka);
    EXPECT_EQ(Label(dlg, CSelectGroupDlg::IDC_NAME), "大阪");
    EXPECT_FALSE(Checked(dlg, CSelectGroupDlg::IDC_SYSTEM_CHANGE));
    EXPECT_TRUE(Checked(dlg, CSelectGroupDlg::IDC_AGENT_CONTROL));
    // A group not listed: its name, both checks cleared.
    ClickTreeNode(dlg.Tree(), ROOT_GROUP_ID);
    EXPECT_EQ(Label(dlg, CSelectGroupDlg::IDC_NAME), "全体");
    EXPECT_FALSE(Checked(dlg, CSelectGroupDlg::IDC_SYSTEM_CHANGE));
    EXPECT_FALSE(Checked(dlg, CSelectGroupDlg::IDC_AGENT_CONTROL));
    // A UPS is no group: the box keeps showing the root.
    ClickTreeNode(dlg.Tree(), kTokyoUps);
    // The UPS sits under another group, so a dialog that took the UPS's own name or its parent's
    // would fail here.
    EXPECT_EQ(Label(dlg, CSelectGroupDlg::IDC_NAME), "全体");
    // A click beside the rows does nothing.
    ClickListRow(dlg.GroupList(), 2);
    // The point is 3 pixels above the viewport's bottom edge, below the last row as long as the
    // three rows don't fill the list.
    QTest::mouseClick(dlg.GroupList()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(5, dlg.GroupList()->viewport()->height() - 3));
    EXPECT_EQ(Label(dlg, CSelectGroupDlg::IDC_NAME), "東京");
}

// A new group starts with bit 1, and each ticked check adds its own bit: both ticked gives 1 + 2 +
// 4 = 7. This differs from clicking a check on a group already listed, where the system check
// replaces bit 1 instead of joining it.
TEST(SelectGroupDlg, AddsGroupsWithTheCheckedRights) {
    struct Case {
        bool system, agent;
        uint32_t mask;
    } const cases[] = {{false, false, 1}, {true, false, 3}, {false, true, 5}, {true, true, 7}};
    for (const Case& c : cases) {
        GroupTree tree;
        CSelectGroupDlg dlg(tree.Source());
        dlg.m_names = {{kOsaka, J("大阪")}};
        dlg.m_rights = {{kOsaka, 2}};
        ASSERT_TRUE(dlg.Open());
        // The group is chosen before the checks are set, because showing an unlisted group clears
        // both checks and would lose them.
        ClickTreeNode(dlg.Tree(), kBranch);
        SetCheck(dlg, CSelectGroupDlg::IDC_SYSTEM_CHANGE, c.system);
        SetCheck(dlg, CSelectGroupDlg::IDC_AGENT_CONTROL, c.agent);
        Click(dlg, CSelectGroupDlg::IDC_ADD);
        // The whole map is compared, so the test also fails if adding 支店 touches the mask 2 that
        // 大阪 already had.
        EXPECT_EQ(dlg.m_rights, (Rights{{kOsaka, 2}, {kBranch, c.mask}})) << c.system << c.agent;
        EXPECT_EQ(dlg.m_names.at(kBranch), J("支店"));
        EXPECT_EQ(ListedGroups(dlg), (std::vector<uint32_t>{kBranch, kOsaka}));

        // Adding a listed group again, or a UPS, changes nothing.
        SetCheck(dlg, CSelectGroupDlg::IDC_AGENT_CONTROL, !c.agent);
        Click(dlg, CSelectGroupDlg::IDC_ADD);
        ClickTreeNode(dlg.Tree(), kOsaka);
        Click(dlg, CSelectGroupDlg::IDC_ADD);
        ClickTreeNode(dlg.Tree(), kTokyoUps);
        Click(dlg, CSelectGroupDlg::IDC_ADD);
        EXPECT_EQ(ListedGroups(dlg), (std::vector<uint32_t>{kBranch, kOsaka}));
        // Adding 大阪 again must not rebuild its mask from the checks: a fresh add always includes
        // bit 1, so the plain 2 would be lost.
        EXPECT_EQ(dlg.m_rights.at(kOsaka), 2u);
        EXPECT_EQ(dlg.m_rights.size(), 2u);
    }
}

TEST(SelectGroupDlg, DeleteTakesTheSelectedRowsGroupOutOfBothMaps) {
    GroupTree tree;
    CSelectGroupDlg dlg(tree.Source());
    dlg.m_names = {{kTokyo, J("東京")}, {kOsaka, J("大阪")}};
    dlg.m_rights = {{kTokyo, 1}, {kOsaka, 5}};
    ASSERT_TRUE(dlg.Open());
    // Opening the dialog selects no row, so delete has no target even though the tree already has
    // its root selected.
    Click(dlg, CSelectGroupDlg::IDC_DELETE);  // no row selected
    EXPECT_EQ(dlg.m_rights.size(), 2u);
    ClickListRow(dlg.GroupList(), 0);  // 大阪
    Click(dlg, CSelectGroupDlg::IDC_DELETE);
    // Names and rights are two maps with the same keys, and a delete has to take the group out of
    // both or they drift apart.
    EXPECT_EQ(dlg.m_rights, (Rights{{kTokyo, 1}}));
    EXPECT_EQ(dlg.m_names, (Names{{kTokyo, J("東京")}}));
    EXPECT_EQ(ListedGroups(dlg), (std::vector<uint32_t>{kTokyo}));
    // The row that moved up wasn't chosen: a second delete takes nothing.
    Click(dlg, CSelectGroupDlg::IDC_DELETE);
    EXPECT_EQ(ListedGroups(dlg), (std::vector<uint32_t>{kTokyo}));
    // A deleted group can be added again.
    ClickTreeNode(dlg.Tree(), kOsaka);
    // The delete removed 大阪 from the lists but not from the tree, so it can still be picked there
    // and returns to its place by id, above 東京.
    Click(dlg, CSelectGroupDlg::IDC_ADD);
    EXPECT_EQ(ListedGroups(dlg), (std::vector<uint32_t>{kOsaka, kTokyo}));
}

// One click on one check, with the mask of the shown group before and after it.
struct MaskCase {
    uint32_t before;
    int check;  // the check box clicked
    uint32_t after;
};

// The system check swaps bits 1 and 2 and leaves bit 4 alone: 5 (1 + 4) becomes 6 (2 + 4), and 7
// loses bit 2 to become 5. Turning it on also drops bit 1, so 1 becomes 2, not 3. The agent check
// just flips bit 4: 3 becomes 7, and 4 becomes 0, which leaves the group listed with no rights at
// all.
const MaskCase kMaskCases[] = {
    {1, CSelectGroupDlg::IDC_SYSTEM_CHANGE, 2}, {5, CSelectGroupDlg::IDC_SYSTEM_CHANGE, 6},
    {2, CSelectGroupDlg::IDC_SYSTEM_CHANGE, 1}, {3, CSelectGroupDlg::IDC_SYSTEM_CHANGE, 1},
    {6, CSelectGroupDlg::IDC_SYSTEM_CHANGE, 5}, {7, CSelectGroupDlg::IDC_SYSTEM_CHANGE, 5},
    {4, CSelectGroupDlg::IDC_SYSTEM_CHANGE, 6}, {1, CSelectGroupDlg::IDC_AGENT_CONTROL, 5},
    {2, CSelectGroupDlg::IDC_AGENT_CONTROL, 6}, {3, CSelectGroupDlg::IDC_AGENT_CONTROL, 7},
    {5, CSelectGroupDlg::IDC_AGENT_CONTROL, 1}, {6, CSelectGroupDlg::IDC_AGENT_CONTROL, 2},
    {4, CSelectGroupDlg::IDC_AGENT_CONTROL, 0},
};

TEST(SelectGroupDlg, TheChecksChangeTheShownGroupsMask) {
    for (const MaskCase& c : kMaskCases) {
        // Each mask is tried with the group shown from the list and from the tree, in a fresh
        // dialog each time, so that one click can't carry over into the next case.
        for (bool fromTree : {false, true}) {
            GroupTree tree;
            CSelectGroupDlg dlg(tree.Source());
            dlg.m_names = {{kTokyo, J("東京")}, {kOsaka, J("大阪")}};
            dlg.m_rights = {{kTokyo, 1}, {kOsaka, c.before}};
            ASSERT_TRUE(dlg.Open());
            if (fromTree) ClickTreeNode(dlg.Tree(), kOsaka);
            else ClickListRow(dlg.GroupList(), 0);
            Click(dlg, c.check);
            EXPECT_EQ(dlg.m_rights.at(kOsaka), c.after) << c.before << " " << c.check << " " << fromTree;
            // 東京 is the control: its mask stays 1 whatever happens to the group shown.
            EXPECT_EQ(dlg.m_rights.at(kTokyo), 1u);
        }
    }
}

// List and tree each keep a selection of their own, and the two can differ. The checks follow the
// group named in the box, which is the one clicked last.
TEST(SelectGroupDlg, TheChecksChangeTheGroupShownNotTheRowLeftSelected) {
    GroupTree tree;
    CSelectGroupDlg dlg(tree.Source());
    dlg.m_names = {{kTokyo, J("東京")}, {kOsaka, J("大阪")}};
    dlg.m_rights = {{kTokyo, 1}, {kOsaka, 1}};
    ASSERT_TRUE(dlg.Open());
    ClickListRow(dlg.GroupList(), 0);        // 大阪 selected in the list
    ClickTreeNode(dlg.Tree(), kTokyo);       // the box now shows 東京
    EXPECT_EQ(Label(dlg, CSelectGroupDlg::IDC_NAME), "東京");
    // 東京 goes from 1 to 2 by the swap of bits 1 and 2. Had the click gone to the selected row, 大阪
    // would hold the 2.
    Click(dlg, CSelectGroupDlg::IDC_SYSTEM_CHANGE);
    EXPECT_EQ(dlg.m_rights, (Rights{{kTokyo, 2}, {kOsaka, 1}}));
    // A group that isn't listed takes no rights from the checks.
    ClickTreeNode(dlg.Tree(), kBranch);
    Click(dlg, CSelectGroupDlg::IDC_AGENT_CONTROL);
    // Comparing the full map also proves that no entry for 支店 was created by the click.
    EXPECT_EQ(dlg.m_rights, (Rights{{kTokyo, 2}, {kOsaka, 1}}));
}

// ---- The rights list and the group selection ----

TEST(RightsListCtrl, TakesTheSelectionsResultOnlyWhenTheRightsChanged) {
    // Each case starts from 東京 with mask 3 and gives the groups to pick, whether the selection is
    // accepted, and what the list must hold afterwards. Picking 東京 again with the system check on
    // is accepted but changes nothing, so the changed flag stays off.
    struct Case {
        const char* label;
        std::vector<GroupPick> picks;
        bool ok;
        bool changed;
        Rights rights;
    } const cases[] = {
        {"unchanged", {}, true, false, {{kTokyo, 3}}},
        {"listed again", {{kTokyo, true, false}}, true, false, {{kTokyo, 3}}},
        {"added", {{kOsaka, false, true}}, true, true, {{kTokyo, 3}, {kOsaka, 5}}},
        {"cancelled", {{kOsaka, false, true}}, false, false, {{kTokyo, 3}}},
    };
    for (const Case& c : cases) {
        GroupTree tree;
        CRightsListCtrl list;
        list.InitColumns();
        list.SetRootSource(tree.Source());
        list.SetRights({{kTokyo, 3}}, {{kTokyo, J("東京")}});
        // Proves that the handler ran. Without it, the expectations inside the handler could be
        // skipped unnoticed when no dialog opens.
        bool opened = false;
        // The handler is set up before EditGroups because the dialog is modal: the call doesn't
        // return until something has closed the dialog from inside.
        OnNextModalOf<CSelectGroupDlg>([&](CSelectGroupDlg& select) {
            opened = true;
            EXPECT_EQ(select.m_rights, (Rights{{kTokyo, 3}}));
            if (c.ok) {
                // Nothing else closes the dialog on this path, so PickGroups has to finish it as
                // well as make the picks.
                PickGroups(select, c.picks);
            } else {
                for (const GroupPick& pick : c.picks) {
                    // The cancelled case adds its groups by hand so that it can end with Cancel.
                    // The additions exist in the dialog at that moment, and the list must still
                    // not take them.
                    ClickTreeNode(select.Tree(), pick.group);
                    Click(select, CSelectGroupDlg::IDC_ADD);
                }
                Click(select, CVelmoDialog::IDCANCEL);
            }
        });
        list.EditGroups();
        EXPECT_TRUE(opened);
        EXPECT_EQ(list.m_changed, c.changed) << c.label;
        EXPECT_EQ(list.m_rights, c.rights) << c.label;
        EXPECT_EQ(list.topLevelItemCount(), static_cast<int>(c.rights.size())) << c.label;
        if (c.changed) {
            // The rights list sorts by rising id, the reverse of the group selection, so the added
            // 大阪 comes second. Its mask 5 reads as the texts for bit 1 and bit 4, joined by a
            // semicolon.
            EXPECT_EQ(list.topLevelItem(1)->text(0).toStdString(), "大阪");
            EXPECT_EQ(list.topLevelItem(1)->text(1).toStdString(), "ｼｽﾃﾑ表示;UPSｴｰｼﾞｪﾝﾄ操作");
        }
    }
}

// ---- User properties ----

// The document's user table; commands are not used by this dialog.
class UserTable : public UserListSource {
public:
    // The tree is held by reference and not owned, so a test must declare it before the table.
    explicit UserTable(GroupTree& tree) : m_tree(tree) {}
    uint32_t GetUserNumber() const override { return 1; }
    CTreeNode* GetRootNode() const override { return &m_tree.root; }
    bool GetUserList(size_t& count) override {
        count = users.size();
        return true;
    }
    size_t GetUserCount() const override { return users.size(); }
    // A slot is an index into users and isn't range-checked here, so it must be below
    // GetUserCount(). It isn't the user's number: tanaka has slot 1 and number 5.
    std::string GetUserName(size_t slot) const override { return users[slot].name; }
    uint32_t GetUserId(size_t slot) const override { return users[slot].number; }
    std::string GetUserPassword(size_t slot) const override { return users[slot].password; }
    NamesMap GetUserGroups(size_t slot) const override { return users[slot].groups; }
    RightsMap GetUserRights(size_t slot) const override { return users[slot].rights; }
    // The setters do nothing and the commands below report failure, so a dialog can't alter the
    // table. What the user edited has to be read from the dialog's own fields.
    void SetUserName(size_t, const std::string&) override {}
    void SetUserPassword(size_t, const std::string&) override {}
    void SetUserGroups(size_t, const NamesMap&, const RightsMap&) override {}
    // The match is exact, including case, and the first hit wins. On a miss the slot is set to -1
    // along with the false result, so it can't be used as an index.
    bool FindUser(const std::string& name, int& slot) const override {
        for (size_t i = 0; i < users.size(); ++i)
            if (users[i].name == name) {
                slot = static_cast<int>(i);
                return true;
            }
        slot = -1;
        return false;
    }
    bool AddUser(const std::string&, const std::string&, const RightsMap&, int32_t&, bool&) override { return false; }
    bool DeleteUser(uint32_t) override { return false; }
    bool ModifyUser(uint32_t, uint32_t, const std::string&, const std::string&, const RightsMap&,
                    UserPartsAccepted&) override {
        return false;
    }

    struct User {
        std::string name;
        uint32_t number;
        std::string password;
        NamesMap groups;
        RightsMap rights;
    };
    // Open to the tests, so that one can replace a user's rights before it opens the dialog. The
    // administrator has one group with all three bits, and tanaka has two groups with no bit in
    // common, so mixed-up users or groups show in the results.
    std::vector<User> users = {
        {"admin", 1, "root", {{kTokyo, J("東京")}}, {{kTokyo, 7}}},
        {"tanaka", 5, "pw5", {{kTokyo, J("東京")}, {kOsaka, J("大阪")}}, {{kTokyo, 1}, {kOsaka, 6}}},
    };

private:
    GroupTree& m_tree;
};

// isHidden tells whether the control itself was hidden; isVisible would also turn false when a
// parent isn't on screen.
bool Shown(const CVelmoDialog& dlg, int id) { return !Find(dlg, id)->isHidden(); }
bool Enabled(const CVelmoDialog& dlg, int id) { return Find(dlg, id)->isEnabled(); }

// Fills in the dialog's input fields, which must be done before Open, and opens it for one of the
// table's users. It has to return void because of the ASSERT, and a failed ASSERT leaves just this
// helper: the calling test carries on.
void OpenFor(CUserPropDlg& dlg, const UserTable& table, size_t slot, bool fromList) {
    dlg.m_name = table.users[slot].name;
    dlg.m_password = table.users[slot].password;
    dlg.m_userNumber = table.users[slot].number;
    dlg.m_fromUserList = fromList;
    ASSERT_TRUE(dlg.Open());
}

TEST(UserPropDlg, GroupButtonsByUserAndWhereItWasOpened) {
    // Hidden and disabled are separate states. For tanaka's own record the buttons are hidden and
    // yet enabled, and for the administrator in the user list they are shown but stay off, even
    // after a row is clicked.
    struct Case {
        size_t slot;
        bool fromList;
        bool shown;      // the three group buttons
        bool addOn;      // add enabled
        bool rowButtons; // delete and change after a row is clicked
    } const cases[] = {
        {0, true, true, false, false},   // the administrator's rights are not edited
        {1, true, true, true, true},
        {0, false, false, false, false}, // own properties: name and password only
        {1, false, false, true, true},
    };
    for (const Case& c : cases) {
        GroupTree tree;
        UserTable table(tree);
        CUserPropDlg dlg(&table);
        OpenFor(dlg, table, c.slot, c.fromList);
        EXPECT_EQ(dlg.windowTitle().toStdString(), "ユーザプロパティ");
        EXPECT_EQ(EditText(dlg, CUserPropDlg::IDC_NAME), table.users[c.slot].name);
        EXPECT_EQ(dlg.RightsList()->m_rights, table.users[c.slot].rights);
        EXPECT_EQ(dlg.RightsList()->topLevelItemCount(), static_cast<int>(table.users[c.slot].rights.size()));
        for (int id : {int(CUserPropDlg::IDC_ADD), int(CUserPropDlg::IDC_DELETE), int(CUserPropDlg::IDC_CHANGE)})
            EXPECT_EQ(Shown(dlg, id), c.shown) << c.slot << c.fromList << " " << id;
        EXPECT_TRUE(Shown(dlg, CUserPropDlg::IDC_RENAME));
        EXPECT_TRUE(Shown(dlg, CUserPropDlg::IDC_CHANGE_PASSWORD));
        EXPECT_EQ(Enabled(dlg, CUserPropDlg::IDC_ADD), c.addOn);
        // Delete and change need a selected row, and none is selected on opening, so both start
        // disabled for every user.
        EXPECT_FALSE(Enabled(dlg, CUserPropDlg::IDC_DELETE));
        EXPECT_FALSE(Enabled(dlg, CUserPropDlg::IDC_CHANGE));
        ClickListRow(dlg.RightsList(), 0);
        EXPECT_EQ(Enabled(dlg, CUserPropDlg::IDC_DELETE), c.rowButtons) << c.slot << c.fromList;
        EXPECT_EQ(Enabled(dlg, CUserPropDlg::IDC_CHANGE), c.rowButtons) << c.slot << c.fromList;
        // The name can't be typed over; only the rename dialog changes it.
        Type(dlg, CUserPropDlg::IDC_NAME, "x");
        EXPECT_EQ(EditText(dlg, CUserPropDlg::IDC_NAME), table.users[c.slot].name);
        // An OK without edits must leave all three changed flags off, including the one kept by
        // the rights list.
        Click(dlg, CVelmoDialog::IDOK);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_FALSE(dlg.m_nameChanged);
        EXPECT_FALSE(dlg.m_passwordChanged);
        EXPECT_FALSE(dlg.RightsList()->m_changed);
    }
}

// Neither the name nor the number is in the table. The dialog must still open, with an empty
// rights list and not another user's groups.
TEST(UserPropDlg, AUserTheTableDoesNotHoldShowsNoGroups) {
    GroupTree tree;
    UserTable table(tree);
    CUserPropDlg dlg(&table);
    dlg.m_name = "nobody";
    dlg.m_userNumber = 9;
    dlg.m_fromUserList = true;
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(dlg.RightsList()->topLevelItemCount(), 0);
    EXPECT_TRUE(dlg.RightsList()->m_rights.empty());
}

TEST(UserPropDlg, RenameAndPasswordSetTheirFlagOnlyForADifferentValue) {
    // Each case starts as tanaka with password pw5. A flag is set when OK brings a different
    // value, compared with case, so Tanaka counts as a rename. An empty password differs from pw5
    // and is taken as a change too.
    struct Case {
        const char* label;
        int button;
        std::string typed;  // into the dialog's first field (and the confirmation)
        bool ok;
        bool nameChanged, passwordChanged;
        std::string name, password;  // afterwards
    } const cases[] = {
        {"rename", CUserPropDlg::IDC_RENAME, "kimura", true, true, false, "kimura", "pw5"},
        {"same name", CUserPropDlg::IDC_RENAME, "tanaka", true, false, false, "tanaka", "pw5"},
        {"case differs", CUserPropDlg::IDC_RENAME, "Tanaka", true, true, false, "Tanaka", "pw5"},
        {"rename cancelled", CUserPropDlg::IDC_RENAME, "kimura", false, false, false, "tanaka", "pw5"},
        {"password", CUserPropDlg::IDC_CHANGE_PASSWORD, "secret", true, false, true, "tanaka", "secret"},
        {"same password", CUserPropDlg::IDC_CHANGE_PASSWORD, "pw5", true, false, false, "tanaka", "pw5"},
        {"empty password", CUserPropDlg::IDC_CHANGE_PASSWORD, "", true, false, true, "tanaka", ""},
        {"password cancelled", CUserPropDlg::IDC_CHANGE_PASSWORD, "x", false, false, false, "tanaka", "pw5"},
    };
    for (const Case& c : cases) {
        GroupTree tree;
        UserTable table(tree);
        CUserPropDlg dlg(&table);
        OpenFor(dlg, table, 1, true);
        // A start value that can't match the expected empty text, so the test fails if the inner
        // dialog never opens.
        std::string startText = "?";
        OnNextModal([&](CVelmoDialog& inner) {
            // OnNextModal accepts whichever dialog comes up, so the cast checks that the button
            // opened the right kind; it gives null for another class.
            if (c.button == CUserPropDlg::IDC_RENAME) {
                ASSERT_NE(qobject_cast<CRenameUserDlg*>(&inner), nullptr);
                // Read before typing, which would replace the text the dialog opened with.
                startText = EditText(inner, CRenameUserDlg::IDC_NAME);
                Type(inner, CRenameUserDlg::IDC_NAME, c.typed);
            } else {
                ASSERT_NE(qobject_cast<CChangePasswordDlg*>(&inner), nullptr);
                startText = EditText(inner, CChangePasswordDlg::IDC_PASSWORD);
                Type(inner, CChangePasswordDlg::IDC_PASSWORD, c.typed);
                // The confirmation gets the same text, so these cases cover matching entries.
                Type(inner, CChangePasswordDlg::IDC_CONFIRM, c.typed);
            }
            Click(inner, c.ok ? CVelmoDialog::IDOK : CVelmoDialog::IDCANCEL);
        });
        Click(dlg, c.button);
        EXPECT_EQ(startText, "") << c.label;  // the dialogs open empty
        EXPECT_EQ(dlg.m_nameChanged, c.nameChanged) << c.label;
        EXPECT_EQ(dlg.m_passwordChanged, c.passwordChanged) << c.label;
        EXPECT_EQ(dlg.m_name, c.name) << c.label;
        EXPECT_EQ(dlg.m_password, c.password) << c.label;
        // The name field follows an accepted rename at once, while the properties dialog is still
        // open, and keeps the old name after a cancel.
        EXPECT_EQ(EditText(dlg, CUserPropDlg::IDC_NAME), c.name) << c.label;
    }
}

TEST(UserPropDlg, ChangeEditsTheSelectedGroupsRightsThroughTheAccessRightDialog) {
    // A check left as it was keeps its bits. Mask 7 with the system check still on and the agent
    // check turned off gives 3, so bit 1 stays beside bit 2. Mask 1 with the system check turned
    // on gives 2, by the same swap as in the group selection. OK with the checks unchanged, as for
    // 3 and 5, leaves the changed flag off.
    struct Case {
        uint32_t before;
        bool system, agent;  // the checks as OK'd
        bool ok;
        uint32_t after;
        bool changed;
    } const cases[] = {
        {1, true, false, true, 2, true},  {1, false, true, true, 5, true},  {6, false, true, true, 5, true},
        {7, true, false, true, 3, true},  {3, true, false, true, 3, false}, {5, false, true, true, 5, false},
        {1, true, true, false, 1, false}, {4, false, false, true, 0, true},
    };
    for (const Case& c : cases) {
        GroupTree tree;
        UserTable table(tree);
        // Set before the dialog opens, so that it starts from the mask under test; 東京 keeps 1 as
        // the control.
        table.users[1].rights = {{kTokyo, 1}, {kOsaka, c.before}};
        CUserPropDlg dlg(&table);
        OpenFor(dlg, table, 1, true);
        // Change is disabled until a row is selected. Row 1 is 大阪 because this list has the lowest
        // id first.
        ClickListRow(dlg.RightsList(), 1);  // 大阪
        std::string group;
        bool systemShown = false, agentShown = false;
        OnNextModalOf<CAccessRightDlg>([&](CAccessRightDlg& access) {
            group = access.Control<QGroupBox>(CAccessRightDlg::IDC_GROUP)->title().toStdString();
            // The checks are read before SetCheck alters them, to see what the dialog made of the
            // mask: 6 shows both ticked, 5 just the agent check.
            systemShown = Checked(access, CAccessRightDlg::IDC_SYSTEM_CHANGE);
            agentShown = Checked(access, CAccessRightDlg::IDC_AGENT_CONTROL);
            SetCheck(access, CAccessRightDlg::IDC_SYSTEM_CHANGE, c.system);
            SetCheck(access, CAccessRightDlg::IDC_AGENT_CONTROL, c.agent);
            Click(access, c.ok ? CVelmoDialog::IDOK : CVelmoDialog::IDCANCEL);
        });
        Click(dlg, CUserPropDlg::IDC_CHANGE);
        EXPECT_EQ(group, "大阪");
        EXPECT_EQ(systemShown, (c.before & 2) != 0) << c.before;
        EXPECT_EQ(agentShown, (c.before & 4) != 0) << c.before;
        const CRightsListCtrl& list = *dlg.RightsList();
        EXPECT_EQ(list.m_rights.at(kOsaka), c.after) << c.before << c.system << c.agent;
        EXPECT_EQ(list.m_rights.at(kTokyo), 1u);
        EXPECT_EQ(list.m_changed, c.changed) << c.before << c.system << c.agent;
        // The row's text must follow the new mask, also for mask 0 and after a cancel.
        EXPECT_EQ(list.topLevelItem(1)->text(1), CRightsListCtrl::GetRightsText(c.after));
    }
}

TEST(UserPropDlg, AddAndDeleteEditTheGroups) {
    GroupTree tree;
    UserTable table(tree);
    CUserPropDlg dlg(&table);
    OpenFor(dlg, table, 1, true);
    OnNextModalOf<CSelectGroupDlg>([](CSelectGroupDlg& select) {
        // The selection starts with the groups the user already has, in its own order with the
        // highest id first.
        EXPECT_EQ(ListedGroups(select), (std::vector<uint32_t>{kOsaka, kTokyo}));
        PickGroups(select, {{kBranch, true, false}});
    });
    Click(dlg, CUserPropDlg::IDC_ADD);
    CRightsListCtrl& list = *dlg.RightsList();
    // 支店 was picked with the system check alone, which gives 1 + 2 = 3. The two older groups keep
    // their masks.
    EXPECT_EQ(list.m_rights, (Rights{{kTokyo, 1}, {kOsaka, 6}, {kBranch, 3}}));
    EXPECT_EQ(list.m_names.at(kBranch), J("支店"));
    EXPECT_TRUE(list.m_changed);
    ASSERT_EQ(list.topLevelItemCount(), 3);
    EXPECT_EQ(list.topLevelItem(2)->text(0).toStdString(), "支店");

    // Cleared by hand because the add has already set it; otherwise the check after the delete
    // would pass without the delete doing anything.
    list.m_changed = false;
    ClickListRow(&list, 0);  // 東京
    Click(dlg, CUserPropDlg::IDC_DELETE);
    EXPECT_EQ(list.m_rights, (Rights{{kOsaka, 6}, {kBranch, 3}}));
    // The name must go with the rights, as in the group selection.
    EXPECT_EQ(list.m_names.count(kTokyo), 0u);
    EXPECT_TRUE(list.m_changed);
    EXPECT_EQ(list.topLevelItemCount(), 2);
    // Nothing selected any more: delete and change are off.
    EXPECT_FALSE(Enabled(dlg, CUserPropDlg::IDC_DELETE));
    EXPECT_FALSE(Enabled(dlg, CUserPropDlg::IDC_CHANGE));
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

}  // namespace
