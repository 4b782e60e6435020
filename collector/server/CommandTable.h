// The dispatcher's table: which handler serves which command code.
#pragma once

#include <cstdint>

#include "collector/server/SessionRequest.h"

class HarlowCommunication;

// A command handler answers the request and returns whether the session goes on.
using CommandHandler = bool (*)(HarlowCommunication& session, const SessionRequest& request);

// The handler of a command code, or nullptr for a code without one.
CommandHandler FindCommandHandler(uint32_t command);
