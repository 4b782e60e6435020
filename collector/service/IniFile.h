// One settings file of the program folder ("UPSdef.ini", "UserList.ini").
#pragma once

#include <string>
#include <sys/types.h>

class IniFile {
public:
    explicit IniFile(const char* fileName);
    // 1 and the value, or 0 and an empty buffer when the key is absent (or reads "Error").
    int GetString(const char* section, const char* key, std::string& value) const;
    // 1 and the value, or 0 and value untouched when absent (or -1).
    int GetInt(const char* section, const char* key, int& value) const;
    // Writes one key (nullptr value deletes it); false when the file could not be written.
    bool WriteString(const char* section, const char* key, const char* value);
    // New files are created with this mode (UserList.ini: 0600).
    void SetCreateMode(mode_t mode) { m_createMode = mode; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    mode_t m_createMode = 0644;
};
