// The user commands seen from a viewer: each success and refusal with its
// reply layout, and UserList.ini on disk after every change.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "collector/server/CollectorProcess.h"
#include "collector/server/ViewerClient.h"

using namespace viewer;

namespace {

// One user section of UserList.ini. The password is already plain text here, so a test can compare
// it with the one it sent.
struct StoredUser {
    std::string name;
    std::string password;
};

// UserList.ini as the collector wrote it: the users in file order, the
// passwords unscrambled by hand.
std::vector<StoredUser> ReadUserFile(const std::string& text) {
    // Lookups through operator[] create what is missing as empty text. A file without a USERNUM
    // section therefore gives atoi("") = 0 and an empty list rather than an error.
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::string section;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line end still counts; start then moves past the end of the text
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Without this a CR would hide the closing bracket of a section header and stick to every
        // value, so files with LF and with CR LF parse alike.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
        } else if (size_t eq = line.find('='); eq != std::string::npos) {
            // The split is at the first '=', so a value may itself contain that character.
            sections[section][line.substr(0, eq)] = line.substr(eq + 1);
        }
        start = end + 1;
    }
    std::vector<StoredUser> users;
    const int count = std::atoi(sections["USERNUM"]["NUM"].c_str());
    for (int k = 0; k < count; ++k) {
        // The root user has a section of his own and the others count from 1: NUM=3 reads
        // ROOTUSER, USER1 and USER2. Index 1 of the result is thus the first user after the
        // administrator. A section that NUM promises but the file lacks appears as a user with an
        // empty name.
        auto& s = sections[k == 0 ? "ROOTUSER" : "USER" + std::to_string(k)];
        users.push_back({s["NAME"], PasswordFromList(s["PASSWORD"])});
    }
    return users;
}

// One entry of a rights answer: the group and the result code for it. Requests use the same shape
// with a rights mask in the second place.
struct RightsPair {
    uint32_t group;
    int32_t code;
};

// Takes the count and then that many pairs from the cursor, leaving it just behind the last one.
// Callers rely on this to read on, or to check that the reply ends there.
std::vector<RightsPair> ReadRightsAnswer(Cursor& in) {
    std::vector<RightsPair> pairs(in.Word());
    for (RightsPair& p : pairs) {
        p.group = in.Word();
        p.code = in.Int();
    }
    return pairs;
}

// Each test gets a new fixture, hence its own collector and a fresh administrator session. Members
// are destroyed in reverse order, so m_admin goes before the collector it talks to.
class UserCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings have to be handed over before Start. A derived fixture fills
        // m_extraSettings in its constructor, which runs before SetUp. A failed ASSERT in here
        // keeps the test body from running.
        m_collector.AddSettings(m_extraSettings);
        ASSERT_TRUE(m_collector.Start());
        ASSERT_TRUE(m_admin.Connect(m_collector.Port()));
        ASSERT_EQ(m_admin.Logon("admin", "secret1"), 0);
    }

    // Reads the file again on each call, so two calls around a command show the state before and
    // after it. Index 0 is the root user.
    std::vector<StoredUser> Users() { return ReadUserFile(m_collector.ReadFile("UserList.ini")); }

    // CMD_ADD_USER with the given rights pairs.
    std::optional<Reply> AddUser(Client& client, const std::string& name, const std::string& list,
                                 const std::vector<std::pair<uint32_t, uint32_t>>& rights = {}) {
        // The body is name, password list, number of pairs, then group and mask for each pair. The
        // list is passed on as given, so that a test can also send one that is not valid.
        Body body;
        body.Str(name).Str(list).Word(static_cast<uint32_t>(rights.size()));
        for (auto& [group, mask] : rights) body.Word(group).Word(mask);
        return client.Exchange(MakeFrame(ADD_USER, 30, client.User(), body));
    }

    // Adds a user without rights and returns his number from the reply, or 0 if no reply came.
    // EXPECT is used because ASSERT can't stand in a function that returns a value.
    uint32_t AddUserOk(const std::string& name, const std::string& password) {
        auto reply = AddUser(m_admin, name, PasswordList(password));
        EXPECT_TRUE(reply && reply->Result() == 0);
        return reply ? reply->Word(16) : 0;
    }

    // A new connection logged on as the given user.
    std::unique_ptr<Client> LogonAs(const std::string& name, const std::string& password) {
        // The pointer is never null: a failed connect or logon is reported by the EXPECT lines,
        // not by the return value. The caller must keep the pointer for as long as the user is to
        // stay connected.
        auto client = std::make_unique<Client>();
        EXPECT_TRUE(client->Connect(m_collector.Port()));
        EXPECT_EQ(client->Logon(name, password), 0) << name;
        return client;
    }

    // Asks for the change counter with POLL. 0xFFFFFFFF stands for "no reply", which also lets a
    // test check that the session still answers.
    uint32_t ChangeCount(Client& client) {
        auto reply = client.Exchange(MakeFrame(POLL, 0, client.User()));
        return reply ? reply->Word(16) : 0xFFFFFFFF;
    }

    std::string m_extraSettings;
    CollectorProcess m_collector;
    Client m_admin;
};

