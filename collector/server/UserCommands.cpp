// The user commands: add, delete, read and change users and their group rights.
#include <string>
#include <vector>

#include "collector/model/UPSTreeManager.h"
#include "collector/model/UserList.h"
#include "collector/server/ChangeCounter.h"
#include "collector/server/CommandHandlers.h"
#include "collector/server/HarlowCommunication.h"
#include "collector/server/LoginRegistry.h"
#include "collector/server/UserRecord.h"
#include "common/PasswordScrambler.h"

namespace {

// What the add-user reply puts in place of a user number and group ids when
// the user could not be added.
constexpr uint32_t kNoNumber = 255;

// Codes are compared for equality and not tested as bits, so 3 is neither a rename nor a password
// change.
enum ModifyOperation : uint32_t { MODIFY_RENAME = 1, MODIFY_PASSWORD = 2, MODIFY_RIGHTS = 4 };

// Two parallel lists: masks[i] belongs to groups[i], so both must stay the same length and order.
struct RightsList {
    std::vector<NodeId> groups;
    std::vector<uint32_t> masks;
};

// A count followed by that many {group id, mask} pairs.
bool ReadRightsList(proto::FrameReader& in, RightsList& list) {
    const uint32_t count = in.Word();
    // The count comes from the sender, so it is checked before memory is reserved. Dividing the
    // remaining bytes avoids the overflow of count * 8: with 20 bytes left, 2 pairs pass and 3 are
    // refused. Bytes after the pairs are left for the caller, which matters when several
    // operations share one body.
    if (!in.Ok() || count > in.Remaining() / 8) return false;
    list.groups.reserve(count);
    list.masks.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        list.groups.push_back(in.Word());
        list.masks.push_back(in.Word());
    }
    return in.Ok();
}

// The answer to a rights list: the count and {group id, code} per entry.
void WriteRightsAnswer(proto::FrameWriter& out, const RightsList& list, const std::vector<int32_t>& codes) {
    out.Word(static_cast<uint32_t>(list.groups.size()));
    for (size_t i = 0; i < list.groups.size(); ++i) {
        out.Word(list.groups[i]);
        // A codes list shorter than the rights list is allowed; the entries without a code are
        // reported as RC_OK.
        out.Int(i < codes.size() ? codes[i] : proto::RC_OK);
    }
}

// Grants a rights list to a user; the tree checks the acting user's right.
int32_t GrantRights(uint32_t acting, uint32_t user, const RightsList& list, std::vector<int32_t>& codes) {
    // Sized before the call so that each group has its own code, at the same index
    // WriteRightsAnswer reads later.
    codes.assign(list.groups.size(), proto::RC_OK);
    return g_treeManager.SetRights(acting, user, list.groups, list.masks, codes);
}

// Answers with a bare header and logs the refusal. It returns true like the handlers themselves,
// so a handler can return its result directly. The add and modify commands, whose bodies can carry
// a password list, pass true for headerOnly.
bool RefuseMalformed(HarlowCommunication& session, const SessionRequest& request, uint32_t logCode,
                     bool headerOnly) {
    session.SendHeader(request.command | proto::REPLY_FLAG, request.transactionId, proto::RC_BAD_ARGUMENT);
    session.LogTraffic(logCode, request.command, proto::RC_BAD_ARGUMENT, request, headerOnly);
    return true;
}

}  // namespace

