// The collector-wide edit lock: one user at a time holds it and edits the tree
// with its token.
#pragma once

#include <cstdint>

#include "platform/Sync.h"

class EditLock {
public:
    // 0 and the token (a new one when the lock was free, the current one when
    // the user holds it already), or RC_LOCK_HELD when another user holds it.
    int32_t Acquire(uint32_t user, uint32_t& token);
    // 0 (the lock is free again), RC_LOCK_HELD (not held), RC_NO_RIGHT (held
    // by another user) or RC_BAD_HANDLE (token isn't the current one).
    int32_t Release(uint32_t user, uint32_t token);
    // Whether the token is the current one (held or not); false before the
    // lock was ever taken.
    bool CheckToken(uint32_t token);
    // Whether the user holds the lock now and the token is its current one:
    // the check every edit makes, so that neither a stale token nor another
    // session's token lets anyone edit.
    bool CheckHolder(uint32_t user, uint32_t token);
    // Frees the lock when the user holds it (end of the user's session).
    void ReleaseUser(uint32_t user);
    // The current owner (0 when free).
    uint32_t Owner();

private:
    plat::CriticalSection m_lock;
    bool m_held = false;
    uint32_t m_token = 0;
    uint32_t m_owner = 0;
};

extern EditLock g_editLock;
