// Status word bits (ST_*) that the agent drivers set after each poll, and the
// monitor state bits (MON_*) that the engine keeps per monitored agent host.
#pragma once

#include <cstdint>

constexpr uint32_t ST_NONE = 0x00000000;               // no bit: counts as abnormal
constexpr uint32_t ST_NORMAL = 0x00000001;             // normal
constexpr uint32_t ST_AGENT_LOST = 0x00000002;         // collector <-> agent communication error
constexpr uint32_t ST_UPS_LOST = 0x00000004;           // agent <-> UPS communication lost
constexpr uint32_t ST_AGENT_RESTART = 0x00000008;      // agent restarting
constexpr uint32_t ST_ON_BATTERY = 0x00000010;         // backup operation
constexpr uint32_t ST_OVERLOAD = 0x00000020;           // overload
constexpr uint32_t ST_STOPPED = 0x00000040;            // output stopped
constexpr uint32_t ST_COMM_RESTORED = 0x00000080;      // communication restored
constexpr uint32_t ST_BATTERY_LOW = 0x00000100;        // battery voltage low
constexpr uint32_t ST_SHUTDOWN_DELAY = 0x00000200;     // shutdown delay running
constexpr uint32_t ST_TEMPERATURE = 0x00000400;        // temperature abnormal
constexpr uint32_t ST_INPUT_FAULT = 0x00000800;        // input abnormal at start
constexpr uint32_t ST_OUTPUT_VOLTAGE = 0x00001000;     // output voltage abnormal
constexpr uint32_t ST_BATTERY_VOLTAGE = 0x00002000;    // battery voltage abnormal
constexpr uint32_t ST_DC_VOLTAGE = 0x00004000;         // intermediate (DC) voltage abnormal
constexpr uint32_t ST_FAN = 0x00008000;                // cooling fan abnormal
constexpr uint32_t ST_BATTERY_TEST_FAULT = 0x00010000; // battery test abnormal
constexpr uint32_t ST_MAINS_RESTORED = 0x00020000;     // utility power restored
constexpr uint32_t ST_BATTERY_TEST = 0x00040000;       // battery test running
constexpr uint32_t ST_BATTERY_TEST_NG = 0x00080000;    // battery test failed
constexpr uint32_t ST_BATTERY_TEST_OK = 0x00100000;    // battery test passed
constexpr uint32_t ST_POWER_RESTORED = 0x00200000;     // utility power restored (edge)
constexpr uint32_t ST_CARD_FAULT = 0x00400000;         // Web/SNMP card failure
constexpr uint32_t ST_NO_SOURCE = 0x01000000;          // no output source
constexpr uint32_t ST_BYPASS = 0x02000000;             // bypass operation
constexpr uint32_t ST_BOOST = 0x04000000;              // boosting
constexpr uint32_t ST_BUCK = 0x08000000;               // bucking
constexpr uint32_t ST_UNKNOWN = 0x10000000;            // not collected yet / unknown
constexpr uint32_t ST_INTERNAL_ERROR = 0x20000000;     // internal error

// A word is normal when it holds any of these bits; every other word
// (0 included) is abnormal.
constexpr uint32_t ST_NORMAL_MASK = ST_NORMAL | ST_COMM_RESTORED | ST_POWER_RESTORED;
constexpr bool IsNormalStatusWord(uint32_t word) { return (word & ST_NORMAL_MASK) != 0; }

// Monitor state bits.
constexpr uint32_t MON_ABNORMAL = 0x2;      // the current status word is abnormal
constexpr uint32_t MON_ACKNOWLEDGED = 0x4;  // acknowledged, or nothing to acknowledge
