// User management: the user list (administrator only), the logged-in user's
// own record, and adding, deleting and changing users. What the collector
// reports goes into the document's user table; the user dialogs change the
// table themselves after a success.
#include "common/Frame.h"
#include "common/PasswordScrambler.h"
#include "viewer/document/Cp932Text.h"
#include "viewer/document/ReplyBody.h"
#include "viewer/document/VelmoDoc.h"

namespace {

// Shown in place of a collector's code when the reply is too short to hold one.
constexpr int32_t kEFail = proto::RC_E_FAIL;
constexpr size_t kGroupNameBytes = 255;

// One user as read from a reply. The three vectors run in parallel: index i in each of them
// belongs to the same group, so they must always grow together.
struct UserRecordData {
    std::string name;
    std::string password;
    std::vector<uint32_t> groupIds;
    std::vector<std::string> groupNames;
    std::vector<uint32_t> rights;
};

// One UserRecord: name, password list, three words, the group count and the
// groups. False when it doesn't fit the reply.
bool ReadUserRecord(proto::FrameReader& in, UserRecordData& user) {
    user.name = in.PackedString();
    // The record carries the password as a password list; from here on the viewer holds it in
    // plain form.
    user.password = DecodePasswordText(in.PackedString());
    in.Skip(12);
    // Dividing what is left, instead of multiplying the count, keeps a huge count from wrapping.
    // With 48 bytes left, 4 groups pass and a count of 5 fails before anything is stored.
    const uint32_t groups = in.Word();
    // Every group takes at least three words: a count beyond that can't fit.
    if (!in.Ok() || groups > in.Remaining() / 12) return false;
    for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t id = in.Word();
        std::string name = in.PackedString();
        const uint32_t mask = in.Word();
        // Checked before the three pushes, so a group cut off in the middle leaves the vectors at
        // equal length. The record itself is still incomplete on false, and the callers drop it.
        if (!in.Ok()) return false;
        user.groupIds.push_back(id);
        user.groupNames.push_back(std::move(name));
        user.rights.push_back(mask);
    }
    return true;
}

// Replaces everything the slot held with this user. Names and rights become two maps keyed by the
// group id; if a record names the same group twice, the later entry wins in both.
void FillSlot(CUserInfo& slot, const UserRecordData& user, uint32_t number) {
    slot.name = user.name;
    slot.password = user.password;
    slot.number = number;
    slot.groups.clear();
    slot.rights.clear();
    for (size_t i = 0; i < user.groupIds.size(); ++i) {
        slot.groups[user.groupIds[i]] = user.groupNames[i];
        slot.rights[user.groupIds[i]] = user.rights[i];
    }
}

// Writes the pair count and then group and mask for each entry, in ascending group id because the
// map is ordered. Two groups take 1 + 2 * 2 = 5 words. AddUser and ModifyUser share this layout.
void WriteRights(proto::FrameWriter& frame, const std::map<uint32_t, uint32_t>& rights) {
    frame.Word(static_cast<uint32_t>(rights.size()));
    for (const auto& [group, mask] : rights) {
        frame.Word(group);
        frame.Word(mask);
    }
}

}  // namespace

// Until the collector has accepted the request the table stays as it was, with count already 0 for
// the caller. After that the old list is gone, even if the reply turns out to be cut short.
bool CVelmoDoc::GetUserList(size_t& count) {
    count = 0;
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_GET_USERS, std::vector<uint8_t>(proto::FRAME_HEADER_SIZE, 0), reply);
    // Two kinds of failure are kept apart: a non-zero sent means the exchange itself failed, while
    // accepted tells whether the collector agreed and the reply carries its code.
    if (got.sent != 0) {
        ShowCommError(got.sent);
        return false;
    }
    if (!got.accepted) {
        ShowError(FailureCode(reply), 0, std::string_view(), false);
        return false;
    }
    // Groups and rights are cleared in every slot, also in those the new list won't reach. Names
    // and passwords stay there, so only the slots below m_userTable.count may be read as users.
    for (CUserInfo& slot : m_userTable.entries) {
        slot.groups.clear();
        slot.rights.clear();
    }
    // The reply holds every user with all its groups, however large; only
    // the first ten users are kept.
    proto::FrameReader in = ReplyBody(reply);
    const uint32_t users = in.Word();
    for (uint32_t i = 0; i < users && count < CUserTable::MAX_USERS; ++i) {
        const uint32_t number = in.Word();
        UserRecordData user;
        // A record that doesn't fit ends the list, but the users before it are kept and the call
        // still succeeds. With three users announced and the third one cut off, count is 2.
        if (!in.Ok() || !ReadUserRecord(in, user)) break;
        FillSlot(m_userTable.entries[count], user, number);
        ++count;
    }
    m_userTable.count = count;
    return true;
}

