// Bounds-checked reading and writing of frame bodies. Every read checks the
// bytes that are really there; a read past the end sets the reader's failed
// flag and yields zeros, so a handler checks Ok() once after parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace proto {

uint32_t GetWord(const uint8_t* p);            // little-endian
void PutWord(uint8_t* p, uint32_t value);

class FrameReader {
public:
    FrameReader(const uint8_t* data, size_t size, size_t offset = 0);
    uint32_t Word();
    int32_t Int() { return static_cast<int32_t>(Word()); }
    // A PackedString: length L (a multiple of 4, at least 4, within the frame),
    // then L bytes; the text ends at the first NUL inside them.
    std::string PackedString();
    // An ItemRecord header and its data (length within the frame).
    bool Item(uint32_t& id, uint32_t& type, uint32_t& flag, std::string& data);
    // Raw bytes.
    bool Bytes(void* out, size_t length);
    bool Skip(size_t length);
    size_t Offset() const { return m_offset; }
    size_t Remaining() const { return m_failed ? 0 : m_size - m_offset; }
    bool Ok() const { return !m_failed; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset;
    bool m_failed = false;
};

// Appends to a growing buffer; Patch writes a word at an earlier offset.
class FrameWriter {
public:
    FrameWriter() = default;
    void Word(uint32_t value);
    void Int(int32_t value) { Word(static_cast<uint32_t>(value)); }
    void PackedString(std::string_view text);  // text must hold no NUL
    void AbsentString();                       // L = 4 and four zero bytes
    void Item(uint32_t id, uint32_t type, uint32_t flag, const void* data, uint32_t length);
    void Bytes(const void* data, size_t length);
    void Zeros(size_t count);
    void Patch(size_t offset, uint32_t value);
    size_t Size() const { return m_buffer.size(); }
    const std::vector<uint8_t>& Buffer() const { return m_buffer; }
    std::vector<uint8_t>& Buffer() { return m_buffer; }

private:
    std::vector<uint8_t> m_buffer;
};

// Builds the 16-byte header of a frame.
struct FrameHeader {
    uint32_t command = 0;
    uint32_t frameSize = 0;
    uint32_t transactionId = 0;
    uint32_t userOrResult = 0;
    static FrameHeader Parse(const uint8_t* p);   // needs 16 bytes
    void Write(uint8_t* p) const;
};

}  // namespace proto
