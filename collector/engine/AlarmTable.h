// The alarm table: a fault flag and a severity per status bit, and the event
// each status bit writes to the collector log when it is newly set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct AlarmRow {
    uint32_t mask;       // one ST_* bit
    int32_t fault;       // 1: a hardware fault that must be acknowledged again
    uint32_t severity;   // larger is graver
};

constexpr size_t ALARM_TABLE_ROWS = 24;
extern const AlarmRow g_alarmTable[ALARM_TABLE_ROWS];

// The event of a status bit: log kind, message code and text (CP932).
struct AlarmEvent {
    int kind;
    uint32_t code;
    std::string text;
};

// The event of exactly one status bit; false for a value without event.
bool FindAlarmEvent(uint32_t bit, AlarmEvent& event);

// The label an event line puts before the host (CP932).
const std::string& AlarmHostLabel();

// Most bytes of text in one event line.
constexpr size_t ALARM_EVENT_TEXT_MAX = 255;
