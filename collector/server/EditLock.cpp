/*
 * Grants editing to one user at a time under a mutex that every method takes, so an answer can be
 * outdated once it is returned. The token numbers the grants and outlives a release.
 */
#include "collector/server/EditLock.h"

#include "common/Protocol.h"

EditLock g_editLock;

int32_t EditLock::Acquire(uint32_t user, uint32_t& token) {
    plat::ScopedLock guard(m_lock);
    if (!m_held) {
        m_held = true;
        m_owner = user;
        // With m_token at 4, a free lock hands out 5; releasing keeps 5 and the next grant makes
        // it 6.
        token = ++m_token;
        return proto::RC_OK;
    }
    // Repeated takes aren't counted, so a single Release ends them all.
    if (m_owner == user) {
        token = m_token;
        return proto::RC_OK;
    }
    token = 0;
    return proto::RC_LOCK_HELD;
}

int32_t EditLock::Release(uint32_t user, uint32_t token) {
    plat::ScopedLock guard(m_lock);
    if (!m_held) return proto::RC_LOCK_HELD;
    if (m_owner != user) return proto::RC_NO_RIGHT;
    if (token != m_token) return proto::RC_BAD_HANDLE;
    m_held = false;
    m_owner = 0;
    return proto::RC_OK;
}

bool EditLock::CheckToken(uint32_t token) {
    plat::ScopedLock guard(m_lock);
    // No token was ever handed out: nothing is current (0 is no token).
    return m_token != 0 && token == m_token;
}

bool EditLock::CheckHolder(uint32_t user, uint32_t token) {
    plat::ScopedLock guard(m_lock);
    return m_held && user != 0 && m_owner == user && token == m_token;
}

void EditLock::ReleaseUser(uint32_t user) {
    plat::ScopedLock guard(m_lock);
    if (m_held && m_owner == user) {
        m_held = false;
        m_owner = 0;
    }
}

uint32_t EditLock::Owner() {
    plat::ScopedLock guard(m_lock);
    return m_owner;
}
