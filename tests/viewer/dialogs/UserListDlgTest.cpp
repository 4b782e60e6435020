// The user list: rows and roles, deleting with the question, adding through
// the new-user dialog (and fetching again after an add the collector made),
// and changes through the properties dialog.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

#include "DialogTestKit.h"
#include "GroupPicking.h"
#include "ModalAnswer.h"
#include "platform/Cp932.h"
#include "viewer/dialogs/NewUserDlg.h"
#include "viewer/dialogs/UserListDlg.h"
#include "viewer/dialogs/ChangePasswordDlg.h"
#include "viewer/dialogs/RenameUserDlg.h"
#include "viewer/dialogs/UserPropDlg.h"

using namespace dlgtest;

namespace {

// Runs the user list dialog against a fake data source with two sides: a collector list that add
// and delete commands change, and a table that the dialog reads. The table catches up with the
// collector only through GetUserList, so the count of fetches shows whether the dialog downloaded
// again after a command. The fake also records the commands it receives, and its switches make
// single commands fail. Nested dialogs run modally inside a click, so their answers are registered
// before that click.
std::string Sjis(const std::string& utf8) { return plat::Utf8ToCp932(utf8); }

// The number identifies a user in commands, while the table is read by slot, meaning position. The
// two differ: "tanaka" has number 5 and sits in slot 1.
struct FakeUser {
    std::string name;
    uint32_t number = 0;
    std::string password;
    UserListSource::NamesMap groups;
    UserListSource::RightsMap rights;
};

// The document's user table and commands; the collector's side is a list
// of users that the commands change as told.
class FakeUsers : public UserListSource {
public:
    uint32_t GetUserNumber() const override { return loggedIn; }
    CTreeNode* GetRootNode() const override { return &groupTree.root; }
    // Counts the call even when it fails, so fetches means attempts. A failed fetch leaves both
    // the table and count untouched.
    bool GetUserList(size_t& count) override {
        ++fetches;
        if (!listWorks) return false;
        table = collector;
        count = table.size();
        return true;
    }
    size_t GetUserCount() const override { return table.size(); }
    // The slot is used without a range check, here and in the other accessors, so callers must
    // keep it below GetUserCount.
    std::string GetUserName(size_t slot) const override { return table[slot].name; }
    uint32_t GetUserId(size_t slot) const override { return table[slot].number; }
    std::string GetUserPassword(size_t slot) const override { return table[slot].password; }
    NamesMap GetUserGroups(size_t slot) const override { return table[slot].groups; }
    RightsMap GetUserRights(size_t slot) const override { return table[slot].rights; }
    // The setters change the table alone and leave the collector as it is, so a later fetch would
    // overwrite what they wrote.
    void SetUserName(size_t slot, const std::string& name) override { table[slot].name = name; }
    void SetUserPassword(size_t slot, const std::string& password) override { table[slot].password = password; }
    void SetUserGroups(size_t slot, const NamesMap& groups, const RightsMap& rights) override {
        table[slot].groups = groups;
        table[slot].rights = rights;
    }
    // Looks for an exact match and returns the first one; without a match the slot is set to -1
    // along with the false result.
    bool FindUser(const std::string& name, int& slot) const override {
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].name == name) {
                slot = static_cast<int>(i);
                return true;
            }
        slot = -1;
        return false;
    }
    // Success and creation are separate answers. With addCreates set and addSucceeds cleared the
    // user exists at the collector although the call returns false and the number stays -1. The
    // call is recorded whatever the outcome. nextNumber does not advance, so a second add would
    // reuse the same number.
    bool AddUser(const std::string& name, const std::string& password, const RightsMap& rights, int32_t& number,
                 bool& created) override {
        adds.push_back(name);
        addedRights = rights;
        number = -1;
        created = addCreates;
        if (addCreates) collector.push_back({name, nextNumber, password, {}, rights});
        if (!addSucceeds) return false;
        number = static_cast<int32_t>(nextNumber);
        return true;
    }
    // The request is recorded before the switch is consulted, so a refused delete still shows in
    // deletes. A successful one changes the collector alone, and the row stays in the table until
    // the next fetch.
    bool DeleteUser(uint32_t number) override {
        deletes.push_back(number);
        if (!deleteWorks) return false;
        std::erase_if(collector, [number](const FakeUser& u) { return u.number == number; });
        return true;
    }
    // Just records the request and answers. It changes neither the collector nor the table, so a
    // new value in the table afterwards must have come from the dialog through the setters.
    bool ModifyUser(uint32_t parts, uint32_t number, const std::string& name, const std::string& password,
                    const RightsMap& rights, UserPartsAccepted& accepted) override {
        modifies.push_back({parts, number, name, password, rights});
        accepted = {};
        return modifyWorks;
    }

    // The arguments of one ModifyUser call. It holds the name, password and rights as sent,
    // whether or not parts marks them as changed.
    struct Modify {
        uint32_t parts;
        uint32_t number;
        std::string name;
        std::string password;
        RightsMap rights;
    };

    // User 1 is the administrator. "tanaka" is the one user who starts with a group, which gives
    // the properties tests rights to replace.
    std::vector<FakeUser> collector = {{"admin", 1, "root", {}, {}},
                                       {"tanaka", 5, "pw5", {{0x01000002, Sjis("東京")}}, {{0x01000002, 3}}},
                                       {Sjis("佐藤"), 7, "pw7", {}, {}}};
    // Empty until the first successful GetUserList, so the dialog has to fetch before it can show
    // rows.
    std::vector<FakeUser> table;
    uint32_t loggedIn = 1;
    // The switches for failures are set before the command in question runs; with the defaults
    // each command succeeds.
    bool listWorks = true;
    bool addSucceeds = true;
    bool addCreates = true;
    bool deleteWorks = true;
    bool modifyWorks = true;
    uint32_t nextNumber = 12;
    int fetches = 0;
    std::vector<std::string> adds;
    RightsMap addedRights;
    std::vector<uint32_t> deletes;
    std::vector<Modify> modifies;
    // Mutable because the const GetRootNode hands out a non-const pointer into this tree.
    mutable GroupTree groupTree;
};

