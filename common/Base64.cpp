// Base-64 codec.
#include "common/Base64.h"

namespace {

// Converts bytes to base-64 text and back, three bytes against four characters at a time. Encode
// packs each triple into a 24-bit number and cuts it into 6-bit indexes into the alphabet; Decode
// passes characters through Value and rebuilds the bytes group by group. No state is kept between
// calls.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// One past the largest digit value, 63, so one int can carry a digit, padding or BAD without
// overlap.
constexpr int PAD = 64;   // value of '=' in a group
constexpr int BAD = -1;

int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return PAD;
    return BAD;
}

}  // namespace

std::string Base64::Encode(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    // Zero, one or two bytes remain. The single byte 0x4D splits into 010011 and 010000, which
    // gives "TQ==".
    size_t rest = length - i;
    if (rest == 1) {
        uint32_t v = uint32_t(p[i]) << 16;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

long Base64::Decode(std::string_view text, std::vector<uint8_t>& output) {
    output.clear();
    int group[4];
    int filled = 0;
    for (char c : text) {
        // Skipped before it counts, so a line break may fall inside a group.
        if (c == '\r' || c == '\n') continue;
        int v = Value(c);
        if (v == BAD) {
            output.clear();
            return -1;
        }
        group[filled++] = v;
        if (filled < 4) continue;
        // Reset before the padding breaks below, so that a padded last group passes the check
        // after the loop.
        filled = 0;
        // Padding may only end a group: "xx==" or "xxx=".
        if (group[0] == PAD || group[1] == PAD || (group[2] == PAD && group[3] != PAD)) {
            output.clear();
            return -1;
        }
        uint32_t bits = (uint32_t(group[0]) << 18) | (uint32_t(group[1]) << 12);
        output.push_back(static_cast<uint8_t>(bits >> 16));
        if (group[2] == PAD) break;
        bits |= uint32_t(group[2]) << 6;
        output.push_back(static_cast<uint8_t>(bits >> 8));
        if (group[3] == PAD) break;
        bits |= uint32_t(group[3]);
        output.push_back(static_cast<uint8_t>(bits));
    }
    if (filled != 0) {
        output.clear();
        return -1;
    }
    return static_cast<long>(output.size());
}
