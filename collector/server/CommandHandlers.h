// The command handlers of the viewer sessions. Each answers its request and
// returns whether the session goes on; adding a command is a declaration
// here and one line in the table of CommandTable.cpp.
#pragma once

#include "collector/server/SessionRequest.h"

class HarlowCommunication;

// Session commands.
bool HandleLogon(HarlowCommunication& session, const SessionRequest& request);
bool HandleLogoff(HarlowCommunication& session, const SessionRequest& request);
bool HandleDiscover(HarlowCommunication& session, const SessionRequest& request);
bool HandleGetSystemInfo(HarlowCommunication& session, const SessionRequest& request);
bool HandlePoll(HarlowCommunication& session, const SessionRequest& request);

// User commands.
bool HandleAddUser(HarlowCommunication& session, const SessionRequest& request);
bool HandleDeleteUsers(HarlowCommunication& session, const SessionRequest& request);
bool HandleGetOwnUser(HarlowCommunication& session, const SessionRequest& request);
bool HandleModifyUser(HarlowCommunication& session, const SessionRequest& request);
bool HandleGetUsers(HarlowCommunication& session, const SessionRequest& request);
bool HandleGetUpsUsers(HarlowCommunication& session, const SessionRequest& request);

// Configuration commands and the edit lock.
bool HandleGetTree(HarlowCommunication& session, const SessionRequest& request);
bool HandleGetProperties(HarlowCommunication& session, const SessionRequest& request);
bool HandleAddNodes(HarlowCommunication& session, const SessionRequest& request);
bool HandleDeleteNodes(HarlowCommunication& session, const SessionRequest& request);
bool HandleMoveNode(HarlowCommunication& session, const SessionRequest& request);
bool HandleLock(HarlowCommunication& session, const SessionRequest& request);
bool HandleUnlock(HarlowCommunication& session, const SessionRequest& request);
bool HandleSetProperties(HarlowCommunication& session, const SessionRequest& request);

// UPS commands: data items, status list, acknowledgements, shutdown and
// wake-up batches, alarm messages and the agent scan.
bool HandleGetUpsData(HarlowCommunication& session, const SessionRequest& request);
bool HandleGetStatus(HarlowCommunication& session, const SessionRequest& request);
bool HandleAcknowledge(HarlowCommunication& session, const SessionRequest& request);  // also withdraws
bool HandleShutdown(HarlowCommunication& session, const SessionRequest& request);
bool HandleWakeUp(HarlowCommunication& session, const SessionRequest& request);
bool HandleGetMessages(HarlowCommunication& session, const SessionRequest& request);
bool HandleGetNewMessages(HarlowCommunication& session, const SessionRequest& request);
bool HandleScanAgents(HarlowCommunication& session, const SessionRequest& request);

// File commands: named files of the store and agent schedule files.
bool HandleGetFile(HarlowCommunication& session, const SessionRequest& request);
bool HandlePutFile(HarlowCommunication& session, const SessionRequest& request);
bool HandleReadAgentFile(HarlowCommunication& session, const SessionRequest& request);
bool HandleSendAgentFile(HarlowCommunication& session, const SessionRequest& request);
