// The collector log: one size-rotated text file in the program folder, with
// chosen kinds forwarded to the event log (syslog).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Sync.h"

// Log kinds (first number of a line).
constexpr int LOG_LOGON = 1;
constexpr int LOG_TRAFFIC = 2;
constexpr int LOG_SERVICE = 4;
constexpr int LOG_WARNING = 16;
constexpr int LOG_SOCKET = 32;
constexpr int LOG_ERROR = 256;
constexpr int LOG_DEBUG = 4096;

class ServiceLog {
public:
    ServiceLog();
    // Without a path: <program folder>/<executable name>.log.
    int Open(const char* path, int maxSize);
    int Write(int kind, uint32_t code, const char* text, const void* data, size_t length);
    void Rotate();
    const std::string& Path() const { return m_szPath; }

private:
    bool ReportEvent(int kind, uint32_t code, const char* text);
    // Path of UPSdef.ini, found on first use (the program folder may not be
    // known when the global instance is constructed).
    std::string IniPath();

    std::string m_szPath;
    std::string m_szIniPath;
    int m_nMaxSize = 0;
    plat::CriticalSection m_lock;
};

extern ServiceLog g_serviceLog;

// Writes one line through g_serviceLog; 1 when a line reached the file.
// text is CP932.
int WriteLog(int kind, uint32_t code, const char* text, const void* data = nullptr, size_t length = 0);
