// Thin TCP socket layer over POSIX: poll() for every wait (descriptors may be
// above 1024), non-blocking connect checked with SO_ERROR, sends with
// MSG_NOSIGNAL. Error numbers are errno values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Result of a wait on a socket.
enum class IoResult { Ok, TimedOut, Closed, Error };

class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(int fd) : m_fd(fd) {}
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Connects to host (IPv4/IPv6 literal or name) within timeoutMs. Counts as
    // connected only when SO_ERROR is 0. Sets LastError on failure.
    bool Connect(const std::string& host, uint16_t port, uint32_t timeoutMs);

    // Sends all bytes (loops over partial sends); false on error or when the
    // peer can't take them within timeoutMs.
    bool SendAll(const void* data, size_t length, uint32_t timeoutMs);

    // Waits up to timeoutMs for data, then reads at most length bytes.
    // Ok with received > 0; Closed when the peer closed (0 bytes); TimedOut; Error.
    IoResult Receive(void* buffer, size_t length, size_t& received, uint32_t timeoutMs);

    // Reads exactly length bytes, each wait bounded by timeoutMs.
    IoResult ReceiveAll(void* buffer, size_t length, uint32_t timeoutMs);

    // Waits until data can be read: Ok, TimedOut, Closed (hang-up without data) or Error.
    IoResult WaitReadable(uint32_t timeoutMs);

    // Starts a non-blocking connect to an IPv4 address (host order) and
    // returns at once: true when the connect is under way or already done
    // (WaitWritable tells when it has finished), false when no socket could
    // be made or the connect failed at once (LastError).
    bool StartConnect(uint32_t address, uint16_t port);
    // Waits up to timeoutMs until the socket can take data: Ok when it is
    // connected and writable, TimedOut, Error when a started connect failed
    // or the connection is broken (LastError).
    IoResult WaitWritable(uint32_t timeoutMs);
    // Shuts both directions down; the descriptor stays open until Close.
    void Shutdown();

    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    int LastError() const { return m_lastError; }
    // Peer address as text ("127.0.0.1"), empty when unknown.
    std::string PeerAddress() const;

private:
    int m_fd = -1;
    int m_lastError = 0;
};

class TcpListener {
public:
    ~TcpListener();
    // Binds with SO_REUSEADDR on every IPv4 address (or the given one) and listens.
    bool Listen(uint16_t port, const std::string& bindAddress = "");
    // Waits up to timeoutMs for a connection; Ok with accepted set.
    IoResult Accept(TcpSocket& accepted, uint32_t timeoutMs);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // The listening descriptor, for a wait together with other sockets.
    int Fd() const { return m_fd; }
    int LastError() const { return m_lastError; }
    // The port actually bound (useful with port 0).
    uint16_t Port() const;

private:
    int m_fd = -1;
    int m_lastError = 0;
};

// IPv4 address text <-> host-order number; false for anything that is not a
// dotted quad.
bool ParseIPv4(const std::string& text, uint32_t& address);
std::string FormatIPv4(uint32_t address);

}  // namespace plat
