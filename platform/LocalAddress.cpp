#include "platform/LocalAddress.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Socket.h"

namespace plat {

namespace {

bool ParseHex(const std::string& text, unsigned long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 16);
    return *end == '\0';
}

// Up, not loopback, and not a loopback address either.
bool OnTheNetwork(const InterfaceAddress& entry) {
    return entry.up && !entry.loopback && !IsLoopbackIPv4(entry.address);
}

// Up with a link that works: an interface whose cable is out keeps its
// address, and a route through it, but reaches nobody.
bool Working(const InterfaceAddress& entry) { return entry.up && entry.running; }

// 169.254.x.y: an address an interface gave itself for want of one.
bool IsLinkLocalIPv4(uint32_t address) { return (address >> 16) == 0xA9FE; }

bool HeldByAWorkingInterface(const std::vector<InterfaceAddress>& interfaces, uint32_t address) {
    return std::any_of(interfaces.begin(), interfaces.end(),
                       [address](const InterfaceAddress& entry) { return Working(entry) && entry.address == address; });
}

std::vector<uint32_t> HostNameAddresses() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0) return {};
    std::vector<uint32_t> addresses;
    for (addrinfo* ai = list; ai; ai = ai->ai_next)
        if (ai->ai_family == AF_INET && ai->ai_addr)
            addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr));
    ::freeaddrinfo(list);
    return addresses;
}

std::vector<InterfaceAddress> InterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::vector<InterfaceAddress> interfaces;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
        InterfaceAddress found;
        found.name = entry->ifa_name;
        found.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        found.up = (entry->ifa_flags & IFF_UP) != 0;
        found.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        found.running = (entry->ifa_flags & IFF_RUNNING) != 0;
        interfaces.push_back(std::move(found));
    }
    ::freeifaddrs(list);
    return interfaces;
}

}  // namespace

bool IsLoopbackIPv4(uint32_t address) { return (address >> 24) == 127; }

bool ChooseLocalIPv4(const LocalAddressFacts& facts, uint32_t& address) {
    // The name counts only for an address the machine still holds on a
    // working link; so does the default route.
    for (uint32_t candidate : facts.hostNameAddresses)
        if (!IsLoopbackIPv4(candidate) && HeldByAWorkingInterface(facts.interfaces, candidate)) {
            address = candidate;
            return true;
        }
    if (!facts.defaultRouteInterface.empty())
        for (const InterfaceAddress& entry : facts.interfaces)
            if (entry.name == facts.defaultRouteInterface && OnTheNetwork(entry) && Working(entry)) {
                address = entry.address;
                return true;
            }
    // Any interface on a network: one with a working link and an address
    // given to it rather than one it took itself, if there is such.
    const InterfaceAddress* firstUp = nullptr;
    for (const InterfaceAddress& entry : facts.interfaces) {
        if (!OnTheNetwork(entry)) continue;
        if (entry.running && !IsLinkLocalIPv4(entry.address)) {
            address = entry.address;
            return true;
        }
        if (!firstUp) firstUp = &entry;
    }
    if (firstUp) {
        address = firstUp->address;
        return true;
    }
    // Only loopback is left.
    for (uint32_t candidate : facts.hostNameAddresses)
        if (IsLoopbackIPv4(candidate)) {
            address = candidate;
            return true;
        }
    for (const InterfaceAddress& entry : facts.interfaces)
        if (entry.up && (entry.loopback || IsLoopbackIPv4(entry.address))) {
            address = entry.address;
            return true;
        }
    return false;
}

std::string NetworkOfIPv4(const std::string& address) {
    uint32_t parsed = 0;
    if (!ParseIPv4(address, parsed)) return std::string();
    return FormatIPv4(parsed & 0xFFFFFF00u);
}

std::string DefaultRouteInterface(const std::string& routeTable) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ..., numbers in hex but the counts.
    std::istringstream lines(routeTable);
    std::string line;
    std::getline(lines, line);  // the heading
    std::string chosen;
    long chosenMetric = LONG_MAX;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, mask;
        long refCount = 0, use = 0, metric = 0;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
        unsigned long destinationValue = 0, flagsValue = 0, maskValue = 0;
        if (!ParseHex(destination, destinationValue) || !ParseHex(flags, flagsValue) || !ParseHex(mask, maskValue))
            continue;
        if (destinationValue != 0 || maskValue != 0 || (flagsValue & RTF_UP) == 0) continue;
        if (metric < chosenMetric) {
            chosen = name;
            chosenMetric = metric;
        }
    }
    return chosen;
}

LocalAddressFacts ReadLocalAddressFacts() {
    LocalAddressFacts facts;
    facts.hostNameAddresses = HostNameAddresses();
    facts.interfaces = InterfaceAddresses();
    // The routes of this thread's network namespace.
    std::ifstream routes("/proc/thread-self/net/route");
    if (!routes) routes.open("/proc/net/route");
    std::stringstream table;
    table << routes.rdbuf();
    facts.defaultRouteInterface = DefaultRouteInterface(table.str());
    return facts;
}

bool LocalHostIPv4(std::string& address) {
    address.clear();
    uint32_t chosen = 0;
    if (!ChooseLocalIPv4(ReadLocalAddressFacts(), chosen)) return false;
    address = FormatIPv4(chosen);
    return true;
}

}  // namespace plat
