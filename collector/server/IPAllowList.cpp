#include "collector/server/IPAllowList.h"

#include <arpa/inet.h>

#include <set>

#include "platform/Ini.h"
#include "platform/ProgramFolder.h"

namespace {

constexpr const char kSection[] = "VELMO_IP_LIST";
constexpr size_t kMaxEntryText = 255;

// The standard dotted-address conversion: anything it can't read gives
// 255.255.255.255 (INADDR_NONE), which matches no ordinary viewer.
uint32_t ConvertAddress(const std::string& text) {
    return static_cast<uint32_t>(inet_addr(text.c_str()));
}

// The number of a key "ip<n>" (any case), or 0 for any other key.
int EntryNumber(const std::string& key) {
    if (key.size() < 3 || key.size() > 11) return 0;
    if ((key[0] != 'i' && key[0] != 'I') || (key[1] != 'p' && key[1] != 'P')) return 0;
    long long value = 0;
    for (size_t i = 2; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return 0;
        value = value * 10 + (key[i] - '0');
    }
    return value > 0x7FFFFFFF ? 0 : static_cast<int>(value);
}

}  // namespace

IPAllowList g_ipAllowList;

std::string IPAllowList::Path() const {
    if (!m_path.empty()) return m_path;
    return plat::GetProgramFolder() + "System/sec.ini";
}

bool IPAllowList::IsAllowed(uint32_t address) const {
    const std::string path = Path();
    if (plat::GetProfileInt(path, kSection, "allallow", 1) != 0) return true;

    // Entries ip1 .. ip<num>. The first match decides, and any match allows,
    // so only the entries the file really holds are looked at: a huge num
    // can't make a check run long.
    const int count = plat::GetProfileInt(path, kSection, "num", 0);
    std::set<int> seen;
    for (const std::string& key : plat::GetProfileKeys(path, kSection)) {
        const int i = EntryNumber(key);
        if (i < 1 || i > count || !seen.insert(i).second) continue;
        std::string entry = plat::GetProfileString(path, kSection, "ip" + std::to_string(i), "");
        if (entry.size() > kMaxEntryText) entry.resize(kMaxEntryText);
        if (entry.size() <= 3) continue;
        std::string maskText = plat::GetProfileString(path, kSection, "ipm" + std::to_string(i), "");
        if (maskText.size() > kMaxEntryText) maskText.resize(kMaxEntryText);
        if (maskText.empty()) maskText = "255.255.255.255";
        const uint32_t entryAddress = ConvertAddress(entry);
        const uint32_t mask = ConvertAddress(maskText);
        if ((address & mask) == entryAddress) return true;
    }
    // The local machine is always let in.
    return address == htonl(INADDR_LOOPBACK);
}

bool IsAllowedIP(uint32_t address) {
    return g_ipAllowList.IsAllowed(address);
}
