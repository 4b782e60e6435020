// The alarm history: the collector's in-memory list of alarm occurrences and
// acknowledgements per agent host, bounded by [LOG] MAX and rebuilt at start
// from the alarm log. Hosts are compared without regard to case.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/Sync.h"

struct AlarmHistoryEntry {
    uint32_t sequence = 0;
    std::string host;
    uint32_t bits = 0;       // ST_* bits new for the host, or the whole normal word
    uint32_t state = 0;      // MON_* bits; MON_ACKNOWLEDGED added on acknowledgement
    int32_t time = 0;        // seconds since 1970
    int32_t ackTime = 0;     // 0 while not acknowledged
    int32_t ackUser = 0;     // 0 while not acknowledged
};

// Default and greatest number of entries ([LOG] MAX).
constexpr uint32_t ALARM_HISTORY_DEFAULT_LIMIT = 1024;
constexpr uint32_t ALARM_HISTORY_MAX_LIMIT = 5120;

class AlarmHistory {
public:
    AlarmHistory() = default;
    virtual ~AlarmHistory() = default;

    // 0 turns the history off. Entries beyond a smaller limit leave as the
    // oldest when the next one comes.
    void SetLimit(uint32_t limit);
    uint32_t Limit();
    void Add(const std::string& host, uint32_t bits, int32_t time, uint32_t state);
    void MarkAcknowledged(const std::string& host, int32_t time, int32_t userId);
    // Copies of the selected entries, oldest first; returns 1.
    int Query(uint32_t sequence, int32_t time, int32_t ackTime, std::vector<AlarmHistoryEntry>& list);
    bool HasHost(const std::string& host);
    size_t Count();
    // Drops every entry and starts the numbering again (a new start).
    void Clear();

private:
    std::deque<AlarmHistoryEntry> m_entries;  // oldest first
    uint32_t m_limit = 0;
    plat::CriticalSection m_lock;
    uint32_t m_lastSequence = 0;
};

extern AlarmHistory g_alarmHistory;

// Reads [LOG] MAX of UPSdef.ini: absent gives 1024, 5120 or more gives 5120,
// 0 turns the history off; a negative value is not a count and gives 1024.
uint32_t ReadAlarmHistoryLimit();

// The start-up step: the alarm table, the history limit and, when the
// history is on, the replay of the alarm log.
void LoadAlarmSettings();

// Case-insensitive host comparison (ASCII letters only; host texts are
// addresses or names).
bool SameHost(const std::string& a, const std::string& b);
