// The user list: rules of add, delete, rename and passwords, UserList.ini
// as written and as read back, legacy files and failed writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ModelTestSupport.h"
#include "collector/model/UserList.h"
#include "collector/service/ServiceLog.h"
#include "common/PasswordScrambler.h"
#include "common/Protocol.h"
#include "platform/Ini.h"

namespace {

using modeltest::Exists;
using modeltest::HandPasswordList;
using modeltest::ReadFile;
using modeltest::WriteFile;

// Drives a UserList through its public calls and checks both the state in memory and the
// UserList.ini it leaves behind. Each test starts with a loaded list and a limit of 10, in a home
// folder of its own. Persistence is checked by loading a second UserList from the same file, since
// a new object knows only what was saved. User 1 is the root user throughout, so added users get
// numbers from 2 upwards.
class UserListTest : public ::testing::Test {
protected:
    // Declared first, so it is set up before the list and outlives it and the write blocker.
    modeltest::ScopedHome home;
    UserList list;

    void SetUp() override {
        list.Load();
        list.SetMax(10);
    }
    std::string FilePath() const { return home / "UserList.ini"; }

    // Adds as the root user (caller 1) and returns the number given out. A refusal is recorded as
    // a test failure, but the test goes on.
    uint32_t Add(const char* name, const char* password) {
        uint32_t number = 0;
        EXPECT_EQ(list.AddUser(1, name, password, number), 0) << name;
        return number;
    }
    // Reads the file again, as at the next start.
    void Restart(UserList& fresh) {
        fresh.Load();
        fresh.SetMax(10);
    }
    // Makes saves fail for any user, root included, until UnblockSaves (or
    // the end of the test): no file can be written.
    void BlockSaves() { m_blocked.emplace(); }
    void UnblockSaves() { m_blocked.reset(); }

private:
    // Holds a value only while saves are meant to fail. As the last member it is destroyed first,
    // so writing works again before the home folder goes.
    std::optional<modeltest::FailingFileWrites> m_blocked;
};

TEST_F(UserListTest, WithoutAFileOnlyTheRootUserExists) {
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.IsRootUser(1), 1);
    // The fallback "?" tells an existing user with an empty name from a user who is missing.
    EXPECT_EQ(list.GetUserName(1).value_or("?"), "");
    EXPECT_EQ(list.GetPassword(1).value_or("?"), "");
    EXPECT_FALSE(list.GetUserName(2).has_value());
    EXPECT_EQ(list.Exists(2), proto::RC_NO_USER);
    // Loading alone must not create the file; only a change writes it.
    EXPECT_FALSE(Exists(FilePath()));
}

TEST_F(UserListTest, TheListHoldsAtMostTheLimit) {
    // The root user counts towards the limit: 1 + 9 added users make 10, with numbers 2 to 10, and
    // the next add is refused.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Add(("user" + std::to_string(i)).c_str(), "pw"), 2u + i);
    uint32_t number = 0;
    EXPECT_EQ(list.AddUser(1, "one-more", "pw", number), proto::RC_LIMIT);
    EXPECT_EQ(list.GetCount(), 10u);
}

TEST_F(UserListTest, OnlyTheRootUserAdds) {
    Add("bob", "pw");
    uint32_t number = 0;
    // Whether the caller exists is decided before the caller's rights: 7 is unknown, while 2
    // exists but isn't the root user.
    EXPECT_EQ(list.AddUser(7, "x", "pw", number), proto::RC_NO_USER);
    EXPECT_EQ(list.AddUser(2, "x", "pw", number), proto::RC_NO_RIGHT);
    // Starts with an entry so that the refused call can be seen to empty the vector.
    std::vector<uint32_t> numbers{99};
    EXPECT_EQ(list.GetUserNumbers(2, numbers), proto::RC_NO_RIGHT);
    EXPECT_TRUE(numbers.empty());
    EXPECT_EQ(list.GetUserNumbers(7, numbers), proto::RC_NO_USER);
    EXPECT_EQ(list.GetUserNumbers(1, numbers), 0);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2}));
}

