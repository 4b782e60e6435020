// Reading a reply's body: only the bytes its FrameSize covers (and that
// arrived) are read, so a count or a length that would lead beyond the frame
// ends the reading (the reader's Ok() turns false).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/Frame.h"
#include "common/Protocol.h"

inline proto::FrameReader ReplyBody(const std::vector<uint8_t>& reply) {
    if (reply.size() < proto::FRAME_HEADER_SIZE) return proto::FrameReader(reply.data(), 0);
    const size_t frameSize = std::min<size_t>(reply.size(), proto::GetWord(reply.data() + proto::OFF_FRAME_SIZE));
    return proto::FrameReader(reply.data(), std::max<size_t>(frameSize, proto::FRAME_HEADER_SIZE),
                              proto::FRAME_HEADER_SIZE);
}

// A word of the reply; 0 past what arrived.
inline uint32_t ReplyWord(const std::vector<uint8_t>& reply, size_t offset) {
    return offset + 4 <= reply.size() ? proto::GetWord(reply.data() + offset) : 0;
}

inline int32_t ReplyResult(const std::vector<uint8_t>& reply) {
    return reply.size() < proto::FRAME_HEADER_SIZE
               ? 0
               : static_cast<int32_t>(proto::GetWord(reply.data() + proto::OFF_USER_OR_RESULT));
}