// Reads the list as displayed, from top to bottom: column 0 holds the names, column 1 the roles.
std::vector<std::string> Rows(const CUserListDlg& dlg, int column = 0) {
    std::vector<std::string> rows;
    auto* list = dlg.Control<QTreeWidget>(CUserListDlg::IDC_LIST);
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows.push_back(list->topLevelItem(i)->text(column).toStdString());
    return rows;
}

std::string Caption(const CUserListDlg& dlg) {
    return Find<QGroupBox>(dlg, CUserListDlg::IDC_GROUP)->title().toStdString();
}

// Clicks at the middle of the row with a real mouse event, so the dialog's own selection handling
// runs. The rectangle is relative to the viewport, which is why the click goes there and not to
// the list.
void ClickRow(const CUserListDlg& dlg, int row) {
    auto* list = Find<QTreeWidget>(dlg, CUserListDlg::IDC_LIST);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->topLevelItem(row)).center());
}

bool DeleteEnabled(const CUserListDlg& dlg) { return Find(dlg, CUserListDlg::IDC_DELETE)->isEnabled(); }

TEST(UserListDlg, ListsTheUsersWithTheirRoles) {
    FakeUsers users;
    CUserListDlg dlg(&users);
    ASSERT_TRUE(dlg.Open());
    auto* list = Find<QTreeWidget>(dlg, CUserListDlg::IDC_LIST);
    EXPECT_EQ(list->headerItem()->text(0).toStdString(), "ユーザ名");
    EXPECT_EQ(list->headerItem()->text(1).toStdString(), "説明");
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"admin", "tanaka", "佐藤"}));
    EXPECT_EQ(Rows(dlg, 1), (std::vector<std::string>{"管理者", "一般ユーザ", "一般ユーザ"}));
    // Opening chooses the first row without a click, and the caption and the Delete button must
    // already match it.
    EXPECT_EQ(dlg.CurrentRow(), 0);
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());
    EXPECT_EQ(Caption(dlg), "adminのプロパティ");
    std::vector<std::string> hints;
    // Gathers every label inside the group box, so the comparison also fails if a second one
    // appears there.
    for (const QLabel* label : Find<QGroupBox>(dlg, CUserListDlg::IDC_GROUP)->findChildren<QLabel*>())
        hints.push_back(label->text().toStdString());
    EXPECT_EQ(hints, (std::vector<std::string>{"ユーザ名、パスワード、所属するグループ、またはそのアクセス権を変更するには、"
                                               "[プロパティの変更]をクリックして下さい。"}));
    EXPECT_FALSE(DeleteEnabled(dlg));  // the administrator stays
    ClickRow(dlg, 2);
    EXPECT_EQ(Caption(dlg), "佐藤のプロパティ");
    EXPECT_EQ(dlg.CurrentRow(), 2);
    EXPECT_TRUE(DeleteEnabled(dlg));
    ClickRow(dlg, 0);
    EXPECT_FALSE(DeleteEnabled(dlg));
    Click(dlg, CVelmoDialog::IDOK);  // "閉じる"
    EXPECT_FALSE(dlg.isVisible());
}

