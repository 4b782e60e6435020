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