// Runs each name through IsValidUserName and AddUser, which must agree. Spaces are fine inside a
// name but not at its ends, and dots are fine unless the whole name is "." or "..".
TEST_F(UserListTest, NameRules) {
    struct Case {
        std::string name;
        int valid;
    } cases[] = {
        {"alice", 1},         {"a b", 1},
        {"a,b", 0},           {" lead", 0},
        {"trail ", 0},        {"", 0},
        {".", 0},             {"..", 0},
        {"a/b", 0},           {"a\\b", 0},
        {"a:b", 0},           {"a;b", 0},
        {"a*", 0},            {"a?", 0},
        {"<a", 0},            {"a>", 0},
        {"a|b", 0},           {"\"a\"", 0},
        {"tab\there", 0},     {"bell\x07", 0},
        {"del\x7f", 0},       {"\x83\x5C", 1},  // a double-byte character ending in 0x5C
        {"...", 1},           {"a.b", 1},
    };
    // A name that was accepted is also put through two bad renames, which must leave it as it was,
    // and is then deleted so that the next case starts with the root user alone.
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidUserName(c.name.c_str()), c.valid) << c.name;
        uint32_t number = 0;
        int32_t rc = list.AddUser(1, c.name.c_str(), "pw", number);
        EXPECT_EQ(rc, c.valid ? 0 : proto::RC_BAD_NAME) << c.name;
        if (rc == 0) {
            EXPECT_EQ(list.ModifyUser(number, "x/y", UserList::MODIFY_NAME), proto::RC_BAD_NAME);
            EXPECT_EQ(list.ModifyUser(number, "..", UserList::MODIFY_NAME), proto::RC_BAD_NAME);
            EXPECT_EQ(list.GetUserName(number).value_or(""), c.name);
            EXPECT_EQ(list.DeleteUser(1, number), 0);
        }
    }
    EXPECT_EQ(IsValidUserName(nullptr), 0);
    uint32_t number = 0;
    // The limit is 63 bytes; at 64 the answer is RC_TOO_LONG and not RC_BAD_NAME.
    EXPECT_EQ(list.AddUser(1, std::string(64, 'n').c_str(), "pw", number), proto::RC_TOO_LONG);
    EXPECT_EQ(list.AddUser(1, std::string(63, 'n').c_str(), "pw", number), 0);
}

TEST_F(UserListTest, NamesAreUniqueWithoutRegardToCase) {
    uint32_t abc = Add("abc", "pw");
    uint32_t number = 0;
    EXPECT_EQ(list.AddUser(1, "ABC", "pw", number), proto::RC_DUPLICATE_NAME);
    EXPECT_EQ(list.ModifyUser(abc, "ABC", UserList::MODIFY_NAME), proto::RC_DUPLICATE_NAME);
    // The user being renamed isn't left out of the comparison, so even a rename to the current
    // name, or to the same name in other case, counts as a duplicate.
    EXPECT_EQ(list.ModifyUser(abc, "abc", UserList::MODIFY_NAME), proto::RC_DUPLICATE_NAME);
    EXPECT_EQ(list.ModifyUser(abc, "abd", UserList::MODIFY_NAME), 0);
    EXPECT_EQ(list.ModifyUser(99, "x", UserList::MODIFY_NAME), proto::RC_BAD_HANDLE);
    // A mode that is neither name nor password is accepted with 0 but changes nothing: the name is
    // still "abd" afterwards.
    EXPECT_EQ(list.ModifyUser(abc, "x", 7), 0);
    EXPECT_EQ(list.GetUserName(abc).value_or(""), "abd");
}

// Names match without regard to case, passwords exactly. An unknown name, a wrong password and
// null arguments all give the same code, so the answer doesn't tell which part was wrong.
TEST_F(UserListTest, LoginRules) {
    uint32_t n = Add("Carol", "Secret");
    // Starts at a value no user has, so that both the success and the reset to 0 on a failed login
    // can be seen.
    uint32_t number = 77;
    EXPECT_EQ(list.Login("carol", "Secret", number), 0);
    EXPECT_EQ(number, n);
    EXPECT_EQ(list.Login("carol", "secret", number), proto::RC_BAD_LOGON);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(list.Login("nobody", "Secret", number), proto::RC_BAD_LOGON);
    EXPECT_EQ(list.Login(nullptr, nullptr, number), proto::RC_BAD_LOGON);
}