// At the dialog's default size both columns, headers and texts, show whole
// without scrolling sideways, also when the rows need a vertical scroll bar.
TEST(UserListDlg, BothColumnsShowWholeWithoutScrollingSideways) {
    // The first run has the three default users, the second 43, enough to need the vertical scroll
    // bar, which takes width away from the columns.
    for (const int extraUsers : {0, 40}) {
        FakeUsers users;
        for (int i = 0; i < extraUsers; ++i)
            users.collector.push_back({"user" + std::to_string(i), static_cast<uint32_t>(100 + i), "pw", {}, {}});
        CUserListDlg dlg(&users);
        ASSERT_TRUE(dlg.Open());
        // Lets the pending layout and show events run, since scroll bars and column widths are
        // measured right after this.
        QApplication::processEvents();
        auto* list = Find<QTreeWidget>(dlg, CUserListDlg::IDC_LIST);
        EXPECT_EQ(list->verticalScrollBar()->isVisible(), extraUsers > 0);
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << extraUsers << " more users";
        // The right edge of the second column, its position in the viewport plus its width, must
        // lie inside the viewport.
        EXPECT_LE(list->header()->sectionViewportPosition(1) + list->columnWidth(1), list->viewport()->width());
        const int headerMargin = list->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, list->header());
        for (int c = 0; c < 2; ++c) {
            const QString title = list->headerItem()->text(c);
            // A title needs its text width plus the style's margin on both sides; in a narrower
            // column it would be cut off.
            EXPECT_LE(list->header()->fontMetrics().horizontalAdvance(title) + 2 * headerMargin, list->columnWidth(c))
                << title.toStdString();
            // What the view itself says its rows' texts need.
            EXPECT_LE(static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(c), list->columnWidth(c))
                << "the texts of column " << c;
        }
    }
}

TEST(UserListDlg, AFailedFetchClosesTheDialogAtOnce) {
    FakeUsers users;
    users.listWorks = false;
    CUserListDlg dlg(&users);
    // No answer is registered here, so DoModal returns only because the dialog rejects itself
    // after the failed fetch.
    EXPECT_EQ(dlg.DoModal(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
}

struct DeleteCase {
    int row;                // the row chosen
    MbResult answer;        // to the question
    bool works;             // the collector deletes
    std::vector<std::string> rows;  // afterwards
    const char* caption;
    int current;
};

TEST(UserListDlg, DeletingAsksFirstAndSelectsTheRowAbove) {
    // Deleting row 2 selects row 1, and deleting row 1 selects row 0. When the question is
    // cancelled, or the collector refuses, the rows, the caption and the chosen row must stay as
    // they were.
    const DeleteCase cases[] = {
        {2, MbResult::Ok, true, {"admin", "tanaka"}, "tanakaのプロパティ", 1},
        {1, MbResult::Ok, true, {"admin", "佐藤"}, "adminのプロパティ", 0},
        {2, MbResult::Cancel, true, {"admin", "tanaka", "佐藤"}, "佐藤のプロパティ", 2},
        {2, MbResult::Ok, false, {"admin", "tanaka", "佐藤"}, "佐藤のプロパティ", 2},
    };
    for (const DeleteCase& c : cases) {
        RecordingMessageBoxes boxes;
        boxes.answers = {c.answer};
        FakeUsers users;
        users.deleteWorks = c.works;
        CUserListDlg dlg(&users);
        ASSERT_TRUE(dlg.Open());
        ClickRow(dlg, c.row);
        // Read before the delete, since afterwards this position may hold another user or none.
        const std::string name = Rows(dlg)[static_cast<size_t>(c.row)];
        Click(dlg, CUserListDlg::IDC_DELETE);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], name + "を削除してもよろしいですか？");
        EXPECT_EQ(boxes.requests[0].buttons, MbButtons::OkCancel);
        // The command goes out whenever the question is answered with OK, even if the collector
        // then refuses; Cancel must send nothing.
        EXPECT_EQ(users.deletes.size(), c.answer == MbResult::Ok ? 1u : 0u) << c.row;
        EXPECT_EQ(Rows(dlg), c.rows) << c.row;
        EXPECT_EQ(Caption(dlg), c.caption) << c.row;
        EXPECT_EQ(dlg.CurrentRow(), c.current) << c.row;
        // The table was fetched again after a delete.
        EXPECT_EQ(users.fetches, c.answer == MbResult::Ok && c.works ? 2 : 1) << c.row;
    }
}

