// The engine's polls run side by side: an agent that hangs holds up no other
// monitor, is never polled twice at once and is evaluated when its poll
// ends; a UPS removed while its poll hangs leaves no trace; the engine stops
// with polls hanging; sessions answer meanwhile. And the poll threads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "EngineTestSupport.h"
#include "collector/engine/AgentMonitor.h"
#include "collector/engine/Brantelcore.h"
#include "collector/engine/PollWorkers.h"
#include "common/Protocol.h"

using namespace enginetest;

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kGroup = 0x01000001u;
constexpr uint32_t kHung = 0x02000001u;
constexpr uint32_t kUpsA = 0x02000002u;
constexpr uint32_t kUpsB = 0x02000003u;

// Repeats probe (every 10 ms, at most boundMs) until it holds.
bool WaitFor(const std::function<bool()>& probe, int boundMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (probe())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return probe();
}

// Agents whose host is in `hung` block in their poll until the gate opens
// (or the engine discontinues them, or 30 s pass). Every poll is counted per
// host, with the most polls of one host that ever ran at the same time.
class PollGate {
public:
    explicit PollGate(std::set<std::string> hung) : m_hung(std::move(hung)) {}

    std::function<void(FakeAgent&)> Hook() {
        return [this](FakeAgent& agent) { Poll(agent); };
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }
    int Waiting() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }
    int MostAtOnce() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mostAtOnce;
    }

private:
    void Poll(FakeAgent& agent) {
        const std::string host = agent.getHost();
        std::unique_lock<std::mutex> lock(m_mutex);
        const int running = ++m_running[host];
        m_mostAtOnce = std::max(m_mostAtOnce, running);
        if (m_hung.count(host)) {
            ++m_waiting;
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!m_open && !agent.isDiscontinued() && std::chrono::steady_clock::now() < deadline)
                m_changed.wait_for(lock, 20ms);
            --m_waiting;
        }
        --m_running[host];
    }

    std::set<std::string> m_hung;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, int> m_running;
    int m_mostAtOnce = 0;
    int m_waiting = 0;
    bool m_open = false;
};

struct PollRig {
    explicit PollRig(std::set<std::string> hung = {"hung"}) : gate(std::move(hung)) {
        tree = std::make_shared<FakeTree>();
        factory.onPoll = gate.Hook();
        engine.SetTreeSource(tree);
        engine.SetAgentFactory(factory.Function());
    }
    ~PollRig() {
        gate.Open();
        engine.WaitPolls(20000);
    }
    std::vector<StatusRecord> Status() {
        std::vector<StatusRecord> list;
        uint32_t counter = 0;
        engine.GetAlarmList(list, counter);
        return list;
    }
    const StatusRecord* Find(uint32_t upsId) {
        m_last = Status();
        for (const StatusRecord& r : m_last)
            if (r.upsId == upsId)
                return &r;
        return nullptr;
    }
    // Starts a cycle and gives the polls it started that do not hang the
    // moment they need to end.
    void Cycle() {
        engine.StartCycle();
        std::this_thread::sleep_for(50ms);
    }

    EngineHome home;
    PollGate gate;
    FakeAgentFactory factory;
    std::shared_ptr<FakeTree> tree;
    Brantelcore engine;

private:
    std::vector<StatusRecord> m_last;
};