// Fetches the logged-in user without touching the user table. The five outputs are written only
// after the whole record was read, so on failure they keep what the caller had in them.
bool CVelmoDoc::GetOwnUser(std::string& name, std::string& password, std::vector<std::string>& groupNames,
                           std::vector<uint32_t>& rights, std::vector<uint32_t>& groupIds) {
    std::vector<uint8_t> reply;
    const Exchanged got =
        Exchange(proto::CMD_GET_OWN_USER, std::vector<uint8_t>(proto::FRAME_HEADER_SIZE, 0), reply);
    if (got.sent != 0) {
        ShowCommError(got.sent);
        return false;
    }
    if (!got.accepted) {
        ShowError(FailureCode(reply), 0, std::string_view(), false);
        return false;
    }
    // Unlike a record of the user list, this one has no user number in front of it.
    proto::FrameReader in = ReplyBody(reply);
    UserRecordData user;
    if (!ReadUserRecord(in, user)) {
        ShowError(kEFail, 0, std::string_view(), false);
        return false;
    }
    name = user.name;
    password = user.password;
    groupIds = std::move(user.groupIds);
    groupNames = std::move(user.groupNames);
    rights = std::move(user.rights);
    return true;
}

// Gets the record through GetOwnUser and then makes it the only entry of the user table, so that
// the table can be used without the full list. A failure leaves the table alone.
bool CVelmoDoc::GetLoginUser(std::string& name, std::string& password, std::vector<std::string>& groupNames,
                             std::vector<uint32_t>& rights, std::vector<uint32_t>& groupIds) {
    if (!GetOwnUser(name, password, groupNames, rights, groupIds)) return false;
    for (CUserInfo& slot : m_userTable.entries) {
        slot.groups.clear();
        slot.rights.clear();
    }
    // The order is that of the struct's fields, not of the parameters. Group ids and rights have
    // the same type, so swapping them would compile and mix up ids with masks.
    UserRecordData user{name, password, groupIds, groupNames, rights};
    // The reply has no number for the user, so the document's own m_userNumber is used.
    FillSlot(m_userTable.entries[0], user, m_userNumber);
    m_userTable.count = 1;
    return true;
}

// The result has three cases. Success gives true, the number and created set; a partial success
// gives false with number -1 but created set; any other failure gives false with created cleared.
// A caller that must know whether the user now exists has to look at created. The user table isn't
// changed here.
bool CVelmoDoc::AddUser(const std::string& name, const std::string& password,
                        const std::map<uint32_t, uint32_t>& rights, int32_t& number, bool* created) {
    number = -1;
    if (created) *created = false;
    std::string list;
    // A password list holds at most eleven bytes: a longer password would
    // reach the collector as an empty list, and the user would get another
    // password than the one typed.
    if (!EncodePasswordText(password, list)) {
        ShowError(proto::RC_TOO_LONG, 0, std::string_view(), true);
        return false;
    }
    proto::FrameWriter frame;
    frame.Zeros(proto::FRAME_HEADER_SIZE);
    frame.PackedString(name);
    frame.PackedString(list);
    WriteRights(frame, rights);
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_ADD_USER, std::move(frame.Buffer()), reply);
    if (got.sent != 0) return false;
    if (!got.accepted) {
        ShowError(FailureCode(reply), 0, std::string_view(), true);
        return false;
    }
    proto::FrameReader in = ReplyBody(reply);
    // Read before the result is examined, because in a partial reply the list of groups starts
    // right after this word.
    const uint32_t newNumber = in.Word();
    if (ReplyResult(reply) == proto::RC_PARTIAL) {
        // The user was made, but some groups were refused.
        if (created) *created = true;
        const uint32_t pairs = in.Word();
        for (uint32_t i = 0; i < pairs; ++i) {
            const uint32_t group = in.Word();
            const int32_t code = in.Int();
            if (!in.Ok()) break;
            // Each refused group gets its own message with its id; pairs with code 0 were accepted
            // and are passed over.
            if (code != 0) ShowError(code, group, std::string_view(), false);
        }
        return false;
    }
    if (!in.Ok()) {
        ShowError(kEFail, 0, std::string_view(), true);
        return false;
    }
    number = static_cast<int32_t>(newNumber);
    if (created) *created = true;
    return true;
}

// The request takes a list of users, and this sends a list of one. The caller removes the user
// from the table after a true result.
bool CVelmoDoc::DeleteUser(uint32_t number) {
    proto::FrameWriter frame;
    frame.Zeros(proto::FRAME_HEADER_SIZE);
    frame.Word(1);
    frame.Word(number);
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_DELETE_USERS, std::move(frame.Buffer()), reply);
    if (got.sent != 0) return false;
    if (!got.accepted) {
        ShowError(FailureCode(reply), 0, std::string_view(), false);
        return false;
    }
    // With a single user in the list, a partial result means that this very user was not deleted.
    // The reason is in the user's own code behind the count and the number.
    if (ReplyResult(reply) == proto::RC_PARTIAL) {
        proto::FrameReader in = ReplyBody(reply);
        in.Word();  // count
        in.Word();  // number
        const int32_t code = in.Int();
        ShowError(in.Ok() ? code : kEFail, 0, std::string_view(), false);
        return false;
    }
    return true;
}

