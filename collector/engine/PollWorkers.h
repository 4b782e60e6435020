// The threads the engine's polls run on, so that an agent that does not
// answer holds up only its own poll. Threads are started when a job finds
// none free, up to a fixed number, and stay for the next cycles; jobs beyond
// that number wait in order until a thread is free. A job tells of its end
// in a last step that runs once its thread counts as free again, so a job
// submitted on that news never starts a thread of its own: there are never
// more threads than jobs were running or queued at once.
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
    // and none could be started (the caller then runs the job and its end
    // itself). ended, when given, runs on the same thread after the job,
    // with the thread already counted free; the job is queued or running
    // (Pending, WaitIdle) until ended has returned.
    bool Submit(std::function<void()> job, std::function<void()> ended = nullptr);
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
    struct Job {
        std::function<void()> work;
        std::function<void()> ended;
    };
    std::deque<Job> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_free = 0;     // threads waiting for a job, or telling the end of their last
    size_t m_pending = 0;  // jobs queued or running
    bool m_closed = false;
};