// Adds the user first and grants the rights second, because the grant needs the number that
// AddUser hands out. The user stays when the grant fails; the reply then carries the new number
// together with the result of the grant.
bool HandleAddUser(HarlowCommunication& session, const SessionRequest& request) {
    proto::FrameReader body = request.Body();
    const std::string name = body.PackedString();
    const std::string list = body.PackedString();
    RightsList rights;
    if (!body.Ok() || !ReadRightsList(body, rights))
        return RefuseMalformed(session, request, proto::LOGCODE_ADD_USER, true);

    // A list that decodes to more than a password list can hold is refused
    // by the user list (RC_TOO_LONG).
    const std::string password = DecodePasswordText(list);
    uint32_t number = 0;
    int32_t result = g_userList.AddUser(session.UserId(), name.c_str(), password.c_str(), number);

    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, result);
    if (result == proto::RC_OK) {
        // An empty rights list grants nothing and gives 0.
        std::vector<int32_t> codes;
        if (!rights.groups.empty()) result = GrantRights(session.UserId(), number, rights, codes);
        // The header was written with the result of AddUser, before the grant ran, so its result
        // field is overwritten here.
        reply.Patch(proto::OFF_USER_OR_RESULT, static_cast<uint32_t>(result));
        reply.Word(number);
        WriteRightsAnswer(reply, rights, codes);
    } else {
        // Keeps the layout of the success reply, so a reader can parse both the same way. With two
        // rights in the request this gives 255, the count 2, and then twice the pair 255 and
        // RC_E_FAIL.
        reply.Word(kNoNumber);
        reply.Word(static_cast<uint32_t>(rights.groups.size()));
        for (size_t i = 0; i < rights.groups.size(); ++i) {
            reply.Word(kNoNumber);
            reply.Int(proto::RC_E_FAIL);
        }
    }
    session.SendReply(reply);
    session.LogTraffic(proto::LOGCODE_ADD_USER, request.command, result, request, true);
    return true;
}

// Deletes each number on its own: a refused one gets its code and the loop goes on with the next.
bool HandleDeleteUsers(HarlowCommunication& session, const SessionRequest& request) {
    proto::FrameReader body = request.Body();
    const uint32_t count = body.Word();
    if (!body.Ok() || count > body.Remaining() / 4)
        return RefuseMalformed(session, request, proto::LOGCODE_DELETE_USERS, false);
    // The check above bounds this allocation by the size of the request: 12 bytes after the count
    // allow at most 3 numbers.
    std::vector<uint32_t> numbers(count);
    for (uint32_t& number : numbers) number = body.Word();

    const uint32_t acting = session.UserId();
    int32_t result = proto::RC_OK;
    // Entries are collected apart from the reply because the header needs the overall result,
    // which is known only after the loop.
    proto::FrameWriter entries;
    // The acting user may have been removed while the session is still open. Clearing the list
    // skips the loop and makes the reply's count 0.
    if (g_userList.Exists(acting) != proto::RC_OK) {
        result = proto::RC_NO_USER;
        numbers.clear();
    }
    for (uint32_t number : numbers) {
        int32_t code;
        // The root user is never deleted: the user list says so, even while
        // the administrator is logged on.
        if (!UserList::IsRootNumber(number) && g_loginMap.IsLoggedOn(number)) {
            code = proto::RC_USER_LOGGED_IN;
        } else {
            code = g_userList.DeleteUser(acting, number);
            // Runs only after the delete succeeded, so a user whose delete was refused keeps the
            // rights.
            if (code == proto::RC_OK) g_treeManager.RemoveUserRights(acting, number);
        }
        // One failure is enough, and later successes don't reset it: codes of OK, logged in, OK
        // still give RC_PARTIAL.
        if (code != proto::RC_OK) result = proto::RC_PARTIAL;
        entries.Word(number);
        entries.Int(code);
    }

    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, result);
    reply.Word(static_cast<uint32_t>(numbers.size()));
    reply.Bytes(entries.Buffer().data(), entries.Size());
    session.SendReply(reply);
    session.LogTraffic(proto::LOGCODE_DELETE_USERS, request.command, result, request);
    return true;
}

bool HandleGetOwnUser(HarlowCommunication& session, const SessionRequest& request) {
    // RC_OK is provisional. AppendUserRecord writes straight into this reply, so the header must
    // exist first, and the real result is patched in afterwards. For an unknown user nothing is
    // appended and the reply is the header alone.
    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, proto::RC_OK);
    const int32_t result = AppendUserRecord(reply, session.UserId());
    reply.Patch(proto::OFF_USER_OR_RESULT, static_cast<uint32_t>(result));
    session.SendReply(reply);
    session.LogTraffic(proto::LOGCODE_GET_OWN_USER, request.command, result, request);
    return true;
}

