// The configuration change counter: raised by the commands that change the
// tree or the rights, reported to the viewers (poll, data replies, tree
// blobs) so they know when to reload the configuration. Starts at 0.
#pragma once

#include <cstdint>

#include "platform/Sync.h"

class ChangeCounter {
public:
    uint32_t Get();
    // Raises the counter by one and returns the new value.
    uint32_t Raise();

private:
    plat::CriticalSection m_lock;
    uint32_t m_value = 0;
};

extern ChangeCounter g_nChangeCount;
