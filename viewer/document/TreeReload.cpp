/*
 * Decides from each poll's counter whether the tree is loaded again: an owed tree is asked for at
 * every poll, an unreadable one only at another counter or after a reconnect, and Loaded clears
 * both states.
 */
#include "viewer/document/TreeReload.h"

void CTreeReload::Reset() { *this = CTreeReload(); }

void CTreeReload::Reconnected() {
    if (!m_unreadableAt) return;
    m_unreadableAt.reset();
    m_owed = true;
}

bool CTreeReload::Polled(uint32_t counter, uint32_t held) {
    m_polled = counter;
    return m_owed || (counter != held && counter != m_unreadableAt);
}

void CTreeReload::Loaded() {
    m_owed = false;
    m_unreadableAt.reset();
}

void CTreeReload::Cut() { m_owed = true; }

void CTreeReload::Unreadable() {
    m_owed = false;
    m_unreadableAt = m_polled;
}

bool CTreeReload::TakeFailureBox() {
    if (m_boxShown && m_boxedAt == m_polled) return false;
    m_boxShown = true;
    m_boxedAt = m_polled;
    return true;
}
