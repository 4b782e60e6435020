/*
 * Builds the system-information body in two parts: fixed words up to offset 52, then a variable
 * list of text items. The item count precedes the items, so it is written as zero and patched once
 * they are appended. Sources that yield nothing are left out of the list.
 */
#include "collector/server/SystemInfo.h"

#include <string>

#include "collector/model/UPSTreeManager.h"
#include "collector/service/IniFile.h"
#include "common/Protocol.h"
#include "common/Utilities.h"

namespace {

// Counted from the start of the frame: 16 header bytes, three words and 16 zero bytes come first.
constexpr size_t kItemCountOffset = 44;

void AppendTextItem(proto::FrameWriter& reply, uint32_t id, const std::string& text) {
    // The size includes the terminating zero, so "Linux" is sent with size 6.
    reply.Item(id, proto::ITEM_STRING, 0, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

}  // namespace

void AppendSystemInfo(proto::FrameWriter& reply, bool withDescription) {
    uint16_t major = 0, minor = 0;
    if (!GetProductVersion(major, minor)) major = minor = 0;
    int patch = 0;
    IniFile("UPSdef.ini").GetInt("systeminfo", "patch", patch);

    reply.Word(major);                         // 16
    reply.Word(minor);                         // 20
    reply.Word(static_cast<uint32_t>(patch));  // 24
    reply.Zeros(16);                           // 28-40
    reply.Word(0);                             // 44: item count, filled in below
    reply.Word(1);                             // 48

    uint32_t count = 0;
    std::string osName;
    if (GetOSName(osName)) {
        AppendTextItem(reply, SYSINFO_ITEM_OS_NAME, osName);
        ++count;
    }
    std::string description;
    if (withDescription && g_treeManager.GetDescription(description)) {
        AppendTextItem(reply, SYSINFO_ITEM_DESCRIPTION, description);
        ++count;
    }
    reply.Patch(kItemCountOffset, count);
}
