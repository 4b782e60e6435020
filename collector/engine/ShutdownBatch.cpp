/*
 * Sends shutdown and wake-up commands to a list of UPS agents without holding the caller for the
 * conversations. Mark flags the agents on the calling thread; Start then copies the batch into a
 * block, hands it to a detached thread and waits only until that thread reports it has taken it.
 * The thread looks up each agent again just before talking to it, one after the other. The shared
 * workers object carries the lookup and the count of running threads, which WaitIdle and the
 * destructor wait on.
 */
#include "collector/engine/ShutdownBatch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "collector/engine/Brantelcore.h"
#include "collector/service/ServiceLog.h"

static_assert(UPS_COMMAND_SHUTDOWN == ENGINE_CMD_SHUTDOWN && UPS_COMMAND_WAKE_UP == ENGINE_CMD_WAKE_UP);

namespace {

constexpr uint32_t LOGCODE_SHUTDOWN = 0x20000;
constexpr uint32_t LOGCODE_WAKEUP = 0x20010;

// Counts a worker out when its thread ends, however it ends.
class WorkerSlot {
public:
    // Holds its own reference, so the mutex and the count outlive both the block and the
    // UPSCommandBatches object until the thread has counted itself out.
    explicit WorkerSlot(std::shared_ptr<UPSCommandWorkers> workers) : m_workers(std::move(workers)) {}
    ~WorkerSlot() {
        std::lock_guard<std::mutex> lock(m_workers->mutex);
        --m_workers->running;
        m_workers->idle.notify_all();
    }
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;

private:
    std::shared_ptr<UPSCommandWorkers> m_workers;
};

}  // namespace

// Keeps the given order except for the last id: {4, 7, 9} with 7 gives {4, 9, 7}. Repeats of the
// last id collapse into one at the end, other duplicates stay. Nothing moves when the last id is 0
// or not in the list, so an id the caller did not ask for is never added.
std::vector<uint32_t> OrderShutdownBatch(const std::vector<uint32_t>& upsIds, uint32_t lastUpsId) {
    std::vector<uint32_t> order;
    order.reserve(upsIds.size());
    bool holdsLast = false;
    for (uint32_t id : upsIds) {
        if (lastUpsId != 0 && id == lastUpsId)
            holdsLast = true;
        else
            order.push_back(id);
    }
    if (holdsLast)
        order.push_back(lastUpsId);
    return order;
}

void ShutdownWorker(UPSCommandBlock& block) {
    const std::vector<uint32_t> order = OrderShutdownBatch(block.upsIds, static_cast<uint32_t>(block.params.lastUpsId));
    // Set before the first conversation, so a slow agent does not use up the wait in Start.
    if (block.ready)
        block.ready->Set();
    for (uint32_t id : order) {
        // The lookup takes the owner's lock; the conversation runs outside it
        // on the worker's own reference to the driver.
        std::shared_ptr<UPSAgentIF> agent = block.workers->lookup(id);
        // An id that lost its monitor after Mark gives no agent and is skipped; the rest of the
        // batch goes on.
        if (agent)
            agent->DoShutdown(block.params);
    }
}

void WakeUpWorker(UPSCommandBlock& block) {
    if (block.ready)
        block.ready->Set();
    for (uint32_t id : block.upsIds) {
        std::shared_ptr<UPSAgentIF> agent = block.workers->lookup(id);
        if (agent)
            agent->DoUPSWakeUp();
    }
}

void UPSCommandThreadProc(std::unique_ptr<UPSCommandBlock> block) {
    WorkerSlot slot(block->workers);
    if (block->command == UPS_COMMAND_SHUTDOWN)
        ShutdownWorker(*block);
    else
        WakeUpWorker(*block);
    // Parameters outlive locals, so without this the block would still exist after the slot had
    // counted the thread out.
    block.reset();
}

UPSCommandBatches::UPSCommandBatches(UPSAgentLookup lookup) : m_workers(std::make_shared<UPSCommandWorkers>()) {
    m_workers->lookup = std::move(lookup);
}

// Waits without limit, because a running worker still calls the lookup, which may reach into the
// owner.
UPSCommandBatches::~UPSCommandBatches() {
    std::unique_lock<std::mutex> lock(m_workers->mutex);
    m_workers->idle.wait(lock, [this] { return m_workers->running == 0; });
}

void UPSCommandBatches::Mark(int command, const std::vector<uint32_t>& upsIds) {
    for (uint32_t id : upsIds) {
        std::shared_ptr<UPSAgentIF> agent = m_workers->lookup(id);
        if (!agent)
            continue;
        if (command == UPS_COMMAND_SHUTDOWN)
            agent->prepareShutdown();
        else
            agent->prepareWakeUp();
    }
}

void UPSCommandBatches::Start(int command, const std::vector<uint32_t>& upsIds, const ShutdownParams& params) {
    auto block = std::make_unique<UPSCommandBlock>();
    block->command = command;
    block->workers = m_workers;
    block->upsIds = upsIds;
    if (command == UPS_COMMAND_SHUTDOWN)
        block->params = params;
    block->ready = std::make_shared<plat::Event>(false, false);
    std::shared_ptr<plat::Event> ready = block->ready;

    {
        // Counted before the thread exists; otherwise WaitIdle could see 0 while a batch is just
        // starting.
        std::lock_guard<std::mutex> lock(m_workers->mutex);
        ++m_workers->running;
    }
    try {
        std::thread(UPSCommandThreadProc, std::move(block)).detach();
    } catch (const std::system_error&) {
        // No worker: the agents stay OP_REQUESTED and the session's progress
        // loop ends by its own limits.
        std::lock_guard<std::mutex> lock(m_workers->mutex);
        // No WorkerSlot was created for this batch, so its count is taken back here.
        --m_workers->running;
        m_workers->idle.notify_all();
        return;
    }

    // A timeout only ends the wait and is logged: the worker shares the event and owns the block,
    // so it can still carry on.
    const uint32_t waited = ready->Wait(UPS_COMMAND_READY_WAIT_MS);
    char line[128];
    const bool shutdown = command == UPS_COMMAND_SHUTDOWN;
    std::snprintf(line, sizeof line, shutdown ? "Brantelcore::DoShutdown WaitForSingleObject[%d]"
                                              : "Brantelcore::DoUPSWakeUp WaitForSingleObject[%d]",
                  static_cast<int>(waited));
    WriteLog(waited != 0 ? LOG_SOCKET : LOG_DEBUG, shutdown ? LOGCODE_SHUTDOWN : LOGCODE_WAKEUP, line);
}

bool UPSCommandBatches::WaitIdle(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_workers->mutex);
    return m_workers->idle.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_workers->running == 0; });
}

size_t UPSCommandBatches::Running() {
    std::lock_guard<std::mutex> lock(m_workers->mutex);
    return m_workers->running;
}
