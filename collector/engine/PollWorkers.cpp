#include "collector/engine/PollWorkers.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "platform/Sync.h"

PollWorkers::PollWorkers(size_t maxThreads) : m_maxThreads(maxThreads > 0 ? maxThreads : 1) {}

PollWorkers::~PollWorkers() { Close(); }

bool PollWorkers::Submit(std::function<void()> job, std::function<void()> ended) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed)
        return false;
    // A thread is started when every free one is already spoken for by a
    // queued job.
    if (m_free <= m_jobs.size() && m_threads.size() < m_maxThreads) {
        try {
            m_threads.emplace_back([this] { Run(); });
            ++m_free;
        } catch (const std::system_error&) {
            // No new thread: the job waits for one of those there are.
            if (m_threads.empty())
                return false;
        }
    }
    m_jobs.push_back(Job{std::move(job), std::move(ended)});
    ++m_pending;
    lock.unlock();
    m_work.notify_one();
    return true;
}

void PollWorkers::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_closed || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;  // closed and nothing left
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        --m_free;
        lock.unlock();
        job.work();
        job.work = nullptr;  // what the job holds goes before its end is told
        // Free before the end is told: whoever submits on that news finds
        // this thread, which takes the job once ended has returned.
        lock.lock();
        ++m_free;
        lock.unlock();
        if (job.ended) job.ended();
        job.ended = nullptr;  // and before it counts as ended
        lock.lock();
        --m_pending;
        m_idle.notify_all();
    }
}

bool PollWorkers::WaitIdle(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto idle = [this] { return m_pending == 0; };
    if (ms == plat::WAIT_FOREVER) {
        m_idle.wait(lock, idle);
        return true;
    }
    return m_idle.wait_for(lock, std::chrono::milliseconds(ms), idle);
}

void PollWorkers::Close() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        threads.swap(m_threads);
    }
    m_work.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}

size_t PollWorkers::Threads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.size();
}

size_t PollWorkers::Pending() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}
