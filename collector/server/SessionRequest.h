// One request frame as the dispatcher hands it to a command handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/Frame.h"
#include "common/Protocol.h"

struct SessionRequest {
    const uint8_t* data = nullptr;  // the whole frame, header included
    size_t size = 0;                // == frameSize (at least 16)
    uint32_t command = 0;
    uint32_t frameSize = 0;
    uint32_t transactionId = 0;
    uint32_t userId = 0;            // only echoed into log lines

    // A reader of the body (from offset 16, bounded by the frame).
    proto::FrameReader Body() const { return proto::FrameReader(data, size, proto::FRAME_HEADER_SIZE); }
    // A reader from any offset of the frame.
    proto::FrameReader At(size_t offset) const { return proto::FrameReader(data, size, offset); }
    // The word at an offset, 0 when the frame is shorter.
    uint32_t Word(size_t offset) const {
        return offset + 4 <= size ? proto::GetWord(data + offset) : 0;
    }
};
