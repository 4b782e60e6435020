// Fields of exported list lines. Every field is followed by the separator;
// in comma-separated lines a field that holds a comma, a double quote or a
// line break is put in double quotes (quotes inside doubled), so that it
// reads back as one field.
#pragma once

#include <string>
#include <string_view>

void AppendExportField(std::string& line, std::string_view field, char separator);
