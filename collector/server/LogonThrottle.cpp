/*
 * Keeps a failure count and an earliest answer time for each address, under one mutex.
 * RecordFailure raises the count and sets the time from DelayAfter; WaitMs just reads it, so
 * asking never lengthens a delay. The caller passes in the current time, which lets the delays be
 * worked out without sleeping here.
 */
#include "collector/server/LogonThrottle.h"

#include <algorithm>

namespace {

constexpr uint32_t kFirstDelayMs = 250;
constexpr uint32_t kLongestDelayMs = 4000;
constexpr auto kForgetAfter = std::chrono::minutes(15);
constexpr size_t kMostAddresses = 4096;

}  // namespace

LogonThrottle g_logonThrottle;

uint32_t LogonThrottle::DelayAfter(uint32_t failures) {
    if (failures == 0) return 0;
    uint32_t delay = kFirstDelayMs;
    // Three failures double twice: 250, 500, 1000. The fifth reaches 4000 and ends the loop, so a
    // huge count can't overflow the delay.
    for (uint32_t i = 1; i < failures && delay < kLongestDelayMs; ++i) delay *= 2;
    return std::min(delay, kLongestDelayMs);
}

uint32_t LogonThrottle::WaitMs(uint32_t address, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_records.find(address);
    if (it == m_records.end() || it->second.nextAnswer <= now) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.nextAnswer - now).count();
    // Less than a millisecond left is cut to 0, which would mean "answer now", so it becomes 1.
    return left > 0 ? static_cast<uint32_t>(left) : 1;
}

void LogonThrottle::RecordFailure(uint32_t address, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_records.find(address);
    if (it == m_records.end()) {
        // Room is made before the insert: a new record has no failure time yet and would itself
        // look like the oldest.
        MakeRoom(now);
        it = m_records.emplace(address, Record{}).first;
    } else if (now - it->second.lastFailure > kForgetAfter) {
        it->second.failures = 0;
    }
    Record& record = it->second;
    if (record.failures < UINT32_MAX) ++record.failures;
    record.lastFailure = now;
    record.nextAnswer = now + std::chrono::milliseconds(DelayAfter(record.failures));
}

size_t LogonThrottle::Size() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_records.size();
}

// The caller already holds m_lock, which can't be taken twice. Leaves fewer than kMostAddresses
// records, so the insert that follows stays within the bound.
void LogonThrottle::MakeRoom(Clock::time_point now) {
    if (m_records.size() < kMostAddresses) return;
    for (auto it = m_records.begin(); it != m_records.end();) {
        if (now - it->second.lastFailure > kForgetAfter) it = m_records.erase(it);
        else ++it;
    }
    if (m_records.size() < kMostAddresses) return;
    // Still full: the address that failed longest ago goes.
    auto oldest = std::min_element(m_records.begin(), m_records.end(), [](const auto& a, const auto& b) {
        return a.second.lastFailure < b.second.lastFailure;
    });
    m_records.erase(oldest);
}
