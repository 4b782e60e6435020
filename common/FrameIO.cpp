// Receiving one whole frame from a TCP connection.
#include "common/FrameIO.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "common/Frame.h"

namespace proto {

namespace {

using Clock = std::chrono::steady_clock;

// The first size the buffer of a frame's body grows to; it then doubles.
constexpr size_t kReadStep = 64 * 1024;

// Milliseconds left until deadline (0 once it has passed).
uint32_t MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// Fills buffer[have..want) from the socket until the deadline. Returns Ok when
// complete; Closed, TimedOut or Error otherwise, with have telling how far it got.
plat::IoResult Fill(plat::TcpSocket& socket, uint8_t* buffer, size_t& have, size_t want,
                    Clock::time_point deadline) {
    while (have < want) {
        size_t got = 0;
        plat::IoResult r = socket.Receive(buffer + have, want - have, got, MsLeft(deadline));
        if (r != plat::IoResult::Ok) return r;
        if (got == 0) return plat::IoResult::Closed;
        have += got;
    }
    return plat::IoResult::Ok;
}

}  // namespace

FrameReadStatus ReadFrame(plat::TcpSocket& socket, std::vector<uint8_t>& frame, const FrameReadLimits& limits) {
    uint8_t header[FRAME_HEADER_SIZE];
    size_t have = 0;

    // The first piece of the header: its absence is a plain time-out, nothing
    // consumed. A frame is at least a header, so this never reads past it.
    size_t got = 0;
    plat::IoResult r = socket.Receive(header, FRAME_HEADER_SIZE, got, limits.firstByteMs);
    if (r == plat::IoResult::TimedOut) return FrameReadStatus::TimedOut;
    if (r == plat::IoResult::Closed || (r == plat::IoResult::Ok && got == 0)) return FrameReadStatus::Closed;
    if (r != plat::IoResult::Ok) return FrameReadStatus::Error;
    have = got;

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.restMs);
    auto failed = [](plat::IoResult res) {
        switch (res) {
            case plat::IoResult::Closed: return FrameReadStatus::Short;
            case plat::IoResult::TimedOut: return FrameReadStatus::Stalled;
            default: return FrameReadStatus::Error;
        }
    };

    r = Fill(socket, header, have, FRAME_HEADER_SIZE, deadline);
    if (r != plat::IoResult::Ok) return failed(r);

    const uint32_t frameSize = GetWord(header + OFF_FRAME_SIZE);
    try {
        frame.assign(header, header + FRAME_HEADER_SIZE);
    } catch (const std::bad_alloc&) {
        return FrameReadStatus::NoMemory;
    }
    if (frameSize < FRAME_HEADER_SIZE) return FrameReadStatus::TooSmall;
    if (frameSize >= limits.maxFrameSize) return FrameReadStatus::TooBig;

    // The buffer grows with the bytes that arrive, not at once to the size
    // the header announces: a peer that announces a large frame and sends
    // little of it costs no large buffer.
    while (have < frameSize) {
        const size_t target = std::min<size_t>(frameSize, std::max(have * 2, kReadStep));
        try {
            frame.resize(target);
        } catch (const std::bad_alloc&) {
            frame.resize(FRAME_HEADER_SIZE);
            return FrameReadStatus::NoMemory;
        }
        r = Fill(socket, frame.data(), have, target, deadline);
        if (r != plat::IoResult::Ok) return failed(r);
    }
    return FrameReadStatus::Ok;
}

const char* FrameReadStatusName(FrameReadStatus status) {
    switch (status) {
        case FrameReadStatus::Ok: return "Ok";
        case FrameReadStatus::Closed: return "Closed";
        case FrameReadStatus::TimedOut: return "TimedOut";
        case FrameReadStatus::Stalled: return "Stalled";
        case FrameReadStatus::Short: return "Short";
        case FrameReadStatus::TooSmall: return "TooSmall";
        case FrameReadStatus::TooBig: return "TooBig";
        case FrameReadStatus::NoMemory: return "NoMemory";
        case FrameReadStatus::Error: return "Error";
    }
    return "?";
}

}  // namespace proto
