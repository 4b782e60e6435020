#include "viewer/document/LogStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

CLogStream::CLogStream(const std::string& folder) {
    if (folder.empty()) return;
    const std::string path = LogPath(folder);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > SOCKCOMM_LOG_ROLLOVER)
        std::rename(path.c_str(), OldLogPath(folder).c_str());
    // Appended to when present, created (for the owner only) when not; a
    // link in its place is not followed.
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

CLogStream::~CLogStream() {
    if (m_fd >= 0) ::close(m_fd);
}

void CLogStream::Write(std::string_view text) {
    while (m_fd >= 0 && !text.empty()) {
        const ssize_t n = ::write(m_fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}
