/*
 * Takes UPSMAN replies apart and converts their fields without ever failing: text that is no
 * number becomes 0, and values out of range are clamped or become infinite. A reply is first split
 * at its bars, and single fields can then go through the integer or real parser. The log form is
 * made separately from the raw reply. The functions share no state, so they can be called in any
 * order.
 */
#include "collector/agents/UpsmanReply.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/Utilities.h"

std::vector<std::string> SplitUpsmanFields(std::string_view reply) {
    std::vector<std::string> fields;
    std::string field;
    for (;;) {
        // Each pass takes one field off the front, so "0|7|abc" yields "0" and "7"; "abc" has no
        // bar after it and ends the walk.
        size_t separator = 0;
        if (SplitBarField(reply, field, UPSMAN_FIELD_MAX + 1, separator) != 0) break;
        fields.push_back(field);
        reply.remove_prefix(separator + 1);
    }
    return fields;
}

namespace {

// A field shown in a log: a short decimal number as it is, anything else as "?".
std::string LoggableNumber(std::string_view field) {
    constexpr size_t kLongest = 11;  // "-2147483648"
    // The length limit admits the longest 32-bit number with its sign; a lone "-" is refused by
    // the size test below.
    bool number = !field.empty() && field.size() <= kLongest;
    for (size_t i = 0; i < field.size() && number; ++i)
        number = (field[i] >= '0' && field[i] <= '9') || (i == 0 && field[i] == '-' && field.size() > 1);
    return number ? std::string(field) : std::string("?");
}

}  // namespace

std::string UpsmanReplyForLog(std::string_view reply) {
    // Whatever follows a zero byte is dropped before the fields are looked at.
    reply = reply.substr(0, reply.find('\0'));
    if (reply.empty()) return std::string();
    std::string text;
    // Two fields at most are copied. "0|7|abc" becomes "0|7|...", "OK|12" becomes "?|12", and "0|"
    // stays as it is because nothing follows the bar.
    for (int field = 0; field < 2 && !reply.empty(); ++field) {
        const size_t bar = reply.find('|');
        text += LoggableNumber(reply.substr(0, bar));
        if (bar == std::string_view::npos) return text;
        text += '|';
        reply.remove_prefix(bar + 1);
    }
    if (!reply.empty()) text += "...";
    return text;
}

namespace {

std::string_view SkipBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    return text.substr(i);
}

}  // namespace

int32_t ParseUpsmanInt(std::string_view text) {
    text = SkipBlanks(text);
    bool negative = false;
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    // The limit is the magnitude, one larger for negatives, so -2147483648 is reached exactly.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // After clamping, the next digit again exceeds the limit, so the value stays there and the
        // 64-bit product cannot overflow.
        value = value * 10 + (text[i] - '0');
        if (value > limit) {
            value = limit;
            // Skip the remaining digits.
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

double ParseUpsmanDouble(std::string_view text) {
    // Blanks and a plus sign are removed by hand because from_chars accepts neither.
    text = SkipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
        // A second sign is no number.
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) return 0.0;
    }
    double value = 0.0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value,
                                  std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; follow strtod's HUGE_VAL / 0.
        value = std::numeric_limits<double>::infinity();
        bool tiny = false;
        // The sign of the exponent tells the two cases apart: "1e400" becomes infinity, "1e-400"
        // becomes 0.
        for (const char* p = text.data(); p < result.ptr; ++p) {
            if (*p == 'e' || *p == 'E') {
                tiny = p + 1 < result.ptr && p[1] == '-';
                break;
            }
        }
        if (tiny) value = 0.0;
    } else if (result.ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

float ToSinglePrecision(double value) {
    // NaN is handled first, since it would pass both range comparisons unnoticed.
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}
