// Reading UPSMAN replies: fields separated by '|', decimal numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Longest field taken from a reply; a field of this length or longer ends the walk.
constexpr size_t UPSMAN_FIELD_MAX = 255;

// The fields of a reply, from field 0 on. A field counts only when a '|'
// follows it and it is shorter than 256 bytes; the first field that is not
// ends the walk. The trail byte of a Shift_JIS character is never taken for
// the separator.
std::vector<std::string> SplitUpsmanFields(std::string_view reply);

// A reply as it may appear in a log line: its reply code only, the leading
// status field and the error number, each shown only when it is a short
// number ("0|7|..."). No other field of any reply ever reaches a log, so
// neither does the agent password an information reply carries, whichever
// command a reply answers.
std::string UpsmanReplyForLog(std::string_view reply);

// Leading decimal integer (blanks, optional sign, digits) like the C library's
// atoi, but saturating instead of overflowing; 0 when there are no digits.
int32_t ParseUpsmanInt(std::string_view text);

// Leading decimal real number like atof, independent of the locale; 0 when
// there is none.
double ParseUpsmanDouble(std::string_view text);

// A double rounded to single precision; values beyond the float range become
// infinities instead of an undefined conversion.
float ToSinglePrecision(double value);
