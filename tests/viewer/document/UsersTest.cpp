// User management through the document against a real collector: the user
// list, adding, renaming, new passwords and rights, deleting; the users log
// in with what was set.
#include <gtest/gtest.h>

#include <memory>

#include "DocumentFixture.h"
#include "SimTree.h"

using doctest::RequestsOf;
using doctest::Utf8;
using doctest::ViewerSide;
using viewer::CollectorProcess;

namespace {

// Both come from CollectorProcess, so the logins and the expected list entries below use the same
// account.
constexpr const char* kAdmin = CollectorProcess::kAdmin;
constexpr const char* kPassword = CollectorProcess::kAdminPassword;

// googletest builds a new fixture for each test, so every test starts with its own collector,
// holding the administrator and user 2, "viewer". The administrator stays logged in through the
// whole test, and other users log in beside him.
class UsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The user list and the tree are prepared before Start. The triple {2, 0, 1} gives user 2
        // RIGHT_VIEW on tree.g1, as UserListFillsTheTable checks.
        doctest::WriteUserList(collector, {{2, "viewer", "view2"}});
        ASSERT_TRUE(doctest::BuildSimTree(collector, {}, 0, {{2, 0, 1}}, tree));
        ASSERT_TRUE(collector.Start());
        admin = std::make_unique<ViewerSide>(collector.Port());
        ASSERT_TRUE(Admin().Login("127.0.0.1", kAdmin, kPassword));
    }
    void TearDown() override {
        // googletest runs TearDown even after a failed assertion in SetUp, so admin may still be
        // null or not logged in here.
        if (admin && admin->doc->IsLoggedIn()) admin->doc->Logout();
        admin.reset();
    }
    // Dereferences without a check, so it may be used only after SetUp has made admin.
    CVelmoDoc& Admin() { return *admin->doc; }

    // A login of name; its own record through GetLoginUser.
    struct Login {
        bool ok = false;
        uint32_t number = 0;
        std::map<uint32_t, uint32_t> rights;
        std::string password;
    };
    // Opens a second session beside the administrator's, reads the user's own record and logs out
    // again before it returns. The logout matters to the callers, because a user who is still
    // logged in can't be deleted. A refused login gives the defaults: ok false, number 0, no
    // rights.
    Login LogIn(const std::string& name, const std::string& password) {
        Login out;
        ViewerSide side(collector.Port());
        if (!side.doc->Login("127.0.0.1", name, password)) return out;
        std::string own, ownPassword;
        std::vector<std::string> names;
        std::vector<uint32_t> masks, ids;
        // The lists filled here aren't compared. The checks read the document's user table
        // instead, which must then hold this one user in slot 0.
        out.ok = side.doc->GetLoginUser(own, ownPassword, names, masks, ids);
        EXPECT_EQ(own, name);
        EXPECT_EQ(side.doc->GetUserCount(), 1u);
        out.number = side.doc->GetUserId(0);
        out.rights = side.doc->GetUserRights(0);
        out.password = side.doc->GetUserPassword(0);
        EXPECT_EQ(out.number, side.doc->GetUserNumber());
        side.doc->Logout();
        return out;
    }

    // Members are destroyed in reverse order, so with admin declared last a session never outlives
    // the collector it talks to.
    CollectorProcess collector;
    doctest::SimTree tree;
    std::unique_ptr<ViewerSide> admin;
};

}  // namespace

