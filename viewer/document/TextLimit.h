// Cutting Shift_JIS (CP932) texts to a byte limit without splitting a
// two-byte character, as the document's fixed-size text fields need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest prefix of text (up to its first NUL) of at most maxBytes bytes
// that ends on a character boundary: a lead byte whose trail byte would fall
// outside the limit is dropped with it.
std::string CutCp932(std::string_view text, size_t maxBytes);

