// Bounds-checked frame body reading and writing.
#include "common/Frame.h"

#include <cstring>

#include "common/Protocol.h"
#include "common/Utilities.h"

namespace proto {

// Reads and builds frame bodies as little-endian 32-bit words, put together byte by byte so that
// neither alignment nor the host's byte order matters. FrameReader moves an offset through memory
// it does not own, and its first failure sticks, so later reads fail too. FrameWriter appends to
// its own vector, and Patch can overwrite a word there once its value is known. FrameHeader uses
// the same word functions for the fixed header fields.
uint32_t GetWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutWord(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// ---------------------------------------------------------------------------
// FrameReader

FrameReader::FrameReader(const uint8_t* data, size_t size, size_t offset)
    : m_data(data), m_size(data ? size : 0), m_offset(offset) {
    // Clamping keeps m_offset <= m_size, so the unsigned m_size - m_offset in the reads can't
    // wrap.
    if (m_offset > m_size) {
        m_offset = m_size;
        m_failed = true;
    }
}

uint32_t FrameReader::Word() {
    // Comparing with the bytes left avoids the overflow that adding to the offset could cause.
    if (m_failed || m_size - m_offset < 4) {
        m_failed = true;
        return 0;
    }
    uint32_t value = GetWord(m_data + m_offset);
    m_offset += 4;
    return value;
}

std::string FrameReader::PackedString() {
    uint32_t length = Word();
    if (m_failed) return {};
    // The length covers text, NUL and padding: "abcde" is sent with length 8, and all 8 bytes are
    // consumed though 5 are returned.
    if (length < 4 || length % 4 != 0 || length > m_size - m_offset) {
        m_failed = true;
        return {};
    }
    const char* text = reinterpret_cast<const char*>(m_data + m_offset);
    const void* nul = std::memchr(text, 0, length);
    size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
    m_offset += length;
    return std::string(text, n);
}

bool FrameReader::Item(uint32_t& id, uint32_t& type, uint32_t& flag, std::string& data) {
    id = Word();
    type = Word();
    flag = Word();
    uint32_t length = Word();
    data.clear();
    // One check covers all four words, as a failed Word makes the following ones return 0. id,
    // type and flag are overwritten even when the result is false.
    if (m_failed) return false;
    if (length > m_size - m_offset) {
        m_failed = true;
        return false;
    }
    data.assign(reinterpret_cast<const char*>(m_data + m_offset), length);
    m_offset += length;
    return true;
}

bool FrameReader::Bytes(void* out, size_t length) {
    if (m_failed || length > m_size - m_offset) {
        m_failed = true;
        // Zeroed so that a caller who checks Ok() only after parsing doesn't work on uninitialised
        // memory.
        if (out && length) std::memset(out, 0, length);
        return false;
    }
    if (length) std::memcpy(out, m_data + m_offset, length);
    m_offset += length;
    return true;
}

bool FrameReader::Skip(size_t length) {
    if (m_failed || length > m_size - m_offset) {
        m_failed = true;
        return false;
    }
    m_offset += length;
    return true;
}

// ---------------------------------------------------------------------------
// FrameWriter

void FrameWriter::Word(uint32_t value) {
    // An index, not a pointer, because resize may move the buffer.
    size_t at = m_buffer.size();
    m_buffer.resize(at + 4);
    PutWord(m_buffer.data() + at, value);
}

void FrameWriter::PackedString(std::string_view text) {
    // The text, its NUL and zero padding up to a multiple of four.
    size_t length = (text.size() + 1 + 3) & ~static_cast<size_t>(3);
    // "abc" gives 4, "abcd" gives 8 and an empty text gives 4, so at least one zero byte follows
    // the text.
    Word(static_cast<uint32_t>(length));
    Bytes(text.data(), text.size());
    Zeros(length - text.size());
}

// Writes the same eight bytes as PackedString does for an empty text, so a reader can't tell the
// two apart.
void FrameWriter::AbsentString() {
    Word(4);
    Zeros(4);
}

void FrameWriter::Item(uint32_t id, uint32_t type, uint32_t flag, const void* data, uint32_t length) {
    AppendItem(m_buffer, id, type, flag, length, data);
}

void FrameWriter::Bytes(const void* data, size_t length) {
    if (length == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_buffer.insert(m_buffer.end(), p, p + length);
}

void FrameWriter::Zeros(size_t count) {
    m_buffer.resize(m_buffer.size() + count, 0);
}

void FrameWriter::Patch(size_t offset, uint32_t value) {
    // Only words already written can be patched.
    if (offset > m_buffer.size() || m_buffer.size() - offset < 4) return;
    PutWord(m_buffer.data() + offset, value);
}

// ---------------------------------------------------------------------------
// FrameHeader

FrameHeader FrameHeader::Parse(const uint8_t* p) {
    FrameHeader h;
    h.command = GetWord(p + OFF_COMMAND);
    h.frameSize = GetWord(p + OFF_FRAME_SIZE);
    h.transactionId = GetWord(p + OFF_TRANSACTION);
    h.userOrResult = GetWord(p + OFF_USER_OR_RESULT);
    return h;
}

// Needs room for the whole header at p. frameSize goes out as it stands, so the caller sets it
// beforehand.
void FrameHeader::Write(uint8_t* p) const {
    PutWord(p + OFF_COMMAND, command);
    PutWord(p + OFF_FRAME_SIZE, frameSize);
    PutWord(p + OFF_TRANSACTION, transactionId);
    PutWord(p + OFF_USER_OR_RESULT, userOrResult);
}

}  // namespace proto
