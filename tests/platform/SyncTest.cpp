/*
 * Checks the waiting rules of the platform's event, semaphore, recursive lock and thread types.
 * Wait(0) probes a state without blocking, and it also consumes what it finds on an auto-reset
 * event or a semaphore, so the order of the probes matters. Waits that another thread must end are
 * mostly bounded by 10000 ms, so that a lost wakeup fails the test instead of hanging it. Results
 * counted in other threads are atomic and are read after those threads are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Sync.h"

using namespace plat;
using namespace std::chrono;

namespace {

TEST(Event, AutoResetKeepsOneSetForOneWaiter) {
    Event e(false, false);
    EXPECT_EQ(e.Wait(0), WAIT_TIMED_OUT);
    e.Set();
    e.Set();  // not a counter
    EXPECT_TRUE(e.IsSet());
    EXPECT_EQ(e.Wait(0), WAIT_SIGNALED);
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(e.Wait(0), WAIT_TIMED_OUT);
}

TEST(Event, AutoResetReleasesExactlyOneOfTwoWaiters) {
    Event e(false, false);
    std::atomic<int> signaled{0}, timedOut{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            (e.Wait(300) == WAIT_SIGNALED ? signaled : timedOut)++;
        });
    // Set may run before either thread has reached Wait. The event then stays set until the first
    // Wait takes it, so the counts are the same in either order, and the other waiter runs out its
    // 300 ms.
    e.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(signaled, 1);
    EXPECT_EQ(timedOut, 1);
}

TEST(Event, ManualResetReleasesEveryWaiterUntilReset) {
    Event e(true, false);
    std::atomic<int> signaled{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (e.Wait(10000) == WAIT_SIGNALED)
                signaled++;
        });
    e.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(signaled, 3);
    // Unlike the auto-reset case, three successful waits have not consumed the state; only Reset
    // clears it.
    EXPECT_EQ(e.Wait(0), WAIT_SIGNALED);
    e.Reset();
    EXPECT_EQ(e.Wait(0), WAIT_TIMED_OUT);
}

TEST(Event, InitiallySetAndTimedWait) {
    Event set(false, true);
    EXPECT_EQ(set.Wait(WAIT_FOREVER), WAIT_SIGNALED);

    Event unset(true, false);
    auto start = steady_clock::now();
    EXPECT_EQ(unset.Wait(50), WAIT_TIMED_OUT);
    // Only the lower bound is checked, since a busy machine may wake the thread much later.
    EXPECT_GE(steady_clock::now() - start, milliseconds(50));
}

TEST(Event, WaiterWokenBySetFromAnotherThread) {
    Event e(false, false);
    std::thread setter([&] {
        std::this_thread::sleep_for(milliseconds(20));
        e.Set();
    });
    EXPECT_EQ(e.Wait(10000), WAIT_SIGNALED);
    setter.join();
}

TEST(Semaphore, CountsAndRefusesToPassTheMaximum) {
    Semaphore s(2, 3);
    EXPECT_EQ(s.Wait(0), WAIT_SIGNALED);
    EXPECT_EQ(s.Wait(0), WAIT_SIGNALED);
    EXPECT_EQ(s.Wait(10), WAIT_TIMED_OUT);

    long previous = -1;
    EXPECT_TRUE(s.Release(1, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(s.Release(3, &previous));  // 1 + 3 > 3: nothing changes
    // The count was 1 before the refused call, so a previous of 0 shows that a failed Release
    // leaves the output untouched.
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(s.Count(), 1);
    EXPECT_FALSE(s.Release(0));
    EXPECT_TRUE(s.Release(2));
    EXPECT_EQ(s.Count(), 3);
    EXPECT_FALSE(s.Release());
}

TEST(Semaphore, InitialCountAboveMaximumIsCapped) {
    Semaphore s(25, 10);
    EXPECT_EQ(s.Count(), 10);
    EXPECT_FALSE(s.Release());
}

TEST(Semaphore, ReleaseWakesBlockedWaiter) {
    Semaphore s(0, 1);
    std::thread releaser([&] {
        std::this_thread::sleep_for(milliseconds(20));
        s.Release();
    });
    EXPECT_EQ(s.Wait(10000), WAIT_SIGNALED);
    releaser.join();
    EXPECT_EQ(s.Count(), 0);
}

TEST(CriticalSectionTest, IsRecursive) {
    CriticalSection cs;
    ScopedLock outer(cs);
    ScopedLock inner(cs);
    std::atomic<bool> taken{true};
    // The attempt must come from another thread, because this one owns the lock and would simply
    // enter it a third time. taken starts as true, so false can only come from TryLock.
    std::thread other([&] { taken = cs.TryLock(); });
    other.join();
    EXPECT_FALSE(taken);
}

TEST(ThreadTest, JoinWaitsForTheBody) {
    Thread t;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(t.Start([&] { ran = true; }));
    // The first body may already have ended here; the object stays occupied until Join has
    // collected it.
    EXPECT_FALSE(t.Start([] {}));  // one body at a time
    EXPECT_EQ(t.Join(10000), WAIT_SIGNALED);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(t.Running());
    EXPECT_FALSE(t.Started());
}

TEST(ThreadTest, TimedJoinThenLateJoin) {
    auto go = std::make_shared<Event>(true, false);
    Thread t;
    ASSERT_TRUE(t.Start([go] { go->Wait(WAIT_FOREVER); }));
    // A join that times out gives nothing up: the thread can still be joined later.
    EXPECT_EQ(t.Join(30), WAIT_TIMED_OUT);
    EXPECT_TRUE(t.Running());
    go->Set();
    EXPECT_EQ(t.Join(10000), WAIT_SIGNALED);
    EXPECT_FALSE(t.Running());
}

TEST(ThreadTest, BodyOutlivingTheObjectIsSafe) {
    auto go = std::make_shared<Event>(true, false);
    auto done = std::make_shared<Event>(true, false);
    {
        Thread t;
        // The body holds its own references to both events, so they outlive whichever side
        // finishes first.
        ASSERT_TRUE(t.Start([go, done] {
            go->Wait(WAIT_FOREVER);
            done->Set();
        }));
        EXPECT_EQ(t.Join(10), WAIT_TIMED_OUT);
    }  // destroyed while the body still runs: detached
    go->Set();
    EXPECT_EQ(done->Wait(10000), WAIT_SIGNALED);
    std::this_thread::sleep_for(milliseconds(20));  // let the body finish its bookkeeping
}

}  // namespace
