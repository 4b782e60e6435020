/*
 * Decides from poll counters and fetch results when a list is fetched again. Polled comes first
 * and stores the counter; Ended and TakeFailureBox then tie the result to that stored counter, so
 * they must follow the poll they belong to. An injected clock supplies the time for the pauses.
 */
#include "viewer/document/FetchRetry.h"

#include <algorithm>
#include <utility>

CFetchRetry::CFetchRetry(Clock clock) : m_clock(std::move(clock)) {}

void CFetchRetry::SetPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    m_firstPause = first;
    m_longestPause = longest;
}

void CFetchRetry::Reset() { m_state = State(); }

void CFetchRetry::Reconnected() {
    if (!m_state.unreadable) return;
    m_state.unreadable = false;
    m_state.owed = true;
}

bool CFetchRetry::Polled(uint32_t counter, uint32_t held) {
    m_state.polled = counter;
    // If counter 7 was unreadable, another poll with 7 doesn't count as moved, but 8 does.
    const bool moved = counter != held && !(m_state.unreadable && m_state.unreadableAt == counter);
    m_state.movedOnSinceCut = m_state.cuts > 0 && moved && counter != m_state.cutAt;
    return (m_state.owed || moved) && MayStart();
}

bool CFetchRetry::MayStart() const { return m_clock() >= m_state.notBefore; }

void CFetchRetry::Ended(FetchEnd end) {
    switch (end) {
    case FetchEnd::Taken:
        m_state.owed = m_state.unreadable = false;
        m_state.cuts = 0;
        m_state.movedOnSinceCut = false;
        m_state.notBefore = {};
        break;
    case FetchEnd::Cut:
        // The pause counts from the end of the try that failed.
        m_state.owed = true;
        ++m_state.cuts;
        m_state.cutAt = m_state.polled;
        m_state.movedOnSinceCut = false;
        m_state.notBefore = m_clock() + PauseAfter(m_state.cuts);
        break;
    case FetchEnd::Unreadable:
        m_state.owed = false;
        // The count of cuts and the end of a pause stay as they are; only a taken list or Reset
        // clears them.
        m_state.unreadable = true;
        m_state.unreadableAt = m_state.polled;
        break;
    }
}

bool CFetchRetry::TakeFailureBox() {
    // boxShown is needed besides boxedAt: before the first poll both counters are empty and would
    // compare equal.
    if (m_state.boxShown && m_state.boxedAt == m_state.polled) return false;
    m_state.boxShown = true;
    m_state.boxedAt = m_state.polled;
    return true;
}

std::chrono::milliseconds CFetchRetry::PauseAfter(int cuts) const {
    // The first retry goes at the next good poll.
    if (cuts <= 1) return std::chrono::milliseconds(0);
    std::chrono::milliseconds pause = m_firstPause;
    // With the default pauses, 3 cuts give 60 s, 6 give 480 s, and 7 reach 960 s, which the min
    // below lowers to 600 s. Stopping at the longest pause also keeps a long row of cuts from
    // overflowing.
    for (int i = 2; i < cuts && pause < m_longestPause; ++i) pause *= 2;
    return std::min(pause, m_longestPause);
}