TEST_F(UserCommandsTest, AddUserGrantsRightsAndWritesTheFile) {
    auto reply = AddUser(m_admin, "bob", PasswordList("pw-bob"), {{ROOT_GROUP, 5}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Command(), 0x8003u);
    EXPECT_EQ(reply->Result(), 0);
    // The administrator is user 1, so the first user added gets number 2.
    EXPECT_EQ(reply->Word(16), 2u);
    Cursor in(*reply, 20);
    auto pairs = ReadRightsAnswer(in);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].group, ROOT_GROUP);
    EXPECT_EQ(pairs[0].code, 0);
    // No bytes may follow the pairs: 20 for the start of the reply, 4 for the count and 8 for the
    // one pair make 32.
    EXPECT_EQ(in.At(), reply->Size());

    auto users = Users();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].name, "admin");
    EXPECT_EQ(users[0].password, "secret1");
    EXPECT_EQ(users[1].name, "bob");
    EXPECT_EQ(users[1].password, "pw-bob");

    // The new user logs on and sees his rights on the root group.
    auto bob = LogonAs("bob", "pw-bob");
    auto own = bob->Exchange(MakeFrame(GET_OWN_USER, 31, bob->User()));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->Command(), 0x801Bu);
    EXPECT_EQ(own->Result(), 0);
    // The record is name, password list, three words that are zero for this user, the number of
    // groups, then number, name and mask for each group. The mask 5 is the one granted in the add
    // request.
    Cursor record(*own, 16);
    EXPECT_EQ(record.Str(), "bob");
    EXPECT_EQ(PasswordFromList(record.Str()), "pw-bob");
    EXPECT_EQ(record.Word(), 0u);
    EXPECT_EQ(record.Word(), 0u);
    EXPECT_EQ(record.Word(), 0u);
    ASSERT_EQ(record.Word(), 1u);
    EXPECT_EQ(record.Word(), ROOT_GROUP);
    EXPECT_EQ(record.Str(), "root");
    EXPECT_EQ(record.Word(), 5u);
    EXPECT_FALSE(record.Bad());
    EXPECT_EQ(record.At(), own->Size());
}

TEST_F(UserCommandsTest, AddUserWithAnUnknownGroupAddsTheUserAndReportsTheGroup) {
    auto reply = AddUser(m_admin, "carol", PasswordList("c"), {{ROOT_GROUP, 1}, {0x01000099, 1}});
    ASSERT_TRUE(reply);
    // Result 1 is no refusal here: the user exists afterwards, and only the code of each pair
    // tells which right was not granted.
    EXPECT_EQ(reply->Result(), 1);
    Cursor in(*reply, 20);
    auto pairs = ReadRightsAnswer(in);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].code, 0);
    EXPECT_EQ(pairs[1].group, 0x01000099u);
    EXPECT_EQ(pairs[1].code, NO_GROUP);
    ASSERT_EQ(Users().size(), 2u);
    EXPECT_EQ(Users()[1].name, "carol");
}

