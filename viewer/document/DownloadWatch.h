// How long a block download goes on without data: the collector may answer
// that it is busy for a while, but when no chunk has come for the reply-wait
// time ([COMM] timeout, in seconds, on the steady clock) the download gives
// up, so a collector that stays busy can't hold the caller for ever.
#pragma once

#include <algorithm>
#include <chrono>

class CDownloadWatch {
public:
    explicit CDownloadWatch(int timeoutSeconds)
        : m_limit(std::max(timeoutSeconds, 0)), m_last(std::chrono::steady_clock::now()) {}

    // A chunk was taken.
    void Progressed() { m_last = std::chrono::steady_clock::now(); }
    // No chunk for the whole reply-wait time.
    bool Expired() const { return std::chrono::steady_clock::now() - m_last >= m_limit; }

private:
    std::chrono::seconds m_limit;
    std::chrono::steady_clock::time_point m_last;
};
