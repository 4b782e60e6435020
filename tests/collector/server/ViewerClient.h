// A test viewer for the collector's frame protocol. Every byte layout here is
// written out by hand (little-endian words, packed strings, password lists),
// independent of the collector's own encoders, so an encoder fault shows up
// as a test failure instead of being mirrored. It can also send raw and
// malformed bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace viewer {

// ---- command and result codes, as the protocol defines them ----
constexpr uint32_t LOGON = 1, LOGOFF = 2, ADD_USER = 3, DELETE_USERS = 4, GET_UPS_USERS = 22,
                   DISCOVER = 24, GET_OWN_USER = 27, MODIFY_USER = 28, GET_USERS = 29,
                   GET_SYSTEM_INFO = 38, POLL = 51;
constexpr uint32_t REPLY_NOT_LOGGED_IN = 0x8100, REPLY_BAD_COMMAND = 0x8101;

constexpr int32_t Code(uint32_t value) { return static_cast<int32_t>(value); }
constexpr int32_t BAD_LOGON = Code(0xC0040001), NO_RIGHT = Code(0xC0040002), NO_USER = Code(0xC0040003),
                  NO_GROUP = Code(0xC0040004), BAD_HANDLE = Code(0xC0040008),
                  NOT_LOGGED_IN = Code(0xC0040009), TOO_LONG = Code(0xC004000B), LIMIT = Code(0xC004000C),
                  DUPLICATE_NAME = Code(0xC004000E), IP_REFUSED = Code(0xC0040013),
                  BAD_NAME = Code(0xC0040014), ROOT_USER = Code(0xC0040016),
                  ALREADY_LOGGED_IN = Code(0xC0040017), FRAME_TOO_BIG = Code(0xC0040018),
                  FRAME_SHORT = Code(0xC0040019), USER_LOGGED_IN = Code(0xC004001C),
                  BAD_COMMAND = Code(0xC004001D), BAD_ARGUMENT = Code(0xC004001E),
                  E_FAIL = Code(0x80004005);

constexpr uint32_t ROOT_GROUP = 0x01000001;

// ---- password lists: the scrambler's arithmetic with the default constants ----
constexpr uint32_t kModulus = 60491, kScramble = 7, kUnscramble = 5143;

inline uint32_t ModPow(uint32_t base, uint32_t exponent) {
    uint32_t r = base;
    for (uint32_t i = 1; i < exponent; ++i) r = (r * base) % kModulus;
    return r;
}

// Twelve numbers "v," for a password of at most 11 bytes: i + byte (unsigned)
// scrambled for the bytes and the NUL, fillers from 1 to 255 after them.
inline std::string PasswordList(const std::string& password) {
    static std::mt19937 random(12345);
    std::string text;
    for (size_t i = 0; i < 12; ++i) {
        uint32_t value;
        if (i < password.size())
            value = ModPow(static_cast<uint32_t>(i) + static_cast<uint8_t>(password[i]), kScramble);
        else if (i == password.size())
            value = ModPow(static_cast<uint32_t>(i), kScramble);
        else
            value = random() % 255 + 1;
        text += std::to_string(value) + ",";
    }
    return text;
}

// A list whose twelve numbers all carry a byte (no terminating value): a
// password of twelve bytes, more than a password list can hold.
inline std::string OverlongPasswordList(const std::string& twelveBytes) {
    std::string text;
    for (size_t i = 0; i < 12; ++i)
        text += std::to_string(ModPow(static_cast<uint32_t>(i) + static_cast<uint8_t>(twelveBytes[i]), kScramble)) + ",";
    return text;
}

inline std::string PasswordFromList(const std::string& list) {
    std::vector<uint32_t> values;
    size_t start = 0;
    for (size_t i = 0; i < list.size() && values.size() < 12; ++i) {
        if (list[i] == ',') {
            values.push_back(static_cast<uint32_t>(std::strtoul(list.substr(start, i - start).c_str(), nullptr, 10)));
            start = i + 1;
        }
    }
    values.resize(12, 0);
    std::string text;
    for (size_t i = 0; i < 12; ++i) {
        const uint8_t c = static_cast<uint8_t>(ModPow(values[i], kUnscramble) - i);
        if (c == 0) break;
        text += static_cast<char>(c);
    }
    return text;
}

