// The host's own address on its network, chosen from the host name's
// addresses, the interfaces and the default route; the choice is driven by
// made-up facts only, nothing is looked up or probed.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/LocalAddress.h"
#include "platform/Socket.h"

namespace {

// A mistyped address in a table fails the test with its text instead of slipping through as a
// wrong number.
uint32_t Ip(const std::string& text) {
    uint32_t address = 0;
    EXPECT_TRUE(plat::ParseIPv4(text, address)) << text;
    return address;
}

// Up with a working link; up without one; down; loopback.
plat::InterfaceAddress Up(const std::string& name, const std::string& address) {
    // The three flags are up, loopback and working link, in that order. The helpers below differ
    // only in these.
    return {name, Ip(address), true, false, true};
}
plat::InterfaceAddress NoLink(const std::string& name, const std::string& address) {
    return {name, Ip(address), true, false, false};
}
plat::InterfaceAddress Down(const std::string& name, const std::string& address) {
    return {name, Ip(address), false, false, false};
}
plat::InterfaceAddress Lo(const std::string& address = "127.0.0.1") { return {"lo", Ip(address), true, true, true}; }

struct Case {
    const char* what;
    // Order matters: the first address that qualifies wins.
    std::vector<std::string> hostName;
    std::vector<plat::InterfaceAddress> interfaces;
    // Interface name, matched against the names in the interfaces list; it may name one that is
    // down, has no link or is loopback.
    std::string defaultRoute;
    const char* chosen;  // nullptr: none
};

// The rows fix an order of preference. First comes a host-name address outside loopback that an
// interface with a working link holds, then the first address of the default route's interface if
// that works. Next is the first working interface whose address isn't link-local, then the first
// that is up at all. Loopback comes last: the host name's own loopback address before the
// interface's.
TEST(LocalAddress, TheAddressOnTheHostsNetworkIsChosen) {
    const std::vector<Case> cases = {
        {"the host name's address on the network", {"192.168.5.20"},
         {Lo(), Up("eth0", "10.1.2.3"), Up("eth1", "192.168.5.20")}, "eth0", "192.168.5.20"},
        {"its first address that is not loopback, in the name's order",
         {"127.0.1.1", "10.9.8.7", "10.9.9.9"}, {Lo(), Up("eth0", "10.9.9.9"), Up("eth1", "10.9.8.7")}, "",
         "10.9.8.7"},
        {"a host-name address no interface holds is passed over for the default route's",
         {"192.168.5.20"}, {Lo(), Up("eth0", "10.1.2.3")}, "eth0", "10.1.2.3"},
        {"as is one only a down interface holds", {"192.168.5.20"},
         {Lo(), Down("eth1", "192.168.5.20"), Up("eth0", "10.1.2.3")}, "eth0", "10.1.2.3"},
        {"as is one only an interface without a link holds (the cable is out, Wi-Fi has the route)",
         {"192.168.5.20"}, {Lo(), NoLink("eth1", "192.168.5.20"), Up("wlan0", "172.16.4.2")}, "wlan0",
         "172.16.4.2"},
        {"a host-name address held by a working interface too counts", {"192.168.5.20"},
         {Lo(), NoLink("eth1", "192.168.5.20"), Up("eth2", "192.168.5.20"), Up("eth0", "10.1.2.3")}, "eth0",
         "192.168.5.20"},
        {"a later host-name address that is held still comes before the default route",
         {"192.168.5.20", "10.1.2.3"}, {Lo(), Up("eth1", "172.16.0.9"), Up("eth0", "10.1.2.3")}, "eth1",
         "10.1.2.3"},
        {"an unheld host-name address without a default route: the first interface on a network",
         {"192.168.5.20"}, {Lo(), Up("eth0", "10.0.0.5")}, "", "10.0.0.5"},
        {"an unheld host-name address and only loopback: the name's loopback address",
         {"192.168.5.20", "127.0.1.1"}, {Lo()}, "", "127.0.1.1"},
        {"an unheld host-name address alone and only loopback: the loopback interface's", {"192.168.5.20"},
         {Lo()}, "", "127.0.0.1"},
        {"stock Debian: the name is 127.0.1.1, the default route's interface counts",
         {"127.0.1.1"}, {Lo(), Up("wlan0", "172.16.4.2"), Up("eth0", "192.168.1.40")}, "eth0", "192.168.1.40"},
        {"127.0.0.1 for the name, likewise", {"127.0.0.1"}, {Lo(), Up("eth0", "192.168.1.40")}, "eth0",
         "192.168.1.40"},
        {"the name can't be looked up", {}, {Lo(), Up("eth0", "192.168.1.40")}, "eth0", "192.168.1.40"},
        {"the default route's interface has more addresses: its first",
         {"127.0.1.1"}, {Up("eth0", "192.168.1.40"), Up("eth0", "192.168.7.1")}, "eth0", "192.168.1.40"},
        {"a default route on a down interface is passed over",
         {"127.0.1.1"}, {Lo(), Down("eth0", "192.168.1.40"), Up("eth1", "10.0.0.5")}, "eth0", "10.0.0.5"},
        {"a default route on an interface without a link is passed over for a working one",
         {"127.0.1.1"}, {Lo(), NoLink("eth0", "192.168.1.40"), Up("wlan0", "172.16.4.2")}, "eth0", "172.16.4.2"},
        {"no link anywhere: the host name's interface is still the first that is up",
         {"192.168.1.40"}, {Lo(), NoLink("eth0", "192.168.1.40"), NoLink("eth1", "10.0.0.5")}, "eth1",
         "192.168.1.40"},
        {"no default route: the first interface that is up and not loopback",
         {"127.0.1.1"}, {Lo(), Down("eth0", "192.168.1.40"), Up("eth1", "10.0.0.5"), Up("eth2", "10.0.1.5")}, "",
         "10.0.0.5"},
        {"a default route through loopback is passed over", {"127.0.1.1"}, {Lo(), Up("eth1", "10.0.0.5")}, "lo",
         "10.0.0.5"},
        {"no default route: a link that works and an address given to it come first",
         {}, {Lo(), NoLink("eth0", "192.168.1.40"), Up("eth1", "169.254.3.4"), Up("eth2", "10.0.0.5")}, "",
         "10.0.0.5"},
        {"none such: the first interface that is up", {},
         {Lo(), Down("eth3", "10.0.0.5"), NoLink("eth0", "192.168.1.40"), Up("eth1", "169.254.3.4")}, "",
         "192.168.1.40"},
        {"link-local is 169.254/16 only (below)", {}, {Up("eth1", "169.254.0.1"), Up("eth2", "169.253.255.255")},
         "", "169.253.255.255"},
        {"link-local is 169.254/16 only (above)", {}, {Up("eth1", "169.254.255.255"), Up("eth2", "169.255.0.0")},
         "", "169.255.0.0"},
        {"an interface not flagged loopback with a 127 address is loopback",
         {}, {Up("weird0", "127.3.3.3"), Up("eth1", "10.0.0.5")}, "weird0", "10.0.0.5"},
        {"only loopback: the host name's address", {"127.0.1.1"}, {Lo(), Down("eth0", "192.168.1.40")}, "",
         "127.0.1.1"},
        {"only loopback and no name: the loopback interface's", {}, {Lo()}, "", "127.0.0.1"},
        {"nothing at all", {}, {Down("lo", "127.0.0.1")}, "", nullptr},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so no address carries over from the row before.
        plat::LocalAddressFacts facts;
        for (const std::string& a : c.hostName) facts.hostNameAddresses.push_back(Ip(a));
        facts.interfaces = c.interfaces;
        facts.defaultRouteInterface = c.defaultRoute;
        uint32_t chosen = 0;
        const bool found = plat::ChooseLocalIPv4(facts, chosen);
        if (!c.chosen) {
            // Only the result is checked here; the output value has no meaning when nothing is
            // found.
            EXPECT_FALSE(found) << c.what;
        } else {
            // Without an address the comparison below would be pointless, so a failure here ends
            // the whole table.
            ASSERT_TRUE(found) << c.what;
            // Compared in dotted form so that a failure shows readable addresses.
            EXPECT_EQ(plat::FormatIPv4(chosen), c.chosen) << c.what;
        }
    }
}

// The own network of the searches.
TEST(LocalAddress, TheNetworkOfAnAddressIsItsSlash24) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.40", "192.168.1.0"},   {"10.213.47.254", "10.213.47.0"}, {"172.16.5.0", "172.16.5.0"},
        {"255.255.255.255", "255.255.255.0"}, {"127.0.0.1", "127.0.0.0"},    {"0.0.0.0", "0.0.0.0"},
        {"", ""},                          {"192.168.1", ""},               {"192.168.1.256", ""},
        {"host.example", ""},              {"192.168.1.40 ", ""},
    };
    for (const auto& [address, network] : cases) EXPECT_EQ(plat::NetworkOfIPv4(address), network) << address;
}