// The alarm of a healthy UPS is judged and listed while another agent's
// poll hangs; the hung agent counts as busy (not polled again while its poll
// runs), is judged as soon as its poll ends and is polled in the next cycle.
TEST(ParallelPollTest, HungAgentDelaysNoOtherMonitorAndIsNeverPolledTwiceAtOnce) {
    PollRig rig;
    rig.tree->Put(kHung, "hung");  // created first: first in set order
    rig.tree->Put(kUpsA, "a");
    rig.tree->Put(kUpsB, "b");
    rig.engine.BuildMonitors();
    auto hung = rig.factory.Agent("hung");
    auto a = rig.factory.Agent("a");
    auto b = rig.factory.Agent("b");
    hung->SetWord(ST_NORMAL);
    a->SetWord(ST_NORMAL);
    b->SetWord(ST_NORMAL);

    // A first cycle where nothing hangs, so every poll has ended (and no
    // monitor is busy) before the hung one starts.
    rig.gate.Open();
    rig.engine.RunCycle();
    ASSERT_EQ(a->polls, 1);
    ASSERT_EQ(hung->polls, 1);
    rig.gate.Close();

    a->SetWord(ST_ON_BATTERY);
    hung->SetWord(ST_AGENT_LOST);  // what its hanging poll will leave
    rig.engine.StartCycle();
    ASSERT_TRUE(WaitFor([&] { return rig.gate.Waiting() == 1 && rig.Find(kUpsA) != nullptr; }))
        << "healthy alarm waited for the hung poll";
    EXPECT_EQ(rig.Find(kUpsA)->status, ST_ON_BATTERY);
    EXPECT_EQ(rig.Find(kHung), nullptr);  // not judged while its poll runs
    EXPECT_EQ(hung->polls, 2);
    EXPECT_EQ(rig.home.EventCodes(), (std::vector<uint32_t>{0x100005}));

    // a's poll has ended (it was judged), so this cycle polls it again.
    rig.engine.StartCycle();
    ASSERT_TRUE(WaitFor([&] { return a->polls == 3; }));
    EXPECT_EQ(hung->polls, 2);

    // The poll ends: judged at once, without waiting for a cycle.
    rig.gate.Open();
    ASSERT_TRUE(rig.engine.WaitPolls(10000));
    ASSERT_NE(rig.Find(kHung), nullptr);
    EXPECT_EQ(rig.Find(kHung)->status, ST_AGENT_LOST);
    EXPECT_EQ(rig.home.EventCodes(), (std::vector<uint32_t>{0x100005, 0x100002}));

    // Busy, so polled again in the next cycle.
    rig.engine.RunCycle();
    EXPECT_EQ(hung->polls, 3);
    EXPECT_EQ(rig.gate.MostAtOnce(), 1);
}

// The pacing counts from the end of a poll that outlived its cycle: after a
// success the next cycle polls again, after a failure four cycles rest.
TEST(ParallelPollTest, PacingOfAPollThatOutlivedItsCycle) {
    for (const bool succeed : {true, false}) {
        SCOPED_TRACE(succeed ? "success" : "failure");
        PollRig rig;
        rig.tree->Put(kHung, "hung");
        rig.engine.BuildMonitors();
        auto hung = rig.factory.Agent("hung");
        hung->SetWord(ST_NORMAL);
        hung->succeed = succeed;

        std::vector<int> polled;
        for (int cycle = 1; cycle <= 9; ++cycle) {
            const int before = hung->polls;
            rig.engine.StartCycle();
            if (cycle == 1) {
                ASSERT_TRUE(WaitFor([&] { return rig.gate.Waiting() == 1; }));
            } else {
                if (cycle == 2)  // busy in cycle 2; the poll ends after it
                    rig.gate.Open();
                ASSERT_TRUE(rig.engine.WaitPolls(10000));
            }
            if (hung->polls != before)
                polled.push_back(cycle);
        }
        EXPECT_EQ(polled, succeed ? (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9}) : (std::vector<int>{1, 7}));
    }
}

