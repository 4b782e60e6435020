/*
 * Keeps a bounded list of alarm entries in memory, oldest first and numbered in sequence, and sets
 * it up from the configured limit. Add leaves out what a host's current episode already holds,
 * MarkAcknowledged stamps entries in place and Query copies them out. The methods take m_lock
 * themselves, so callers need no lock around a single call.
 */
#include "collector/engine/AlarmHistory.h"

#include <strings.h>

#include "collector/agents/StatusBits.h"
#include "collector/engine/ErrorLog.h"
#include "collector/service/IniFile.h"

AlarmHistory g_alarmHistory;

bool SameHost(const std::string& a, const std::string& b) {
    // Sizes are compared first, or ups1 would match ups10; letter case is ignored.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void AlarmHistory::SetLimit(uint32_t limit) {
    plat::ScopedLock lock(m_lock);
    m_limit = limit;
}

uint32_t AlarmHistory::Limit() {
    plat::ScopedLock lock(m_lock);
    return m_limit;
}

void AlarmHistory::Add(const std::string& host, uint32_t bits, int32_t time, uint32_t state) {
    plat::ScopedLock lock(m_lock);
    if (m_limit == 0 || host.empty())
        return;

    const bool commLossOnly = (bits == ST_AGENT_LOST || bits == ST_UPS_LOST);
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (!SameHost(it->host, host))
            continue;
        // The host was normal then: everything since is new.
        if (it->bits & ST_NORMAL_MASK)
            break;
        // A communication failure alone is recorded again only after
        // something else was recorded for the host.
        if (commLossOnly) {
            if (it->bits == bits)
                return;
            break;
        }
        // Alarms from before a communication failure do not count as repeats and are recorded
        // again after it.
        if (it->bits == ST_AGENT_LOST || it->bits == ST_UPS_LOST)
            break;
        if (it->bits & bits) {
            if (it->bits == bits)
                return;
            // With 0x4 already recorded, 0x6 shrinks to 0x2. Older entries may remove further
            // bits, and nothing is stored once none are left.
            bits &= ~it->bits;
        }
    }
    if (bits == 0)
        return;

    AlarmHistoryEntry entry;
    entry.sequence = ++m_lastSequence;
    entry.host = host;
    entry.bits = bits;
    entry.state = state;
    entry.time = time;
    // Loops because SetLimit trims nothing, so a lowered limit may cost several entries here. The
    // limit is at least 1 at this point, so pop_front never meets an empty list.
    while (m_entries.size() >= m_limit)
        m_entries.pop_front();
    m_entries.push_back(std::move(entry));
}

void AlarmHistory::MarkAcknowledged(const std::string& host, int32_t time, int32_t userId) {
    plat::ScopedLock lock(m_lock);
    if (m_limit == 0 || m_entries.empty())
        return;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (!SameHost(it->host, host))
            continue;
        // Entries older than one that already has a user are left as they are.
        if (it->ackUser != 0)
            break;
        if (it->state & MON_ACKNOWLEDGED)
            continue;
        it->ackUser = userId;
        it->ackTime = time;
        it->state |= MON_ACKNOWLEDGED;
    }
}

int AlarmHistory::Query(uint32_t sequence, int32_t time, int32_t ackTime,
                        std::vector<AlarmHistoryEntry>& list) {
    plat::ScopedLock lock(m_lock);
    for (const AlarmHistoryEntry& entry : m_entries) {
        // A time of 0 selects everything, whatever the sequence. Matches are appended; the list is
        // not emptied first.
        if (time == 0 || (entry.sequence > sequence && (entry.time > time || entry.ackTime > ackTime)))
            list.push_back(entry);
    }
    return 1;
}

bool AlarmHistory::HasHost(const std::string& host) {
    plat::ScopedLock lock(m_lock);
    for (const AlarmHistoryEntry& entry : m_entries) {
        if (SameHost(entry.host, host))
            return true;
    }
    return false;
}

size_t AlarmHistory::Count() {
    plat::ScopedLock lock(m_lock);
    return m_entries.size();
}

void AlarmHistory::Clear() {
    plat::ScopedLock lock(m_lock);
    m_entries.clear();
    m_lastSequence = 0;
}

uint32_t ReadAlarmHistoryLimit() {
    IniFile ini("UPSdef.ini");
    int value = 0;
    if (!ini.GetInt("LOG", "MAX", value))
        return ALARM_HISTORY_DEFAULT_LIMIT;
    // Tested before the cast, which would turn -1 into a huge number and so into the maximum. A 0
    // passes through and switches recording off.
    if (value < 0)
        return ALARM_HISTORY_DEFAULT_LIMIT;
    if (static_cast<uint32_t>(value) >= ALARM_HISTORY_MAX_LIMIT)
        return ALARM_HISTORY_MAX_LIMIT;
    return static_cast<uint32_t>(value);
}

void LoadAlarmSettings() {
    // The alarm table is a constant array: nothing to fill.
    const uint32_t limit = ReadAlarmHistoryLimit();
    // Emptied first, which also restarts the numbering at 1, and given its limit before the
    // reload, because Add ignores everything while the limit is 0.
    g_alarmHistory.Clear();
    g_alarmHistory.SetLimit(limit);
    if (limit != 0)
        ReloadAlarmHistory();
}
