// One UPS of the collector's status list (the UPS units with pending or
// recent events), as the status download delivers it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct StatusListEntry {
    // Word indexes of the entry.
    static constexpr size_t STATE = 0;          // MON_* bits
    static constexpr size_t UPS_ID = 1;
    static constexpr size_t STATUS = 2;         // ST_* status word
    static constexpr size_t ABNORMAL_TIME = 3;
    static constexpr size_t SEVERITY = 4;
    static constexpr size_t CHANGE_TIME = 5;
    static constexpr size_t FAULT = 6;
    static constexpr size_t ACK_TIME = 7;
    static constexpr size_t ACK_USER = 8;
    static constexpr size_t MAX_NAME_BYTES = 63;

    std::array<uint32_t, 9> words{};
    std::string ackUserName;  // who acknowledged (Shift_JIS, at most 63 bytes)

    uint32_t UpsId() const { return words[UPS_ID]; }
};