bool HandleGetUsers(HarlowCommunication& session, const SessionRequest& request) {
    std::vector<uint32_t> numbers;
    int32_t result = g_userList.GetUserNumbers(session.UserId(), numbers);
    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, result);
    if (result == proto::RC_OK) {
        // The number of users sent is known only after the loop, so a zero is written here and
        // patched later. With three numbers of which one has no record any more, the patched count
        // is 2.
        const size_t countAt = reply.Size();
        reply.Word(0);
        uint32_t count = 0;
        for (uint32_t number : numbers) {
            // A user deleted meanwhile is left out rather than sent half.
            proto::FrameWriter record;
            // The record is built in its own writer so that the user number goes into the reply
            // only once the record is known to exist.
            if (AppendUserRecord(record, number) != proto::RC_OK) continue;
            reply.Word(number);
            reply.Bytes(record.Buffer().data(), record.Size());
            ++count;
        }
        reply.Patch(countAt, count);
    }
    session.SendReply(reply);
    session.LogTraffic(proto::LOGCODE_GET_USERS, request.command, result, request);
    return true;
}

// Reads the operations into a list, then applies them in the order sent. A failed operation
// doesn't stop the later ones or undo the earlier ones; each puts its own code into the answers.
bool HandleModifyUser(HarlowCommunication& session, const SessionRequest& request) {
    struct Operation {
        uint32_t code = 0;
        std::string text;   // rename: the name; password: the password list
        RightsList rights;  // rights
    };

    proto::FrameReader body = request.Body();
    const uint32_t target = body.Word();
    const uint32_t count = body.Word();
    // Every operation takes at least its code word.
    if (!body.Ok() || count > body.Remaining() / 4)
        return RefuseMalformed(session, request, proto::LOGCODE_MODIFY_USER, true);
    std::vector<Operation> operations(count);
    for (Operation& op : operations) {
        op.code = body.Word();
        if (op.code == MODIFY_RENAME || op.code == MODIFY_PASSWORD)
            op.text = body.PackedString();
        else if (op.code == MODIFY_RIGHTS && !ReadRightsList(body, op.rights))
            break;
        if (!body.Ok()) break;
    }
    if (!body.Ok()) return RefuseMalformed(session, request, proto::LOGCODE_MODIFY_USER, true);

    const uint32_t acting = session.UserId();
    int32_t result = proto::RC_OK;
    proto::FrameWriter answers;
    // The root user may change anyone, others only themselves. For rights, the acting user is also
    // passed on to the tree.
    if (!g_userList.IsRootUser(acting) && acting != target) {
        result = proto::RC_NO_RIGHT;
    } else {
        bool rightsChanged = false;
        for (const Operation& op : operations) {
            answers.Word(op.code);
            if (op.code == MODIFY_RENAME) {
                const int32_t code = g_userList.ModifyUser(target, op.text.c_str(), UserList::MODIFY_NAME);
                // Only negative codes count as failures here, and the code itself is still sent in
                // full.
                if (code < 0) result = proto::RC_PARTIAL;
                answers.Int(code);
            } else if (op.code == MODIFY_PASSWORD) {
                const std::string password = DecodePasswordText(op.text);
                const int32_t code = g_userList.ModifyUser(target, password.c_str(), UserList::MODIFY_PASSWORD);
                if (code < 0) result = proto::RC_PARTIAL;
                answers.Int(code);
            } else if (op.code == MODIFY_RIGHTS) {
                std::vector<int32_t> codes(op.rights.groups.size(), proto::RC_OK);
                int32_t code;
                if (g_userList.Exists(target) != proto::RC_OK) {
                    // Rights must not wait under the number of a user that
                    // does not exist for whoever gets it next.
                    code = proto::RC_BAD_HANDLE;
                } else {
                    // The old rights go and the new ones come in one change:
                    // a failed save leaves the old rights whole.
                    code = g_treeManager.ReplaceRights(acting, target, op.rights.groups, op.rights.masks, codes);
                }
                if (code >= 0) rightsChanged = true;
                if (code < 0 || code == proto::RC_PARTIAL) result = proto::RC_PARTIAL;
                answers.Int(code);
                WriteRightsAnswer(answers, op.rights, codes);
            }
        }
        // Raised once after the loop, however many rights operations took effect. Names and
        // passwords don't raise it here.
        if (rightsChanged) g_nChangeCount.Raise();
    }

    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, result);
    // Read after the raise, so the reply already includes the change this request made.
    reply.Word(g_nChangeCount.Get());
    reply.Word(0);
    reply.Word(0);
    reply.Word(count);
    reply.Bytes(answers.Buffer().data(), answers.Size());
    session.SendReply(reply);
    session.LogTraffic(proto::LOGCODE_MODIFY_USER, request.command, result, request, true);
    return true;
}

