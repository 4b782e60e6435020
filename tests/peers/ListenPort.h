// Ports for listeners a test starts itself (a collector on its own port),
// and whether a process listens on one. A port is chosen at random below the
// kernel's ephemeral range and free on every address when chosen: neither an
// outgoing connection nor a peer's bind(0) of a test running beside it can
// take such a port before the listener binds it, as they can take a port that
// bind(0) handed out and gave back.
#pragma once

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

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

// True when the process itself holds a listening TCP socket on the port.
// A connection that gets through proves less: another test's listener may
// hold the port while the process is still failing to bind it.
inline bool ProcessListensOn(pid_t pid, uint16_t port) {
    // The process's own tables: it may run in a network namespace of its own.
    const std::string proc = "/proc/" + std::to_string(pid);
    std::set<std::string> sockets;  // "socket:[inode]" of the port's listeners
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream in(proc + table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            const size_t colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos &&
                std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port)
                sockets.insert("socket:[" + inode + "]");
        }
    }
    if (sockets.empty()) return false;
    const std::string folder = proc + "/fd/";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        char target[64] = {};
        const ssize_t n = ::readlink((folder + entry->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && sockets.count(std::string(target, static_cast<size_t>(n)))) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace testpeers
