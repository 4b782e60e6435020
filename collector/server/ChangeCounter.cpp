/*
 * Keeps one process-wide change count, read and raised under its own lock.
 */
#include "collector/server/ChangeCounter.h"

ChangeCounter g_nChangeCount;

uint32_t ChangeCounter::Get() {
    plat::ScopedLock guard(m_lock);
    return m_value;
}

uint32_t ChangeCounter::Raise() {
    plat::ScopedLock guard(m_lock);
    return ++m_value;
}
