// Measured values as a poll reply carries them, built by hand for the view
// tests and the views benchmark.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace uitest {

// One measured value of a poll reply.
struct Value {
    int32_t code;
    bool isFloat;
    double number;
    int32_t flag = 0;
};

// The values as a poll reply carries them: per value its code, type (1 int,
// 2 float), flag, length 4 and the 4 value bytes, little-endian words.
inline std::vector<uint8_t> ValueBytes(const std::vector<Value>& values) {
    std::vector<uint8_t> bytes;
    const auto word = [&bytes](uint32_t w) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    };
    for (const Value& v : values) {
        word(static_cast<uint32_t>(v.code));
        word(v.isFloat ? 2 : 1);
        word(static_cast<uint32_t>(v.flag));
        word(4);
        uint32_t bits = 0;
        if (v.isFloat) {
            const float f = static_cast<float>(v.number);
            std::memcpy(&bits, &f, 4);
        } else {
            bits = static_cast<uint32_t>(static_cast<int32_t>(v.number));
        }
        word(bits);
    }
    return bytes;
}

}  // namespace uitest
