// The body of the system-information replies (discovery probe and
// CMD_GET_SYSTEM_INFO): version, patch number, the system's name and the
// collector's description.
#pragma once

#include <cstdint>

#include "common/Frame.h"

// Item ids of the reply.
constexpr uint32_t SYSINFO_ITEM_OS_NAME = 28;
constexpr uint32_t SYSINFO_ITEM_DESCRIPTION = 50;
// Bytes before the first item (header included).
constexpr size_t SYSTEM_INFO_HEADER_SIZE = 52;

// Appends offsets 16..51 and the items to a reply whose 16-byte header is
// already written: the product version, UPSdef.ini [systeminfo] patch, the
// system's name (item 28) and, when asked and present, [KELDA] explain
// (item 50).
void AppendSystemInfo(proto::FrameWriter& reply, bool withDescription);
