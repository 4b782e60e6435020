// File and text helpers of the configuration model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ReadFileResult { Ok, Missing, Failed, TooBig };

// Reads a whole regular file of at most maxSize bytes.
ReadFileResult ReadModelFile(const std::string& path, std::vector<uint8_t>& data, size_t maxSize);

// Equality of two code page 932 texts without regard to the case of ASCII
// letters; the second byte of a double-byte character is compared exactly.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b);