TEST(UserListDlg, DeletingTheFirstRowLeavesNoRowChosen) {
    RecordingMessageBoxes boxes;
    FakeUsers users;
    // The administrator stands last here, so that row 0 can be deleted and there is no row above
    // it to select.
    users.collector = {{"first", 3, "", {}, {}}, {"second", 4, "", {}, {}}, {"admin", 1, "", {}, {}}};
    CUserListDlg dlg(&users);
    ASSERT_TRUE(dlg.Open());
    EXPECT_TRUE(DeleteEnabled(dlg));
    Click(dlg, CUserListDlg::IDC_DELETE);
    EXPECT_EQ(users.deletes, (std::vector<uint32_t>{3}));
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"second", "admin"}));
    EXPECT_EQ(Caption(dlg), "");
    // "second" moved up into the deleted row's place but was never chosen.
    EXPECT_EQ(dlg.CurrentRow(), -1);
    // With no row chosen there is no user to delete, so the button must be off until a click
    // chooses one.
    EXPECT_FALSE(DeleteEnabled(dlg));
    ClickRow(dlg, 0);
    EXPECT_EQ(Caption(dlg), "secondのプロパティ");
    EXPECT_TRUE(DeleteEnabled(dlg));
}

// The two answers of AddUser are varied separately, since fetching again depends on creates and
// not on succeeds.
struct AddCase {
    bool succeeds;
    bool creates;
    int fetches;                    // list downloads in all
    std::vector<std::string> rows;  // afterwards
    std::vector<std::string> roles;
};

TEST(UserListDlg, AddingAUserFetchesTheListAgainWhenTheCollectorMadeIt) {
    const AddCase cases[] = {
        {true, true, 2, {"admin", "tanaka", "佐藤", "suzuki"}, {"管理者", "一般ユーザ", "一般ユーザ", "一般ユーザ"}},
        // Made, but some groups were refused: the list shows the user all the same.
        {false, true, 2, {"admin", "tanaka", "佐藤", "suzuki"}, {"管理者", "一般ユーザ", "一般ユーザ", "一般ユーザ"}},
        {false, false, 1, {"admin", "tanaka", "佐藤"}, {"管理者", "一般ユーザ", "一般ユーザ"}},
    };
    for (const AddCase& c : cases) {
        FakeUsers users;
        users.addSucceeds = c.succeeds;
        users.addCreates = c.creates;
        CUserListDlg dlg(&users);
        ASSERT_TRUE(dlg.Open());
        ClickRow(dlg, 1);
        // Fills in the new-user dialog when the Add click below opens it. The assertion confirms
        // the type of the dialog before its controls are used.
        OnNextModal([](CVelmoDialog& newUser) {
            ASSERT_NE(qobject_cast<CNewUserDlg*>(&newUser), nullptr);
            Type(newUser, CNewUserDlg::IDC_NAME, "suzuki");
            Type(newUser, CNewUserDlg::IDC_PASSWORD, "pw");
            Type(newUser, CNewUserDlg::IDC_CONFIRM, "pw");
            // Registered inside the running handler, right before the click that opens this
            // second, nested dialog; registered earlier, it would not be the next one to open.
            OnNextModalOf<CSelectGroupDlg>(
                [](CSelectGroupDlg& select) { PickGroups(select, {{0x01000004, false, true}}); });
            Click(newUser, CNewUserDlg::IDC_ADD);
            Click(newUser, CVelmoDialog::IDOK);
        });
        Click(dlg, CUserListDlg::IDC_ADD);
        ASSERT_EQ(users.adds, (std::vector<std::string>{"suzuki"}));
        // The picked group carries view, 1, and agent operation, 4, which makes 5.
        EXPECT_EQ(users.addedRights, (CRightsListCtrl::RightsMap{{0x01000004, 5}}));
        // One fetch belongs to opening. The second appears in both cases where the collector made
        // the user, including the one whose call returned false.
        EXPECT_EQ(users.fetches, c.fetches) << c.succeeds << c.creates;
        EXPECT_EQ(Rows(dlg), c.rows) << c.succeeds << c.creates;
        EXPECT_EQ(Rows(dlg, 1), c.roles);
        EXPECT_EQ(users.table.size(), c.creates ? 4u : 3u);
        // The chosen row stays chosen.
        EXPECT_EQ(dlg.CurrentRow(), 1);
        EXPECT_EQ(Caption(dlg), "tanakaのプロパティ");
        if (c.creates) {
            auto* list = Find<QTreeWidget>(dlg, CUserListDlg::IDC_LIST);
            // The new row carries the user number, 12, as item data, and not its row index, 3.
            EXPECT_EQ(list->topLevelItem(3)->data(0, Qt::UserRole).toUInt(), 12u);
        }
    }
}

