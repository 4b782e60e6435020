// Base-64 text of binary data (RFC 4648 alphabet, '=' padding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Base64 {
public:
    // The text for length bytes of data (a multiple of four characters).
    static std::string Encode(const void* data, size_t length);
    static std::string Encode(std::string_view data) { return Encode(data.data(), data.size()); }

    // Decodes text into output (replacing its contents). CR and LF are
    // skipped; decoding stops after the first group that ends in padding.
    // Returns the number of bytes, or -1 (output emptied) when a character is
    // outside the alphabet, padding stands where it can't, or the text ends in
    // an incomplete group of four.
    static long Decode(std::string_view text, std::vector<uint8_t>& output);
};
