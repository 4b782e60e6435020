// The socket trace file sockcomm.log in the viewer folder. Each record opens
// the file, appends and closes it again. A file above 2 MiB at the moment of
// opening first becomes sockcomm1.log (replacing an older one) and a new
// sockcomm.log starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Size above which sockcomm.log is rolled over when it is opened.
constexpr uint64_t SOCKCOMM_LOG_ROLLOVER = 0x200000;

class CLogStream {
public:
    // Opens (and rolls over) sockcomm.log in folder (with a trailing '/').
    explicit CLogStream(const std::string& folder);
    ~CLogStream();
    CLogStream(const CLogStream&) = delete;
    CLogStream& operator=(const CLogStream&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Appends the bytes in one write; failures are silent.
    void Write(std::string_view text);

    static std::string LogPath(const std::string& folder) { return folder + "sockcomm.log"; }
    static std::string OldLogPath(const std::string& folder) { return folder + "sockcomm1.log"; }

private:
    int m_fd = -1;
};
