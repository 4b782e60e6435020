#include "collector/engine/ErrorLog.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "collector/engine/AlarmHistory.h"
#include "platform/ProgramFolder.h"
#include "platform/Sync.h"

namespace {

constexpr int kDefaultSizeLimit = 0x100000;
constexpr const char* kCurrentName = "error.log";
constexpr const char* kPreviousName = "error1.log";
// Bytes per record assumed when deciding whether the previous file is needed.
constexpr uint64_t kBytesPerRecord = 60;
// A numeric field is read from at most this many characters.
constexpr size_t kNumberFieldMax = 128;

struct ErrorLogSettings {
    std::mutex mutex;
    std::string folder;
    int sizeLimit = kDefaultSizeLimit;
    bool initialised = false;
};

ErrorLogSettings& Settings() {
    static ErrorLogSettings settings;
    return settings;
}

// Serialises rotation and appending across every writer of the process.
plat::CriticalSection& WriteLock() {
    static plat::CriticalSection lock;
    return lock;
}

std::string Folder() {
    ErrorLogSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.initialised)
        return plat::GetProgramFolder();
    return s.folder;
}

int SizeLimit() {
    ErrorLogSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.sizeLimit;
}

long long ReadNumber(const std::string& field) {
    const std::string text = field.substr(0, kNumberFieldMax);
    return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

void InitErrorLog(int sizeLimit) {
    ErrorLogSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.folder = plat::GetProgramFolder();
    s.sizeLimit = sizeLimit;
    s.initialised = true;
}

ErrorLog::ErrorLog(const char* fileName)
    : m_path(Folder() + (fileName ? fileName : kCurrentName)) {
    Open();
}

ErrorLog::~ErrorLog() { Close(); }

bool ErrorLog::Open() {
    if (m_file)
        return true;
    m_file = std::fopen(m_path.c_str(), "a+b");
    if (!m_file) {
        if (FILE* created = std::fopen(m_path.c_str(), "wb"))
            std::fclose(created);
        m_file = std::fopen(m_path.c_str(), "a+b");
    }
    // Reads start at the beginning; writes always go to the end.
    if (m_file)
        std::rewind(m_file);
    return m_file != nullptr;
}

void ErrorLog::Close() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

long ErrorLog::GetFileSize() {
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0)
        return 0;
    return static_cast<long>(st.st_size);
}

void ErrorLog::Rotate() {
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0)
        return;
    if (static_cast<long long>(st.st_size) <= static_cast<long long>(SizeLimit()))
        return;
    Close();
    // The previous generation is replaced by the current one; rename replaces
    // it in one step, so a failure leaves both files as they were.
    const std::string previous = Folder() + kPreviousName;
    std::rename(m_path.c_str(), previous.c_str());
    Open();
}

void ErrorLog::WriteRecord(int kind, int32_t time, const std::string& host, uint32_t value,
                           uint32_t state) {
    plat::ScopedLock lock(WriteLock());
    // Reopen under the lock: another writer may have rotated the file since
    // this object opened it.
    Close();
    Rotate();
    if (!Open())
        return;
    char numbers[2][48];
    std::snprintf(numbers[0], sizeof numbers[0], "%d:%" PRId32 ":", kind, time);
    if (kind == ERRLOG_ALARM)
        std::snprintf(numbers[1], sizeof numbers[1], ":%" PRIu32 ":%" PRIu32 "\r\n", value, state);
    else
        std::snprintf(numbers[1], sizeof numbers[1], ":%" PRId32 ":%" PRIu32 "\r\n",
                      static_cast<int32_t>(value), state);
    AppendLine(std::string(numbers[0]) + host + numbers[1]);
    Close();
}

void ErrorLog::AppendLine(const std::string& line) {
    // The stream has only been read (or not used) since it was opened, so
    // nothing of it is buffered: the line goes out in one piece with
    // write(), and a write that fails part-way (a full disk) is cut off
    // again, leaving no piece of a line for the next record to continue.
    const int fd = ::fileno(m_file);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            while (::ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
            }
            return;
        }
        done += static_cast<size_t>(n);
    }
}

bool ErrorLog::ReadLine(std::string& line) {
    line.clear();
    if (!m_file)
        return false;
    bool tooLong = false;
    for (;;) {
        const int c = std::getc(m_file);
        if (c == EOF)
            return false;  // end, failure, or a last line without line end
        if (c == '\n')
            break;
        if (tooLong)
            continue;
        if (line.size() > ERRLOG_LINE_MAX) {  // room for a trailing CR
            tooLong = true;
            line.clear();
            continue;
        }
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > ERRLOG_LINE_MAX)
        line.clear();
    return true;
}

bool ReplayErrorLogLine(const std::string& line) {
    // kind and time from the left, value and state from the right: a host
    // holding ':' stays whole between them.
    const size_t c1 = line.find(':');
    if (c1 == std::string::npos)
        return false;
    const size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string::npos)
        return false;
    const size_t c4 = line.rfind(':');
    if (c4 == std::string::npos || c4 <= c2)
        return false;
    const size_t c3 = line.rfind(':', c4 - 1);
    if (c3 == std::string::npos || c3 <= c2)
        return false;

    const int kind = static_cast<int>(ReadNumber(line.substr(0, c1)));
    const int32_t time = static_cast<int32_t>(ReadNumber(line.substr(c1 + 1, c2 - c1 - 1)));
    const std::string host = line.substr(c2 + 1, c3 - c2 - 1);
    const long long value = ReadNumber(line.substr(c3 + 1, c4 - c3 - 1));
    const uint32_t state = static_cast<uint32_t>(ReadNumber(line.substr(c4 + 1)));

    if (kind == ERRLOG_ALARM)
        g_alarmHistory.Add(host, static_cast<uint32_t>(value), time, state);
    else
        g_alarmHistory.MarkAcknowledged(host, time, static_cast<int32_t>(value));
    return true;
}

void ReplayErrorLog(ErrorLog& log) {
    std::string line;
    for (;;) {
        if (!log.ReadLine(line))
            break;
        ReplayErrorLogLine(line);
    }
}

void ReloadAlarmHistory() {
    ErrorLog current(kCurrentName);
    const long size = current.GetFileSize();
    if (static_cast<uint64_t>(size) < static_cast<uint64_t>(g_alarmHistory.Limit()) * kBytesPerRecord) {
        ErrorLog previous(kPreviousName);
        ReplayErrorLog(previous);
    }
    ReplayErrorLog(current);
}
