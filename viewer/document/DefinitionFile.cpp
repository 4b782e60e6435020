/*
 * Answers lookups in the two lists of the definition file by reading its keys through the plat
 * profile functions; the class itself holds just the path, so a later SetPath or a newly
 * downloaded file needs no reload step. The searches by kind take their upper bound from ListCount
 * and then read entry after entry by number, passing over gaps, until the first match.
 */
#include "viewer/document/DefinitionFile.h"

#include <algorithm>
#include <cstdlib>

#include "common/Utilities.h"
#include "platform/Ini.h"
#include "viewer/document/Cp932Text.h"
#include "viewer/document/StringTable.h"

namespace {

constexpr const char kAgentSection[] = "UPS_AGENT_LIST";
constexpr const char kPcSection[] = "PC_LIST";
constexpr size_t kNameMax = 255;
constexpr uint32_t IDS_UNKNOWN = 62608;  // "不明"

// Only the characters of a are raised to capitals, so a prefix with a small letter would never
// match.
bool EqualNoCase(const std::string& a, size_t from, const char* prefix, size_t length) {
    if (a.size() < from + length) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = a[from + i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The n of a key "<prefix><n>" (prefix in capitals, any case in the file);
// 0 when the key is something else.
int KeyIndex(const std::string& key, const char* prefix) {
    const size_t length = std::char_traits<char>::length(prefix);
    // At most nine digits are accepted, so n stays within 999999999 and can't overflow an int.
    if (!EqualNoCase(key, 0, prefix, length) || key.size() == length || key.size() > length + 9) return 0;
    int n = 0;
    for (size_t i = length; i < key.size(); ++i) {
        // This also keeps the lists' other keys out: with the prefix "PC", the key "PCK3" stops at
        // the K and gives 0.
        if (key[i] < '0' || key[i] > '9') return 0;
        n = n * 10 + (key[i] - '0');
    }
    return n;
}

}  // namespace

// num of the section, but no higher than the last entry with a name key: a
// count from the file never makes the callers walk entries that aren't there.
int CDefinitionFile::ListCount(const char* section, const char* namePrefix) const {
    const int num = plat::GetProfileInt(m_path, section, "num", 0);
    if (num <= 0) return 0;
    int last = 0;
    for (const std::string& key : plat::GetProfileKeys(m_path, section)) {
        const int n = KeyIndex(key, namePrefix);
        // With num 5 and the keys PC1, PC3 and PC9 the result is 3: PC9 lies above num, and the
        // missing PC2 doesn't end the count. Keys that aren't entries give 0 and leave last as it
        // is.
        if (n <= num) last = std::max(last, n);
    }
    return last;
}

int CDefinitionFile::GetAgentTypeCount() const { return ListCount(kAgentSection, "UPSAGENT"); }

bool CDefinitionFile::GetAgentType(int n, std::string& name, int& kind) const {
    const std::string text = plat::GetProfileString(m_path, kAgentSection, FormatText("UPSAGENT%d", n), "");
    // On false, name and kind keep what the caller had in them.
    if (text.empty()) return false;
    name = CutCp932(text, kNameMax);
    kind = plat::GetProfileInt(m_path, kAgentSection, FormatText("UPSAGENTK%d", n), 0);
    return true;
}

bool CDefinitionFile::GetAgentTypeName(int kind, std::string& name) const {
    const int count = GetAgentTypeCount();
    for (int n = 1; n <= count; ++n) {
        std::string entry;
        int entryKind = 0;
        // The order of the tests matters: for a gap entryKind is still 0, which would otherwise
        // match a search for kind 0.
        if (GetAgentType(n, entry, entryKind) && entryKind == kind) {
            name = entry;
            return true;
        }
    }
    name.clear();
    return false;
}

int CDefinitionFile::GetPcKindCount() const { return ListCount(kPcSection, "PC"); }

bool CDefinitionFile::GetPcKind(int n, std::string& name, int& kind, int& offered) const {
    const std::string text = plat::GetProfileString(m_path, kPcSection, FormatText("PC%d", n), "");
    if (text.empty()) return false;
    name = CutCp932(text, kNameMax);
    kind = plat::GetProfileInt(m_path, kPcSection, FormatText("PCK%d", n), 0);
    offered = plat::GetProfileInt(m_path, kPcSection, FormatText("PCA%d", n), 0);
    return true;
}

bool CDefinitionFile::GetPcKindName(int kind, std::string& name) const {
    const int count = GetPcKindCount();
    for (int n = 1; n <= count; ++n) {
        std::string entry;
        int entryKind = 0;
        int offered = 0;
        if (GetPcKind(n, entry, entryKind, offered) && entryKind == kind) {
            name = entry;
            return true;
        }
    }
    // Unlike the agent lookup, a miss still yields a text that can be displayed, so callers that
    // need to know must test the result.
    name = LoadStringCp932(IDS_UNKNOWN);
    return false;
}
