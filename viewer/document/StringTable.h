// The viewer's string table: every text the viewer shows or logs by a number,
// kept in resources/velmo-strings.txt and built into the program.
#pragma once

#include <cstdint>
#include <string>

// The text of a string id in UTF-8 (for the windows); empty for an unknown id.
const std::string& LoadStringUtf8(uint32_t id);

// The same text in Shift_JIS, as the document keeps and logs its texts.
std::string LoadStringCp932(uint32_t id);
