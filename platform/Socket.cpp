/*
 * Gives TCP sockets calls that wait up to a time limit. The descriptors are non-blocking and the
 * waiting is done in PollUntil, which works against a Deadline, so signals and early wake-ups
 * don't stretch the limit. TcpSocket and TcpListener own their descriptor, with -1 for none, and
 * IoResult::Error comes with an errno value in m_lastError. A connection comes from Connect, from
 * StartConnect completed by WaitWritable, or from TcpListener::Accept. The IPv4 helpers at the end
 * convert between dotted text and host-order numbers.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Sync.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// A point in time timeoutMs from now; WAIT_FOREVER means no limit.
struct Deadline {
    explicit Deadline(uint32_t timeoutMs)
        : forever(timeoutMs == WAIT_FOREVER),
          at(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

    // Milliseconds left for poll(): -1 without limit, 0 once passed.
    int Remaining() const {
        if (forever)
            return -1;
        // Rounded up, so 0.4 ms left gives 1 and not 0; rounding down would report the time-out
        // early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
        if (left <= 0)
            return 0;
        // A longer limit is cut to INT_MAX, about 24 days; PollUntil then polls again for the
        // rest.
        return left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }

    bool forever;
    Clock::time_point at;
};

// Waits for events on fd. Returns the revents (0 on time-out) or -1 with errno.
int PollUntil(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // With the time already used up this still polls once with 0, so an event that is already
        // pending is seen.
        int rc = ::poll(&p, 1, deadline.Remaining());
        if (rc > 0)
            return p.revents;
        if (rc == 0) {
            if (deadline.Remaining() == 0)
                return 0;
            continue;  // poll woke early (rounding); wait for the rest
        }
        if (errno != EINTR)
            return -1;
    }
}

// Reading SO_ERROR also clears it, so a second call no longer returns the same error.
int SocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

}  // namespace

// ---- TcpSocket ----

TcpSocket::~TcpSocket() { Close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : m_fd(other.m_fd), m_lastError(other.m_lastError) {
    // Without this both objects would close the same descriptor.
    other.m_fd = -1;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far must be closed before it is overwritten, or it would leak;
        // the self-check above keeps an object from closing its own.
        Close();
        m_fd = other.m_fd;
        m_lastError = other.m_lastError;
        other.m_fd = -1;
    }
    return *this;
}

void TcpSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Makes a second Close harmless: the number may by then belong to another open file.
        m_fd = -1;
    }
}

// Tries the host's addresses in lookup order until one connects. They share one deadline, which
// starts before the name lookup, so time spent there is missing for the connects.
bool TcpSocket::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
    Close();
    Deadline deadline(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = host.empty() ? EAI_NONAME : ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // getaddrinfo has error codes of its own; only EAI_SYSTEM leaves the cause in errno. The
        // others are mapped to one errno value, as m_lastError holds nothing else.
        m_lastError = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
        return false;
    }

    m_lastError = ETIMEDOUT;
    for (addrinfo* ai = list; ai && m_fd < 0; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          ai->ai_protocol);
        if (fd < 0) {
            m_lastError = errno;
            continue;
        }
        int error = 0;
        // A non-blocking connect normally returns EINPROGRESS; the outcome is known only once the
        // socket turns writable.
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                int revents = PollUntil(fd, POLLOUT, deadline);
                if (revents < 0)
                    error = errno;
                else if (revents == 0)
                    error = ETIMEDOUT;
                else
                    error = SocketError(fd);  // connected only when SO_ERROR is 0
            }
        }
        if (error == 0) {
            m_fd = fd;
        } else {
            m_lastError = error;
            ::close(fd);
            if (error == ETIMEDOUT)
                break;  // the time is used up
        }
    }
    ::freeaddrinfo(list);
    if (m_fd < 0)
        return false;
    m_lastError = 0;
    return true;
}

// One deadline covers the whole buffer. After a failure part of the data may already be sent, and
// the caller isn't told how much, so the same data can't simply be sent again on this connection.
bool TcpSocket::SendAll(const void* data, size_t length, uint32_t timeoutMs) {
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    Deadline deadline(timeoutMs);
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // would end the process. MSG_DONTWAIT keeps the waiting in PollUntil, where the deadline
        // counts.
        ssize_t n = ::send(m_fd, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_lastError = errno;
            return false;
        }
        int revents = PollUntil(m_fd, POLLOUT, deadline);
        if (revents < 0) {
            m_lastError = errno;
            return false;
        }
        if (revents == 0) {
            m_lastError = ETIMEDOUT;
            return false;
        }
        if (revents & (POLLERR | POLLNVAL)) {
            m_lastError = (revents & POLLNVAL) ? EBADF : SocketError(m_fd);
            // The pending error may have been read already; a failure must not leave 0, which
            // stands for success.
            if (m_lastError == 0)
                m_lastError = EPIPE;
            return false;
        }
    }
    return true;
}

IoResult TcpSocket::WaitReadable(uint32_t timeoutMs) {
    if (m_fd < 0) {
        m_lastError = EBADF;
        return IoResult::Error;
    }
    int revents = PollUntil(m_fd, POLLIN, Deadline(timeoutMs));
    if (revents < 0) {
        m_lastError = errno;
        return IoResult::Error;
    }
    if (revents == 0)
        return IoResult::TimedOut;
    // Tested before the error flags, so data that arrived ahead of a hang-up is still read: POLLIN
    // with POLLHUP gives Ok.
    if (revents & POLLIN)
        return IoResult::Ok;  // data, or the end of the stream for recv to report
    if (revents & POLLNVAL) {
        m_lastError = EBADF;
        return IoResult::Error;
    }
    if (revents & POLLERR) {
        m_lastError = SocketError(m_fd);
        if (m_lastError == 0)
            m_lastError = EIO;
        return IoResult::Error;
    }
    return IoResult::Closed;  // hang-up without data
}

// Only begins the connect, to a host-order address and without a name lookup. True doesn't mean
// connected; WaitWritable tells how it ended.
bool TcpSocket::StartConnect(uint32_t address, uint16_t port) {
    Close();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(address);
    // After EINPROGRESS or EINTR the connect goes on in the background, so neither is a failure.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        m_lastError = errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_lastError = 0;
    return true;
}

IoResult TcpSocket::WaitWritable(uint32_t timeoutMs) {
    if (m_fd < 0) {
        m_lastError = EBADF;
        return IoResult::Error;
    }
    int revents = PollUntil(m_fd, POLLOUT, Deadline(timeoutMs));
    if (revents < 0) {
        m_lastError = errno;
        return IoResult::Error;
    }
    if (revents == 0)
        return IoResult::TimedOut;
    if (revents & POLLNVAL) {
        m_lastError = EBADF;
        return IoResult::Error;
    }
    // A refused or failed connect reports itself as writable with an error.
    const int error = SocketError(m_fd);
    // The cause from SO_ERROR goes first; a hang-up without one is reported as EPIPE.
    if (error != 0 || (revents & (POLLERR | POLLHUP))) {
        m_lastError = error != 0 ? error : EPIPE;
        return IoResult::Error;
    }
    return IoResult::Ok;
}

// Ends both directions but keeps the descriptor open, so a thread waiting on it wakes up while the
// number can't be reused yet. Close still has to follow.
void TcpSocket::Shutdown() {
    if (m_fd >= 0 && ::shutdown(m_fd, SHUT_RDWR) != 0)
        m_lastError = errno;
}

// Returns as soon as some data is there, which may be less than length. A length of 0 is refused,
// since the 0 recv returns for it would look like the end of the stream.
IoResult TcpSocket::Receive(void* buffer, size_t length, size_t& received, uint32_t timeoutMs) {
    received = 0;
    if (length == 0) {
        m_lastError = EINVAL;
        return IoResult::Error;
    }
    Deadline deadline(timeoutMs);
    for (;;) {
        int left = deadline.Remaining();
        IoResult wait = WaitReadable(left < 0 ? WAIT_FOREVER : static_cast<uint32_t>(left));
        if (wait != IoResult::Ok)
            return wait;
        ssize_t n = ::recv(m_fd, buffer, length, MSG_DONTWAIT);
        if (n > 0) {
            received = static_cast<size_t>(n);
            return IoResult::Ok;
        }
        if (n == 0)
            return IoResult::Closed;
        // poll can report data that recv then doesn't find; wait again for what is left of the
        // time.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (deadline.Remaining() == 0)
                return IoResult::TimedOut;
            continue;
        }
        m_lastError = errno;
        return IoResult::Error;
    }
}

IoResult TcpSocket::ReceiveAll(void* buffer, size_t length, uint32_t timeoutMs) {
    char* p = static_cast<char*>(buffer);
    while (length > 0) {
        size_t got = 0;
        // The limit starts anew for each piece: with 1000 ms, ten pieces 900 ms apart arrive in
        // full after 9 seconds. When a later piece fails, the earlier ones stay in the buffer but
        // their length isn't reported.
        IoResult r = Receive(p, length, got, timeoutMs);
        if (r != IoResult::Ok)
            return r;
        p += got;
        length -= got;
    }
    return IoResult::Ok;
}

std::string TcpSocket::PeerAddress() const {
    if (m_fd < 0)
        return {};
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    return text;
}

// ---- TcpListener ----

TcpListener::~TcpListener() { Close(); }

void TcpListener::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Port 0 lets the system pick a free port, which Port() then returns.
bool TcpListener::Listen(uint16_t port, const std::string& bindAddress) {
    Close();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    uint32_t address = INADDR_ANY;
    // An empty bindAddress listens on all interfaces; otherwise it must be a dotted address, as
    // host names aren't looked up.
    if (!bindAddress.empty() && !ParseIPv4(bindAddress, address)) {
        m_lastError = EINVAL;
        return false;
    }
    addr.sin_addr.s_addr = htonl(address);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    int one = 1;
    // SO_REUSEADDR has to be set before bind; it lets a restarted program take its port while old
    // connections are still in TIME_WAIT.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        m_lastError = errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_lastError = 0;
    return true;
}

IoResult TcpListener::Accept(TcpSocket& accepted, uint32_t timeoutMs) {
    if (m_fd < 0) {
        m_lastError = EBADF;
        return IoResult::Error;
    }
    Deadline deadline(timeoutMs);
    for (;;) {
        int revents = PollUntil(m_fd, POLLIN, deadline);
        if (revents < 0) {
            m_lastError = errno;
            return IoResult::Error;
        }
        if (revents == 0)
            return IoResult::TimedOut;
        // The connection can vanish between poll and accept; as the listener is non-blocking, this
        // then returns an error instead of hanging. Linux doesn't pass the listener's flags on, so
        // they are given again.
        int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            // The move assignment closes a connection that accepted still held.
            accepted = TcpSocket(fd);
            return IoResult::Ok;
        }
        // A connection that went away before it was taken is no error.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
            if (deadline.Remaining() == 0)
                return IoResult::TimedOut;
            continue;
        }
        m_lastError = errno;
        return IoResult::Error;
    }
}

uint16_t TcpListener::Port() const {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

// ---- IPv4 text ----

bool ParseIPv4(const std::string& text, uint32_t& address) {
    uint32_t result = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
        size_t digits = 0;
        uint32_t value = 0;
        // Stops after three digits, so a fourth stands where a dot or the end must be and
        // "1234.1.1.1" fails. Leading zeros are read as decimal: "010" is 10.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            value = value * 10 + static_cast<uint32_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || value > 255)
            return false;
        result = (result << 8) | value;
    }
    if (i != text.size())
        return false;
    // Written only on success, so a caller's default survives a failed parse.
    address = result;
    return true;
}

std::string FormatIPv4(uint32_t address) {
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
           "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace plat
