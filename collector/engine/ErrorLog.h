// The alarm log: "error.log" in the program folder, one text line per alarm,
// return to normal or acknowledgement, rotated into "error1.log", and read
// back into the alarm history at start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Record kinds.
constexpr int ERRLOG_ALARM = 1;        // alarm or normal record: value = whole status word
constexpr int ERRLOG_ACKNOWLEDGE = 2;  // acknowledgement: value = acknowledging user id

// Longest line ReadLine delivers, without its line end.
constexpr size_t ERRLOG_LINE_MAX = 255;

class ErrorLog {
public:
    // Builds the path in the program folder and opens the file (created when missing).
    explicit ErrorLog(const char* fileName = "error.log");
    virtual ~ErrorLog();
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    bool Open();
    void Close();
    // Rotates when the file has grown past the size limit, then appends one
    // line "kind:time:host:value:state" ending in CR LF.
    void WriteRecord(int kind, int32_t time, const std::string& host, uint32_t value, uint32_t state);
    // The next line without its line end (CR LF or LF). false at the end of
    // the file, on a read failure and for a last line without line end. A
    // line longer than ERRLOG_LINE_MAX is consumed and delivered empty.
    bool ReadLine(std::string& line);
    // Size in bytes, 0 when the file cannot be examined.
    long GetFileSize();
    const std::string& Path() const { return m_path; }

private:
    void Rotate();
    // Appends the whole line or, when the write fails, nothing.
    void AppendLine(const std::string& line);

    FILE* m_file = nullptr;
    std::string m_path;
};

// Stores the program folder and the size limit ([ERRLOG] SIZE) for every
// later write. Called by the service before the alarm history is loaded.
void InitErrorLog(int sizeLimit);

// The start-up replay of "error1.log" (when "error.log" is small) and
// "error.log" into the alarm history.
void ReloadAlarmHistory();
// Replays one opened file into the alarm history.
void ReplayErrorLog(ErrorLog& log);
// Replays one line; false when it is not a record (too few fields).
bool ReplayErrorLogLine(const std::string& line);
