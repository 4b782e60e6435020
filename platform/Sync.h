// Threads, locks and events: the synchronisation primitives every layer uses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace plat {

// Results of the timed waits, in the numbers the log lines print.
constexpr uint32_t WAIT_SIGNALED = 0;
constexpr uint32_t WAIT_TIMED_OUT = 258;
constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFFu;

// Recursive critical section.
class CriticalSection {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// Takes the section in the constructor and gives it back in the destructor.
class ScopedLock {
public:
    explicit ScopedLock(CriticalSection* cs) : m_cs(cs) { m_cs->Lock(); }
    explicit ScopedLock(CriticalSection& cs) : m_cs(&cs) { m_cs->Lock(); }
    ~ScopedLock() { m_cs->Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection* m_cs;
};

// Manual- or auto-reset event. An auto-reset event keeps a Set until one
// waiter takes it; a manual-reset event stays set until Reset.
class Event {
public:
    Event(bool manualReset, bool initiallySet);
    void Set();
    void Reset();
    // Milliseconds on the steady clock (WAIT_FOREVER: no limit).
    // Returns WAIT_SIGNALED or WAIT_TIMED_OUT.
    uint32_t Wait(uint32_t ms);
    bool IsSet() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_manual;
    bool m_set;
};

// Counting semaphore with an initial and a maximum count.
class Semaphore {
public:
    Semaphore(long initial, long maximum);
    uint32_t Wait(uint32_t ms);
    // Fails (false, nothing changed) when the count would pass the maximum.
    bool Release(long count = 1, long* previous = nullptr);
    long Count() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    long m_count;
    long m_max;
};

// A thread that can be joined with a time limit. The body runs on a
// std::thread; Join(ms) waits for it to finish and returns WAIT_SIGNALED or
// WAIT_TIMED_OUT. A thread that did not finish in time is detached when the
// object is destroyed, so the body must only use objects it shares ownership of.
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Start(std::function<void()> body);
    uint32_t Join(uint32_t ms);
    bool Running() const;
    bool Started() const { return m_thread.joinable(); }

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}  // namespace plat
