// What a test can see of a running process from /proc, and raw loopback
// connections that are opened without ever blocking longer than asked.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace viewer {

// A number field ("Threads:", "VmRSS:") of /proc/<pid>/status, -1 when absent.
inline long ProcessStatusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

inline long ProcessThreads(pid_t pid) { return ProcessStatusField(pid, "Threads:"); }

// The number of open descriptors of the process, -1 when unreadable.
inline long ProcessDescriptors(pid_t pid) {
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return -1;
    long count = 0;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count;
}

// Raises this process's descriptor limit to at least wanted (within the hard
// limit); true when the soft limit now allows wanted descriptors.
inline bool RaiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Plain connections that are only opened, maybe fed a few bytes, and closed
// together at the end.
class RawConnections {
public:
    ~RawConnections() { CloseAll(); }

    // Connects from source to 127.0.0.1:port, waiting at most timeoutMs.
    bool Open(uint16_t port, const char* source, int timeoutMs) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool connected = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        if (connected && ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            connected = errno == EINPROGRESS;
            if (connected) {
                pollfd p{fd, POLLOUT, 0};
                int error = 0;
                socklen_t length = sizeof error;
                connected = ::poll(&p, 1, timeoutMs) == 1 &&
                            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
        if (!connected) {
            ::close(fd);
            return false;
        }
        m_fds.push_back(fd);
        return true;
    }

    // Sends bytes on the newest connection (what the socket takes at once).
    void SendOnLast(const std::vector<uint8_t>& bytes) {
        if (!m_fds.empty()) (void)::send(m_fds.back(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    size_t Count() const { return m_fds.size(); }

    void CloseAll() {
        for (int fd : m_fds) ::close(fd);
        m_fds.clear();
    }

private:
    std::vector<int> m_fds;
};

}  // namespace viewer
