// The host's own IPv4 address on its network, as the searches take their
// own network from it and the login shows it for the local machine. The
// host name often resolves to loopback on Linux (/etc/hosts), so the name
// alone isn't enough: the choice also looks at the interfaces and the
// default route.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// One IPv4 address of a network interface.
struct InterfaceAddress {
    std::string name;
    uint32_t address = 0;  // host order
    bool up = false;
    bool loopback = false;
    bool running = false;  // carrier: the link works
};

// What the choice is made from.
struct LocalAddressFacts {
    std::vector<uint32_t> hostNameAddresses;   // the host name's IPv4 addresses, in lookup order
    std::vector<InterfaceAddress> interfaces;  // in the system's order
    std::string defaultRouteInterface;         // empty without a default route
};

// 127.x.y.z.
bool IsLoopbackIPv4(uint32_t address);

// The address on the host's network: the host name's first address that is
// not loopback and that an interface that is up and running holds (a name
// can outlive the address it named, and a cable can be pulled out); else the
// address of the interface that holds the default route, when it is up and
// running; else that of the first interface that is up and not loopback,
// one that is running and not link-local (169.254/16) preferred.
// Only when there is none of these, loopback: the host name's first loopback
// address, else that of an up loopback interface. False when there is no
// address at all.
bool ChooseLocalIPv4(const LocalAddressFacts& facts, uint32_t& address);

// The /24 network of a dotted IPv4 address, as the searches take their own
// network: its first three numbers and 0 ("192.168.1.0" for "192.168.1.40").
// Empty for a text that is not a dotted address.
std::string NetworkOfIPv4(const std::string& address);

// The interface of the default route in a /proc/net/route table (the one
// with the lowest metric); empty when there is none.
std::string DefaultRouteInterface(const std::string& routeTable);

// The facts of this host: host-name lookup, interfaces, routing table.
LocalAddressFacts ReadLocalAddressFacts();

// ChooseLocalIPv4 over this host's facts, in dotted form.
bool LocalHostIPv4(std::string& address);

}  // namespace plat
