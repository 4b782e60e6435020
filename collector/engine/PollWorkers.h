// The threads the engine's polls run on, so that an agent that does not
// answer holds up only its own poll. Threads are started when a job finds
// none free, up to a fixed number, and stay for the next cycles; jobs beyond
// that number wait in order until a thread is free.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Most poll threads of one engine. The engine runs at most one poll per agent
// host and the tree holds at most 50 UPS entries, so this is never reached in
// service; it bounds threads and sockets whatever a caller does.
constexpr size_t ENGINE_POLL_THREADS_MAX = 64;

class PollWorkers {
public:
    explicit PollWorkers(size_t maxThreads = ENGINE_POLL_THREADS_MAX);
    // Closes and joins: the queued jobs run first.
    ~PollWorkers();
    PollWorkers(const PollWorkers&) = delete;
    PollWorkers& operator=(const PollWorkers&) = delete;

    // Queues a job; false when the workers are closed or no thread exists
    // and none could be started (the caller then runs the job itself).
    bool Submit(std::function<void()> job);
    // Waits up to ms (plat::WAIT_FOREVER: no limit) until no job is queued
    // or running; true when none is.
    bool WaitIdle(uint32_t ms);
    // No job is taken any more; the threads end after the queued jobs and
    // are joined here.
    void Close();

    size_t Threads();
    size_t Pending();  // queued or running

private:
    void Run();

    const size_t m_maxThreads;
    std::mutex m_mutex;
    std::condition_variable m_work;  // a job was queued, or closed
    std::condition_variable m_idle;  // a job ended
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_free = 0;     // threads waiting for a job
    size_t m_pending = 0;  // jobs queued or running
    bool m_closed = false;
};