TEST_F(UserListTest, DeleteRules) {
    uint32_t bob = Add("bob", "pw");
    EXPECT_EQ(list.DeleteUser(1, 1), proto::RC_ROOT_USER);
    // The root user as target is refused before the caller's rights are looked at; otherwise bob
    // would get RC_NO_RIGHT here.
    EXPECT_EQ(list.DeleteUser(bob, 1), proto::RC_ROOT_USER);
    EXPECT_EQ(list.DeleteUser(42, bob), proto::RC_NO_USER);
    // Users without root rights can't delete even themselves.
    EXPECT_EQ(list.DeleteUser(bob, bob), proto::RC_NO_RIGHT);
    // An unknown target gives RC_E_FAIL, while an unknown caller gives RC_NO_USER.
    EXPECT_EQ(list.DeleteUser(1, 42), proto::RC_E_FAIL);
    EXPECT_EQ(list.DeleteUser(1, bob), 0);
    EXPECT_EQ(list.Exists(bob), proto::RC_NO_USER);
}

// A password holds at most 11 characters. Longer ones are refused and not cut, both in UserInfo
// itself and through the list.
TEST_F(UserListTest, PasswordsAPasswordListCannotHoldAreRefused) {
    UserInfo info;
    EXPECT_EQ(info.SetPassword(std::string(16, 'p').c_str()), proto::RC_TOO_LONG);
    EXPECT_EQ(info.SetPassword(std::string(12, 'p').c_str()), proto::RC_TOO_LONG);
    EXPECT_EQ(info.SetPassword(std::string(11, 'p').c_str()), 0);
    EXPECT_EQ(info.SetName(nullptr), proto::RC_E_FAIL);
    EXPECT_EQ(info.SetName(""), proto::RC_BAD_NAME);

    uint32_t number = 0;
    EXPECT_EQ(list.AddUser(1, "dave", "twelve-chars", number), proto::RC_TOO_LONG);
    // The refused add must not leave a "dave" with an empty password behind.
    EXPECT_FALSE(list.Login("dave", "", number) == 0);
    EXPECT_EQ(list.GetCount(), 1u);
    uint32_t eve = Add("eve", "elevenchars");
    EXPECT_EQ(list.ModifyUser(eve, "twelve-chars", UserList::MODIFY_PASSWORD), proto::RC_TOO_LONG);
    // The refused change must not have reached the file either: the old password still works after
    // a restart.
    UserList fresh;
    Restart(fresh);
    EXPECT_EQ(fresh.Login("eve", "elevenchars", number), 0);
    EXPECT_EQ(number, eve);
}

TEST_F(UserListTest, FileLayoutIsReadableAsAProfile) {
    // Names with "=" and brackets could be taken for a key or a section header, so they must come
    // back unchanged as values.
    uint32_t a = Add("a=b", "one");
    Add("[x]", "two");
    ASSERT_EQ(list.ModifyUser(1, "admin", UserList::MODIFY_NAME), 0);
    const std::string path = FilePath();
    auto get = [&path](const char* section, const char* key) {
        // The default makes a missing key look different from a key with an empty value.
        return plat::GetProfileString(path, section, key, "<absent>");
    };
    // NUM counts the root user too: one root user and two added ones make 3, though the sections
    // end at USER2.
    EXPECT_EQ(get("USERNUM", "NUM"), "3");
    EXPECT_EQ(get("ROOTUSER", "NAME"), "admin");
    EXPECT_EQ(get("ROOTUSER", "ACCESSRIGHT"), "0");
    EXPECT_EQ(get("USER1", "NAME"), "a=b");
    EXPECT_EQ(get("USER1", "NUMBER"), std::to_string(a));
    EXPECT_EQ(get("USER2", "NAME"), "[x]");
    EXPECT_EQ(get("USER2", "ACCESSRIGHT"), "0");
    const std::string stored = get("USER1", "PASSWORD");
    EXPECT_EQ(DecodePasswordText(stored), "one");
    // The stored list has twelve commas even for this password of three characters.
    EXPECT_EQ(std::count(stored.begin(), stored.end(), ','), 12);
    EXPECT_EQ(modeltest::FileMode(path), 0600u);
}

