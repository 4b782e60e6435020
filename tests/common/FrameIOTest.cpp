// Receiving whole frames over a loopback connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "common/Frame.h"
#include "common/FrameIO.h"
#include "common/Protocol.h"
#include "platform/Socket.h"

using proto::FrameReadLimits;
using proto::FrameReadStatus;
using Bytes = std::vector<uint8_t>;

namespace {

// A connected loopback pair: client (the sending side) and server.
class FrameIOTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, which Port() then reports. Connecting before
    // accepting works in a single thread because the system completes the connection while it
    // waits in the listen queue.
    void SetUp() override {
        ASSERT_TRUE(m_listener.Listen(0, "127.0.0.1"));
        ASSERT_TRUE(m_client.Connect("127.0.0.1", m_listener.Port(), 5000));
        ASSERT_EQ(m_listener.Accept(m_server, 5000), plat::IoResult::Ok);
    }

    // Sends from the test's own thread before anything is read, which suits frames small enough
    // for the socket buffers; the large ones use a sender thread.
    void Send(const Bytes& bytes) { ASSERT_TRUE(m_client.SendAll(bytes.data(), bytes.size(), 5000)); }

    // The header carries size as given, but the buffer has at least 16 bytes so that the header
    // fits. Size 15 thus gives 16 bytes that announce 15.
    static Bytes MakeFrame(uint32_t command, uint32_t size, uint32_t transaction, uint8_t fill = 0x5A) {
        Bytes f(size < 16 ? 16 : size, fill);
        proto::FrameHeader h{command, size, transaction, 0};
        h.Write(f.data());
        return f;
    }

    // firstMs limits the wait for a frame to begin, restMs the wait for the remainder once it has
    // begun.
    FrameReadStatus Read(Bytes& frame, uint32_t firstMs = 5000, uint32_t restMs = 5000) {
        FrameReadLimits limits;
        limits.firstByteMs = firstMs;
        limits.restMs = restMs;
        return proto::ReadFrame(m_server, frame, limits);
    }

    plat::TcpListener m_listener;
    plat::TcpSocket m_client;
    plat::TcpSocket m_server;
};

}  // namespace

