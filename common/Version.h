// The program's version, shared by both programs. The text keeps the
// "major, minor, a, b" form of a version resource; GetFileVersion and
// GetProductVersion read it from here.
#pragma once

namespace version {

constexpr const char FILE_VERSION_TEXT[] = "1, 2, 0, 0";
constexpr const char PRODUCT_VERSION_TEXT[] = "1, 2, 0, 0";

}  // namespace version
