// Shutdown and wake-up batches with in-process agents: order, progress
// states, the worker's own copies and the lifetime of the drivers it uses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BatchParams.h"
#include "collector/engine/EngineTestSupport.h"
#include "collector/engine/ShutdownBatch.h"

using namespace enginetest;

namespace {

// One call an agent got: UPS tag, operation and the parameters it saw.
struct Call {
    int agent;
    int command;
    // Copied out of the parameters when the call is logged, so a later change to the caller's
    // struct does not alter the record. A wake-up carries no parameters and is logged with three
    // zeros.
    int32_t mode, delay, restart;
};

// Calls of all agents in the order they happened.
class CallLog {
public:
    // Worker threads add calls while the test thread may be reading, so both sides take the mutex.
    void Add(const Call& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    // Returns a copy made under the lock, which lets callers loop over it while workers go on
    // logging.
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Keeps the order of the calls and does not merge repeats: an agent called twice appears
    // twice, as in {9, 5, 5}.
    std::vector<int> Agents(int command) {
        std::vector<int> tags;
        for (const Call& c : Calls())
            if (c.command == command) tags.push_back(c.agent);
        return tags;
    }

private:
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// Blocks callers until opened.
class Gate {
public:
    // Nothing closes the gate again, so callers that arrive after Open() pass at once and an early
    // opening is not lost.
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers spurious wake-ups and a gate that is already open. After 20 seconds
        // the caller goes on even if nobody opened the gate, so a worker cannot hang here for
        // good.
        m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// An agent that keeps the shutdown and wake-up states as a driver does and
// records its calls; it may wait at a gate inside the command.
class RecordingAgent : public UPSAgentIF {
public:
    RecordingAgent(int tag, CallLog& log, std::atomic<int>* destroyed = nullptr)
        : m_tag(tag), m_log(log), m_destroyed(destroyed) {}
    ~RecordingAgent() override {
        // The counter belongs to the test and must outlive the agent. Null means that nobody
        // counts.
        if (m_destroyed) ++*m_destroyed;
    }

    int getDataFromTarget() override { return 1; }
    // The steps are ordered for the tests: the agent shows OP_RUNNING and sets inside before it
    // may block, and logs the call only after the gate. A test that sees inside therefore knows
    // that the worker holds this agent.
    int DoShutdown(ShutdownParams& params) override {
        m_shutdownState = OP_RUNNING;
        inside = true;
        if (gate) gate->Pass();
        m_log.Add({m_tag, UPS_COMMAND_SHUTDOWN, params.mode, params.delay, params.restartTime});
        params.errorFlag = 0;
        // The result is stored before OP_DONE. getShutdownStatus() reads the state first and the
        // result second, so whoever sees this run's OP_DONE also gets this run's result.
        m_shutdownResult = result;
        m_shutdownState = OP_DONE;
        finished = true;
        return result;
    }
    // Takes the same steps as a shutdown on separate state fields, but ignores the gate and sets
    // neither inside nor finished.
    int DoUPSWakeUp() override {
        m_wakeUpState = OP_RUNNING;
        m_log.Add({m_tag, UPS_COMMAND_WAKE_UP, 0, 0, 0});
        m_wakeUpResult = result;
        m_wakeUpState = OP_DONE;
        return result;
    }
    int getShutdownStatus(AgentOpStatus& out) override {
        out = {m_shutdownState.load(), m_shutdownResult.load()};
        return 0;
    }
    int getWakeUpStatus(AgentOpStatus& out) override {
        out = {m_wakeUpState.load(), m_wakeUpResult.load()};
        return 0;
    }

    AgentOpStatus Shutdown() {
        AgentOpStatus s;
        getShutdownStatus(s);
        return s;
    }
    AgentOpStatus WakeUp() {
        AgentOpStatus s;
        getWakeUpStatus(s);
        return s;
    }

    // A plain int that the worker reads, so tests change it only before Start() or after
    // WaitIdle(), never during a batch.
    int result = 0;
    // Not owned. With null the command runs straight through.
    Gate* gate = nullptr;
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};

private:
    int m_tag;
    CallLog& m_log;
    std::atomic<int>* m_destroyed;
};

// UPS ids -> agents, changeable while workers run.
class AgentMap {
public:
    // An id already present gets the new agent, and one agent may stand under several ids.
    void Put(uint32_t id, std::shared_ptr<RecordingAgent> agent) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_map[id] = std::move(agent);
    }
    void Erase(uint32_t id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Drops only the map's reference. A worker that has already looked the agent up keeps it
        // alive.
        m_map.erase(id);
    }
    // The returned function captures this map, so the map must outlive every batch owner built
    // with it; the fixture's map outlives the owners local to each test. The shared pointer is
    // copied under the lock, so a concurrent Erase() cannot free the agent in between. An unknown
    // id gives null.
    UPSAgentLookup Lookup() {
        return [this](uint32_t id) -> std::shared_ptr<UPSAgentIF> {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_map.find(id);
            return it == m_map.end() ? nullptr : it->second;
        };
    }

private:
    std::mutex m_mutex;
    std::map<uint32_t, std::shared_ptr<RecordingAgent>> m_map;
};

class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(home / "UPSdef.ini") << "[eventlog]\ndebuglog=1\n";
        for (uint32_t id : {5u, 7u, 9u}) {
            // Each agent has two owners, this map and the lookup map, and its tag equals its UPS
            // id. Both entries must go before the agent can be destroyed.
            agents[id] = std::make_shared<RecordingAgent>(static_cast<int>(id), log, &destroyed);
            map.Put(id, agents[id]);
        }
    }

