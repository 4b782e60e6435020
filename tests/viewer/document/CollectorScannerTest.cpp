// The collector scanner on loopback: it finds a running collector on
// 127.0.0.1, probes the remembered hosts first and remembers the ones that
// answered; a whole profile network is probed, and a host that isn't a
// collector is not listed. A loopback own address leaves 127.0.0.1 alone to
// search. A socket() that fails for want of descriptors is tried again; any
// other failure ends the scan as cut short. In a network namespace of its
// own, with a made-up network, the viewer's own network is that one and is
// probed whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "CollectorScanPeers.h"
#include "collector/server/CollectorProcess.h"
#include "peers/IsolatedNetwork.h"
#include "peers/ListenPort.h"
#include "peers/ViewerHome.h"
#include "platform/Ini.h"
#include "platform/LocalAddress.h"
#include "platform/Socket.h"
#include "viewer/document/CollectorScanner.h"
#include "viewer/document/SockComm.h"
#include "viewer/document/ViewerProfile.h"

using namespace scantest;

namespace {

class CollectorScannerTest : public ::testing::Test {
protected:
    std::string Profile() const { return home.File("velmo.ini"); }
    viewertest::ViewerHome home;
};

TEST_F(CollectorScannerTest, FindsTheRunningCollectorOnLoopbackAndRemembersIt) {
    viewer::CollectorProcess collector;
    ASSERT_TRUE(collector.Start());
    ScanWindow window;
    {
        CCollectorScanner scanner{CViewerProfile(Profile())};
        scanner.SetLocalNetwork("127.0.0.1");
        EXPECT_EQ(scanner.GetNetworkAddress(0), "127.0.0.0");
        EXPECT_EQ(scanner.GetHostCount(0), 1);
        ASSERT_TRUE(scanner.Start(&window, collector.Port()));
        ASSERT_TRUE(window.WaitDone(30000));
        scanner.Stop();
        EXPECT_EQ(scanner.GetHostMark(0, 0), CCollectorScanner::MARK_ANSWERED);
    }
    EXPECT_EQ(window.states, (std::vector<uint32_t>{SCAN_STATE_DONE}));
    ASSERT_EQ(window.collectors.size(), 1u);
    const CollectorFound& found = window.collectors[0];
    EXPECT_EQ(found.address, "127.0.0.1");
    EXPECT_EQ(found.version, "1.2");  // no patch number configured
    EXPECT_EQ(found.osName.rfind("Linux", 0), 0u) << found.osName;
    // The host that answered is remembered for the next search.
    EXPECT_EQ(plat::GetProfileInt(Profile(), "FindAshgroveList", "num", -1), 1);
    EXPECT_EQ(plat::GetProfileString(Profile(), "FindAshgroveList", "Find1", ""), "127.0.0.1");
}

TEST_F(CollectorScannerTest, ProfileNetworksReplaceTheOwnAndRememberedHostsComeFirst) {
    // Collector-like answers on two hosts of 127.0.144.x; the profile names
    // that network, and remembers .200 and a host of a network not searched.
    const uint16_t port = testpeers::FreeListenPort();
    Responder first("127.0.144.200", port, DiscoverReply(DISCOVER_TRANSACTION, 0, "TestOS"));
    Responder second("127.0.144.9", port, DiscoverReply(DISCOVER_TRANSACTION, 0, "TestOS"));
    // Not collectors: a wrong transaction, a refusal, silence, a reply too short.
    Responder wrong("127.0.144.10", port, DiscoverReply(99, 0, "x"));
    Responder refusing("127.0.144.11", port, DiscoverReply(DISCOVER_TRANSACTION, static_cast<int32_t>(0xC0040013u), ""));
    Responder silent("127.0.144.12", port, {});
    // A bare 16-byte header that looks like a good answer.
    std::vector<uint8_t> header(DiscoverReply(DISCOVER_TRANSACTION, 0, "x"));
    header.resize(16);
    header[4] = 16;
    header[5] = header[6] = header[7] = 0;
    Responder shortReply("127.0.144.13", port, header);
    for (Responder* r : {&first, &second, &wrong, &refusing, &silent, &shortReply}) ASSERT_TRUE(r->Ok());
    ASSERT_TRUE(plat::WriteProfileString(Profile(), "scanAshgroveNet", "num", "2"));
    ASSERT_TRUE(plat::WriteProfileString(Profile(), "scanAshgroveNet", "scannet1", "127.0.144.0"));
    ASSERT_TRUE(plat::WriteProfileString(Profile(), "scanAshgroveNet", "scannet2", "127.0.0.0"));
    ASSERT_TRUE(plat::WriteProfileString(Profile(), "FindAshgroveList", "num", "2"));
    ASSERT_TRUE(plat::WriteProfileString(Profile(), "FindAshgroveList", "Find1", "127.0.144.200"));
    ASSERT_TRUE(plat::WriteProfileString(Profile(), "FindAshgroveList", "Find2", "127.0.77.5"));

    ScanWindow window;
    {
        CCollectorScanner scanner{CViewerProfile(Profile())};
        scanner.SetLocalNetwork("127.0.145.3");
        ASSERT_TRUE(scanner.Start(&window, port));
        EXPECT_EQ(scanner.GetHostCount(0), 0) << "the own network is switched off";
        EXPECT_EQ(scanner.GetHostCount(1), 255);
        EXPECT_EQ(scanner.GetHostCount(2), 1) << "127.0.0.0 probes host 1 only";
        // Remembered, or answered already: it is probed first.
        EXPECT_NE(scanner.GetHostMark(1, 199), CCollectorScanner::MARK_NEW);
        ASSERT_TRUE(window.WaitDone(60000));
        scanner.Stop();
    }
    ASSERT_EQ(window.collectors.size(), 2u);
    std::set<std::string> addresses;
    for (const CollectorFound& found : window.collectors) {
        addresses.insert(found.address);
        EXPECT_EQ(found.version, "3.4.5");
        EXPECT_EQ(found.osName, "TestOS");
    }
    EXPECT_EQ(addresses, (std::set<std::string>{"127.0.144.200", "127.0.144.9"}));

    // The probe: 40 bytes, command 24, the fixed transaction, user 0, the viewer's version.
    const std::vector<uint8_t> probe = first.Probe();
    ASSERT_EQ(probe.size(), 40u);
    EXPECT_EQ(Word(probe, 0), 24u);
    EXPECT_EQ(Word(probe, 4), 40u);
    EXPECT_EQ(Word(probe, 8), DISCOVER_TRANSACTION);
    EXPECT_EQ(Word(probe, 12), 0u);
    EXPECT_EQ(Word(probe, 16), 1u);
    EXPECT_EQ(Word(probe, 20), 2u);
    for (size_t at = 24; at < 40; at += 4) EXPECT_EQ(Word(probe, at), 0u);

    // The searched network's hosts that answered; the other network's entry is gone.
    EXPECT_EQ(plat::GetProfileInt(Profile(), "FindAshgroveList", "num", -1), 2);
    EXPECT_EQ(plat::GetProfileString(Profile(), "FindAshgroveList", "Find1", ""), "127.0.144.9");
    EXPECT_EQ(plat::GetProfileString(Profile(), "FindAshgroveList", "Find2", ""), "127.0.144.200");
}

TEST_F(CollectorScannerTest, ALoopbackOwnAddressLeaves127001AloneToSearch) {
    struct Case {
        const char* address;
        const char* network;
        int hosts;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.0", 1},        {"127.0.1.1", "127.0.0.0", 1},
        {"127.45.6.7", "127.0.0.0", 1},       {"192.168.1.40", "192.168.1.0", 254},
        {"10.213.47.254", "10.213.47.0", 254}, {"not an address", "", 0},
    };
    for (const Case& c : cases) {
        CCollectorScanner scanner{CViewerProfile(Profile())};
        scanner.SetLocalNetwork(c.address);
        EXPECT_EQ(scanner.GetNetworkAddress(0), c.network) << c.address;
        EXPECT_EQ(scanner.GetHostCount(0), c.hosts) << c.address;
        if (c.hosts > 0) {
            EXPECT_EQ(scanner.GetHostNumber(0, 0), 1) << c.address;
        }
    }
}

TEST_F(CollectorScannerTest, AProfileNetworkIsProbedWholeAndStopEndsTheScan) {
    const uint16_t port = testpeers::FreeListenPort();
    Responder last("127.0.146.255", port, DiscoverReply(DISCOVER_TRANSACTION, 0, ""));
    ASSERT_TRUE(last.Ok());
    ASSERT_TRUE(plat::WriteProfileString(Profile(), "scanAshgroveNet", "num", "1"));
    ASSERT_TRUE(plat::WriteProfileString(Profile(), "scanAshgroveNet", "scannet1", "127.0.146.0"));
    ScanWindow window;
    {
        CCollectorScanner scanner{CViewerProfile(Profile())};
        ASSERT_TRUE(scanner.Start(&window, port));
        EXPECT_EQ(scanner.GetHostCount(1), 255);
        ASSERT_TRUE(window.WaitDone(60000));
    }
    ASSERT_EQ(window.collectors.size(), 1u);
    EXPECT_EQ(window.collectors[0].address, "127.0.146.255");
    EXPECT_EQ(window.collectors[0].version, "3.4.5");
    EXPECT_EQ(window.collectors[0].osName, "");

    // A stop in the middle ends the thread at the next host (a whole scan
    // takes 255 x 10 ms). Only the remembered host can have answered.
    ScanWindow stopped;
    const auto begin = std::chrono::steady_clock::now();
    {
        CCollectorScanner scanner{CViewerProfile(Profile())};
        ASSERT_TRUE(scanner.Start(&stopped, port));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        scanner.Stop();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    for (const CollectorFound& found : stopped.collectors) EXPECT_EQ(found.address, "127.0.146.255");
}

// A scanner whose socket() fails with the given error the first `failures`
// times it is called, and works after that.
class FailingSocketScanner : public CCollectorScanner {
public:
    FailingSocketScanner(const CViewerProfile& profile, int error, int failures)
        : CCollectorScanner(profile), m_error(error), m_failures(failures) {}
    ~FailingSocketScanner() override { Stop(); }
    int Calls() const { return m_calls; }

protected:
    int NewSocket() override {
        if (m_calls++ < m_failures) {
            errno = m_error;
            return -1;
        }
        return CCollectorScanner::NewSocket();
    }

private:
    const int m_error;
    const int m_failures;
    std::atomic<int> m_calls{0};
};

TEST_F(CollectorScannerTest, ASocketShortageIsWaitedOutAnyOtherSocketFailureEndsTheScanAtOnce) {
    const uint16_t port = testpeers::FreeListenPort();
    Responder collector("127.0.0.1", port, DiscoverReply(DISCOVER_TRANSACTION, 0, "TestOS"));
    ASSERT_TRUE(collector.Ok());
    const std::string profile = Profile();
    // A whole scan whose socket() fails `failures` times with error: the
    // calls of socket(), -1 when the scan didn't end.
    auto scan = [&](ScanWindow& window, int error, int failures) {
        FailingSocketScanner scanner{CViewerProfile(profile), error, failures};
        if (!scanner.Start(&window, port) || !window.WaitDone(30000)) return -1;
        scanner.Stop();
        return scanner.Calls();
    };

    // Out of descriptors or memory: tried again until a socket comes, and
    // the host is probed.
    ASSERT_TRUE(plat::WriteProfileString(profile, "scanAshgroveNet", "num", "1"));
    ASSERT_TRUE(plat::WriteProfileString(profile, "scanAshgroveNet", "scannet1", "127.0.0.0"));
    for (int error : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
        ScanWindow window;
        EXPECT_EQ(scan(window, error, 3), 4) << error;
        EXPECT_EQ(window.states, (std::vector<uint32_t>{SCAN_STATE_DONE})) << error;
        EXPECT_TRUE(window.cutShort.empty()) << error;
        ASSERT_EQ(window.collectors.size(), 1u) << error;
        EXPECT_EQ(window.collectors[0].address, "127.0.0.1") << error;
    }

    // Anything else: the scan ends with that error, no further host is
    // tried, and it is not reported as done.
    ASSERT_TRUE(plat::WriteProfileString(profile, "scanAshgroveNet", "num", "2"));
    ASSERT_TRUE(plat::WriteProfileString(profile, "scanAshgroveNet", "scannet2", "127.0.153.0"));
    for (int error : {EACCES, EAFNOSUPPORT, EPERM}) {
        ScanWindow window;
        EXPECT_EQ(scan(window, error, 1000), 1) << error;
        EXPECT_EQ(window.cutShort, (std::vector<int>{error}));
        EXPECT_TRUE(window.states.empty()) << error;
        EXPECT_TRUE(window.collectors.empty()) << error;
    }
}

// In a network namespace with a made-up network, where the host name names
// loopback only: the viewer's own network is the one of the default route's
// interface; hosts 1-254 of it are probed, and the collector is found on
// both ends of the veth pair (no other host answers there). A login to
// 127.0.0.1 shows the machine's address on that network.
TEST_F(CollectorScannerTest, TheOwnNetworkIsTheMachinesNetworkAndIsProbedWhole) {
    static constexpr char kOwn[] = "10.213.47.1", kPeer[] = "10.213.47.254";
    bool isolated = false;
    std::thread side([&] {
        if (!testpeers::EnterIsolatedNetwork(kOwn, kPeer)) return;
        isolated = true;
        std::string own;
        ASSERT_TRUE(plat::LocalHostIPv4(own));
        EXPECT_EQ(own, kOwn);

        viewer::CollectorProcess collector;
        ASSERT_TRUE(collector.Start());
        ScanWindow window;
        {
            CCollectorScanner scanner{CViewerProfile(Profile())};
            scanner.SetLocalNetwork();
            EXPECT_EQ(scanner.GetNetworkAddress(0), "10.213.47.0");
            EXPECT_EQ(scanner.GetHostCount(0), 254);
            ASSERT_TRUE(scanner.Start(&window, collector.Port()));
            ASSERT_TRUE(window.WaitDone(60000));
        }
        std::set<std::string> found;
        for (const CollectorFound& f : window.collectors) found.insert(f.address);
        EXPECT_EQ(found, (std::set<std::string>{kOwn, kPeer}));
        EXPECT_EQ(window.collectors.size(), 2u);

        CSockComm client;
        SockCommSettings settings;
        settings.traceFolder = home.Path() + "/";
        client.Init(settings);
        ASSERT_TRUE(client.Start());
        client.SetHost("127.0.0.1", collector.Port());
        ASSERT_EQ(client.Connect(), 0);
        std::string name, address;
        client.GetHostNames(name, address);
        EXPECT_EQ(address, kOwn);
        client.Disconnect();
    });
    side.join();
    if (!isolated) GTEST_SKIP() << "no network namespace with a veth pair can be made here";
}

}  // namespace
