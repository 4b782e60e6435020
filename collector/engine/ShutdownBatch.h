// Shutdown and wake-up batches. A session marks every agent of a batch as
// asked, hands the batch to a worker thread of its own and waits (at most
// 10 s) until the worker has taken it; the worker then talks to the agents
// one after the other, and the session follows each agent's state pair.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "collector/agents/UPSAgentIF.h"
#include "platform/Sync.h"

// Command codes of a batch (the viewer's command numbers).
constexpr int UPS_COMMAND_SHUTDOWN = 36;
constexpr int UPS_COMMAND_WAKE_UP = 50;

// How long the session waits for the worker to take its batch.
constexpr uint32_t UPS_COMMAND_READY_WAIT_MS = 10000;

// The agent of a UPS id, or nullptr when the id is not monitored. The
// returned reference keeps the driver alive while the worker uses it.
using UPSAgentLookup = std::function<std::shared_ptr<UPSAgentIF>(uint32_t upsId)>;

// Worker bookkeeping shared by the batches of one owner and their threads.
struct UPSCommandWorkers {
    UPSAgentLookup lookup;
    std::mutex mutex;
    std::condition_variable idle;
    size_t running = 0;
};

// What the worker gets and owns: its own copies of the list and the
// parameters, so the session's may go as soon as the batch was taken.
struct UPSCommandBlock {
    int command = 0;  // UPS_COMMAND_SHUTDOWN or UPS_COMMAND_WAKE_UP
    std::shared_ptr<UPSCommandWorkers> workers;
    std::vector<uint32_t> upsIds;
    ShutdownParams params;                 // shutdown only
    std::shared_ptr<plat::Event> ready;    // auto-reset, created non-signalled
};

// The order a shutdown batch runs in: every id of the list but the last-UPS
// id, in list order, then the last-UPS id when the list holds it. An id that
// is not part of the batch is never added by being named last.
std::vector<uint32_t> OrderShutdownBatch(const std::vector<uint32_t>& upsIds, uint32_t lastUpsId);

// The worker's body: ShutdownWorker for UPS_COMMAND_SHUTDOWN, WakeUpWorker
// otherwise. Frees the block when done.
void UPSCommandThreadProc(std::unique_ptr<UPSCommandBlock> block);
void ShutdownWorker(UPSCommandBlock& block);
void WakeUpWorker(UPSCommandBlock& block);

// The batches of one owner (the engine). Destroying it waits until every
// worker it started has ended, so a worker never outlives what its lookup uses.
class UPSCommandBatches {
public:
    explicit UPSCommandBatches(UPSAgentLookup lookup);
    ~UPSCommandBatches();
    UPSCommandBatches(const UPSCommandBatches&) = delete;
    UPSCommandBatches& operator=(const UPSCommandBatches&) = delete;

    // Session side, step 1: every monitored id of the list gets the state
    // OP_REQUESTED for the command, so a progress reader never sees the end
    // of an earlier batch. The owner may hold its lock around this.
    void Mark(int command, const std::vector<uint32_t>& upsIds);
    // Session side, step 2 (without the owner's lock): starts the worker with
    // copies of list and parameters, waits for it to take them and logs the
    // wait's result. Without a thread the agents stay OP_REQUESTED.
    void Start(int command, const std::vector<uint32_t>& upsIds, const ShutdownParams& params = {});

    // Waits up to ms for every worker to end; true when none runs.
    bool WaitIdle(uint32_t ms);
    size_t Running();

private:
    std::shared_ptr<UPSCommandWorkers> m_workers;
};