// These files have no NUMBER keys, so numbers follow from the order of loading: the root user is
// 1, alice 2, bob 3, and the next user added gets 4. NUM=3 includes the root user, which leaves
// USER3 out.
TEST_F(UserListTest, LegacyFilesLoadWithTheirNumbering) {
    const std::string text = "[USERNUM]\r\nNUM=3\r\n"
                             "[ROOTUSER]\r\nNAME=admin\r\nPASSWORD=" + HandPasswordList("rootpw") +
                             "\r\nACCESSRIGHT=0\r\n"
                             "[USER1]\r\nNAME=alice\r\nPASSWORD=" + HandPasswordList("alicepw") +
                             "\r\nACCESSRIGHT=0\r\n"
                             "[USER2]\r\nNAME=bob\r\nPASSWORD=" + HandPasswordList("bobpw") +
                             "\r\nACCESSRIGHT=0\r\n"
                             "[USER3]\r\nNAME=ghost\r\nPASSWORD=1,\r\nACCESSRIGHT=0\r\n";
    WriteFile(FilePath(), text);
    UserList legacy;
    EXPECT_EQ(legacy.Load(), 1);
    legacy.SetMax(10);
    uint32_t number = 0;
    EXPECT_EQ(legacy.Login("ADMIN", "rootpw", number), 0);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(legacy.Login("alice", "alicepw", number), 0);
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(legacy.Login("bob", "bobpw", number), 0);
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(legacy.Login("ghost", "", number), proto::RC_BAD_LOGON);  // beyond NUM
    EXPECT_EQ(legacy.GetCount(), 3u);
    EXPECT_EQ(legacy.AddUser(1, "carol", "pw", number), 0);
    EXPECT_EQ(number, 4u);

    // NUM=3 with only [USER2]: the root user and the user of [USER2].
    WriteFile(FilePath(), "[USERNUM]\nNUM=3\n[ROOTUSER]\nNAME=r\n[USER2]\nNAME=only\n");
    UserList sparse;
    sparse.Load();
    std::vector<uint32_t> numbers;
    sparse.GetUserNumbers(1, numbers);
    // The gap at USER1 uses up no number: the user of USER2 becomes 2, not 3.
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(sparse.GetUserName(2).value_or(""), "only");

    // A huge NUM only looks at the sections the file has.
    WriteFile(FilePath(), "[USERNUM]\nNUM=2000000000\n[USER1]\nNAME=one\n");
    UserList huge;
    huge.Load();
    // The root user exists even though this file has no ROOTUSER section, so together with USER1
    // there are two.
    EXPECT_EQ(huge.GetCount(), 2u);
}

// A user's number stays the same for good: a, b and c get 2, 3 and 4, and after a is deleted b and
// c keep 3 and 4 across a restart instead of moving up.
TEST_F(UserListTest, DeletedUsersNeverLendTheirNumbers) {
    uint32_t a = Add("a", "pa");
    uint32_t b = Add("b", "pb");
    uint32_t c = Add("c", "pc");
    ASSERT_EQ(list.DeleteUser(1, a), 0);
    {
        UserList fresh;
        Restart(fresh);
        uint32_t number = 0;
        EXPECT_EQ(fresh.Login("b", "pb", number), 0);
        EXPECT_EQ(number, b);
        EXPECT_EQ(fresh.Login("c", "pc", number), 0);
        EXPECT_EQ(number, c);
        // The highest number deleted before a restart is not given out again either.
        ASSERT_EQ(fresh.DeleteUser(1, c), 0);
    }
    UserList fresh;
    Restart(fresh);
    uint32_t number = 0;
    EXPECT_EQ(fresh.AddUser(1, "d", "pd", number), 0);
    // Number 4 was the highest and belonged to the deleted c. The newly loaded list still goes on
    // with 5, so the highest number given out has to survive in what was saved.
    EXPECT_EQ(number, 5u);
    // The sections of deleted users don't linger in the file.
    EXPECT_EQ(ReadFile(FilePath()).find("[USER3]"), std::string::npos);
}

