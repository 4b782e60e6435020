// Result codes of the viewer's collector client that only the viewer uses
// (the shared COMM_* codes are in common/AgentCodes.h; socket failures are
// the numbers of SocketErrors.h).
#pragma once

#include <cstdint>

#include "common/AgentCodes.h"

constexpr int COMM_FRAME_SIZE = 0x1008;      // reply larger than allowed, shorter than announced, or under 16 bytes
constexpr int COMM_RECONNECTED = 0x9000;     // a queued request succeeded on a reopened connection (posted only)
constexpr int COMM_NOT_CONNECTED = 0x9001;   // a synchronous request while no connection is open
