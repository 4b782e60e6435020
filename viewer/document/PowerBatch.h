// What a shutdown or power-on batch of the viewer needs besides a node: the
// shutdown dialog's parameters and the texts the batch reports with.
#pragma once

#include <cstdint>

// The shutdown dialog's six words, in this order.
struct ShutdownParams {
    int32_t mode = 0;          // 1 remote off, 2 shut down and restart, 3 by schedule
    int32_t delay = 0;         // minutes; -1 the agent's default
    int32_t restart = 0;       // restart time, minutes
    int32_t fourth = 0;        // a fourth word for the agent
    int32_t fifth = 0;         // not sent
    uint32_t lastUpsId = 0;    // the UPS to shut down last; 0 the group's own choice
};

// String ids of one kind of batch.
struct PowerBatchTexts {
    uint32_t failed;      // the batch (or one UPS) failed
    uint32_t running;     // in progress
    uint32_t upsDone;     // one UPS done
    uint32_t batchDone;   // the whole batch done
};
