/*
 * Walks a Shift_JIS text from its start in whole characters, since a second byte, seen alone, can
 * look like a single-byte character.
 */
#include "viewer/document/Cp932Text.h"

#include "platform/Cp932.h"

std::string CutCp932(std::string_view text, size_t maxBytes) {
    size_t end = 0;
    while (end < text.size()) {
        const size_t step = plat::IsCp932LeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1;
        if (end + step > maxBytes || end + step > text.size()) break;
        end += step;
    }
    return std::string(text.substr(0, end));
}

bool CopyCp932(std::string_view text, std::string& out, size_t bufferSize) {
    if (text.size() < bufferSize) {
        out.assign(text);
        return true;
    }
    // One byte stays reserved for a terminator: a bufferSize of 5 keeps at most 4 bytes.
    out = CutCp932(text, bufferSize == 0 ? 0 : bufferSize - 1);
    return false;
}