// Lists, for each requested id, the users with rights on it. Only the root user gets the list;
// others get RC_NO_RIGHT and a count of 0.
bool HandleGetUpsUsers(HarlowCommunication& session, const SessionRequest& request) {
    proto::FrameReader body = request.Body();
    const uint32_t count = body.Word();
    if (!body.Ok() || count > body.Remaining() / 4)
        return RefuseMalformed(session, request, proto::LOGCODE_GET_UPS_USERS, false);
    std::vector<uint32_t> ids(count);
    for (uint32_t& id : ids) id = body.Word();

    const uint32_t acting = session.UserId();
    if (!g_userList.IsRootUser(acting)) {
        proto::FrameWriter reply =
            HarlowCommunication::StartReply(request.command, request.transactionId, proto::RC_NO_RIGHT);
        reply.Word(0);
        session.SendReply(reply);
        session.LogTraffic(proto::LOGCODE_GET_UPS_USERS, request.command, proto::RC_NO_RIGHT, request);
        return true;
    }

    std::vector<uint32_t> users;
    // Fetched once and reused for each id, so the same users are checked throughout the reply.
    g_userList.GetUserNumbers(acting, users);
    int32_t result = proto::RC_OK;
    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, result);
    reply.Word(count);
    for (uint32_t id : ids) {
        const std::optional<std::string> name = g_treeManager.GetNodeName(id);
        reply.Word(id);
        // An unknown id still gets an entry, but it ends after the absent name, with no user
        // count. A reader must look at the code before reading on.
        if (!name) {
            reply.Int(proto::RC_BAD_HANDLE);
            reply.AbsentString();
            result = proto::RC_PARTIAL;
            continue;
        }
        reply.Int(proto::RC_OK);
        reply.PackedString(*name);
        const size_t countAt = reply.Size();
        reply.Word(0);
        uint32_t listed = 0;
        for (uint32_t user : users) {
            const uint32_t mask = g_treeManager.GetRightsMask(user, id);
            // A zero mask means no rights, so the user is neither written nor counted.
            if (mask == 0) continue;
            // Looked up before anything of the entry is written, so a user without a name leaves
            // no partial entry behind.
            const std::optional<std::string> userName = g_userList.GetUserName(user);
            if (!userName) continue;
            reply.Word(user);
            reply.Word(mask);
            reply.PackedString(*userName);
            ++listed;
        }
        reply.Patch(countAt, listed);
    }
    // The header was started with RC_OK; an unknown id may have turned the result into RC_PARTIAL
    // since.
    reply.Patch(proto::OFF_USER_OR_RESULT, static_cast<uint32_t>(result));
    session.SendReply(reply);
    session.LogTraffic(proto::LOGCODE_GET_UPS_USERS, request.command, result, request);
    return true;
}