TEST(LocalAddress, EveryOneTwentySevenAddressIsLoopback) {
    for (const char* a : {"127.0.0.1", "127.0.1.1", "127.255.255.254", "127.0.0.0"})
        EXPECT_TRUE(plat::IsLoopbackIPv4(Ip(a))) << a;
    for (const char* a : {"126.255.255.255", "128.0.0.1", "10.127.0.1", "0.0.0.0"})
        EXPECT_FALSE(plat::IsLoopbackIPv4(Ip(a))) << a;
}

TEST(LocalAddress, TheDefaultRouteIsReadFromTheRoutingTable) {
    // The layout of Linux's /proc/net/route. Addresses are hexadecimal with the bytes reversed:
    // 0101A8C0 read from its end is C0 A8 01 01, or 192.168.1.1.
    const std::string heading = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // eth0 0.0.0.0/0 via 192.168.1.1 (metric 600), wlan0 default (metric 100),
    // a network route, and a default route that is not up.
    const std::string table = heading +
                              "eth0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                              "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                              "wlan0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                              "tun0\t00000000\t00000000\t0000\t0\t0\t0\t00000000\t0\t0\t0\n";
    // The lowest metric wins, not the first line: wlan0 with 100 beats eth0 with 600. tun0 has
    // metric 0, but its flags lack the up bit, so it doesn't take part.
    EXPECT_EQ(plat::DefaultRouteInterface(table), "wlan0");
    // The destination here is a network, so the route isn't a default one.
    EXPECT_EQ(plat::DefaultRouteInterface(heading + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"), "");
    EXPECT_EQ(plat::DefaultRouteInterface(""), "");
    // A line whose fields can't be read as numbers is passed over without an error.
    EXPECT_EQ(plat::DefaultRouteInterface(heading + "eth0\tzz\t0\t3\t0\t0\t0\t0\n"), "");
}

// This host's own facts give a dotted address (the machine's network is
// only read, never probed).
TEST(LocalAddress, ThisHostGivesADottedAddress) {
    std::string address;
    if (!plat::LocalHostIPv4(address)) GTEST_SKIP() << "this host has no IPv4 address at all";
    uint32_t parsed = 0;
    // Only the form is checked, because the address itself depends on the machine running the
    // test.
    EXPECT_TRUE(plat::ParseIPv4(address, parsed)) << address;
}

}  // namespace
