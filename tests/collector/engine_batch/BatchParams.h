// The shutdown parameters a batch test hands to the engine.
#pragma once

#include <cstdint>

#include "collector/agents/UPSAgentIF.h"

inline ShutdownParams Params(int32_t mode, int32_t delay, int32_t restart, int32_t last) {
    ShutdownParams p;
    p.mode = mode;
    p.delay = delay;
    p.restartTime = restart;
    p.lastUpsId = last;
    return p;
}
