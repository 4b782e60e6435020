// A TCP port for a listener a test starts itself (a collector on its own
// port). Chosen at random below the kernel's ephemeral range and free on
// every address when chosen: an outgoing connection of a test running beside
// it can't take such a port as its local port before the listener binds it,
// as it can take a port that bind(0) handed out and gave back.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace testpeers {

// True when a listener could bind the port on every address now (as the
// collector's listener does, address reuse on).
inline bool PortIsFree(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

// A port that bind(0) picks: the fallback when the ephemeral range leaves
// no room below it.
inline uint16_t KernelPickedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

inline uint16_t FreeListenPort() {
    constexpr int kLowest = 10000;
    int ephemeralFirst = 32768;
    int first = 0;
    if (std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first && first > 0) ephemeralFirst = first;
    if (ephemeralFirst - kLowest < 1000) return KernelPickedPort();
    static thread_local std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> pick(kLowest, ephemeralFirst - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto port = static_cast<uint16_t>(pick(random));
        if (PortIsFree(port)) return port;
    }
    return KernelPickedPort();
}

}  // namespace testpeers