// One row of the refusal table. The list is in its encoded form, since the overlong case can't be
// made from a plain password by PasswordList; what labels the row in failure messages.
struct AddRefusal {
    const char* what;
    std::string name;
    std::string list;
    int32_t result;
};

TEST_F(UserCommandsTest, AddUserRefusalsLeaveTheFileAsItWas) {
    // Gives the first case a name to collide with: "DAVE" is refused because names are compared
    // without regard to case.
    AddUserOk("dave", "d");
    const std::string before = m_collector.ReadFile("UserList.ini");
    const AddRefusal cases[] = {
        {"name taken in other case", "DAVE", PasswordList("x"), DUPLICATE_NAME},
        {"comma in the name", "a,b", PasswordList("x"), BAD_NAME},
        {"leading blank", " eve", PasswordList("x"), BAD_NAME},
        {"twelve-byte password", "eve", OverlongPasswordList("abcdefghijkl"), TOO_LONG},
    };
    for (const AddRefusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Two pairs go with each request because a refusal keeps the layout of a success: the user
        // number becomes 255 and there is still one entry for each pair sent, filled with 255 and
        // E_FAIL.
        auto reply = AddUser(m_admin, c.name, c.list, {{ROOT_GROUP, 1}, {0x01000002, 2}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Result(), c.result);
        EXPECT_EQ(reply->Word(16), 255u);
        Cursor in(*reply, 20);
        auto pairs = ReadRightsAnswer(in);
        ASSERT_EQ(pairs.size(), 2u);
        for (const RightsPair& p : pairs) {
            EXPECT_EQ(p.group, 255u);
            EXPECT_EQ(p.code, E_FAIL);
        }
        EXPECT_EQ(in.At(), reply->Size());
    }
    auto users = Users();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1].name, "dave");
    EXPECT_EQ(users[1].password, "d");
}