// "Error" must be read back as an ordinary name, for the root user as well as for an added one,
// and not be mistaken for a failed read.
TEST_F(UserListTest, ProfileSentinelNamesSurviveARestart) {
    ASSERT_EQ(list.ModifyUser(1, "Error", UserList::MODIFY_NAME), 0);
    uint32_t e = 0;
    EXPECT_EQ(list.AddUser(1, "error", "pw", e), proto::RC_DUPLICATE_NAME);  // case is not looked at
    uint32_t other = Add("\x83\x5C\x93\xFA-1", "pw");  // Shift_JIS text
    UserList fresh;
    Restart(fresh);
    EXPECT_EQ(fresh.GetUserName(1).value_or(""), "Error");
    // The second byte is 0x5C, a backslash in ASCII; it must pass through the file untouched.
    EXPECT_EQ(fresh.GetUserName(other).value_or(""), "\x83\x5C\x93\xFA-1");
    // Gives the name up first, as the next add would otherwise be refused as a duplicate.
    ASSERT_EQ(fresh.ModifyUser(1, "root", UserList::MODIFY_NAME), 0);
    uint32_t number = 0;
    ASSERT_EQ(fresh.AddUser(1, "Error", "x", number), 0);
    UserList again;
    Restart(again);
    EXPECT_EQ(again.GetUserName(number).value_or(""), "Error");
    EXPECT_EQ(again.GetUserName(1).value_or(""), "root");
}

// Each change that can't be saved must be undone in memory, so that the list and the file keep
// agreeing.
TEST_F(UserListTest, AFailedSaveChangesNothing) {
    uint32_t bob = Add("bob", "old");
    const std::string before = ReadFile(FilePath());
    BlockSaves();
    uint32_t number = 0;
    EXPECT_EQ(list.AddUser(1, "carol", "pw", number), proto::RC_E_FAIL);
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.DeleteUser(1, bob), proto::RC_E_FAIL);
    EXPECT_EQ(list.Exists(bob), 0);
    EXPECT_EQ(list.ModifyUser(bob, "robert", UserList::MODIFY_NAME), proto::RC_E_FAIL);
    EXPECT_EQ(list.GetUserName(bob).value_or(""), "bob");
    EXPECT_EQ(list.ModifyUser(bob, "new", UserList::MODIFY_PASSWORD), proto::RC_E_FAIL);
    EXPECT_EQ(list.Login("bob", "old", number), 0);
    EXPECT_EQ(list.Save(), proto::RC_E_FAIL);
    EXPECT_EQ(ReadFile(FilePath()), before);
    // A refusal keeps its own code.
    EXPECT_EQ(list.AddUser(1, "a,b", "pw", number), proto::RC_BAD_NAME);
    UnblockSaves();
    // The number handed out during the failure is not reused.
    EXPECT_EQ(list.AddUser(1, "carol", "pw", number), 0);
    // bob has 2 and the failed add of carol used up 3. The refused "a,b" took no number, so carol
    // now gets 4.
    EXPECT_EQ(number, bob + 2);
}

// The file is there already with mode 0644, so a save that kept the existing mode would leave the
// passwords readable by others.
TEST_F(UserListTest, AnExistingFileIsRewrittenPrivate) {
    WriteFile(FilePath(), "[USERNUM]\nNUM=1\n");
    ASSERT_EQ(::chmod(FilePath().c_str(), 0644), 0);
    Add("x", "y");
    EXPECT_EQ(modeltest::FileMode(FilePath()), 0600u);
}

TEST_F(UserListTest, NoPasswordReachesTheLog) {
    WriteFile(home / "UPSdef.ini", "[eventlog]\ndebuglog=1\n");
    const std::string logPath = home / "kelda.log";
    g_serviceLog.Open(logPath.c_str(), 0x100000);
    Add("frank", "franksecret");
    UserList fresh;
    Restart(fresh);
    const std::string stored = plat::GetProfileString(FilePath(), "USER1", "PASSWORD", "");
    // An empty text would be found in any log, so the search for the stored password below needs a
    // real value.
    ASSERT_FALSE(stored.empty());
    // The save fails, for root too, while the log can still be written: a
    // folder has taken the list file's place.
    ASSERT_EQ(::unlink(FilePath().c_str()), 0);
    // BlockSaves won't do here, as it would stop the log from being written as well.
    ASSERT_EQ(::mkdir(FilePath().c_str(), 0700), 0);
    uint32_t number = 0;
    EXPECT_EQ(fresh.AddUser(1, "gina", "ginasecret", number), proto::RC_E_FAIL);
    const std::string log = ReadFile(logPath);
    EXPECT_NE(log.find("UserList"), std::string::npos);  // lines were written
    EXPECT_NE(log.find("UserList::Save"), std::string::npos);  // the failure's line too
    EXPECT_EQ(log.find(stored), std::string::npos);
    // Both passwords contain "secret", so this one search covers the add that worked and the one
    // that failed.
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(log.find(",,"), std::string::npos);
}

}  // namespace