// Sends only the parts whose flag is set and whose pointer is given. The return value covers the
// parts that were sent; accepted tells for each part whether it was turned down, so that the
// caller can update the table part by part.
bool CVelmoDoc::ModifyUser(uint32_t parts, uint32_t number, const std::string* name, const std::string* password,
                           const std::map<uint32_t, uint32_t>* rights, ModifyAccepted& accepted) {
    accepted = ModifyAccepted{};
    proto::FrameWriter frame;
    frame.Zeros(proto::FRAME_HEADER_SIZE);
    frame.Word(number);
    frame.Word(0);  // the part count, filled below
    uint32_t written = 0;
    if (parts & MODIFY_USER_NAME) {
        if (name) {
            frame.Word(MODIFY_USER_NAME);
            frame.PackedString(*name);
            ++written;
        } else {
            // A part asked for without a value is marked here and not sent. If the other parts go
            // through, the call still returns true with this mark set.
            accepted.name = false;
        }
    }
    if (parts & MODIFY_USER_PASSWORD) {
        if (password) {
            std::string list;
            // As in AddUser: a password the list can't hold is not sent as
            // an empty one; nothing of the request goes out.
            if (!EncodePasswordText(*password, list)) {
                accepted.password = false;
                ShowError(proto::RC_TOO_LONG, 0, std::string_view(), true);
                return false;
            }
            frame.Word(MODIFY_USER_PASSWORD);
            frame.PackedString(list);
            ++written;
        } else {
            accepted.password = false;
        }
    }
    if (parts & MODIFY_USER_RIGHTS) {
        if (rights) {
            frame.Word(MODIFY_USER_RIGHTS);
            WriteRights(frame, *rights);
            ++written;
        } else {
            accepted.rights = false;
        }
    }
    // Nothing to change means no request at all, and false.
    if (written == 0) return false;
    // The body starts with the user number at offset 0 and the part count at offset 4, hence the
    // header size plus 4. The count is known only now, since parts without a value were left out.
    frame.Patch(proto::FRAME_HEADER_SIZE + 4, written);
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_MODIFY_USER, std::move(frame.Buffer()), reply);
    if (got.sent != 0) return false;
    if (!got.accepted) {
        ShowError(FailureCode(reply), 0, std::string_view(), true);
        return false;
    }
    proto::FrameReader in = ReplyBody(reply);
    const uint32_t counter = in.Word();
    // Done before the result is looked at, so the counter is also taken when only some of the
    // parts were accepted.
    if (in.Ok()) TakeEditCounter(counter);
    if (ReplyResult(reply) != proto::RC_PARTIAL) return true;

    // Two words lie between the edit counter and the number of parts; they are stepped over to
    // reach the list.
    in.Word();
    in.Word();
    const uint32_t count = in.Word();
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        const uint32_t part = in.Word();
        if (part != MODIFY_USER_NAME && part != MODIFY_USER_PASSWORD && part != MODIFY_USER_RIGHTS) continue;
        const int32_t code = in.Int();
        if (!in.Ok()) break;
        if (code < 0) {
            ShowError(code, 0, std::string_view(), true);
            if (part == MODIFY_USER_NAME) accepted.name = false;
            if (part == MODIFY_USER_PASSWORD) accepted.password = false;
            if (part == MODIFY_USER_RIGHTS) accepted.rights = false;
        }
        if (part != MODIFY_USER_RIGHTS) continue;
        // The answer to the rights list follows the rights code every time.
        const uint32_t pairs = in.Word();
        for (uint32_t p = 0; p < pairs && in.Ok(); ++p) {
            const uint32_t group = in.Word();
            const int32_t pairCode = in.Int();
            // A failed read also comes through here, and the loop condition then ends the loop.
            // Codes of 0 and above count as accepted.
            if (!in.Ok() || pairCode >= 0) continue;
            std::string groupName;
            // The reply gives only the group's id, so its name is taken from the document for the
            // message. The size passed is 256, one more than the longest name.
            GetNodeName(group, groupName, kGroupNameBytes + 1);
            ShowError(pairCode, 0, groupName, true);
            // One refused group is enough to mark the whole rights part as not accepted, even when
            // the code of the part itself was fine.
            accepted.rights = false;
        }
    }
    return false;
}

// Compares names byte by byte, so upper and lower case differ, and returns the first match. The
// second bound keeps the search inside the array whatever count says; slot is -1 when nothing
// matches.
bool CVelmoDoc::FindUser(const std::string& name, int& slot) const {
    for (size_t i = 0; i < m_userTable.count && i < CUserTable::MAX_USERS; ++i) {
        if (m_userTable.entries[i].name == name) {
            slot = static_cast<int>(i);
            return true;
        }
    }
    slot = -1;
    return false;
}