TEST(UserListDlg, OnlyTheAdministratorAddsAndCancelAddsNothing) {
    FakeUsers users;
    users.loggedIn = 5;
    CUserListDlg dlg(&users);
    ASSERT_TRUE(dlg.Open());
    // User 5 is logged in, who is not the administrator, so the click must do nothing; no answer
    // is registered because no dialog is expected.
    Click(dlg, CUserListDlg::IDC_ADD);  // no dialog opens
    EXPECT_TRUE(users.adds.empty());

    // The login changes while the dialog stays open, so the right to add must be looked up on the
    // click and not remembered from opening.
    users.loggedIn = 1;
    OnNextModal([](CVelmoDialog& newUser) { Click(newUser, CVelmoDialog::IDCANCEL); });
    Click(dlg, CUserListDlg::IDC_ADD);
    EXPECT_TRUE(users.adds.empty());
    EXPECT_EQ(users.fetches, 1);
}

// Says what the user does in the properties dialog, how the collector answers, and what must be
// sent and shown as a result.
struct PropertiesCase {
    const char* label;
    bool ok;                // the properties dialog's answer
    bool rename, repass, rerights;
    bool modifyWorks;
    uint32_t parts;         // sent; 0: nothing sent
    const char* row;        // the row text afterwards
    const char* caption;
};