// A UPS deleted while its poll hangs: the late result writes nothing, the
// agent goes once the poll let go of it, and a new entry of the same host
// waits for the old poll to end before its own poll starts.
TEST(ParallelPollTest, UpsRemovedWhileItsPollHangsDropsTheLateResult) {
    PollRig rig;
    rig.tree->Put(kHung, "hung");
    rig.tree->Put(kUpsA, "a");
    rig.engine.BuildMonitors();
    auto old = rig.factory.Agent("hung");
    old->SetWord(ST_NORMAL);
    rig.factory.Agent("a")->SetWord(ST_NORMAL);
    std::weak_ptr<FakeAgent> oldAgent = old;

    rig.engine.StartCycle();
    ASSERT_TRUE(WaitFor([&] { return rig.gate.Waiting() == 1; }));
    old->SetWord(ST_BATTERY_LOW | ST_OVERLOAD);  // would write events, history and records
    old.reset();

    rig.tree->Erase(kHung);
    rig.engine.NotifyUPSRemoved();
    rig.Cycle();
    EXPECT_FALSE(rig.engine.IsMonitored(kHung));
    EXPECT_EQ(rig.engine.MonitorCount(), 1u);
    EXPECT_FALSE(oldAgent.expired());  // the running poll still holds it

    rig.tree->Put(kUpsB, "hung");
    rig.engine.NotifyUPSAdded();
    rig.Cycle();
    ASSERT_TRUE(rig.engine.IsMonitored(kUpsB));
    EXPECT_EQ(rig.factory.created, 3);
    EXPECT_EQ(rig.gate.Waiting(), 1);  // only the old poll: the new monitor is busy

    rig.gate.Open();
    ASSERT_TRUE(rig.engine.WaitPolls(10000));
    EXPECT_TRUE(oldAgent.expired());
    EXPECT_EQ(rig.factory.destroyed, 1);
    EXPECT_TRUE(rig.home.EventCodes().empty());
    EXPECT_TRUE(HistoryBits().empty());
    EXPECT_EQ(rig.home.ErrorLogText(), "");
    EXPECT_TRUE(rig.Status().empty());

    rig.engine.RunCycle();
    EXPECT_EQ(rig.factory.Agent("hung")->polls, 1);
    EXPECT_EQ(rig.gate.MostAtOnce(), 1);
}

// Sessions read the status list and the data items and acknowledge while a
// poll hangs; none of them waits for it.
TEST(ParallelPollTest, SessionsAnswerWhileAPollHangs) {
    PollRig rig;
    rig.tree->Put(kHung, "hung");
    rig.tree->Put(kUpsA, "a");
    rig.engine.BuildMonitors();
    rig.factory.Agent("hung")->SetWord(ST_NORMAL);
    rig.factory.Agent("a")->SetWord(ST_BATTERY_LOW);
    rig.engine.StartCycle();
    ASSERT_TRUE(WaitFor([&] { return rig.gate.Waiting() == 1 && rig.Find(kUpsA) != nullptr; }));
    rig.engine.StartCycle();  // a cycle that finds the host busy

    auto session = std::async(std::launch::async, [&] {
        int answered = 0;
        for (uint32_t id : {kHung, kUpsA}) {
            OneItemList data;
            uint32_t pollTime = 0;
            answered += rig.engine.GetDataItems(id, data.list, pollTime, data.text, sizeof data.text);
        }
        answered += rig.engine.Acknowledge(kUpsA, 2) == 0;
        answered += rig.engine.CancelAcknowledge(kUpsA, 2) == 0;
        answered += rig.Status().size() == 1;
        std::vector<HistoryRecord> history;
        answered += rig.engine.GetAlarmHistory(0, 0, 0, history);
        return answered;
    });
    ASSERT_EQ(session.wait_for(5s), std::future_status::ready) << "a session waited for the hung poll";
    EXPECT_EQ(session.get(), 6);
    EXPECT_EQ(rig.gate.Waiting(), 1);
}

