// Conversion between UTF-8 (source code, syslog) and Shift_JIS code page 932
// (files and wire). The only place that calls iconv.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Unconvertible input is replaced by '?' rather than failing.
std::string Utf8ToCp932(std::string_view utf8);
std::string Cp932ToUtf8(std::string_view cp932);

// True for a byte that starts a two-byte CP932 character.
inline bool IsCp932LeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

}  // namespace plat
