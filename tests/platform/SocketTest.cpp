/*
 * Drives the TCP classes over the loopback address with real connections, and checks the IPv4 text
 * functions with a table. Most socket tests call Connected, which listens on a port picked by the
 * kernel, connects a client and accepts the other end. They then send, close or stay silent on one
 * end and check what the other end reports. The calls take their time limits in milliseconds, so
 * an end that stalls gives a failed check and not a hanging run.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Socket.h"

using namespace plat;

namespace {

// A connected pair over 127.0.0.1: client from Connect, server from Accept.
struct Pair {
    TcpListener listener;
    TcpSocket client;
    TcpSocket server;
};

// The ASSERT macros return without a value, so this has to be a void function and fills the pair
// through a reference. The listener comes first because its port is known only after Listen.
void Connected(Pair& p) {
    ASSERT_TRUE(p.listener.Listen(0, "127.0.0.1")) << p.listener.LastError();
    ASSERT_NE(p.listener.Port(), 0);
    ASSERT_TRUE(p.client.Connect("127.0.0.1", p.listener.Port(), 5000)) << p.client.LastError();
    ASSERT_EQ(p.listener.Accept(p.server, 5000), IoResult::Ok);
}

TEST(TcpSocketTest, ConnectAcceptAndPeerAddress) {
    Pair p;
    Connected(p);
    EXPECT_EQ(p.server.PeerAddress(), "127.0.0.1");
    EXPECT_EQ(p.client.PeerAddress(), "127.0.0.1");
    EXPECT_EQ(p.client.LastError(), 0);
}

TEST(TcpSocketTest, RefusedConnectReportsErrno) {
    uint16_t port = 0;
    {
        // The listener lives just long enough to get a port that was free a moment ago. Leaving
        // the block closes it, so a connect to that port is refused.
        TcpListener l;
        ASSERT_TRUE(l.Listen(0, "127.0.0.1"));
        port = l.Port();
    }  // closed again: nobody listens there now
    TcpSocket s;
    EXPECT_FALSE(s.Connect("127.0.0.1", port, 2000));
    EXPECT_EQ(s.LastError(), ECONNREFUSED);
    EXPECT_FALSE(s.IsOpen());
}

TEST(TcpSocketTest, ConnectByNameTriesEveryAddress) {
    TcpListener l;
    ASSERT_TRUE(l.Listen(0, "127.0.0.1"));
    TcpSocket s;
    // "localhost" may name ::1 first, where nobody listens.
    EXPECT_TRUE(s.Connect("localhost", l.Port(), 5000)) << s.LastError();
}

TEST(TcpSocketTest, ConnectsOverIpv6Loopback) {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
        close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    TcpSocket s;
    // Nobody calls accept: the kernel completes the connection and keeps it in the queue of the
    // listening socket, which is enough for Connect to succeed.
    EXPECT_TRUE(s.Connect("::1", ntohs(addr.sin6_port), 5000)) << s.LastError();
    EXPECT_EQ(s.PeerAddress(), "::1");
    close(fd);
}

TEST(TcpSocketTest, PartialReceiveThenExactReceive) {
    Pair p;
    Connected(p);
    ASSERT_TRUE(p.server.SendAll("0123456789", 10, 2000));
    char buffer[16] = {};
    ASSERT_EQ(p.client.ReceiveAll(buffer, 4, 2000), IoResult::Ok);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    size_t got = 0;
    // Receive may return fewer bytes than are on their way. Four of the ten were taken above, so
    // between 1 and 6 can come here, and the rest is fetched below.
    ASSERT_EQ(p.client.Receive(buffer, sizeof buffer, got, 2000), IoResult::Ok);
    ASSERT_GT(got, 0u);
    ASSERT_LE(got, 6u);
    if (got < 6) {
        ASSERT_EQ(p.client.ReceiveAll(buffer + got, 6 - got, 2000), IoResult::Ok);
    }
    EXPECT_EQ(std::string(buffer, 6), "456789");
}

TEST(TcpSocketTest, PeerCloseIsClosedNeverSuccess) {
    Pair p;
    Connected(p);
    ASSERT_TRUE(p.server.SendAll("abcd", 4, 2000));
    p.server.Close();
    char buffer[10];
    EXPECT_EQ(p.client.ReceiveAll(buffer, 10, 2000), IoResult::Closed);  // 4 of 10, then the end
    // Preset to 99 to show that Receive sets the count to 0. The failed ReceiveAll has already
    // consumed the four bytes, so only the end of the stream is left.
    size_t got = 99;
    EXPECT_EQ(p.client.Receive(buffer, sizeof buffer, got, 2000), IoResult::Closed);
    EXPECT_EQ(got, 0u);
}

TEST(TcpSocketTest, ReceiveTimesOutWithoutData) {
    Pair p;
    Connected(p);
    char buffer[4];
    size_t got = 0;
    EXPECT_EQ(p.client.Receive(buffer, sizeof buffer, got, 50), IoResult::TimedOut);
    // A limit of 0 asks for the current state without waiting.
    EXPECT_EQ(p.client.WaitReadable(0), IoResult::TimedOut);
    EXPECT_EQ(p.client.Receive(buffer, 0, got, 50), IoResult::Error);  // nothing to read into
}

TEST(TcpSocketTest, SendAllTimesOutWhenPeerDoesNotRead) {
    Pair p;
    Connected(p);
    // 64 MiB is meant to be far more than the buffers of both sockets take, so the send stalls
    // once they are full and runs into its limit of 200 ms.
    std::vector<char> big(64 << 20, 'x');
    EXPECT_FALSE(p.client.SendAll(big.data(), big.size(), 200));
    EXPECT_EQ(p.client.LastError(), ETIMEDOUT);
}

TEST(TcpSocketTest, SendAllDeliversLargeBufferInPieces) {
    Pair p;
    Connected(p);
    std::vector<char> big(16 << 20);
    // The pattern repeats only every 256 bytes, so a lost, doubled or swapped piece shows up
    // unless the shift is a multiple of 256.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    std::vector<char> got(big.size());
    IoResult readResult = IoResult::Error;
    // The reader has to run alongside the sender: in a single thread the send would wait for room
    // that nobody makes. readResult is read only after join, so it needs no lock.
    std::thread reader([&] { readResult = p.server.ReceiveAll(got.data(), got.size(), 10000); });
    EXPECT_TRUE(p.client.SendAll(big.data(), big.size(), 10000)) << p.client.LastError();
    reader.join();
    EXPECT_EQ(readResult, IoResult::Ok);
    EXPECT_TRUE(got == big);
}

TEST(TcpSocketTest, SendToClosedPeerFailsWithoutSignal) {
    Pair p;
    Connected(p);
    p.server.Close();
    std::vector<char> data(1 << 20, 'x');
    bool ok = true;
    // The first data sent to the closed end is answered with a reset, and a later send then fails.
    // Had the failure raised SIGPIPE with its default action, the test program would have ended
    // here.
    for (int i = 0; i < 10 && ok; ++i)  // the first send may still be taken
        ok = p.client.SendAll(data.data(), data.size(), 2000);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(p.client.LastError() == EPIPE || p.client.LastError() == ECONNRESET)
        << p.client.LastError();
}

TEST(TcpSocketTest, MoveKeepsTheConnection) {
    Pair p;
    Connected(p);
    // Read before the move, to show that the same descriptor is handed over and not a duplicate.
    int fd = p.client.Fd();
    TcpSocket moved(std::move(p.client));
    EXPECT_FALSE(p.client.IsOpen());
    EXPECT_EQ(moved.Fd(), fd);
    ASSERT_TRUE(moved.SendAll("x", 1, 2000));
    char c = 0;
    EXPECT_EQ(p.server.ReceiveAll(&c, 1, 2000), IoResult::Ok);
    EXPECT_EQ(c, 'x');
}

TEST(TcpListenerTest, AcceptTimesOutAndPortCanBeReused) {
    TcpListener l;
    ASSERT_TRUE(l.Listen(0, "127.0.0.1"));
    uint16_t port = l.Port();
    TcpSocket s;
    EXPECT_EQ(l.Accept(s, 30), IoResult::TimedOut);
    {
        // A connection closed by the server side leaves TIME_WAIT behind.
        Pair p;
        // The pair is connected through the outer listener here, so its own one is not needed.
        p.listener.Close();
        ASSERT_TRUE(p.client.Connect("127.0.0.1", port, 2000));
        ASSERT_EQ(l.Accept(p.server, 2000), IoResult::Ok);
        // The end that closes first keeps the TIME_WAIT state, and this end has the listener's
        // port. Listening there again works only if the listener allows the address to be reused.
        p.server.Close();
    }
    l.Close();
    EXPECT_TRUE(l.Listen(port, "127.0.0.1")) << l.LastError();
    EXPECT_FALSE(TcpListener().Listen(0, "not-an-address"));
}

TEST(Ipv4Text, ParseAndFormat) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    const Case cases[] = {
        {"1.2.3.4", true, 0x01020304},      {"255.255.255.255", true, 0xFFFFFFFF},
        {"0.0.0.0", true, 0},               {"010.0.0.1", true, 0x0A000001},
        {"256.1.1.1", false, 0},            {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},            {"1..2.3", false, 0},
        {" 1.2.3.4", false, 0},             {"1.2.3.4 ", false, 0},
        {"1234.1.1.1", false, 0},           {"", false, 0},
        {"a.b.c.d", false, 0},              {"1.2.3.-4", false, 0},
    };
    for (const Case& c : cases) {
        // The marker value shows that a failed parse leaves the output as it was.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(ParseIPv4(c.text, value), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(value, c.value) << c.text;
        else
            EXPECT_EQ(value, 0xDEADBEEF) << c.text;
    }
    // The bytes C0, A8, 00 and 01 are 192, 168, 0 and 1, written from the highest byte down.
    EXPECT_EQ(FormatIPv4(0xC0A80001), "192.168.0.1");
    EXPECT_EQ(FormatIPv4(0), "0.0.0.0");
}

}  // namespace
