/*
 * Implements the event, the semaphore and the time-limited thread on top of one shared wait
 * helper. State changes are made under the object's mutex and notified after it is released, while
 * waiters test that state under the same mutex, so no change slips between a test and the sleep. A
 * thread's end flag lives in a block owned jointly by the object and the running body, so either
 * may go first.
 */
#include "platform/Sync.h"

#include <chrono>

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// Waits on cv until ready() holds or ms have passed on the steady clock.
template <typename Ready>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
             Ready ready) {
    if (ms == WAIT_FOREVER) {
        cv.wait(lock, ready);
        return true;
    }
    // The deadline is fixed once, so spurious wake-ups don't lengthen the wait. The result is the
    // last value of ready(), which makes ms = 0 a plain test.
    return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(ms), ready);
}

}  // namespace

// ---- Event ----

Event::Event(bool manualReset, bool initiallySet) : m_manual(manualReset), m_set(initiallySet) {}

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
    }
    // An auto-reset signal can be taken by one waiter only, so waking more would be useless.
    if (m_manual)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

uint32_t Event::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!WaitFor(m_cv, lock, ms, [this] { return m_set; }))
        return WAIT_TIMED_OUT;
    if (!m_manual)
        m_set = false;  // this waiter takes the signal
    return WAIT_SIGNALED;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

// ---- Semaphore ----

Semaphore::Semaphore(long initial, long maximum) : m_count(0), m_max(maximum < 0 ? 0 : maximum) {
    // Clamping keeps m_max - m_count in Release from going negative: initial 5 with maximum 3
    // starts at 3.
    m_count = initial < 0 ? 0 : (initial > m_max ? m_max : initial);
}

uint32_t Semaphore::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!WaitFor(m_cv, lock, ms, [this] { return m_count > 0; }))
        return WAIT_TIMED_OUT;
    --m_count;
    return WAIT_SIGNALED;
}

bool Semaphore::Release(long count, long* previous) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Written as a subtraction because m_count + count could overflow.
        if (count <= 0 || count > m_max - m_count)
            return false;
        if (previous)
            *previous = m_count;
        m_count += count;
    }
    if (count == 1)
        m_cv.notify_one();
    else
        m_cv.notify_all();
    return true;
}

long Semaphore::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

// ---- Thread ----

// Shared between the object and the running body, so a body that outlives a
// timed-out Join (and the object) still has somewhere to report its end.
struct Thread::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
};

Thread::~Thread() {
    if (!m_thread.joinable())
        return;
    // Joining a running body would block the destructor without limit.
    if (Running())
        m_thread.detach();
    else
        m_thread.join();
}

bool Thread::Start(std::function<void()> body) {
    if (m_thread.joinable() || !body)
        return false;
    auto state = std::make_shared<State>();
    m_state = state;
    m_thread = std::thread([state, body = std::move(body)] {
        body();
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->finished = true;
        }
        state->cv.notify_all();
    });
    return true;
}

uint32_t Thread::Join(uint32_t ms) {
    if (!m_thread.joinable())
        return WAIT_SIGNALED;
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        if (!WaitFor(m_state->cv, lock, ms, [this] { return m_state->finished; }))
            return WAIT_TIMED_OUT;
    }
    // The flag is set shortly before the thread really ends, so this join waits only for that
    // remainder.
    m_thread.join();
    return WAIT_SIGNALED;
}

bool Thread::Running() const {
    if (!m_thread.joinable() || !m_state)
        return false;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return !m_state->finished;
}

}  // namespace plat
