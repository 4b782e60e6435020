// The viewers' address allow list: section VELMO_IP_LIST of "sec.ini" in the
// "System" folder of the program folder (the folder of the system-wide named
// files). The file is read afresh at every check.
#pragma once

#include <cstdint>
#include <string>

class IPAllowList {
public:
    // Without a path the list uses <program folder>System/sec.ini, found at
    // the time of each check.
    IPAllowList() = default;
    explicit IPAllowList(std::string path) : m_path(std::move(path)) {}

    // address: the viewer's IPv4 address in network byte order.
    bool IsAllowed(uint32_t address) const;
    std::string Path() const;

private:
    std::string m_path;
};

extern IPAllowList g_ipAllowList;

// IPAllowList::IsAllowed on g_ipAllowList (network byte order).
bool IsAllowedIP(uint32_t address);