TEST_F(UsersTest, UserListFillsTheTable) {
    size_t count = 0;
    ASSERT_TRUE(Admin().GetUserList(count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(Admin().GetUserCount(), 2u);
    EXPECT_EQ(Admin().GetUserName(0), kAdmin);
    // Slots count from 0 and user numbers from 1: slot 0 holds user 1, and slot 1 holds user 2.
    EXPECT_EQ(Admin().GetUserId(0), 1u);
    EXPECT_EQ(Admin().GetUserPassword(0), kPassword);  // the plain text
    EXPECT_EQ(Admin().GetUserName(1), "viewer");
    EXPECT_EQ(Admin().GetUserPassword(1), "view2");
    EXPECT_EQ(Admin().GetUserRights(1), (std::map<uint32_t, uint32_t>{{tree.g1, RIGHT_VIEW}}));
    EXPECT_EQ(Admin().GetUserGroups(1), (std::map<uint32_t, std::string>{{tree.g1, "G1"}}));

    // -2 is neither a slot nor the -1 for "not found", so it shows whether FindUser wrote the
    // result at all.
    int slot = -2;
    EXPECT_TRUE(Admin().FindUser("viewer", slot));
    EXPECT_EQ(slot, 1);
    EXPECT_FALSE(Admin().FindUser("Viewer", slot));  // exact, letter case included
    EXPECT_EQ(slot, -1);

    // Only the administrator may list the users.
    ViewerSide other(collector.Port());
    ASSERT_TRUE(other.doc->Login("127.0.0.1", "viewer", "view2"));
    EXPECT_FALSE(other.doc->GetUserList(count));
    // count still held 2 from the administrator's list, so the 0 shows that a refused call resets
    // it.
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(other.HasMessage("アクセス権がありません。"));
    EXPECT_TRUE(other.doc->Logout());
}

// Takes one user through his whole life. After a change a new login checks what the collector now
// accepts, not just what the administrator's document believes. Each step builds on the one
// before, so the steps can't be reordered.
TEST_F(UsersTest, AddRenameRepasswordRegrantDelete) {
    int32_t number = 0;
    ASSERT_TRUE(Admin().AddUser("alice", "pw1", {{tree.g1, RIGHT_VIEW | RIGHT_CONTROL}}, number));
    // Number 1 is the administrator, so a new user's number must be above it.
    ASSERT_GT(number, 1);
    Login alice = LogIn("alice", "pw1");
    ASSERT_TRUE(alice.ok);
    EXPECT_EQ(alice.number, static_cast<uint32_t>(number));
    EXPECT_EQ(alice.rights, (std::map<uint32_t, uint32_t>{{tree.g1, RIGHT_VIEW | RIGHT_CONTROL}}));
    EXPECT_EQ(alice.password, "pw1");

    // Name, password and rights in one request.
    const std::string name = "alicia", password = "pw2";
    const std::map<uint32_t, uint32_t> rights = {{tree.g2, RIGHT_VIEW | RIGHT_CHANGE}};
    ModifyAccepted accepted;
    // The mask chooses the fields and the pointers supply their values, which is why the new
    // values are named variables.
    ASSERT_TRUE(Admin().ModifyUser(MODIFY_USER_NAME | MODIFY_USER_PASSWORD | MODIFY_USER_RIGHTS,
                                   static_cast<uint32_t>(number), &name, &password, &rights, accepted));
    EXPECT_TRUE(accepted.name && accepted.password && accepted.rights);
    // The two failed logins separate the changes: the first shows that the old name is gone, the
    // second that the new name doesn't go with the old password.
    EXPECT_FALSE(LogIn("alice", "pw1").ok);
    EXPECT_FALSE(LogIn("alicia", "pw1").ok);
    Login alicia = LogIn("alicia", "pw2");
    ASSERT_TRUE(alicia.ok);
    // The new map replaces the old one and isn't merged into it: the rights on tree.g1 are gone
    // and only tree.g2 is left.
    EXPECT_EQ(alicia.rights, rights);

    // Rights for a group that doesn't exist: the rename stays accepted, the
    // rights are not, and the refusal is shown.
    const std::string renamed = "alicia2";
    const std::map<uint32_t, uint32_t> unknown = {{tree.g1, RIGHT_VIEW}, {0x01000999, RIGHT_VIEW}};
    EXPECT_FALSE(Admin().ModifyUser(MODIFY_USER_NAME | MODIFY_USER_RIGHTS, static_cast<uint32_t>(number), &renamed,
                                    nullptr, &unknown, accepted));
    EXPECT_TRUE(accepted.name);
    // The password wasn't in the mask and still reads true, so false is kept for fields that were
    // asked for and not accepted.
    EXPECT_TRUE(accepted.password);
    EXPECT_FALSE(accepted.rights);
    EXPECT_TRUE(admin->HasMessage("指定されたグループは存在しません。"));
    ASSERT_FALSE(admin->boxes.shown.empty());
    Login second = LogIn("alicia2", "pw2");
    ASSERT_TRUE(second.ok);
    // The known group was granted although accepted.rights is false: tree.g2 from the earlier
    // change is gone and tree.g1 is in. A false flag therefore doesn't mean that the old rights
    // are still in force.
    EXPECT_EQ(second.rights, (std::map<uint32_t, uint32_t>{{tree.g1, RIGHT_VIEW}}));

    // A logged-in user can't be deleted.
    ViewerSide session(collector.Port());
    // This session stays open across the first DeleteUser and is the reason for its refusal. After
    // its logout the same call succeeds.
    ASSERT_TRUE(session.doc->Login("127.0.0.1", "alicia2", "pw2"));
    EXPECT_FALSE(Admin().DeleteUser(static_cast<uint32_t>(number)));
    EXPECT_TRUE(admin->HasMessage("削除対象のユーザは現在ログイン中です。削除できませんでした。"));
    ASSERT_TRUE(session.doc->Logout());
    EXPECT_TRUE(Admin().DeleteUser(static_cast<uint32_t>(number)));
    EXPECT_FALSE(LogIn("alicia2", "pw2").ok);
    size_t count = 0;
    ASSERT_TRUE(Admin().GetUserList(count));
    // Back to the administrator and "viewer".
    EXPECT_EQ(count, 2u);
    // The administrator stays.
    EXPECT_FALSE(Admin().DeleteUser(1));
}

TEST_F(UsersTest, RefusalsAndRequestsNotSent) {
    int32_t number = 0;
    // Taken (without regard to letter case): refused, with its text in a box.
    bool refusedCreated = true;
    EXPECT_FALSE(Admin().AddUser("VIEWER", "x1", {}, number, &refusedCreated));
    EXPECT_EQ(number, -1);
    EXPECT_FALSE(refusedCreated);
    ASSERT_FALSE(admin->boxes.shown.empty());
    EXPECT_EQ(Utf8(admin->boxes.shown.back().text), "同じ名前が既に登録されています。");

    // A password a password list can't hold is not sent as another one.
    EXPECT_EQ(RequestsOf(Admin(), [&] { EXPECT_FALSE(Admin().AddUser("bob", "twelve-bytes", {}, number)); }), 0u);
    EXPECT_EQ(Utf8(admin->boxes.shown.back().text), "文字列が長すぎます。");
    const std::string tooLong = "twelve-bytes";
    ModifyAccepted accepted;
    EXPECT_EQ(RequestsOf(Admin(), [&] {
                  EXPECT_FALSE(Admin().ModifyUser(MODIFY_USER_PASSWORD, 2, nullptr, &tooLong, nullptr, accepted));
              }),
              0u);
    EXPECT_FALSE(accepted.password);
    // The old password still works, so the refused change left the user as he was.
    EXPECT_TRUE(LogIn("viewer", "view2").ok);

    // Nothing to change: nothing is sent.
    EXPECT_EQ(RequestsOf(Admin(), [&] { EXPECT_FALSE(Admin().ModifyUser(0, 2, nullptr, nullptr, nullptr, accepted)); }), 0u);
    // The mask asks for name and rights, but both pointers are null. A field without a value can't
    // be sent, so both flags come back false.
    EXPECT_EQ(RequestsOf(Admin(), [&] {
                  EXPECT_FALSE(Admin().ModifyUser(MODIFY_USER_NAME | MODIFY_USER_RIGHTS, 2, nullptr, nullptr,
                                                  nullptr, accepted));
              }),
              0u);
    EXPECT_FALSE(accepted.name);
    EXPECT_FALSE(accepted.rights);
    // This flag was false after the password that was too long. It reads true now, so the result
    // no longer carries that refusal for a field outside the mask.
    EXPECT_TRUE(accepted.password);

    // An empty rights map grants nothing; the new user sees no group.
    int32_t unused = 0;
    ASSERT_TRUE(Admin().AddUser("erin", "e5", {}, unused));
    Login erin = LogIn("erin", "e5");
    ASSERT_TRUE(erin.ok);
    EXPECT_TRUE(erin.rights.empty());

    // A group the collector doesn't know: the user is made with the other
    // groups, the refused group alone is reported, the result is false.
    const size_t before = Admin().GetMessageLog().GetCount();
    bool created = false;
    EXPECT_FALSE(Admin().AddUser("dave", "d4", {{tree.g1, RIGHT_VIEW}, {0x01000999, RIGHT_VIEW}}, number, &created));
    // No number is returned although the user exists now. Only created tells this case from a
    // plain refusal such as "VIEWER" above, where both number is -1 and created is false.
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(created);
    ASSERT_EQ(Admin().GetMessageLog().GetCount(), before + 1);
    MessageLogEntry entry;
    ASSERT_TRUE(Admin().GetMessageLog().GetAt(before, entry));
    EXPECT_EQ(Utf8(entry.text), "指定されたグループは存在しません。");
    // For this message the entry's upsId field holds the id of the refused group.
    EXPECT_EQ(entry.upsId, 0x01000999u);
    Login dave = LogIn("dave", "d4");
    ASSERT_TRUE(dave.ok);
    EXPECT_EQ(dave.rights, (std::map<uint32_t, uint32_t>{{tree.g1, RIGHT_VIEW}}));
    // Overwrites the -1 left by "dave"; carol's number is needed for her own ModifyUser below.
    ASSERT_TRUE(Admin().AddUser("carol", "c3", {}, number));

    // A user renames himself; his own rights he can't change.
    ViewerSide self(collector.Port());
    ASSERT_TRUE(self.doc->Login("127.0.0.1", "carol", "c3"));
    const std::string newName = "caroline";
    const std::map<uint32_t, uint32_t> more = {{tree.g1, RIGHT_VIEW}};
    // One request with two outcomes: the result is false because of the rights, yet the new name
    // is in force, as the last login shows.
    EXPECT_FALSE(self.doc->ModifyUser(MODIFY_USER_NAME | MODIFY_USER_RIGHTS, static_cast<uint32_t>(number), &newName,
                                      nullptr, &more, accepted));
    EXPECT_TRUE(accepted.name);
    EXPECT_FALSE(accepted.rights);
    EXPECT_TRUE(self.HasMessage("アクセス権がありません。"));
    EXPECT_TRUE(self.doc->Logout());
    EXPECT_TRUE(LogIn("caroline", "c3").ok);
}

namespace {

// Ten users (the collector's most), each with rights on sixty groups of long names.
class TenUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<doctest::SimUser> users;
        std::vector<uint32_t> numbers;
        // Nine users are written, numbers 2 to 10. Together with the administrator they make the
        // ten that the test expects.
        for (uint32_t n = 2; n <= 10; ++n) {
            users.push_back({n, "user" + std::to_string(n), "pw" + std::to_string(n)});
            numbers.push_back(n);
        }
        doctest::WriteUserList(collector, users);
        ASSERT_TRUE(doctest::BuildManyGroups(collector, 60, numbers, RIGHT_VIEW | RIGHT_CHANGE, groups));
        ASSERT_TRUE(collector.Start());
    }
    CollectorProcess collector;
    std::vector<uint32_t> groups;
};

}  // namespace

