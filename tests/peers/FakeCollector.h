// A scripted stand-in for the collector on loopback, for the viewer client's
// error paths (split headers, wrong transactions, bad frame sizes, a peer
// that closes in the middle of a reply). Each accepted connection runs the
// next script of the list (the last one again for any further connection);
// a script reads requests and writes whatever bytes it likes. Frames are
// read and built here by hand, not with the programs' own encoders.
//
//   testpeers::FakeCollector fake({[](testpeers::FakeConnection& c) {
//       auto request = c.ReadFrame();
//       c.Send(testpeers::ReplyFrame(request, 0, {7}));
//   }});
//   client.SetHost("127.0.0.1", fake.Port());
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testpeers {

inline uint32_t FrameWord(const std::vector<uint8_t>& frame, size_t offset) {
    if (frame.size() < offset + 4) return 0;
    return static_cast<uint32_t>(frame[offset]) | static_cast<uint32_t>(frame[offset + 1]) << 8 |
           static_cast<uint32_t>(frame[offset + 2]) << 16 | static_cast<uint32_t>(frame[offset + 3]) << 24;
}

inline void PutFrameWord(std::vector<uint8_t>& frame, size_t offset, uint32_t value) {
    if (frame.size() < offset + 4) frame.resize(offset + 4, 0);
    for (int i = 0; i < 4; ++i) frame[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A reply to request: Command | 0x8000, the request's TransactionId, the
// result, then the body words; FrameSize is the real size.
inline std::vector<uint8_t> ReplyFrame(const std::vector<uint8_t>& request, int32_t result,
                                       std::initializer_list<uint32_t> body = {}) {
    std::vector<uint8_t> frame(16, 0);
    PutFrameWord(frame, 0, FrameWord(request, 0) | 0x8000);
    PutFrameWord(frame, 8, FrameWord(request, 8));
    PutFrameWord(frame, 12, static_cast<uint32_t>(result));
    for (uint32_t word : body) PutFrameWord(frame, frame.size(), word);
    PutFrameWord(frame, 4, static_cast<uint32_t>(frame.size()));
    return frame;
}

class FakeConnection {
public:
    explicit FakeConnection(int fd) : m_fd(fd) {}
    ~FakeConnection() { Close(); }
    FakeConnection(const FakeConnection&) = delete;
    FakeConnection& operator=(const FakeConnection&) = delete;

    // One whole request frame; empty when the peer closed or nothing came
    // within timeoutMs.
    std::vector<uint8_t> ReadFrame(int timeoutMs = 10000) {
        std::vector<uint8_t> frame(16);
        if (!ReadExactly(frame.data(), 16, timeoutMs)) return {};
        const uint32_t size = FrameWord(frame, 4);
        if (size < 16 || size > (1u << 24)) return {};
        frame.resize(size);
        if (size > 16 && !ReadExactly(frame.data() + 16, size - 16, timeoutMs)) return {};
        return frame;
    }

    bool Send(const std::vector<uint8_t>& bytes) { return Send(bytes.data(), bytes.size()); }
    bool Send(const void* data, size_t length) {
        const char* p = static_cast<const char*>(data);
        while (length > 0 && m_fd >= 0) {
            const ssize_t n = ::send(m_fd, p, length, MSG_NOSIGNAL);
            if (n <= 0) return false;
            p += n;
            length -= static_cast<size_t>(n);
        }
        return length == 0;
    }

    // Sends the bytes in pieces of the given sizes (the rest in one piece),
    // pausing between them.
    bool SendInPieces(const std::vector<uint8_t>& bytes, std::initializer_list<size_t> pieces, int pauseMs = 150) {
        size_t offset = 0;
        for (size_t piece : pieces) {
            if (offset + piece > bytes.size()) break;
            if (!Send(bytes.data() + offset, piece)) return false;
            offset += piece;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        return Send(bytes.data() + offset, bytes.size() - offset);
    }

    // True when the peer closed its side within timeoutMs.
    bool WaitPeerClosed(int timeoutMs) {
        uint8_t byte = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::recv(m_fd, &byte, 1, 0);
                if (n <= 0) return true;
            }
        }
        return false;
    }

    // Closes with a reset (RST) instead of an orderly close, as a network
    // fault does: the peer's next receive fails with ECONNRESET.
    void Reset() {
        if (m_fd < 0) return;
        linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(m_fd);
        m_fd = -1;
    }

    void Close() {
        if (m_fd >= 0) {
            ::shutdown(m_fd, SHUT_RDWR);
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    bool ReadExactly(uint8_t* out, size_t length, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (length > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 || m_fd < 0) return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            const ssize_t n = ::recv(m_fd, out, length, 0);
            if (n <= 0) return false;
            out += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    int m_fd;
};

class FakeCollector {
public:
    using Script = std::function<void(FakeConnection&)>;

    explicit FakeCollector(std::vector<Script> scripts) : m_scripts(std::move(scripts)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 8) != 0)
            return;
        socklen_t length = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &length);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }

    ~FakeCollector() { Stop(); }

    // Stops accepting; a script that runs is waited for.
    void Stop() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) {
            ::close(m_listener);
            m_listener = -1;
        }
    }

    uint16_t Port() const { return m_port; }
    int Accepted() const { return m_accepted.load(); }

private:
    void Serve() {
        // Bounded: the test ends the loop with Stop().
        while (!m_stop.load()) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int index = m_accepted.fetch_add(1);
            FakeConnection connection(fd);
            if (m_scripts.empty()) continue;
            const size_t i = static_cast<size_t>(index) < m_scripts.size() ? static_cast<size_t>(index)
                                                                            : m_scripts.size() - 1;
            m_scripts[i](connection);
        }
    }

    std::vector<Script> m_scripts;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

}  // namespace testpeers
