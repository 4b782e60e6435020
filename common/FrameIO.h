// Receiving one whole frame from a TCP connection, for both programs.
//
// A frame starts with the 16-byte header whose word at offset 4 (FrameSize)
// is the size of the whole frame, header included. ReadFrame reads the header
// (it may arrive in any number of pieces), checks FrameSize, then reads
// exactly the rest of the frame. It never reads a byte beyond FrameSize, so
// the next frame stays in the socket for the next call.
#pragma once

#include <cstdint>
#include <vector>

#include "common/Protocol.h"
#include "platform/Socket.h"

namespace proto {

enum class FrameReadStatus {
    Ok,        // frame holds the whole frame (frame.size() == FrameSize)
    Closed,    // the peer closed before the first byte of a frame
    TimedOut,  // no byte arrived within firstByteMs; nothing was consumed
    Stalled,   // part of a frame arrived, then nothing more within restMs;
               // the connection is out of step and should be ended
    Short,     // the peer closed inside a frame (RC_FRAME_SHORT)
    TooSmall,  // FrameSize below 16; frame holds the 16-byte header
    TooBig,    // FrameSize at or above maxFrameSize (RC_FRAME_TOO_BIG);
               // frame holds the 16-byte header, nothing more was read
    NoMemory,  // the frame's buffer could not be had; frame holds the header
    Error,     // a socket error (socket.LastError() may tell more)
};

struct FrameReadLimits {
    // Wait for the first byte of the frame. 0: take only what is already
    // there (the caller has waited for the socket to become readable).
    uint32_t firstByteMs = 0;
    // Total wait for the remaining bytes once the first byte has arrived.
    uint32_t restMs = 30000;
    // Frames of this size or more are refused.
    uint32_t maxFrameSize = MAX_FRAME_SIZE;
};

// Reads one frame into frame (resized to the frame; its capacity is kept
// across calls, so a grown buffer is reused). On every status but Ok, TooBig,
// TooSmall and NoMemory the contents of frame are unspecified. After TooSmall
// or TooBig the rest of the announced frame is still in the socket; the
// caller answers from the header and normally ends the connection.
FrameReadStatus ReadFrame(plat::TcpSocket& socket, std::vector<uint8_t>& frame,
                          const FrameReadLimits& limits = FrameReadLimits());

// A short name of a status for log lines ("Ok", "Closed", ...).
const char* FrameReadStatusName(FrameReadStatus status);

}  // namespace proto