// The largest list there can be: nine users with sixty groups each make 540 rights entries to
// arrive in one GetUserList.
TEST_F(TenUsersTest, EveryUserWithEveryGroupFits) {
    ViewerSide side(collector.Port());
    CVelmoDoc& doc = *side.doc;
    ASSERT_TRUE(doc.Login("127.0.0.1", kAdmin, kPassword));
    size_t count = 0;
    ASSERT_TRUE(doc.GetUserList(count));
    ASSERT_EQ(count, 10u);
    // Slot 0 is the administrator, who isn't among the written users, so the loop starts at 1.
    // Slot n holds user n + 1: slot 1 is "user2" and slot 9 is "user10".
    for (size_t slot = 1; slot < count; ++slot) {
        EXPECT_EQ(doc.GetUserName(slot), "user" + std::to_string(slot + 1));
        EXPECT_EQ(doc.GetUserPassword(slot), "pw" + std::to_string(slot + 1));
        ASSERT_EQ(doc.GetUserRights(slot).size(), 60u) << slot;
        EXPECT_EQ(doc.GetUserRights(slot).at(groups[59]), RIGHT_VIEW | RIGHT_CHANGE);
        // size() counts bytes, so the group name has to arrive with all of its 63 bytes.
        EXPECT_EQ(doc.GetUserGroups(slot).at(groups[0]).size(), 63u);
    }
    // The list is full: one more is refused with its text.
    int32_t number = 0;
    EXPECT_FALSE(doc.AddUser("eleventh", "pw11", {}, number));
    EXPECT_EQ(Utf8(side.boxes.shown.back().text), "それ以上登録できません。");
    EXPECT_TRUE(doc.Logout());

    // A user's own record with its sixty groups.
    ViewerSide user(collector.Port());
    ASSERT_TRUE(user.doc->Login("127.0.0.1", "user7", "pw7"));
    std::string name, password;
    std::vector<std::string> names;
    std::vector<uint32_t> rights, ids;
    // names, rights and ids are parallel lists with one entry per group. Comparing ids with groups
    // as a whole also checks the order, not only the content.
    ASSERT_TRUE(user.doc->GetOwnUser(name, password, names, rights, ids));
    EXPECT_EQ(name, "user7");
    EXPECT_EQ(password, "pw7");
    EXPECT_EQ(ids, groups);
    EXPECT_EQ(names.size(), 60u);
    EXPECT_EQ(rights, std::vector<uint32_t>(60, RIGHT_VIEW | RIGHT_CHANGE));
    EXPECT_TRUE(user.doc->Logout());
}
