// INI profile functions with the semantics of the classic private-profile
// calls: case-insensitive sections and keys, a default for a missing key,
// writes that keep the rest of the file and replace it atomically.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace plat {

// Value of [section] key, blanks around it removed and one pair of enclosing
// double quotes stripped; the default when the file, section or key is missing.
std::string GetProfileString(const std::string& path, const std::string& section,
                             const std::string& key, const std::string& def);

// Leading decimal number of the value (an optional sign, digits; "12abc" is 12,
// "abc" is 0); the default when the key is missing.
int GetProfileInt(const std::string& path, const std::string& section,
                  const std::string& key, int def);

// Writes or replaces one key. value == nullptr deletes the key; key == nullptr
// deletes the whole section. A missing section is appended at the end.
// Values, keys or sections holding CR or LF are refused (false). Every line
// of the new file ends with CR LF (the reader takes LF as well). The file is
// rewritten through a temporary file in the same folder and renamed over the
// old one; a new file gets createMode, an existing one keeps its mode.
// Returns false on any failure, leaving the old file as it was.
bool WriteProfileString(const std::string& path, const std::string& section,
                        const char* key, const char* value, mode_t createMode = 0644);

// Names of the sections, or of the keys of one section, in file order.
std::vector<std::string> GetProfileSections(const std::string& path);
std::vector<std::string> GetProfileKeys(const std::string& path, const std::string& section);

}  // namespace plat