// ---- building frames ----
class Body {
public:
    Body& Word(uint32_t v) {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Length L = text + NUL rounded up to 4, then the text, NUL and zeros.
    Body& Str(const std::string& text) {
        const size_t length = (text.size() + 4) / 4 * 4;
        Word(static_cast<uint32_t>(length));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        m_bytes.resize(m_bytes.size() + (length - text.size()), 0);
        return *this;
    }
    Body& Raw(const std::vector<uint8_t>& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

inline void PutWord(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t GetWord(const std::vector<uint8_t>& in, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    return v;
}

// A whole request: the 16-byte header (FrameSize = 16 + body) and the body.
inline std::vector<uint8_t> MakeFrame(uint32_t command, uint32_t transaction, uint32_t user,
                                      const Body& body = Body()) {
    const std::vector<uint8_t>& bytes = body.Bytes();
    std::vector<uint8_t> frame(16 + bytes.size());
    PutWord(frame, 0, command);
    PutWord(frame, 4, static_cast<uint32_t>(frame.size()));
    PutWord(frame, 8, transaction);
    PutWord(frame, 12, user);
    std::copy(bytes.begin(), bytes.end(), frame.begin() + 16);
    return frame;
}

// ---- reading replies ----
struct Reply {
    std::vector<uint8_t> bytes;
    uint32_t Command() const { return GetWord(bytes, 0); }
    uint32_t Size() const { return GetWord(bytes, 4); }
    uint32_t Transaction() const { return GetWord(bytes, 8); }
    int32_t Result() const { return static_cast<int32_t>(GetWord(bytes, 12)); }
    uint32_t Word(size_t at) const { return at + 4 <= bytes.size() ? GetWord(bytes, at) : 0xDEADBEEF; }
};

// Walks a reply body; any read past the end marks it bad.
class Cursor {
public:
    Cursor(const Reply& reply, size_t at) : m_bytes(reply.bytes), m_at(at) {}
    uint32_t Word() {
        if (m_at + 4 > m_bytes.size()) { m_bad = true; return 0; }
        const uint32_t v = GetWord(m_bytes, m_at);
        m_at += 4;
        return v;
    }
    int32_t Int() { return static_cast<int32_t>(Word()); }
    std::string Str() {
        const uint32_t length = Word();
        if (m_bad || length < 4 || length % 4 != 0 || m_at + length > m_bytes.size()) { m_bad = true; return {}; }
        std::string text(reinterpret_cast<const char*>(m_bytes.data() + m_at), length);
        m_at += length;
        return text.substr(0, text.find('\0'));
    }
    bool Bad() const { return m_bad; }
    size_t At() const { return m_at; }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_at;
    bool m_bad = false;
};

// ---- the connection ----
class Client {
public:
    Client() = default;
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects to 127.0.0.1:port, from the given loopback source address.
    bool Connect(uint16_t port, const char* source = nullptr) {
        Close();
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return false;
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }

    bool Send(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // No more bytes from this side; replies can still be read.
    void ShutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

    // One reply frame, or none when nothing (whole) arrives within timeoutMs.
    std::optional<Reply> Read(int timeoutMs = 5000) {
        Reply reply;
        reply.bytes.resize(16);
        if (!ReadExactly(reply.bytes.data(), 16, timeoutMs)) return std::nullopt;
        const uint32_t size = reply.Size();
        if (size < 16 || size > 0x500000) return std::nullopt;
        reply.bytes.resize(size);
        if (size > 16 && !ReadExactly(reply.bytes.data() + 16, size - 16, timeoutMs)) return std::nullopt;
        return reply;
    }

    std::optional<Reply> Exchange(const std::vector<uint8_t>& frame, int timeoutMs = 5000) {
        if (!Send(frame)) return std::nullopt;
        return Read(timeoutMs);
    }

    // True when the collector closes the connection within timeoutMs
    // without sending anything more.
    bool ClosedWithin(int timeoutMs, bool* sentSomething = nullptr) {
        uint8_t byte;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count());
            if (::poll(&p, 1, left > 0 ? left : 0) <= 0) continue;
            const ssize_t n = ::recv(m_fd, &byte, 1, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n > 0) {
                if (sentSomething) *sentSomething = true;
                return false;
            }
        }
        return false;
    }

    // Logs on; the result, and the user number through user.
    int32_t Logon(const std::string& name, const std::string& password, uint32_t* user = nullptr) {
        auto reply = Exchange(MakeFrame(LOGON, 7, 0, Body().Str(name).Str(PasswordList(password))));
        if (!reply) return 0x7FFFFFFF;
        if (user) *user = reply->Word(16);
        m_user = reply->Word(16);
        return reply->Result();
    }

    uint32_t User() const { return m_user; }
    int Fd() const { return m_fd; }

    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    bool ReadExactly(uint8_t* out, size_t length, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t done = 0;
        while (done < length) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count());
            if (left <= 0) return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) continue;
            const ssize_t n = ::recv(m_fd, out + done, length - done, 0);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    int m_fd = -1;
    uint32_t m_user = 0;
};

}  // namespace viewer
