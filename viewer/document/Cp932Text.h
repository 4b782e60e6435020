// Cutting Shift_JIS (code page 932) texts to a byte limit without splitting
// a two-byte character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest start of text that has at most maxBytes bytes and does not end
// inside a two-byte character. A lead byte at the very end of text (a broken
// character) is dropped as well.
std::string CutCp932(std::string_view text, size_t maxBytes);

// Copies text into out the way a C buffer of bufferSize bytes holds it: the
// whole text when it is shorter than bufferSize (true), else its start cut
// to bufferSize - 1 bytes on a character boundary (false).
bool CopyCp932(std::string_view text, std::string& out, size_t bufferSize);