    EngineHome home;
    CallLog log;
    // Declared before the agents, as is the log, because members are destroyed in reverse order
    // and the agents' destructors still count here.
    std::atomic<int> destroyed{0};
    std::map<uint32_t, std::shared_ptr<RecordingAgent>> agents;
    AgentMap map;
};

TEST(BatchOrder, LastUpsMovesToTheEndOnlyWhenTheBatchHoldsIt) {
    // Every occurrence of the last UPS is taken out and one is put at the end, so {7, 5, 7}
    // becomes {5, 7}, while other duplicates stay, as in {5, 5, 9}. A last id of 0 means none: {0,
    // 5} keeps its order instead of becoming {5, 0}.
    const struct {
        std::vector<uint32_t> ids;
        uint32_t last;
        std::vector<uint32_t> order;
    } cases[] = {
        {{5, 7, 9}, 7, {5, 9, 7}},
        {{5, 7, 9}, 0, {5, 7, 9}},
        {{5, 9}, 7, {5, 9}},  // a UPS outside the batch is never added
        {{7, 5, 7}, 7, {5, 7}},
        {{5, 5, 9}, 9, {5, 5, 9}},
        {{}, 7, {}},
        {{0, 5}, 0, {0, 5}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.order, OrderShutdownBatch(c.ids, c.last));
}

TEST_F(Batch, ShutdownRunsInOrderWithTheLastUpsAtTheEnd) {
    UPSCommandBatches batches(map.Lookup());
    const ShutdownParams p = Params(2, 5, 30, 7);
    // Mark() works in the caller's thread and no worker exists yet, so the loop below can expect
    // exactly OP_REQUESTED without a race.
    batches.Mark(UPS_COMMAND_SHUTDOWN, {5, 7, 11, 9});
    for (auto& [id, agent] : agents) EXPECT_EQ(OP_REQUESTED, agent->Shutdown().state);
    batches.Start(UPS_COMMAND_SHUTDOWN, {5, 7, 11, 9}, p);  // 11 has no agent
    ASSERT_TRUE(batches.WaitIdle(20000));

    EXPECT_EQ((std::vector<int>{5, 9, 7}), log.Agents(UPS_COMMAND_SHUTDOWN));
    for (const Call& c : log.Calls()) {
        EXPECT_EQ(2, c.mode);
        EXPECT_EQ(5, c.delay);
        EXPECT_EQ(30, c.restart);
    }
    for (auto& [id, agent] : agents) EXPECT_EQ(OP_DONE, agent->Shutdown().state);
    EXPECT_TRUE(log.Agents(UPS_COMMAND_WAKE_UP).empty());
}

TEST_F(Batch, LastUpsOutsideTheTargetIsNeverShutDown) {
    UPSCommandBatches batches(map.Lookup());
    batches.Mark(UPS_COMMAND_SHUTDOWN, {5, 9});
    // The last id is 7, but the list is {5, 9}: the setting may only reorder the batch, not extend
    // it.
    batches.Start(UPS_COMMAND_SHUTDOWN, {5, 9}, Params(1, -1, 0, 7));
    ASSERT_TRUE(batches.WaitIdle(20000));
    EXPECT_EQ((std::vector<int>{5, 9}), log.Agents(UPS_COMMAND_SHUTDOWN));
    // State 0 means that the agent was neither marked nor run.
    EXPECT_EQ(0, agents[7]->Shutdown().state);
}

TEST_F(Batch, WakeUpRunsInListOrderOncePerId) {
    // 13 shares the agent of 5, as UPS entries of one agent host do.
    map.Put(13, agents[5]);
    UPSCommandBatches batches(map.Lookup());
    // Ids 13 and 5 lead to the same agent, so tag 5 is logged twice, once for each id. Id 42 has
    // no agent and is passed over. Starting with 9 shows that the list is not sorted.
    batches.Mark(UPS_COMMAND_WAKE_UP, {9, 13, 5, 42});
    EXPECT_EQ(OP_REQUESTED, agents[9]->WakeUp().state);
    EXPECT_EQ(0, agents[7]->WakeUp().state);
    // Marking a wake-up leaves the shutdown state alone, since the two are kept apart.
    EXPECT_EQ(0, agents[9]->Shutdown().state);
    batches.Start(UPS_COMMAND_WAKE_UP, {9, 13, 5, 42});
    ASSERT_TRUE(batches.WaitIdle(20000));
    EXPECT_EQ((std::vector<int>{9, 5, 5}), log.Agents(UPS_COMMAND_WAKE_UP));
    EXPECT_TRUE(log.Agents(UPS_COMMAND_SHUTDOWN).empty());
}

TEST_F(Batch, ProgressRightAfterTheStartNeverShowsAnEarlierEnd) {
    UPSCommandBatches batches(map.Lookup());
    // The first run leaves an error in agent 5, so the final check for result 0 proves that the
    // second run replaced it.
    agents[5]->result = COMM_AGENT_ERROR + 3;
    batches.Mark(UPS_COMMAND_SHUTDOWN, {5, 7, 9});
    batches.Start(UPS_COMMAND_SHUTDOWN, {5, 7, 9}, Params(1, -1, 0, 0));
    ASSERT_TRUE(batches.WaitIdle(20000));
    // Agent 9 runs although agent 5 returned an error. It also confirms that an old OP_DONE is
    // present, without which the check after the second start would prove nothing.
    ASSERT_EQ(OP_DONE, agents[9]->Shutdown().state);

    // The second batch stops in its first agent.
    Gate gate;
    agents[5]->gate = &gate;
    agents[5]->result = 0;
    batches.Mark(UPS_COMMAND_SHUTDOWN, {5, 7, 9});
    batches.Start(UPS_COMMAND_SHUTDOWN, {5, 7, 9}, Params(1, -1, 0, 0));
    // With the worker held in agent 5, agents 7 and 9 cannot have been reached, and 5 is requested
    // or running depending on how far the worker got. An OP_DONE here could only come from the
    // first batch.
    for (auto& [id, agent] : agents) {
        const int32_t state = agent->Shutdown().state;
        EXPECT_TRUE(state == OP_REQUESTED || state == OP_RUNNING) << id << " " << state;
    }
    gate.Open();
    ASSERT_TRUE(batches.WaitIdle(20000));
    for (auto& [id, agent] : agents) {
        EXPECT_EQ(OP_DONE, agent->Shutdown().state);
        EXPECT_EQ(0, agent->Shutdown().result);
    }
}

TEST_F(Batch, WorkerUsesItsOwnCopiesOfListAndParameters) {
    UPSCommandBatches batches(map.Lookup());
    Gate gate;
    // The closed gate keeps the batch from getting past agent 5 until the caller's list and
    // parameters have been changed.
    agents[5]->gate = &gate;
    std::vector<uint32_t> ids = {5, 7, 9};
    ShutdownParams p = Params(2, 10, 20, 0);
    batches.Mark(UPS_COMMAND_SHUTDOWN, ids);
    batches.Start(UPS_COMMAND_SHUTDOWN, ids, p);
    // The session's list and parameters may go once the batch was taken.
    ids.assign({1, 2, 3});
    // Every field differs from the values at the start, so a worker reading the caller's struct
    // would show up in the log as mode 3, delay 99 or restart 0.
    p = Params(3, 99, 0, 5);
    gate.Open();
    ASSERT_TRUE(batches.WaitIdle(20000));
    EXPECT_EQ((std::vector<int>{5, 7, 9}), log.Agents(UPS_COMMAND_SHUTDOWN));
    for (const Call& c : log.Calls()) {
        EXPECT_EQ(2, c.mode);
        EXPECT_EQ(10, c.delay);
        EXPECT_EQ(20, c.restart);
    }
}

TEST_F(Batch, DriverStaysAliveWhileTheWorkerUsesIt) {
    UPSCommandBatches batches(map.Lookup());
    Gate gate;
    agents[5]->gate = &gate;
    // Watches agent 5 without keeping it alive.
    std::weak_ptr<RecordingAgent> first = agents[5];
    batches.Mark(UPS_COMMAND_SHUTDOWN, {5, 7, 9});
    batches.Start(UPS_COMMAND_SHUTDOWN, {5, 7, 9}, Params(1, -1, 0, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The worker must have looked up agent 5 before the entry is erased; otherwise it would find
    // nothing and skip 5 as it later skips 7.
    while (!agents[5]->inside && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(agents[5]->inside);

    // The UPS entries go away while the worker talks to the first agent.
    map.Erase(5);
    map.Erase(7);
    agents.erase(5);
    agents.erase(7);
    // A count of 1 also shows that drivers are looked up one by one as their turn comes. Had the
    // worker fetched them all at the start, 7 would still be alive and the count would be 0.
    EXPECT_EQ(1, destroyed.load());  // 7 is gone; the worker still holds 5
    EXPECT_FALSE(first.expired());
    gate.Open();
    ASSERT_TRUE(batches.WaitIdle(20000));
    // By the time WaitIdle() returns, the worker has also let go of its last reference to the
    // driver.
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(2, destroyed.load());
    // 7 was no longer monitored when its turn came; 9 still was.
    EXPECT_EQ((std::vector<int>{5, 9}), log.Agents(UPS_COMMAND_SHUTDOWN));
}

TEST_F(Batch, OwnerWaitsForItsWorkersWhenDestroyed) {
    Gate gate;
    agents[9]->gate = &gate;
    // The destructor blocks the test thread, so another thread has to open the gate. The 300 ms
    // give the owner time to start waiting.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gate.Open();
    });
    {
        UPSCommandBatches batches(map.Lookup());
        batches.Mark(UPS_COMMAND_SHUTDOWN, {5, 9});
        batches.Start(UPS_COMMAND_SHUTDOWN, {5, 9}, Params(1, -1, 0, 0));
        // One worker serves the whole list, so two ids count as one running batch. It cannot have
        // ended yet, because agent 9 is held at the gate.
        EXPECT_EQ(1u, batches.Running());
    }
    // The agent sets finished as its last step, so true here means that leaving the block waited
    // for the command to end.
    EXPECT_TRUE(agents[9]->finished);
    // A std::thread destroyed while still joinable ends the process, and the thread uses the local
    // gate.
    opener.join();
}

TEST_F(Batch, SessionWaitIsLogged) {
    UPSCommandBatches batches(map.Lookup());
    // Start() also works without a preceding Mark(), and the two commands form separate batches on
    // the same agent.
    batches.Start(UPS_COMMAND_SHUTDOWN, {5}, Params(1, -1, 0, 0));
    batches.Start(UPS_COMMAND_WAKE_UP, {5});
    ASSERT_TRUE(batches.WaitIdle(20000));
    bool shutdown = false, wakeUp = false;
    for (const LogLine& line : home.Log()) {
        if (line.text == "Brantelcore::DoShutdown WaitForSingleObject[0]") {
            shutdown = true;
            EXPECT_EQ(4096, line.kind);
            EXPECT_EQ(0x20000u, line.code);
        }
        if (line.text == "Brantelcore::DoUPSWakeUp WaitForSingleObject[0]") {
            wakeUp = true;
            EXPECT_EQ(4096, line.kind);
            EXPECT_EQ(0x20010u, line.code);
        }
    }
    // The checks in the loop run only for matching lines, so these flags catch a log that lacks
    // them altogether.
    EXPECT_TRUE(shutdown);
    EXPECT_TRUE(wakeUp);
}

}  // namespace
