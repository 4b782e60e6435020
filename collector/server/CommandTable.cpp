/*
 * Maps a command code to the function that serves it: a constant table pairs codes with handlers,
 * and a linear search returns the first match. The caller gets back a handler or nullptr and makes
 * the call itself, so nothing is executed here. The table never changes at run time, so sessions
 * can look up codes at the same time without a lock.
 */
#include "collector/server/CommandTable.h"

#include "collector/server/CommandHandlers.h"
#include "common/Protocol.h"

namespace {

struct CommandEntry {
    uint32_t command;
    CommandHandler handler;
};

// CMD_ACKNOWLEDGE and CMD_UNACKNOWLEDGE lead to the same handler. The order matters only for a
// code entered twice: the search would stop at the upper line.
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
    {proto::CMD_GET_TREE, HandleGetTree},
    {proto::CMD_GET_PROPERTIES, HandleGetProperties},
    {proto::CMD_ADD_NODES, HandleAddNodes},
    {proto::CMD_DELETE_NODES, HandleDeleteNodes},
    {proto::CMD_MOVE_NODE, HandleMoveNode},
    {proto::CMD_LOCK, HandleLock},
    {proto::CMD_UNLOCK, HandleUnlock},
    {proto::CMD_SET_PROPERTIES, HandleSetProperties},
    {proto::CMD_GET_UPS_DATA, HandleGetUpsData},
    {proto::CMD_GET_STATUS, HandleGetStatus},
    {proto::CMD_ACKNOWLEDGE, HandleAcknowledge},
    {proto::CMD_UNACKNOWLEDGE, HandleAcknowledge},
    {proto::CMD_SHUTDOWN, HandleShutdown},
    {proto::CMD_WAKE_UP, HandleWakeUp},
    {proto::CMD_GET_MESSAGES, HandleGetMessages},
    {proto::CMD_GET_NEW_MESSAGES, HandleGetNewMessages},
    {proto::CMD_SCAN_AGENTS, HandleScanAgents},
    {proto::CMD_GET_FILE, HandleGetFile},
    {proto::CMD_PUT_FILE, HandlePutFile},
    {proto::CMD_READ_AGENT_FILE, HandleReadAgentFile},
    {proto::CMD_SEND_AGENT_FILE, HandleSendAgentFile},
};

}  // namespace

CommandHandler FindCommandHandler(uint32_t command) {
    for (const CommandEntry& entry : kCommands)
        if (entry.command == command) return entry.handler;
    return nullptr;
}
