/*
 * Parses the embedded string resource into a map from id to UTF-8 text and serves lookups from it.
 * The first lookup triggers the parse; later ones share the same unchanging map. The Shift_JIS
 * variant converts the UTF-8 text again on each call.
 */
#include "viewer/document/StringTable.h"

#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "platform/Cp932.h"

namespace {

// The resource file's text, put here by the build (see CMakeLists.txt).
constexpr std::string_view kStringResource =
#include "VelmoStrings.inc"
    ;

std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            // Any other escaped character stands for itself, so a doubled backslash gives one.
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::unordered_map<uint32_t, std::string> ParseTable() {
    std::unordered_map<uint32_t, std::string> table;
    size_t pos = 0;
    while (pos < kStringResource.size()) {
        size_t end = kStringResource.find('\n', pos);
        // The last line may lack a line break; pos then passes the end and the loop stops.
        if (end == std::string_view::npos) end = kStringResource.size();
        std::string_view line = kStringResource.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        std::string idText(line.substr(0, tab));
        char* stop = nullptr;
        unsigned long id = std::strtoul(idText.c_str(), &stop, 10);
        // The id must be a number right up to the tab: "12x" or an empty id skips the line.
        if (stop == idText.c_str() || *stop != '\0') continue;
        // Only the first tab separates, so later tabs stay in the text. A repeated id overwrites
        // the earlier text.
        table[static_cast<uint32_t>(id)] = Unescape(line.substr(tab + 1));
    }
    return table;
}

const std::unordered_map<uint32_t, std::string>& Table() {
    static const std::unordered_map<uint32_t, std::string> table = ParseTable();
    return table;
}

}  // namespace

const std::string& LoadStringUtf8(uint32_t id) {
    // The function returns a reference, so the empty result needs an object that outlives the
    // call.
    static const std::string empty;
    auto it = Table().find(id);
    return it == Table().end() ? empty : it->second;
}

std::string LoadStringCp932(uint32_t id) { return plat::Utf8ToCp932(LoadStringUtf8(id)); }