TEST_F(UserCommandsTest, OnlyTheAdministratorAddsUsers) {
    AddUserOk("frank", "f");
    auto frank = LogonAs("frank", "f");
    auto reply = AddUser(*frank, "gina", PasswordList("g"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Result(), NO_RIGHT);
    EXPECT_EQ(reply->Word(16), 255u);
    // This request carried no pairs, so the count in the answer is 0.
    EXPECT_EQ(reply->Word(20), 0u);
    EXPECT_EQ(Users().size(), 2u);
}

class UserLimitTest : public UserCommandsTest {
protected:
    // Must happen in the constructor, because the base SetUp passes the settings on before it
    // starts the collector. The administrator counts towards MAX: with him and "one" the limit of
    // 2 is reached, and "two" is refused.
    UserLimitTest() { m_extraSettings = "[USER]\nMAX=2\n"; }
};

TEST_F(UserLimitTest, AddUserAtTheLimitGivesLimit) {
    AddUserOk("one", "1");
    auto reply = AddUser(m_admin, "two", PasswordList("2"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Result(), LIMIT);
    EXPECT_EQ(Users().size(), 2u);
}

TEST_F(UserCommandsTest, DeleteUsersReportsEachNumber) {
    const uint32_t hank = AddUserOk("hank", "h");
    const uint32_t ivy = AddUserOk("ivy", "i");
    auto ivyClient = LogonAs("IVY", "i");  // logged on under another case of the name

    // Four numbers in one request: one that can be deleted and three that can't, each for a
    // different reason. A failure does not stop the others, but it turns the overall result into
    // 1.
    auto reply = m_admin.Exchange(
        MakeFrame(DELETE_USERS, 40, 1, Body().Word(4).Word(hank).Word(1).Word(ivy).Word(77)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Command(), 0x8004u);
    EXPECT_EQ(reply->Result(), 1);
    Cursor in(*reply, 16);
    ASSERT_EQ(in.Word(), 4u);
    // The answers come in the order of the request, not sorted by number.
    const std::pair<uint32_t, int32_t> expected[] = {{hank, 0}, {1, ROOT_USER}, {ivy, USER_LOGGED_IN}, {77, E_FAIL}};
    for (auto& [number, code] : expected) {
        EXPECT_EQ(in.Word(), number);
        EXPECT_EQ(in.Int(), code) << number;
    }
    EXPECT_EQ(in.At(), reply->Size());

    auto users = Users();
    ASSERT_EQ(users.size(), 2u);
    // With hank gone, ivy is found in section USER1 instead of USER2. Her user number stays the
    // same and is used again below, so a number must not be taken for a position in the file.
    EXPECT_EQ(users[1].name, "ivy");

    // A non-administrator deletes nobody.
    auto refused = ivyClient->Exchange(MakeFrame(DELETE_USERS, 41, ivy, Body().Word(1).Word(ivy)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Result(), 1);
    // Her own number gives USER_LOGGED_IN, not NO_RIGHT. The word at 16 is the count, at 20 the
    // number and at 24 the code.
    EXPECT_EQ(refused->Word(24), static_cast<uint32_t>(USER_LOGGED_IN));

    // Once ivy has logged off she can be deleted.
    ASSERT_EQ(ivyClient->Exchange(MakeFrame(LOGOFF, 42, ivy))->Result(), 0);
    int32_t code = 1;
    // Allows about five seconds, 50 tries of 100 ms, for the logoff to take effect. The loop has
    // to end at the first success, since a further request would name a user who no longer exists.
    for (int attempt = 0; attempt < 50 && code != 0; ++attempt) {
        auto again = m_admin.Exchange(MakeFrame(DELETE_USERS, 43, 1, Body().Word(1).Word(ivy)));
        ASSERT_TRUE(again);
        code = static_cast<int32_t>(again->Word(24));
        if (code != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Users().size(), 1u);
}

TEST_F(UserCommandsTest, NonAdministratorCanNotDeleteOthers) {
    const uint32_t jack = AddUserOk("jack", "j");
    const uint32_t kim = AddUserOk("kim", "k");
    auto jackClient = LogonAs("jack", "j");
    // kim is not logged on, so the missing right is the only reason left to refuse.
    auto reply = jackClient->Exchange(MakeFrame(DELETE_USERS, 44, jack, Body().Word(1).Word(kim)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Result(), 1);
    EXPECT_EQ(reply->Word(20), kim);
    EXPECT_EQ(static_cast<int32_t>(reply->Word(24)), NO_RIGHT);
    EXPECT_EQ(Users().size(), 3u);
}

TEST_F(UserCommandsTest, GetUsersListsEveryUserForTheAdministratorOnly) {
    const uint32_t lee = AddUserOk("lee", "l");
    auto reply = m_admin.Exchange(MakeFrame(GET_USERS, 50, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Command(), 0x801Du);
    EXPECT_EQ(reply->Result(), 0);
    Cursor in(*reply, 16);
    ASSERT_EQ(in.Word(), 2u);
    const std::pair<uint32_t, std::string> expected[] = {{1, "admin"}, {lee, "lee"}};
    for (auto& [number, name] : expected) {
        EXPECT_EQ(in.Word(), number);
        EXPECT_EQ(in.Str(), name);
        // The password list and the three words are read only to move on. Records vary in length,
        // so each field must be consumed for the next record to start at the right place.
        in.Str();
        in.Word(), in.Word(), in.Word();
        const uint32_t groups = in.Word();
        // Number, name and mask of each group, skipped in that order; the comma operator
        // guarantees left to right.
        for (uint32_t g = 0; g < groups; ++g) in.Word(), in.Str(), in.Word();
        EXPECT_EQ(groups, number == 1 ? 1u : 0u);
    }
    EXPECT_FALSE(in.Bad());
    EXPECT_EQ(in.At(), reply->Size());

    auto leeClient = LogonAs("lee", "l");
    auto refused = leeClient->Exchange(MakeFrame(GET_USERS, 51, lee));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Result(), NO_RIGHT);
    // The refusal ends after the first 16 bytes, without even a count of users.
    EXPECT_EQ(refused->Size(), 16u);
}

TEST_F(UserCommandsTest, UserRenamesHimselfButNotOthers) {
    const uint32_t max = AddUserOk("max", "m");
    const uint32_t ned = AddUserOk("ned", "n");
    auto maxClient = LogonAs("max", "m");

    // The body is the user to change, the number of operations, then each operation's number with
    // its data. Operation 1 takes the new name.
    auto renamed = maxClient->Exchange(MakeFrame(MODIFY_USER, 60, max, Body().Word(max).Word(1).Word(1).Str("maxi")));
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->Command(), 0x801Cu);
    EXPECT_EQ(renamed->Result(), 0);
    EXPECT_EQ(renamed->Word(28), 1u);
    EXPECT_EQ(renamed->Word(32), 1u);
    EXPECT_EQ(renamed->Word(36), 0u);
    // One operation adds 8 bytes, its number at 32 and its code at 36, to the 32 bytes before it.
    EXPECT_EQ(renamed->Size(), 40u);
    EXPECT_EQ(Users()[1].name, "maxi");

    auto other = maxClient->Exchange(MakeFrame(MODIFY_USER, 61, max, Body().Word(ned).Word(1).Word(1).Str("x")));
    ASSERT_TRUE(other);
    // Changing someone else is refused as a whole: the count is repeated at 28, but no operation
    // gets an answer, which leaves 32 bytes.
    EXPECT_EQ(other->Result(), NO_RIGHT);
    EXPECT_EQ(other->Word(28), 1u);
    EXPECT_EQ(other->Size(), 32u);
    EXPECT_EQ(Users()[2].name, "ned");

    // Renamed while logged on: logs off and on again under the new name.
    ASSERT_EQ(maxClient->Exchange(MakeFrame(LOGOFF, 62, max))->Result(), 0);
    maxClient->Close();
    Client again;
    ASSERT_TRUE(again.Connect(m_collector.Port()));
    int32_t result = 1;
    for (int attempt = 0; attempt < 50 && result != 0; ++attempt) {
        // Each try uses a new connection, so a refused logon leaves nothing behind for the next
        // one. The upper-case name shows that the new name, too, is matched without regard to
        // case.
        Client c;
        ASSERT_TRUE(c.Connect(m_collector.Port()));
        result = c.Logon("MAXI", "m");
        if (result != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(result, 0);
}

TEST_F(UserCommandsTest, ModifyUserOperationsEachGetTheirCode) {
    const uint32_t olga = AddUserOk("olga", "o");
    AddUserOk("pete", "p");
    // Taken after both users are added, so that the difference below comes from the one modify
    // request alone.
    const uint32_t before = ChangeCount(m_admin);
    Body body;
    body.Word(olga).Word(5);
    body.Word(1).Str("PETE");                          // taken (other case)
    body.Word(2).Str(PasswordList("newpw"));           // new password
    body.Word(4).Word(2).Word(ROOT_GROUP).Word(3).Word(0x01000077).Word(1);  // rights, one unknown group
    // The next operation must follow directly. If the collector took any data for number 9, it
    // would misread the rename behind it.
    body.Word(9);                                      // unknown operation: no data
    // Refused as well: the check for a taken name does not leave out the user being renamed.
    body.Word(1).Str("olga");                          // her own name again
    auto reply = m_admin.Exchange(MakeFrame(MODIFY_USER, 70, 1, body));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Result(), 1);
    EXPECT_EQ(reply->Word(16), before + 1) << "rights changed: the counter rises once";
    EXPECT_EQ(reply->Word(20), 0u);
    EXPECT_EQ(reply->Word(24), 0u);
    Cursor in(*reply, 28);
    EXPECT_EQ(in.Word(), 5u);
    EXPECT_EQ(in.Word(), 1u);
    EXPECT_EQ(in.Int(), DUPLICATE_NAME);
    EXPECT_EQ(in.Word(), 2u);
    EXPECT_EQ(in.Int(), 0);
    EXPECT_EQ(in.Word(), 4u);
    // The rights operation has a code for the whole, 1 because one group failed, and then the list
    // with a code for each group.
    EXPECT_EQ(in.Int(), 1);
    auto pairs = ReadRightsAnswer(in);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].code, 0);
    EXPECT_EQ(pairs[1].code, NO_GROUP);
    // An unknown operation is answered with its number alone. The next word is already the number
    // of the fifth operation.
    EXPECT_EQ(in.Word(), 9u);
    EXPECT_EQ(in.Word(), 1u);
    EXPECT_EQ(in.Int(), DUPLICATE_NAME);
    EXPECT_EQ(in.At(), reply->Size());
    // Neither the poll nor the other operations raise the counter again.
    EXPECT_EQ(ChangeCount(m_admin), before + 1);

    auto users = Users();
    EXPECT_EQ(users[1].name, "olga");
    // The password change holds although other operations of the same request failed; they are not
    // undone together.
    EXPECT_EQ(users[1].password, "newpw");
    LogonAs("olga", "newpw");
}

TEST_F(UserCommandsTest, ModifyUserRefusals) {
    const uint32_t quinn = AddUserOk("quinn", "q");
    auto quinnClient = LogonAs("quinn", "q");
    const uint32_t before = ChangeCount(m_admin);

    // His own rights: refused in the operation's code, result 1.
    auto rights = quinnClient->Exchange(
        MakeFrame(MODIFY_USER, 80, quinn, Body().Word(quinn).Word(1).Word(4).Word(1).Word(ROOT_GROUP).Word(7)));
    ASSERT_TRUE(rights);
    EXPECT_EQ(rights->Result(), 1);
    EXPECT_EQ(rights->Word(32), 4u);
    EXPECT_EQ(static_cast<int32_t>(rights->Word(36)), NO_RIGHT);
    // The refused operation changed no rights, so the counter stays where it was.
    EXPECT_EQ(ChangeCount(m_admin), before);

    // A password a password list can't hold.
    auto tooLong = quinnClient->Exchange(MakeFrame(
        MODIFY_USER, 81, quinn, Body().Word(quinn).Word(1).Word(2).Str(OverlongPasswordList("0123456789ab"))));
    ASSERT_TRUE(tooLong);
    EXPECT_EQ(tooLong->Result(), 1);
    EXPECT_EQ(static_cast<int32_t>(tooLong->Word(36)), TOO_LONG);
    EXPECT_EQ(Users()[1].password, "q");

    // An unknown user: every operation says so.
    auto unknown = m_admin.Exchange(MakeFrame(
        MODIFY_USER, 82, 1, Body().Word(4242).Word(2).Word(1).Str("zed").Word(4).Word(1).Word(ROOT_GROUP).Word(1)));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->Result(), 1);
    EXPECT_EQ(static_cast<int32_t>(unknown->Word(36)), BAD_HANDLE);
    // Each refused operation takes 8 bytes, number and code, so the second code is at 44. The
    // refused rights operation has no list of pairs.
    EXPECT_EQ(static_cast<int32_t>(unknown->Word(44)), BAD_HANDLE);

    // Counts that run past the frame.
    auto malformed = m_admin.Exchange(MakeFrame(MODIFY_USER, 83, 1, Body().Word(quinn).Word(3).Word(1).Word(400)));
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->Result(), BAD_ARGUMENT);
    EXPECT_EQ(malformed->Size(), 16u);
    EXPECT_EQ(Users()[1].name, "quinn");
}

TEST_F(UserCommandsTest, MalformedUserRequestsAreRefusedAndTheSessionGoesOn) {
    // Each frame announces more than it carries or stops before a required field. The count
    // 0x40000000 is chosen well for a length check: times 8 bytes a pair it is 2^33, which would
    // wrap to 0 in 32 bits.
    const std::vector<uint8_t> frames[] = {
        MakeFrame(ADD_USER, 90, 1, Body().Str("x").Str("1,").Word(0x40000000)),
        MakeFrame(ADD_USER, 91, 1, Body().Str("x")),
        MakeFrame(DELETE_USERS, 92, 1, Body().Word(3).Word(2)),
        MakeFrame(GET_UPS_USERS, 93, 1, Body().Word(0xFFFFFFFF)),
        MakeFrame(MODIFY_USER, 94, 1, Body().Word(1)),
    };
    for (const auto& frame : frames) {
        auto reply = m_admin.Exchange(frame);
        ASSERT_TRUE(reply);
        // The first word of the frame is printed to tell which of the requests failed.
        EXPECT_EQ(reply->Result(), BAD_ARGUMENT) << GetWord(frame, 0);
        EXPECT_EQ(reply->Size(), 16u);
    }
    EXPECT_EQ(Users().size(), 1u);
    // Any counter value will do; it only has to differ from the "no reply" value of ChangeCount.
    EXPECT_NE(ChangeCount(m_admin), 0xFFFFFFFFu);
}

TEST_F(UserCommandsTest, GetUpsUsersListsTheUsersWithRightsOnAGroup) {
    // AddUser is called directly because AddUserOk can't grant rights. sam gets none, so he must
    // be absent from the list below.
    const uint32_t rita = AddUser(m_admin, "rita", PasswordList("r"), {{ROOT_GROUP, 2}})->Word(16);
    AddUserOk("sam", "s");
    auto reply = m_admin.Exchange(MakeFrame(GET_UPS_USERS, 100, 1, Body().Word(2).Word(ROOT_GROUP).Word(0x02000005)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Command(), 0x8016u);
    // One of the two groups is unknown, which makes the overall result 1 while the root group is
    // still answered in full.
    EXPECT_EQ(reply->Result(), 1);
    Cursor in(*reply, 16);
    EXPECT_EQ(in.Word(), 2u);
    EXPECT_EQ(in.Word(), ROOT_GROUP);
    EXPECT_EQ(in.Int(), 0);
    EXPECT_EQ(in.Str(), "root");
    // Each user follows as number, mask and name, the mask being the rights on this group.
    ASSERT_EQ(in.Word(), 2u);  // the administrator and rita
    EXPECT_EQ(in.Word(), 1u);
    EXPECT_EQ(in.Word(), 7u);
    EXPECT_EQ(in.Str(), "admin");
    EXPECT_EQ(in.Word(), rita);
    EXPECT_EQ(in.Word(), 2u);
    EXPECT_EQ(in.Str(), "rita");
    EXPECT_EQ(in.Word(), 0x02000005u);
    EXPECT_EQ(in.Int(), BAD_HANDLE);
    // The entry of a failed group ends with the name; no count of users follows it.
    EXPECT_EQ(in.Str(), "");
    EXPECT_EQ(in.At(), reply->Size());

    auto ritaClient = LogonAs("rita", "r");
    auto refused = ritaClient->Exchange(MakeFrame(GET_UPS_USERS, 101, rita, Body().Word(1).Word(ROOT_GROUP)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Result(), NO_RIGHT);
}

TEST_F(UserCommandsTest, SecondLogonInOneSessionFreesTheFirstUser) {
    AddUserOk("tom", "t");
    Client session;
    ASSERT_TRUE(session.Connect(m_collector.Port()));
    ASSERT_EQ(session.Logon("tom", "t"), 0);
    // m_admin gives up its logon first, so the other session is the only one to log on as the
    // administrator.
    ASSERT_EQ(m_admin.Exchange(MakeFrame(LOGOFF, 110, 1))->Result(), 0);
    ASSERT_EQ(session.Logon("admin", "secret1"), 0);
    EXPECT_EQ(session.User(), 1u);
    // tom is no longer logged on anywhere.
    auto other = LogonAs("Tom", "t");
    ASSERT_TRUE(other);
}

}  // namespace

// The collector reads its profiles with CR LF line ends and writes them the
// same way: every line of the rewritten user list ends with CR LF, although
// the file it started from had bare LF.
TEST_F(UserCommandsTest, UserListIsWrittenWithCrLf) {
    // Makes sure that any CR found later comes from the collector's rewrite and not from the
    // starting file.
    ASSERT_EQ(m_collector.ReadFile("UserList.ini").find('\r'), std::string::npos);
    AddUserOk("carol", "pw-carol");
    const std::string text = m_collector.ReadFile("UserList.ini");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        ++lines;
        EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
    }
    // Guards the loop above, which would find no fault in a text with hardly any lines.
    EXPECT_GE(lines, 9u);
    // A line end converted twice, CR CR LF, would pass the loop, because the byte before the LF is
    // still a CR.
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
    ASSERT_EQ(Users().size(), 2u);
    EXPECT_EQ(Users()[1].name, "carol");
}
