#include "collector/service/ServiceLog.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/EventSink.h"
#include "platform/Ini.h"
#include "platform/ProgramFolder.h"

ServiceLog g_serviceLog;

namespace {

constexpr const char* kEventIdent = "Brantelsrv";
constexpr const char* kSettingsFile = "UPSdef.ini";
constexpr const char* kSection = "eventlog";
// New log files are readable by the owner's group, never by everybody.
constexpr mode_t kLogMode = 0640;

// "yyyy/mm/dd,hh:mm:ss," in local time, or ",," when the time can't be had.
std::string TimeStamp() {
    const time_t now = time(nullptr);
    struct tm local {};
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr)
        return ",,";
    char buf[64];
    snprintf(buf, sizeof buf, "%04d/%02d/%02d,%02d:%02d:%02d,", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

// Data bytes as upper-case hex pairs with a blank after every fourth byte.
void AppendHex(std::string& line, const void* data, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    line.reserve(line.size() + length * 2 + length / 4 + 2);
    for (size_t i = 0; i < length; ++i) {
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 0x0F];
        if (i % 4 == 3)
            line += ' ';
    }
}

bool FileExists(const std::string& path, off_t* size = nullptr) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (size)
        *size = st.st_size;
    return true;
}

bool WriteWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Appends one whole line: a write that fails part-way (a full disk) is cut
// off again, so the file never ends in a piece of a line that the next
// line would continue. The caller holds the log lock.
bool AppendLine(int fd, const std::string& line) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    if (WriteWhole(fd, line))
        return true;
    const int error = errno;
    while (ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
    }
    errno = error;
    return false;
}

}  // namespace

// The constructor runs before main (global instance), so it leaves the paths
// to Open and to the first write: the program folder may not be known yet.
ServiceLog::ServiceLog() = default;

std::string ServiceLog::IniPath() {
    plat::ScopedLock lock(m_lock);
    if (m_szIniPath.empty())
        m_szIniPath = plat::GetProgramFolder() + kSettingsFile;
    return m_szIniPath;
}

int ServiceLog::Open(const char* path, int maxSize) {
    plat::ScopedLock lock(m_lock);
    if (path && *path) {
        m_szPath = path;
    } else {
        std::string name = plat::GetExecutableName();
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0)
            name.erase(dot);
        m_szPath = plat::GetProgramFolder() + name + ".log";
    }
    m_szIniPath = plat::GetProgramFolder() + kSettingsFile;
    m_nMaxSize = maxSize;
    return 1;
}

int ServiceLog::Write(int kind, uint32_t code, const char* text, const void* data, size_t length) {
    if (!text)
        text = "";
    if (!data)
        length = 0;
    const std::string ini = IniPath();

    // Debug lines reach the file only when switched on; the event-log
    // forwarding below has its own switch and does not depend on this gate.
    const bool passesGate = kind != LOG_DEBUG || plat::GetProfileInt(ini, kSection, "debuglog", 0) != 0;

    int written = 0;
    if (passesGate) {
        plat::ScopedLock lock(m_lock);
        if (m_nMaxSize > 0 && !m_szPath.empty()) {
            Rotate();
            const int fd = open(m_szPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogMode);
            if (fd >= 0) {
                std::string line = TimeStamp();
                char head[48];
                snprintf(head, sizeof head, "%d,0x%x,\"", kind, static_cast<unsigned>(code));
                line += head;
                // Texts can carry names a viewer sent; a line break in them
                // must not start a line of its own.
                for (const char* c = text; *c; ++c)
                    line += (*c == '\r' || *c == '\n') ? ' ' : *c;
                line += '"';
                if (length > 0) {
                    line += ',';
                    AppendHex(line, data, length);
                }
                line += '\n';
                if (AppendLine(fd, line))
                    written = 1;
                close(fd);
            }
        }
    }

    if (plat::GetProfileInt(ini, kSection, "syslog", 0) != 0) {
        const int mask = plat::GetProfileInt(ini, kSection, "syslogkind", 0);
        if ((kind & mask) != 0)
            ReportEvent(kind, code, text);
    }
    return written;
}

void ServiceLog::Rotate() {
    plat::ScopedLock lock(m_lock);
    if (m_szPath.empty())
        return;
    const std::string ini = IniPath();
    const int limit = plat::GetProfileInt(ini, kSection, "size", m_nMaxSize);
    off_t size = 0;
    if (limit <= 0 || !FileExists(m_szPath, &size) || size <= static_cast<off_t>(limit))
        return;

    const int count = plat::GetProfileInt(ini, kSection, "num", 1);
    if (count <= 0) {
        unlink(m_szPath.c_str());
        return;
    }

    // kelda.log -> kelda1.log, kelda1.log -> kelda2.log, ... up to count;
    // the oldest copy is overwritten. Failures are ignored.
    const size_t slash = m_szPath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = m_szPath.rfind('.');
    if (dot == std::string::npos || dot <= nameStart)
        dot = m_szPath.size();
    const std::string stem = m_szPath.substr(0, dot);
    const std::string ext = m_szPath.substr(dot);
    auto copyName = [&](int d) { return stem + std::to_string(d) + ext; };

    for (int d = count; d >= 1; --d) {
        const std::string target = copyName(d);
        const std::string source = d == 1 ? m_szPath : copyName(d - 1);
        if (FileExists(target))
            unlink(target.c_str());
        if (FileExists(source))
            rename(source.c_str(), target.c_str());
    }
}

// Event ids of the message table, kept for the mapping of kinds to types; the
// syslog text is the English table text with %1 filled in. Raw data has no
// place in a syslog message and is not sent.
bool ServiceLog::ReportEvent(int kind, uint32_t code, const char* text) {
    plat::EventType type = plat::EventType::Information;
    std::string message = text;
    if (code == 1) {
        message += " has started.";  // id 0x40000007
    } else if (code == 2) {
        message += " has stopped.";  // id 0x40000008
    } else {
        switch (kind & 0xFFFF) {
        case LOG_WARNING:  // id 0xC00003E9
        case LOG_ERROR:    // id 0xC00003EA
            type = plat::EventType::Warning;
            break;
        default:  // id 0x400003E8
            break;
        }
    }
    return plat::ReportSyslogEvent(kEventIdent, type, message);
}

int WriteLog(int kind, uint32_t code, const char* text, const void* data, size_t length) {
    return g_serviceLog.Write(kind, code, text, data, length);
}
