// Slows password guessing: after failed logons from an address, the next
// logon from that address is answered only once a delay has passed, a delay
// that grows with every failure in a row (250 ms, doubling up to 4 s). Other
// addresses are not affected, and a logon that comes after the delay is
// answered at once. An address is forgotten after a quarter of an hour
// without a failure; at most a bounded number of addresses is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

class LogonThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // Milliseconds before a logon from the address may be answered (0: now).
    // address: IPv4 in network byte order.
    uint32_t WaitMs(uint32_t address, Clock::time_point now);
    // A logon from the address gave a wrong name or password.
    void RecordFailure(uint32_t address, Clock::time_point now);

    // The delay after the given number of failures in a row.
    static uint32_t DelayAfter(uint32_t failures);
    // Addresses kept (for tests).
    size_t Size();

private:
    struct Record {
        uint32_t failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point nextAnswer;
    };
    void MakeRoom(Clock::time_point now);

    std::mutex m_lock;
    std::unordered_map<uint32_t, Record> m_records;
};

extern LogonThrottle g_logonThrottle;
