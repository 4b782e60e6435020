// Codes the agent drivers and the viewer share: data items, item flags,
// transfer and operation states, and the results of agent operations.
#pragma once

#include <cstdint>

// ---- Data item codes (shared with the viewer; 12-19 and 28 unused) ----
constexpr int32_t DATA_INPUT_VOLTAGE = 1;        // V, float
constexpr int32_t DATA_OUTPUT_VOLTAGE = 2;       // V, float
constexpr int32_t DATA_INPUT_FREQUENCY = 3;      // Hz, float
constexpr int32_t DATA_OUTPUT_FREQUENCY = 4;     // Hz, float
constexpr int32_t DATA_LOAD = 5;                 // %, float
constexpr int32_t DATA_BATTERY_VOLTAGE = 6;      // V, float
constexpr int32_t DATA_BATTERY_TEMPERATURE = 7;  // degrees C, float
constexpr int32_t DATA_BATTERY_CAPACITY = 8;     // %, float
constexpr int32_t DATA_BACKUP_TIME = 9;          // minutes, int
constexpr int32_t DATA_AVERAGE_DAYS = 10;        // days, int
constexpr int32_t DATA_AMBIENT_AVERAGE = 11;     // degrees C, float
constexpr int32_t DATA_NAME = 20;                // name / attached devices, text
constexpr int32_t DATA_STATUS = 21;              // output source (internal only)
constexpr int32_t DATA_BATTERY_LIFE = 22;        // months, float
constexpr int32_t DATA_MODEL = 23;               // UPS model, text
constexpr int32_t DATA_AGENT_KIND = 24;          // scan results only
constexpr int32_t DATA_AGENT_VERSION = 25;       // agent version, text
constexpr int32_t DATA_IP_ADDRESS = 26;          // scan results only
constexpr int32_t DATA_COMPUTER_NAME = 27;       // computer name, text
constexpr int32_t DATA_UPS_VERSION = 29;         // UPS software version, text
constexpr int32_t DATA_UPDATE_TIME = 30;         // viewer only
constexpr int32_t DATA_MANUFACTURER = 31;        // manufacturer, text

// ---- Item status flags ----
constexpr int32_t ITEMFLAG_VALID = 0;
constexpr int32_t ITEMFLAG_STALE = 1;          // value from before communication broke down
constexpr int32_t ITEMFLAG_UNAVAILABLE = 2;    // this driver does not provide the item
constexpr int32_t ITEMFLAG_NO_ROOM = 100;      // text did not fit the caller's buffer (size 0)

// ---- Transfer states (with a percentage 0..100) ----
constexpr int32_t TRANSFER_DONE = 1;
constexpr int32_t TRANSFER_FAILED = 16;
constexpr int32_t TRANSFER_NO_COMM = 17;
constexpr int32_t TRANSFER_BUSY = 256;
constexpr int32_t TRANSFER_UNSUPPORTED = 8192;

// ---- Shutdown / wake-up states ----
constexpr int32_t OP_REQUESTED = 1;
constexpr int32_t OP_RUNNING = 2;
constexpr int32_t OP_DONE = 3;

// ---- Result codes of driver operations (shared with the viewer) ----
constexpr int COMM_OK = 0;
constexpr int COMM_TIMEOUT = 16;
constexpr int COMM_CANCELLED = 512;
constexpr int COMM_SOCKET_FAILED = 4098;
constexpr int COMM_CONNECT_FAILED = 4099;
constexpr int COMM_SEND_FAILED = 4100;
constexpr int COMM_RECV_FAILED = 4101;
constexpr int COMM_INCOMPLETE = 4103;
constexpr int COMM_BAD_HOST = 8193;
constexpr int COMM_BAD_PARAMETER = 0x3000;
constexpr int COMM_AGENT_ERROR = 0x4000;  // + the UPSMAN agent's error number
constexpr int AGENT_NOT_SUPPORTED = 0x10000;
