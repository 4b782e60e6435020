#include "viewer/ui/ExportField.h"

void AppendExportField(std::string& line, std::string_view field, char separator) {
    // The trail bytes of two-byte Shift_JIS characters lie at 0x40 and above,
    // so none of them is taken for a comma, quote or line break.
    const bool quote = separator == ',' && field.find_first_of(",\"\r\n") != std::string_view::npos;
    if (!quote) {
        line.append(field);
    } else {
        line.push_back('"');
        for (char c : field) {
            if (c == '"') line.push_back('"');
            line.push_back(c);
        }
        line.push_back('"');
    }
    line.push_back(separator);
}
