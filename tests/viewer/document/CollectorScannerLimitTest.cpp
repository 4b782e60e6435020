// The collector scanner with few descriptors (a program of its own, as it
// lowers the process's limit to 128). A collector-like peer in a child
// process answers on every loopback host but 127.0.160.1-60, which accept
// and keep silent. Over four networks, 1,020 hosts, every host is probed:
// the silent ones get their time and are closed, the answered ones give
// their sockets back when the scan needs the room, and every collector is
// listed once. When the rest of the program takes every descriptor left in
// the middle of a scan, no host is skipped either. When it keeps every
// descriptor and the scan has none of its own to give back, the scan ends
// as cut short, never as done.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CollectorScanPeers.h"
#include "peers/ListenPort.h"
#include "peers/ViewerHome.h"
#include "platform/Ini.h"
#include "platform/Socket.h"
#include "viewer/document/CollectorScanner.h"
#include "viewer/document/ViewerProfile.h"

using namespace scantest;

namespace {

constexpr const char* kNetworkPrefix = "127.0.16";  // networks 0-5: 127.0.160.0 .. 127.0.165.0
constexpr int kSilentHosts = 60;                    // 127.0.160.1 .. 127.0.160.60
constexpr rlim_t kDescriptorLimit = 128;

std::string Network(int n) { return std::string(kNetworkPrefix) + std::to_string(n) + ".0"; }

bool IsSilent(uint32_t address) {
    uint32_t first = 0;
    plat::ParseIPv4(Network(0), first);
    return address > first && address <= first + kSilentHosts;
}

size_t OpenDescriptors() {
    size_t open = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++open;
        ::closedir(dir);
    }
    return open;
}

// What the peer saw.
struct PeerReport {
    int hostsConnected = 0;      // distinct addresses connected to
    int silentClosedByScan = 0;  // silent connections the scanner closed
    int silentStillOpen = 0;
};

// The peer: one listener on every address of the port. Answers each
// connection's probe like a collector and closes it, except on the silent
// hosts. Ends when the test writes to (or closes) its command pipe, and
// writes its report.
[[noreturn]] void ServeAsCollectors(int listener, int command, int report) {
    const std::vector<uint8_t> reply = DiscoverReply(DISCOVER_TRANSACTION, 0, "TestOS");
    struct Connection {
        int fd;
        bool silent;
        size_t received;
    };
    std::vector<Connection> connections;
    std::set<uint32_t> hosts;
    PeerReport seen;
    for (;;) {
        std::vector<pollfd> fds = {{listener, POLLIN, 0}, {command, POLLIN, 0}};
        for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
        for (size_t k = connections.size(); k-- > 0;) {
            if (fds[k + 2].revents == 0) continue;
            Connection& c = connections[k];
            uint8_t buffer[64];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.received += static_cast<size_t>(n);
                if (c.silent || c.received < 40) continue;
                ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL);  // the whole probe is in
            } else if (c.silent) {
                ++seen.silentClosedByScan;
            }
            ::close(c.fd);
            connections.erase(connections.begin() + static_cast<long>(k));
        }
        // The scan's closes arrived before the command: they are counted above.
        if (fds[1].revents != 0) break;
        if (fds[0].revents == 0) continue;
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) break;
            sockaddr_in local{};
            socklen_t length = sizeof local;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
            const uint32_t address = ntohl(local.sin_addr.s_addr);
            hosts.insert(address);
            connections.push_back({fd, IsSilent(address), 0});
        }
    }
    seen.hostsConnected = static_cast<int>(hosts.size());
    for (const Connection& c : connections) seen.silentStillOpen += c.silent ? 1 : 0;
    [[maybe_unused]] const ssize_t written = ::write(report, &seen, sizeof seen);
    ::_exit(0);
}

// The peer process, forked before the limit is lowered and before any
// thread starts; stopped by its PID.
class CollectorPeer {
public:
    explicit CollectorPeer(uint16_t port) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        int command[2], report[2];
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, SOMAXCONN) != 0 || ::pipe2(command, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
            ::close(listener);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(command[1]);
            ::close(report[0]);
            ServeAsCollectors(listener, command[0], report[1]);
        }
        ::close(listener);
        ::close(command[0]);
        ::close(report[1]);
        m_command = command[1];
        m_report = report[0];
    }
    ~CollectorPeer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_command >= 0) ::close(m_command);
        if (m_report >= 0) ::close(m_report);
    }
    bool Started() const { return m_pid > 0; }

    // Ends the peer and takes its report.
    bool Finish(PeerReport& report) {
        ::close(m_command);
        m_command = -1;
        const bool read = ::read(m_report, &report, sizeof report) == static_cast<ssize_t>(sizeof report);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return read;
    }

private:
    pid_t m_pid = -1;
    int m_command = -1;
    int m_report = -1;
};