// Stop with many polls hanging: the agents give up, the collector thread
// ends within the service's wait, no poll starts after the stop, and the
// threads never outnumber the hosts.
TEST(ParallelPollTest, StopWhilePollsHang) {
    std::set<std::string> hung;
    for (int i = 0; i < 8; ++i)
        hung.insert("hung-" + std::to_string(i));
    PollRig rig(hung);
    uint32_t id = kHung;
    for (const std::string& host : hung)
        rig.tree->Put(id++, host);
    rig.tree->Put(id++, "healthy");
    ASSERT_NE(rig.engine.Start(5), nullptr);
    auto healthy = rig.factory.Agent("healthy");
    ASSERT_TRUE(healthy);
    // The healthy agent is polled cycle after cycle while the others hang.
    ASSERT_TRUE(WaitFor([&] { return rig.gate.Waiting() == 8 && healthy->polls >= 5; }));
    EXPECT_LE(rig.engine.PollThreads(), 9u);

    const auto stopped = std::chrono::steady_clock::now();
    rig.engine.Stop();
    EXPECT_EQ(rig.engine.WaitThread(20000), plat::WAIT_SIGNALED);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 15s);
    EXPECT_EQ(rig.gate.Waiting(), 0);
    const int after = healthy->polls;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(healthy->polls, after);
    for (const std::string& host : hung)
        EXPECT_EQ(rig.factory.Agent(host)->polls, 1) << host;
    EXPECT_EQ(rig.gate.MostAtOnce(), 1);
}

// ---- the poll threads ----

TEST(PollWorkersTest, ThreadsAreBoundedAndQueuedJobsWaitForAFreeOne) {
    PollWorkers workers(2);
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    int running = 0, mostAtOnce = 0, ran = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(workers.Submit([&] {
            std::unique_lock<std::mutex> lock(mutex);
            mostAtOnce = std::max(mostAtOnce, ++running);
            released.wait_for(lock, 10s, [&] { return open; });
            --running;
            ++ran;
        }));
    }
    EXPECT_EQ(workers.Threads(), 2u);
    EXPECT_EQ(workers.Pending(), 5u);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return running == 2;
    }));
    EXPECT_FALSE(workers.WaitIdle(20));
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    released.notify_all();
    EXPECT_TRUE(workers.WaitIdle(10000));
    EXPECT_EQ(workers.Threads(), 2u);
    EXPECT_EQ(ran, 5);
    EXPECT_EQ(mostAtOnce, 2);
}

// The engine submits a host's next poll when it hears that the last one
// ended; that poll must find the thread that has just told it so.
TEST(PollWorkersTest, AJobSubmittedOnTheNewsOfAnEndFindsThatThread) {
    PollWorkers workers(8);
    std::mutex mutex;
    std::condition_variable told;
    int ended = 0;
    std::atomic<int> ran{0};
    auto job = [&] { ++ran; };
    auto tell = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++ended;
        }
        told.notify_all();
    };
    for (int round = 1; round <= 200; ++round) {
        ASSERT_TRUE(workers.Submit(job, tell));
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(told.wait_for(lock, 10s, [&] { return ended == round; })) << round;
    }
    EXPECT_EQ(workers.Threads(), 1u);
    EXPECT_EQ(ran, 200);

    // A job is pending until its end has returned (the engine waits for
    // its polls to be evaluated, not only run).
    bool open = false;
    ASSERT_TRUE(workers.Submit(job, [&] {
        std::unique_lock<std::mutex> lock(mutex);
        told.wait_for(lock, 10s, [&] { return open; });
    }));
    EXPECT_FALSE(workers.WaitIdle(50));
    EXPECT_EQ(workers.Pending(), 1u);
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    told.notify_all();
    EXPECT_TRUE(workers.WaitIdle(10000));
    EXPECT_EQ(workers.Threads(), 1u);
}

TEST(PollWorkersTest, CloseRunsWhatIsQueuedAndRefusesMore) {
    PollWorkers workers(1);
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(workers.Submit([&] {
            std::this_thread::sleep_for(5ms);
            ++ran;
        }));
    workers.Close();
    EXPECT_EQ(ran, 3);
    EXPECT_FALSE(workers.Submit([&] { ++ran; }));
    EXPECT_TRUE(workers.WaitIdle(0));
}

}  // namespace