TEST(UserListDlg, PropertiesSendOnlyWhatChanged) {
    // The parts are bits: 1 for the name, 2 for the password and 4 for the rights, so changing all
    // three gives 7. A 0 means that no command may be sent, either because nothing changed or
    // because the dialog was cancelled.
    const PropertiesCase cases[] = {
        {"rename", true, true, false, false, true, 1, "kimura", "kimura"},
        {"password", true, false, true, false, true, 2, "tanaka", "tanakaのプロパティ"},
        {"all", true, true, true, true, true, 7, "kimura", "kimura"},
        {"refused", true, true, true, true, false, 7, "tanaka", "tanakaのプロパティ"},
        {"unchanged", true, false, false, false, true, 0, "tanaka", "tanakaのプロパティ"},
        {"cancelled", false, true, true, true, true, 0, "tanaka", "tanakaのプロパティ"},
    };
    for (const PropertiesCase& c : cases) {
        FakeUsers users;
        users.modifyWorks = c.modifyWorks;
        CUserListDlg dlg(&users);
        // Copies what the properties dialog was given when it opened, as that dialog is gone by
        // the time the checks run.
        struct {
            std::string name, password;
            uint32_t number = 0;
            bool fromList = false;
            CRightsListCtrl::RightsMap rights;
        } seen;
        // The user answers the properties dialog and the dialogs it opens.
        OnNextModalOf<CUserPropDlg>([&](CUserPropDlg& props) {
            seen = {props.m_name, props.m_password, props.m_userNumber, props.m_fromUserList,
                    props.RightsList()->m_rights};
            if (c.rename) {
                OnNextModalOf<CRenameUserDlg>([](CRenameUserDlg& rename) {
                    Type(rename, CRenameUserDlg::IDC_NAME, "kimura");
                    Click(rename, CVelmoDialog::IDOK);
                });
                Click(props, CUserPropDlg::IDC_RENAME);
            }
            if (c.repass) {
                OnNextModalOf<CChangePasswordDlg>([](CChangePasswordDlg& password) {
                    Type(password, CChangePasswordDlg::IDC_PASSWORD, "new-pw");
                    Type(password, CChangePasswordDlg::IDC_CONFIRM, "new-pw");
                    Click(password, CVelmoDialog::IDOK);
                });
                Click(props, CUserPropDlg::IDC_CHANGE_PASSWORD);
            }
            if (c.rerights) {
                // 大阪 comes in with agent operation only, 東京 goes.
                OnNextModalOf<CSelectGroupDlg>(
                    [](CSelectGroupDlg& select) { PickGroups(select, {{kOsaka, false, true}}); });
                Click(props, CUserPropDlg::IDC_ADD);
                // Row 0 is Tokyo even after the addition, as its id is lower than Osaka's, so the
                // delete leaves Osaka alone in the list.
                ClickListRow(props.RightsList(), 0);
                Click(props, CUserPropDlg::IDC_DELETE);
            }
            // In the cancelled case the edits above have all been made, so the test shows that
            // Cancel discards real changes.
            Click(props, c.ok ? CVelmoDialog::IDOK : CVelmoDialog::IDCANCEL);
        });
        ASSERT_TRUE(dlg.Open());
        ClickRow(dlg, 1);
        Click(dlg, CUserListDlg::IDC_PROPERTIES);
        // The values must come from the clicked row, slot 1, and not from the first row that
        // opening had chosen.
        EXPECT_EQ(seen.name, "tanaka") << c.label;
        EXPECT_EQ(seen.password, "pw5");
        EXPECT_EQ(seen.number, 5u);
        EXPECT_TRUE(seen.fromList);
        EXPECT_EQ(seen.rights, (CRightsListCtrl::RightsMap{{0x01000002, 3}}));
        if (c.parts) {
            ASSERT_EQ(users.modifies.size(), 1u) << c.label;
            EXPECT_EQ(users.modifies[0].parts, c.parts) << c.label;
            EXPECT_EQ(users.modifies[0].number, 5u);
            // The command carries the full record: a part that did not change is sent with its old
            // value, and only the parts bits mark it as unchanged.
            EXPECT_EQ(users.modifies[0].name, c.rename ? "kimura" : "tanaka") << c.label;
            EXPECT_EQ(users.modifies[0].password, c.repass ? "new-pw" : "pw5") << c.label;
            if (c.rerights) {
                // Rights are sent as a complete new set and not as a difference: Tokyo is simply
                // absent, and Osaka has view plus agent operation, 1 + 4 = 5.
                EXPECT_EQ(users.modifies[0].rights, (CRightsListCtrl::RightsMap{{kOsaka, 5}})) << c.label;
            }
        } else {
            EXPECT_TRUE(users.modifies.empty()) << c.label;
        }
        EXPECT_EQ(Rows(dlg)[1], c.row) << c.label;
        EXPECT_EQ(Caption(dlg), c.caption) << c.label;
        // The table takes the new values only when the user confirmed and the collector accepted.
        // A refused change must leave the name, password, rights and groups as they were.
        const bool taken = c.ok && c.modifyWorks;
        EXPECT_EQ(users.table[1].name, taken && c.rename ? "kimura" : "tanaka") << c.label;
        EXPECT_EQ(users.table[1].password, taken && c.repass ? "new-pw" : "pw5") << c.label;
        EXPECT_EQ(users.table[1].rights.count(kOsaka), taken && c.rerights ? 1u : 0u) << c.label;
        EXPECT_EQ(users.table[1].groups.count(kOsaka), taken && c.rerights ? 1u : 0u) << c.label;
    }
}

TEST(UserListDlg, AUserTheTableNoLongerHoldsIsLeftAlone) {
    FakeUsers users;
    CUserListDlg dlg(&users);
    int runs = 0;
    ASSERT_TRUE(dlg.Open());
    ClickRow(dlg, 2);
    // Removes slot 2 while the list still shows its row, so the chosen row no longer has an entry
    // behind it.
    users.table.pop_back();  // the table changed under the list
    // No dialog opens: were one to, it is counted and closed.
    QTimer::singleShot(0, [&runs] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++runs;
            modal->reject();
        }
    });
    Click(dlg, CUserListDlg::IDC_PROPERTIES);
    // Makes the timer fire now if the click ran no event loop, so it cannot reach the dialog that
    // is meant to open next.
    QApplication::processEvents();
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(users.modifies.empty());
    // Row 1 still has its entry in the table, so here the dialog must open; this shows that the
    // silence above was due to the missing user.
    ClickRow(dlg, 1);
    OnNextModal([&runs](CVelmoDialog&) { ++runs; });
    Click(dlg, CUserListDlg::IDC_PROPERTIES);
    EXPECT_EQ(runs, 1);
}

}  // namespace
