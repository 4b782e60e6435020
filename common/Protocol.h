// The frame protocol between viewers and the collector: codes and layouts.
// Every number on the wire is a 32-bit little-endian word.
#pragma once

#include <cstdint>

namespace proto {

constexpr uint32_t FRAME_HEADER_SIZE = 16;   // Command, FrameSize, TransactionId, UserId/Result
constexpr uint32_t BLOCK_HEADER_SIZE = 52;   // FrameHeader and nine words
constexpr uint32_t SCAN_BLOCK_HEADER_SIZE = 44;
constexpr uint32_t VIEWER_BLOCK_FRAME_MIN = 48;
constexpr uint32_t DATA_FRAME_CHUNK_OFFSET = 68;  // collector data frame: ItemRecord at 52, chunk at 68
constexpr uint32_t MAX_FRAME_SIZE = 0x500000;     // requests of this size or more are refused
constexpr uint32_t REPLY_FLAG = 0x8000;
constexpr uint16_t DEFAULT_PORT = 49152;

// Header word offsets.
constexpr uint32_t OFF_COMMAND = 0;
constexpr uint32_t OFF_FRAME_SIZE = 4;
constexpr uint32_t OFF_TRANSACTION = 8;
constexpr uint32_t OFF_USER_OR_RESULT = 12;
// Block header words.
constexpr uint32_t OFF_PHASE = 16;       // collector: Phase; viewer: target or 0
constexpr uint32_t OFF_PROGRESS = 20;    // collector: bytes so far; viewer: Request
constexpr uint32_t OFF_TOTAL = 24;       // collector: total; viewer: chunk size
constexpr uint32_t OFF_DETAIL = 28;
constexpr uint32_t OFF_TARGET = 32;

enum Command : uint32_t {
    CMD_LOGON = 1,
    CMD_LOGOFF = 2,
    CMD_ADD_USER = 3,
    CMD_DELETE_USERS = 4,
    CMD_GET_UPS_DATA = 9,
    CMD_GET_TREE = 12,
    CMD_GET_PROPERTIES = 13,
    CMD_ADD_NODES = 14,
    CMD_DELETE_NODES = 15,
    CMD_MOVE_NODE = 16,
    CMD_LOCK = 17,
    CMD_UNLOCK = 18,
    CMD_GET_UPS_USERS = 22,
    CMD_SET_PROPERTIES = 23,
    CMD_DISCOVER = 24,
    CMD_READ_AGENT_FILE = 25,
    CMD_SEND_AGENT_FILE = 26,
    CMD_GET_OWN_USER = 27,
    CMD_MODIFY_USER = 28,
    CMD_GET_USERS = 29,
    CMD_SCAN_AGENTS = 33,
    CMD_GET_STATUS = 34,
    CMD_ACKNOWLEDGE = 35,
    CMD_SHUTDOWN = 36,
    CMD_UNACKNOWLEDGE = 37,
    CMD_GET_SYSTEM_INFO = 38,
    CMD_GET_FILE = 40,
    CMD_PUT_FILE = 41,
    CMD_GET_MESSAGES = 48,
    CMD_GET_NEW_MESSAGES = 49,
    CMD_WAKE_UP = 50,
    CMD_POLL = 51,
};

constexpr uint32_t CMD_REPLY_NOT_LOGGED_IN = 0x8100;
constexpr uint32_t CMD_REPLY_BAD_COMMAND = 0x8101;

// Result codes.
constexpr int32_t RC_OK = 0;
constexpr int32_t RC_PARTIAL = 1;
constexpr int32_t RC_BAD_LOGON = static_cast<int32_t>(0xC0040001u);
constexpr int32_t RC_NO_RIGHT = static_cast<int32_t>(0xC0040002u);
constexpr int32_t RC_NO_USER = static_cast<int32_t>(0xC0040003u);
constexpr int32_t RC_NO_GROUP = static_cast<int32_t>(0xC0040004u);
constexpr int32_t RC_LOCK_HELD = static_cast<int32_t>(0xC0040006u);
constexpr int32_t RC_LOCK_FREE = static_cast<int32_t>(0xC0040007u);
constexpr int32_t RC_BAD_HANDLE = static_cast<int32_t>(0xC0040008u);
constexpr int32_t RC_NOT_LOGGED_IN = static_cast<int32_t>(0xC0040009u);
constexpr int32_t RC_TOO_LONG = static_cast<int32_t>(0xC004000Bu);
constexpr int32_t RC_LIMIT = static_cast<int32_t>(0xC004000Cu);
constexpr int32_t RC_NO_UPS = static_cast<int32_t>(0xC004000Du);
constexpr int32_t RC_DUPLICATE_NAME = static_cast<int32_t>(0xC004000Eu);
constexpr int32_t RC_AGENT_PASSWORD = static_cast<int32_t>(0xC0040010u);
constexpr int32_t RC_SCAN_BUSY = static_cast<int32_t>(0xC0040011u);
constexpr int32_t RC_AGENT_UNREACHABLE = static_cast<int32_t>(0xC0040012u);
constexpr int32_t RC_IP_REFUSED = static_cast<int32_t>(0xC0040013u);
constexpr int32_t RC_BAD_NAME = static_cast<int32_t>(0xC0040014u);
constexpr int32_t RC_BAD_STRING = static_cast<int32_t>(0xC0040015u);
constexpr int32_t RC_ROOT_USER = static_cast<int32_t>(0xC0040016u);
constexpr int32_t RC_ALREADY_LOGGED_IN = static_cast<int32_t>(0xC0040017u);
constexpr int32_t RC_FRAME_TOO_BIG = static_cast<int32_t>(0xC0040018u);
constexpr int32_t RC_FRAME_SHORT = static_cast<int32_t>(0xC0040019u);
constexpr int32_t RC_DUPLICATE_IP = static_cast<int32_t>(0xC004001Bu);
constexpr int32_t RC_USER_LOGGED_IN = static_cast<int32_t>(0xC004001Cu);
constexpr int32_t RC_BAD_COMMAND = static_cast<int32_t>(0xC004001Du);
constexpr int32_t RC_BAD_ARGUMENT = static_cast<int32_t>(0xC004001Eu);
constexpr int32_t RC_NO_MEMORY = static_cast<int32_t>(0xC004001Fu);
constexpr int32_t RC_E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t RC_E_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t RC_NOT_ACKNOWLEDGED = 0x0004000F;
constexpr int32_t RC_ALREADY_ACKNOWLEDGED = 0x00040200;

// Block exchange phases (collector frames, word 16).
enum BlockPhase : uint32_t {
    BLOCK_START = 1, BLOCK_ACK = 2, BLOCK_END = 3, BLOCK_BUSY = 4, BLOCK_DATA = 5, BLOCK_NEXT_TARGET = 6,
};
// Block exchange requests (viewer frames, word 20).
enum BlockRequest : uint32_t {
    BLOCK_OPEN = 0, BLOCK_NEXT = 1, BLOCK_CANCEL = 2, BLOCK_COMPLETE = 3, BLOCK_INCOMPLETE = 4,
};

// Detail codes of block exchanges (word 28).
enum XferDetail : uint32_t {
    XFER_CREATE_FAILED = 3, XFER_BAD_REQUEST = 4, XFER_WRONG_COMMAND = 5, XFER_BAD_CHUNK = 6,
    XFER_RECEIVE_FAILED = 7, XFER_AGENT_START_FAILED = 8, XFER_CANCELLED = 9, XFER_AGENT_FAILED = 10,
    XFER_NO_PROGRESS = 11, XFER_OPEN_FAILED = 12, XFER_NO_AGENT_COMM = 13, XFER_NO_FILE = 14,
    XFER_COPY_FAILED = 15, XFER_NOT_SUPPORTED = 16,
};

// Named files of the collector's file store (the id of a named-file request's item).
constexpr uint32_t FILE_USER = 10000;    // per user: User/<user>/<name>
constexpr uint32_t FILE_SYSTEM = 10001;  // shared: System/<name>

// ItemRecord types.
enum ItemType : uint32_t {
    ITEM_INT = 1, ITEM_FLOAT = 2, ITEM_STRING = 0x1001, ITEM_BINARY = 0x1002,
};
constexpr uint32_t ITEM_HEADER_SIZE = 16;  // id, type, flag, length

// Traffic log codes of the command handlers.
constexpr uint32_t LOGCODE_DELETE_NODES = 0x30000;
constexpr uint32_t LOGCODE_ADD_NODES = 0x30001;
constexpr uint32_t LOGCODE_ADD_USER = 0x30002;
constexpr uint32_t LOGCODE_DELETE_USERS = 0x30003;
constexpr uint32_t LOGCODE_GET_OWN_USER = 0x30004;
constexpr uint32_t LOGCODE_MODIFY_USER = 0x30005;
constexpr uint32_t LOGCODE_GET_USERS = 0x30006;
constexpr uint32_t LOGCODE_GET_UPS_USERS = 0x30008;
constexpr uint32_t LOGCODE_GET_PROPERTIES = 0x30009;
constexpr uint32_t LOGCODE_SET_PROPERTIES = 0x3000A;
constexpr uint32_t LOGCODE_LOCK = 0x3000B;
constexpr uint32_t LOGCODE_UNLOCK = 0x3000C;
constexpr uint32_t LOGCODE_MOVE_NODE = 0x3000D;
constexpr uint32_t LOGCODE_UPLOAD_RECEIVE = 0x3000F;
constexpr uint32_t LOGCODE_ACKNOWLEDGE = 0x30010;
constexpr uint32_t LOGCODE_READ_AGENT_FILE = 0x10000;
constexpr uint32_t LOGCODE_SEND_AGENT_FILE = 0x10001;
constexpr uint32_t LOGCODE_GET_FILE = 0x11000;
constexpr uint32_t LOGCODE_PUT_FILE = 0x11001;
constexpr uint32_t LOGCODE_SHUTDOWN = 0x20000;
constexpr uint32_t LOGCODE_WAKE_UP = 0x20010;
constexpr uint32_t LOGCODE_NOT_LOGGED_IN = 0x60000;

}  // namespace proto
