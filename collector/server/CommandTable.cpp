#include "collector/server/CommandTable.h"

#include "collector/server/CommandHandlers.h"
#include "common/Protocol.h"

namespace {

struct CommandEntry {
    uint32_t command;
    CommandHandler handler;
};

constexpr CommandEntry kCommands[] = {
    {proto::CMD_LOGON, HandleLogon},
    {proto::CMD_LOGOFF, HandleLogoff},
    {proto::CMD_DISCOVER, HandleDiscover},
    {proto::CMD_GET_SYSTEM_INFO, HandleGetSystemInfo},
    {proto::CMD_POLL, HandlePoll},
    {proto::CMD_ADD_USER, HandleAddUser},
    {proto::CMD_DELETE_USERS, HandleDeleteUsers},
    {proto::CMD_GET_OWN_USER, HandleGetOwnUser},
    {proto::CMD_MODIFY_USER, HandleModifyUser},
    {proto::CMD_GET_USERS, HandleGetUsers},
    {proto::CMD_GET_UPS_USERS, HandleGetUpsUsers},
};

}  // namespace

CommandHandler FindCommandHandler(uint32_t command) {
    for (const CommandEntry& entry : kCommands)
        if (entry.command == command) return entry.handler;
    return nullptr;
}
