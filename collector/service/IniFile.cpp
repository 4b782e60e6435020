/*
 * Reads and writes single keys of a settings file, asking for each with a default that marks it as
 * absent.
 */
#include "collector/service/IniFile.h"

#include "platform/Ini.h"
#include "platform/ProgramFolder.h"

namespace {
// The default text that marks a key as absent.
constexpr const char* kAbsentText = "Error";
// The default number that marks a key as absent.
constexpr int kAbsentNumber = -1;
}  // namespace

// A std::string must not be joined with a null pointer, so a null name becomes empty text.
IniFile::IniFile(const char* fileName)
    : m_path(plat::GetProgramFolder() + (fileName ? fileName : "")) {}

int IniFile::GetString(const char* section, const char* key, std::string& value) const {
    std::string text = plat::GetProfileString(m_path, section, key, kAbsentText);
    if (text == kAbsentText) {
        value.clear();
        return 0;
    }
    value = std::move(text);
    return 1;
}

int IniFile::GetInt(const char* section, const char* key, int& value) const {
    const int number = plat::GetProfileInt(m_path, section, key, kAbsentNumber);
    // Returns before the assignment, so a default the caller put into value survives.
    if (number == kAbsentNumber)
        return 0;
    value = number;
    return 1;
}

bool IniFile::WriteString(const char* section, const char* key, const char* value) {
    return plat::WriteProfileString(m_path, section, key, value, m_createMode);
}
