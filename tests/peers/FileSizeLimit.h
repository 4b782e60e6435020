// A disk that fills up in the middle of a write, for one process: while the
// object lives, no regular file can grow past `limit` bytes. A write that
// crosses the limit stores the bytes below it and reports the short count;
// the next one fails with EFBIG. SIGXFSZ, which would end the process, is
// ignored. The limit and the signal's handler are restored afterwards.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

namespace testpeers {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0) throw std::runtime_error("getrlimit failed");
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
            std::signal(SIGXFSZ, m_oldHandler);
            throw std::runtime_error("setrlimit failed");
        }
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved {};
    void (*m_oldHandler)(int) = SIG_DFL;
};

}  // namespace testpeers
