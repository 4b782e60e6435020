// File and text helpers of the configuration model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

enum class ReadFileResult { Ok, Missing, Failed, TooBig };

// Reads a whole regular file of at most maxSize bytes.
ReadFileResult ReadModelFile(const std::string& path, std::vector<uint8_t>& data, size_t maxSize);

// Replaces path with data: the bytes go to "<path>.tmp" in the same folder
// (created with mode, every write checked, flushed to disk), which is then
// renamed over path. On any failure the temporary file is removed, path is
// left as it was and false is returned (errno describes the failure).
bool ReplaceFileContents(const std::string& path, const void* data, size_t size, mode_t mode);

// The temporary file ReplaceFileContents uses for path.
std::string TempPathFor(const std::string& path);

// Equality of two code page 932 texts without regard to the case of ASCII
// letters; the second byte of a double-byte character is compared exactly.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b);
