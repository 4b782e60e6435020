// The collector scanner, on loopback only: it finds a running collector on
// 127.0.0.1, probes the remembered hosts first and remembers the ones that
// answered; a whole /24 of the own network is probed (only a stand-in
// answers there), and a host that isn't a collector is not listed.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "collector/server/CollectorProcess.h"
#include "peers/ListenPort.h"
#include "peers/ViewerHome.h"
#include "platform/Ini.h"
#include "viewer/document/CollectorScanner.h"
#include "viewer/document/ViewerProfile.h"

namespace {

class ScanWindow : public ICollectorScanWindow {
public:
    void PostScanState(uint32_t state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        states.push_back(state);
        m_cv.notify_all();
    }
    void PostCollectorFound(CollectorFound found) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        collectors.push_back(std::move(found));
    }
    bool WaitDone(int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !states.empty(); });
    }
    std::vector<uint32_t> states;
    std::vector<CollectorFound> collectors;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// A listener on one loopback address: answers every connection with reply
// (or nothing when reply is empty) and records the first frame it read.
class Responder {
public:
    Responder(const std::string& address, uint16_t port, std::vector<uint8_t> reply) : m_reply(std::move(reply)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_fd, 8) == 0;
        if (m_ok) m_thread = std::thread([this] { Serve(); });
    }
    ~Responder() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (int fd : m_accepted) ::close(fd);
        ::close(m_fd);
    }
    bool Ok() const { return m_ok; }
    std::vector<uint8_t> Probe() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_probe;
    }

private:
    void Serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            m_accepted.push_back(fd);
            uint8_t buffer[64];
            size_t have = 0;
            for (int i = 0; i < 100 && have < 40 && !m_stop; ++i) {
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) continue;
                const ssize_t n = ::recv(fd, buffer + have, sizeof buffer - have, 0);
                if (n <= 0) break;
                have += static_cast<size_t>(n);
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_probe.assign(buffer, buffer + have);
            }
            if (!m_reply.empty()) ::send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        }
    }
    int m_fd = -1;
    bool m_ok = false;
    std::vector<uint8_t> m_reply;
    std::vector<int> m_accepted;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<uint8_t> m_probe;
    std::thread m_thread;
};

uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    return at + 4 <= b.size() ? static_cast<uint32_t>(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 |
                                    static_cast<uint32_t>(b[at + 3]) << 24
                              : 0;
}
void Put(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A collector's answer to the probe: version 3.4.5, an OS item.
std::vector<uint8_t> DiscoverReply(uint32_t transaction, int32_t result, const std::string& os) {
    std::vector<uint8_t> r;
    Put(r, 0x8018);
    Put(r, 0);
    Put(r, transaction);
    Put(r, static_cast<uint32_t>(result));
    for (uint32_t w : {3u, 4u, 5u, 0u, 0u, 0u, 0u}) Put(r, w);
    Put(r, 1);  // one item
    Put(r, 1);
    Put(r, 28);
    Put(r, 0x1001);
    Put(r, 0);
    Put(r, static_cast<uint32_t>(os.size() + 1));
    r.insert(r.end(), os.begin(), os.end());
    r.push_back(0);
    for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<uint8_t>(r.size() >> (8 * i));
    return r;
}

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
        EXPECT_EQ(scanner.GetHostMark(1, 199), CCollectorScanner::MARK_REMEMBERED);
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

TEST_F(CollectorScannerTest, TheOwnNetworkIsProbedWholeAndStopEndsTheScan) {
    const uint16_t port = testpeers::FreeListenPort();
    Responder last("127.0.146.254", port, DiscoverReply(DISCOVER_TRANSACTION, 0, ""));
    ASSERT_TRUE(last.Ok());
    ScanWindow window;
    {
        CCollectorScanner scanner{CViewerProfile(Profile())};
        scanner.SetLocalNetwork("127.0.146.3");
        EXPECT_EQ(scanner.GetHostCount(0), 254);
        ASSERT_TRUE(scanner.Start(&window, port));
        ASSERT_TRUE(window.WaitDone(60000));
    }
    ASSERT_EQ(window.collectors.size(), 1u);
    EXPECT_EQ(window.collectors[0].address, "127.0.146.254");
    EXPECT_EQ(window.collectors[0].version, "3.4.5");
    EXPECT_EQ(window.collectors[0].osName, "");

    // A stop in the middle ends the thread at the next host (a whole scan
    // takes 254 x 10 ms). Only the remembered host can have answered.
    ScanWindow stopped;
    const auto begin = std::chrono::steady_clock::now();
    {
        CCollectorScanner scanner{CViewerProfile(Profile())};
        scanner.SetLocalNetwork("127.0.146.3");
        ASSERT_TRUE(scanner.Start(&stopped, port));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        scanner.Stop();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    for (const CollectorFound& found : stopped.collectors) EXPECT_EQ(found.address, "127.0.146.254");
}

}  // namespace
