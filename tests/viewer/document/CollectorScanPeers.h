// What the collector scanner's tests share: a scan window that records what
// it is told, a listener that answers like a collector (or doesn't) on one
// loopback address, and a collector's answer to the discovery probe.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "viewer/document/CollectorScanner.h"

namespace scantest {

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
    void PostScanCutShort(int error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        cutShort.push_back(error);
        m_cv.notify_all();
    }
    size_t FoundCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return collectors.size();
    }
    // Waits for the scan's end, done or cut short.
    bool WaitDone(int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !states.empty() || !cutShort.empty(); });
    }
    std::vector<uint32_t> states;
    std::vector<CollectorFound> collectors;
    std::vector<int> cutShort;  // the errors of the scan's cut-short ends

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

inline uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    return at + 4 <= b.size() ? static_cast<uint32_t>(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 |
                                    static_cast<uint32_t>(b[at + 3]) << 24
                              : 0;
}
inline void Put(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A collector's answer to the probe: version 3.4.5, an OS item.
inline std::vector<uint8_t> DiscoverReply(uint32_t transaction, int32_t result, const std::string& os) {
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

}  // namespace scantest
