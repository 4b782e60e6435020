/*
 * Finds the longest prefix of whole characters that fits a byte limit and copies it out.
 */
#include "viewer/document/TextLimit.h"

#include "platform/Cp932.h"

namespace {

size_t CutLength(std::string_view text, size_t maxBytes) {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    size_t i = 0;
    while (i < text.size()) {
        // With maxBytes 3, two double-byte characters give 2: the second would end at byte 4. A
        // lead byte at the end counts as one.
        const size_t width = plat::IsCp932LeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
        if (i + width > maxBytes) break;
        i += width;
    }
    return i;
}

}  // namespace

std::string CutCp932(std::string_view text, size_t maxBytes) {
    return std::string(text.substr(0, CutLength(text, maxBytes)));
}
