// Basic types and constants of the collector's configuration tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collector/agents/AgentKinds.h"
#include "common/Protocol.h"

// A node identifier: the node kind in the top byte, a number n in the low 24 bits.
using NodeId = uint32_t;

constexpr uint32_t NODE_KIND_GROUP = 1;
constexpr uint32_t NODE_KIND_UPS = 2;
constexpr uint32_t NODE_KIND_PC = 3;

constexpr NodeId NODE_NONE = 0;
constexpr NodeId NODE_ID_GROUP_BASE = 0x01000000u;
constexpr NodeId NODE_ID_UPS_BASE = 0x02000000u;
constexpr NodeId NODE_ID_PC_BASE = 0x03000000u;
constexpr NodeId NODE_NUMBER_MASK = 0x00FFFFFFu;
constexpr NodeId ROOT_GROUP_ID = 0x01000001u;
constexpr const char ROOT_GROUP_NAME[] = "root";
// GetParentGroup's answer for an id that names no group (sixteen bits set).
constexpr NodeId NO_PARENT_GROUP = 0xFFFFu;

constexpr uint32_t NodeKindOf(NodeId id) { return id >> 24; }
constexpr uint32_t NodeNumberOf(NodeId id) { return id & NODE_NUMBER_MASK; }

// Group rights (bits of a rights mask).
constexpr uint32_t RIGHT_VIEW = 1;
constexpr uint32_t RIGHT_CHANGE = 2;
constexpr uint32_t RIGHT_CONTROL = 4;
constexpr uint32_t RIGHT_ALL = RIGHT_VIEW | RIGHT_CHANGE | RIGHT_CONTROL;

// The root user (the administrator).
constexpr uint32_t ROOT_USER_NUMBER = 1;

// Agent kinds (AGENT_*) and capability bits (CAP_*) of a UPS entry.
constexpr uint32_t CAP_RESERVED_32 = 32;  // set for every agent kind, tested nowhere

// PC kinds.
constexpr uint32_t PC_KIND_WITH_IP = 1;
constexpr uint32_t PC_KIND_NO_IP = 2;

// Text limits in bytes (code page 932), without the terminating NUL.
constexpr size_t MAX_NODE_NAME = 63;
constexpr size_t MAX_NODE_COMMENT = 255;
constexpr size_t MAX_UPS_HOST = 19;
constexpr size_t MAX_UPS_MODEL = 63;
constexpr size_t MAX_UPS_COMPUTER_NAME = 255;
constexpr size_t MAX_UPS_VERSION = 63;
constexpr size_t MAX_AGENT_VERSION = 63;
constexpr size_t MAX_PC_ADDRESS = 63;
// A password list holds passwords of at most 11 characters.
constexpr size_t MAX_STORED_PASSWORD = 11;

// Result codes of the model (0 success, negative failure).
constexpr int32_t MODEL_OK = 0;
constexpr int32_t MODEL_E_FAIL = proto::RC_E_FAIL;
constexpr int32_t MODEL_E_OUTOFMEMORY = proto::RC_E_OUTOFMEMORY;
constexpr int32_t MODEL_E_INVALIDARG = static_cast<int32_t>(0x80070057u);