// The profile's networks first..first+count-1, the peer on its own port,
// and the process's descriptor limit lowered for the test's time.
class CollectorScannerLimit : public ::testing::Test {
protected:
    void Begin(int first, int count) {
        for (int n = first; n < first + count; ++n) {
            const std::string key = "scannet" + std::to_string(n - first + 1);
            ASSERT_TRUE(plat::WriteProfileString(Profile(), "scanAshgroveNet", key.c_str(), Network(n).c_str()));
        }
        ASSERT_TRUE(plat::WriteProfileString(Profile(), "scanAshgroveNet", "num", std::to_string(count).c_str()));
        peer = std::make_unique<CollectorPeer>(port);
        ASSERT_TRUE(peer->Started());
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &m_before), 0);
        ASSERT_GE(m_before.rlim_max, kDescriptorLimit);
        ASSERT_LT(OpenDescriptors(), kDescriptorLimit / 2);
        rlimit lowered = m_before;
        lowered.rlim_cur = kDescriptorLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        m_lowered = true;
    }
    void TearDown() override {
        if (m_lowered) ::setrlimit(RLIMIT_NOFILE, &m_before);
    }
    std::string Profile() const { return home.File("velmo.ini"); }

    // Every host of the networks but the silent ones is listed, once.
    void ExpectListed(const ScanWindow& window, int first, int count) {
        std::set<std::string> listed;
        for (const CollectorFound& found : window.collectors) listed.insert(found.address);
        EXPECT_EQ(listed.size(), window.collectors.size()) << "a collector listed twice";
        std::set<std::string> expected;
        for (int n = first; n < first + count; ++n)
            for (int host = n == 0 ? kSilentHosts + 1 : 1; host <= CCollectorScanner::HOST_COUNT; ++host)
                expected.insert(std::string(kNetworkPrefix) + std::to_string(n) + "." + std::to_string(host));
        EXPECT_EQ(listed, expected);
    }

    viewertest::ViewerHome home;
    const uint16_t port = testpeers::FreeListenPort();
    std::unique_ptr<CollectorPeer> peer;

private:
    rlimit m_before{};
    bool m_lowered = false;
};

TEST_F(CollectorScannerLimit, EveryHostOfFourNetworksIsProbed) {
    Begin(0, 4);
    if (HasFatalFailure()) return;
    ScanWindow window;
    bool done = false;
    {
        CCollectorScanner scanner{CViewerProfile(Profile())};
        if (scanner.Start(&window, port)) done = window.WaitDone(240000);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(window.states, (std::vector<uint32_t>{SCAN_STATE_DONE}));
    EXPECT_TRUE(window.cutShort.empty());

    PeerReport report;
    ASSERT_TRUE(peer->Finish(report));
    EXPECT_EQ(report.hostsConnected, 4 * CCollectorScanner::HOST_COUNT);
    EXPECT_EQ(report.silentClosedByScan, kSilentHosts);
    EXPECT_EQ(report.silentStillOpen, 0);
    ExpectListed(window, 0, 4);
}

TEST_F(CollectorScannerLimit, NoHostIsSkippedWhenDescriptorsRunOutMidScan) {
    // Two networks: the scan lasts well beyond the time the descriptors are taken.
    Begin(4, 2);
    if (HasFatalFailure()) return;
    ScanWindow window;
    bool ranOut = false, done = false;
    {
        CCollectorScanner scanner{CViewerProfile(Profile())};
        ASSERT_TRUE(scanner.Start(&window, port));
        // Once the scan is under way, every descriptor left is taken for a
        // while, as by another part of the program.
        for (int i = 0; i < 3000 && window.FoundCount() < 20; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<int> taken;
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ranOut = errno == EMFILE;
                break;
            }
            taken.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (int fd : taken) ::close(fd);
        done = window.WaitDone(120000);
    }
    EXPECT_TRUE(ranOut);
    ASSERT_TRUE(done);
    EXPECT_EQ(window.states, (std::vector<uint32_t>{SCAN_STATE_DONE}));
    EXPECT_TRUE(window.cutShort.empty());
    PeerReport report;
    ASSERT_TRUE(peer->Finish(report));
    EXPECT_EQ(report.hostsConnected, 2 * CCollectorScanner::HOST_COUNT);
    ExpectListed(window, 4, 2);
}

// Every descriptor is taken as the scan starts, and kept: the scan's own
// sockets go as their connections are refused (nothing listens on the port
// scanned), the test takes each one back, and then nothing is left for the
// scan to give back.
TEST_F(CollectorScannerLimit, WithEveryDescriptorKeptTheScanEndsCutShort) {
    Begin(0, 1);
    if (HasFatalFailure()) return;
    const uint16_t closedPort = testpeers::FreeListenPort();
    // The sanitizers' type check takes descriptors of its own the first time
    // it meets a class (the scan thread's state too): a scan started and
    // stopped at once lets it meet them all while there are some.
    {
        ScanWindow seen;
        CCollectorScanner first{CViewerProfile(Profile())};
        ASSERT_TRUE(first.Start(&seen, closedPort));
        first.Stop();
        ASSERT_TRUE(seen.WaitDone(0));
    }
    ScanWindow window;
    std::vector<int> taken;
    auto takeEveryDescriptor = [&] {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) return errno;
            taken.push_back(fd);
        }
    };
    bool ended = false;
    int lastError = 0;
    {
        CCollectorScanner scanner{CViewerProfile(Profile())};
        ASSERT_TRUE(scanner.Start(&window, closedPort));
        for (int i = 0; i < 6000 && !ended; ++i) {
            lastError = takeEveryDescriptor();
            ended = window.WaitDone(10);
        }
        for (int fd : taken) ::close(fd);
    }
    EXPECT_EQ(lastError, EMFILE);
    ASSERT_TRUE(ended);
    EXPECT_EQ(window.cutShort, (std::vector<int>{EMFILE}));
    EXPECT_TRUE(window.states.empty()) << "a scan that left hosts out is not done";
    EXPECT_TRUE(window.collectors.empty());
}

}  // namespace
