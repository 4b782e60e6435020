/*
 * Builds one user's wire record from the user list and the tree. The name lookup comes first, so
 * an unknown user leaves the output untouched. The password is encoded again for sending, and a
 * missing one is encoded as empty text.
 */
#include "collector/server/UserRecord.h"

#include <string>
#include <vector>

#include "collector/model/UPSTreeManager.h"
#include "collector/model/UserList.h"
#include "common/PasswordScrambler.h"
#include "common/Protocol.h"

int32_t AppendUserRecord(proto::FrameWriter& out, uint32_t user) {
    const std::optional<std::string> name = g_userList.GetUserName(user);
    if (!name) return proto::RC_NO_USER;
    std::string list;
    EncodePasswordText(g_userList.GetPassword(user).value_or(std::string()), list);

    out.PackedString(*name);
    out.PackedString(list);
    out.Zeros(12);
    const size_t countAt = out.Size();
    out.Word(0);

    std::vector<NodeId> groups;
    g_treeManager.GetGroupList(user, groups);
    uint32_t count = 0;
    for (NodeId group : groups) {
        const uint32_t mask = g_treeManager.GetRightsMask(user, group);
        // Groups without rights are skipped, so the count is patched in after the loop.
        if (mask == 0) continue;
        out.Word(group);
        out.PackedString(g_treeManager.GetNodeName(group).value_or(std::string()));
        out.Word(mask);
        ++count;
    }
    out.Patch(countAt, count);
    return proto::RC_OK;
}