TEST_F(FrameIOTest, HeaderAndBodyInPiecesAreAssembled) {
    Bytes frame = MakeFrame(proto::CMD_POLL, 40, 77);
    std::thread sender([&] {
        // Pieces cutting through the header words and the body.
        const size_t cuts[] = {0, 1, 3, 7, 15, 16, 23, 40};
        for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
            Bytes piece(frame.begin() + cuts[i], frame.begin() + cuts[i + 1]);
            m_client.SendAll(piece.data(), piece.size(), 5000);
            // The pause makes it likely that the pieces arrive one by one instead of being joined
            // on the way.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    Bytes got;
    // EXPECT rather than ASSERT: a return from here would destroy the thread unjoined and end the
    // whole program.
    EXPECT_EQ(Read(got), FrameReadStatus::Ok);
    sender.join();
    EXPECT_EQ(got, frame);
}

TEST_F(FrameIOTest, BytesAfterTheFrameAreLeftForTheNextRead) {
    Bytes first = MakeFrame(proto::CMD_LOGON, 24, 1, 0x11);
    Bytes second = MakeFrame(proto::CMD_LOGOFF, 16, 2, 0x22);
    Bytes third = MakeFrame(proto::CMD_GET_STATUS, 2048, 3, 0x33);
    Bytes all = first;
    all.insert(all.end(), second.begin(), second.end());
    all.insert(all.end(), third.begin(), third.end());
    // All 24 + 16 + 2048 bytes go out in one call, so the first read could easily take too much.
    Send(all);

    Bytes got;
    ASSERT_EQ(Read(got), FrameReadStatus::Ok);
    EXPECT_EQ(got, first);
    ASSERT_EQ(Read(got), FrameReadStatus::Ok);
    EXPECT_EQ(got, second);
    ASSERT_EQ(Read(got), FrameReadStatus::Ok);
    EXPECT_EQ(got, third);
    // A small frame after a large one is not padded to the old size.
    Send(second);
    ASSERT_EQ(Read(got), FrameReadStatus::Ok);
    EXPECT_EQ(got.size(), 16u);
}

TEST_F(FrameIOTest, FrameSizeBelowHeaderIsTooSmall) {
    Send(MakeFrame(proto::CMD_POLL, 15, 9));
    Bytes got;
    EXPECT_EQ(Read(got), FrameReadStatus::TooSmall);
    // The header is handed back although the frame is refused, so the caller still has the command
    // and transaction id.
    ASSERT_EQ(got.size(), 16u);
    proto::FrameHeader h = proto::FrameHeader::Parse(got.data());
    EXPECT_EQ(h.command, uint32_t(proto::CMD_POLL));
    EXPECT_EQ(h.transactionId, 9u);
}

TEST_F(FrameIOTest, FrameOfFiveMegabytesIsRefusedWithoutReadingIt) {
    // Only the header is sent: the reader must not wait for the body.
    Bytes header = MakeFrame(proto::CMD_PUT_FILE, proto::MAX_FRAME_SIZE, 5);
    header.resize(16);
    // A valid frame sits right behind the refused header. If the reader took even one byte of the
    // announced body, the next read would not find it.
    Bytes marker = MakeFrame(proto::CMD_POLL, 16, 6);
    header.insert(header.end(), marker.begin(), marker.end());
    Send(header);
    Bytes got;
    EXPECT_EQ(Read(got), FrameReadStatus::TooBig);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(proto::FrameHeader::Parse(got.data()).transactionId, 5u);
    // Nothing beyond the header was consumed.
    ASSERT_EQ(Read(got), FrameReadStatus::Ok);
    EXPECT_EQ(proto::FrameHeader::Parse(got.data()).transactionId, 6u);
}

TEST_F(FrameIOTest, FrameOneByteBelowTheLimitIsRead) {
    Bytes big = MakeFrame(proto::CMD_PUT_FILE, proto::MAX_FRAME_SIZE - 1, 8, 0x77);
    // Nearly five megabytes may not fit into the socket buffers, so sending and reading have to
    // run side by side.
    std::thread sender([&] { m_client.SendAll(big.data(), big.size(), 20000); });
    Bytes got;
    EXPECT_EQ(Read(got, 5000, 20000), FrameReadStatus::Ok);
    sender.join();
    EXPECT_EQ(got.size(), size_t(proto::MAX_FRAME_SIZE - 1));
    // Compared as a plain bool, so a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(got == big);
}

TEST_F(FrameIOTest, AnnouncedSizeAloneMakesNoLargeBuffer) {
    // Four megabytes announced, a thousand bytes sent.
    Bytes frame = MakeFrame(proto::CMD_PUT_FILE, 4 * 1024 * 1024, 9);
    frame.resize(1000);
    Send(frame);
    m_client.Close();
    Bytes got;
    EXPECT_EQ(Read(got), FrameReadStatus::Short);
    // The buffer may grow with the bytes that arrive, here 1000, but not to the 4 MiB the header
    // claims.
    EXPECT_LT(got.capacity(), size_t(256 * 1024));
}

TEST_F(FrameIOTest, LargeFrameInPiecesKeepsEveryByteInPlace) {
    // Bytes that differ from place to place, sent in pieces that do not
    // line up with the buffer's growth.
    Bytes big = MakeFrame(proto::CMD_PUT_FILE, 700001, 10);
    // 251 is prime, so the pattern does not line up with blocks of a power of two, and a block
    // copied to the wrong place shows up.
    for (size_t i = 16; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 251);
    std::thread sender([&] {
        for (size_t at = 0; at < big.size();) {
            // 21 pieces of 33333 bytes make 699993, which leaves 8 bytes for the last one.
            const size_t n = std::min<size_t>(big.size() - at, 33333);
            m_client.SendAll(big.data() + at, n, 20000);
            at += n;
        }
    });
    Bytes got;
    EXPECT_EQ(Read(got, 5000, 20000), FrameReadStatus::Ok);
    sender.join();
    EXPECT_TRUE(got == big);
}

TEST_F(FrameIOTest, ConnectionEndingInsideTheFrameIsShort) {
    Bytes frame = MakeFrame(proto::CMD_ADD_NODES, 100, 4);
    // The header and 34 of the 84 body bytes are sent before the connection ends.
    frame.resize(50);
    Send(frame);
    m_client.Close();
    Bytes got;
    EXPECT_EQ(Read(got), FrameReadStatus::Short);
}

TEST_F(FrameIOTest, ConnectionEndingInsideTheHeaderIsShort) {
    // Six bytes end in the middle of the second header word.
    Send({1, 0, 0, 0, 20, 0});
    m_client.Close();
    Bytes got;
    EXPECT_EQ(Read(got), FrameReadStatus::Short);
}

TEST_F(FrameIOTest, ClosedAndTimedOutBetweenFrames) {
    Bytes got;
    // Nothing sent: a plain time-out, the connection stays usable.
    EXPECT_EQ(Read(got, 50), FrameReadStatus::TimedOut);
    Send(MakeFrame(proto::CMD_POLL, 16, 1));
    EXPECT_EQ(Read(got, 50), FrameReadStatus::Ok);
    m_client.Close();
    // An end between two frames is Closed; the same end after part of a frame is Short.
    EXPECT_EQ(Read(got), FrameReadStatus::Closed);
}

TEST_F(FrameIOTest, PartialFrameThatStopsArrivingStalls) {
    Bytes frame = MakeFrame(proto::CMD_GET_TREE, 64, 3);
    frame.resize(20);
    Send(frame);
    Bytes got;
    // 20 of 64 bytes came and the connection stays open. Since a frame has begun, running out of
    // time is Stalled and not TimedOut.
    EXPECT_EQ(Read(got, 5000, 100), FrameReadStatus::Stalled);
}
