// The collector's monitoring engine: one AgentMonitor per agent host, the
// collector thread that paces them every update period while their polls run
// side by side on poll threads (at most one per host, so an agent that does
// not answer delays nobody else), the status list of the UPS units that need
// attention, acknowledgements and the alarm history as the viewer sessions
// see it. One global instance, g_collector.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collector/engine/UPSTreeSource.h"
#include "platform/Sync.h"

class AgentMonitor;
class PollWorkers;
class UPSAgentIF;
class UPSCommandBatches;
struct ShutdownParams;
struct DataItemList;

// One reportable UPS of the status list (nine 32-bit words in this order).
struct StatusRecord {
    uint32_t state;          // MON_* bits
    uint32_t upsId;
    uint32_t status;         // ST_* status word
    uint32_t abnormalTime;   // when the state last became abnormal
    uint32_t severity;
    uint32_t changeTime;     // when the word last changed while abnormal
    uint32_t fault;          // 0 or 1
    uint32_t ackTime;        // acknowledge time
    uint32_t ackUser;        // acknowledging user id (0xFFFFFFFF: none yet)
};
static_assert(sizeof(StatusRecord) == 36);

// One alarm-history entry paired with one UPS id (seven 32-bit words).
struct HistoryRecord {
    uint32_t sequence;
    uint32_t upsId;
    uint32_t alarmBits;      // ST_* bits
    uint32_t state;          // MON_* bits
    uint32_t time;
    uint32_t ackTime;
    uint32_t ackUser;
};
static_assert(sizeof(HistoryRecord) == 28);

// Result of AddUPS for an entry that cannot be monitored.
constexpr int32_t ENGINE_E_INVALIDARG = static_cast<int32_t>(0x80070057u);

// Command codes of GetCommandProgress.
constexpr int ENGINE_CMD_SHUTDOWN = 36;
constexpr int ENGINE_CMD_WAKE_UP = 50;

class Brantelcore {
public:
    // Creates the agent object of a kind (1 to 4); nullptr for any other kind.
    using AgentFactory = std::function<std::shared_ptr<UPSAgentIF>(int kind)>;

    Brantelcore();
    virtual ~Brantelcore();
    Brantelcore(const Brantelcore&) = delete;
    Brantelcore& operator=(const Brantelcore&) = delete;

    // --- Start and stop (service thread) ---
    // Loads the alarm settings (table, history limit, alarm-log replay),
    // builds one monitor per agent host of the tree and starts the collector
    // thread with the given period. Returns the collector thread, which the
    // service joins at stop; nullptr when the thread could not be started.
    plat::Thread* Start(int updatePeriodMs);
    // Timed join of the collector thread: plat::WAIT_SIGNALED when it has
    // ended (or never started), plat::WAIT_TIMED_OUT otherwise.
    uint32_t WaitThread(uint32_t ms);
    // Ends the collector thread once the polls it started have ended and
    // makes every agent give up its running conversation.
    void Stop();

    // --- Tree changes (tree command handlers); applied in the next cycle ---
    void NotifyUPSAdded();
    void NotifyUPSRemoved();
    void NotifyUPSMoved(uint32_t upsId, uint32_t newGroupId);

    // --- Queries and commands of the sessions ---
    // A UPS id counts as monitored while its monitor serves the entry the
    // tree holds under the id, or the tree no longer lists it (its removal
    // waits for the next cycle). An id the tree gave to an entry of another
    // agent since the last cycle is not monitored until the next cycle gives
    // it a monitor of its own: nothing of the old agent is reported,
    // acknowledged or sent under the id meanwhile.
    bool IsMonitored(uint32_t upsId);
    // Appends one record per (reportable monitor, UPS id of that monitor);
    // gives the change counter.
    void GetAlarmList(std::vector<StatusRecord>& list, uint32_t& changeCounter);
    // 0, RC_BAD_HANDLE for an id that is not monitored, RC_ALREADY_ACKNOWLEDGED.
    int32_t Acknowledge(uint32_t upsId, int32_t userId);
    // 0, RC_BAD_HANDLE, RC_NOT_ACKNOWLEDGED.
    int32_t CancelAcknowledge(uint32_t upsId, int32_t userId);
    // Entries selected as AlarmHistory::Query does, each paired with every UPS
    // id whose monitor's host equals the entry's host exactly; returns 1.
    int GetAlarmHistory(uint32_t sequence, int32_t time, int32_t ackTime,
                        std::vector<HistoryRecord>& list);
    // The agent's getDataItems result; 0 for an id that is not monitored.
    // lastPollTime gets the monitor's last poll time, source (when given)
    // the tree entry the values were read for.
    int GetDataItems(uint32_t upsId, DataItemList& list, uint32_t& lastPollTime,
                     char* textBuffer, int bufferSize, EngineUPSEntry* source = nullptr);
    // Every UPS id whose recorded group is groupId, ascending.
    void GetUPSOfGroup(uint32_t groupId, std::vector<uint32_t>& list);
    int CountUPSOfGroup(uint32_t groupId);
    // The agent's result; 0 for an id that is not monitored.
    int GetScheduleFile(uint32_t upsId, const char* localPath);
    int SetScheduleFile(uint32_t upsId, const char* localPath);
    // 1 with the agent's transfer state and percent; 0 for an unknown id.
    int GetTransferState(uint32_t upsId, int32_t& state, int32_t& percent);
    // 1 after the agent's cancel flag was set; 0 for an unknown id.
    int CancelTransfer(uint32_t upsId);
    // command 36 (shutdown) or 50 (wake-up): the agent's status result with
    // its {state, result} pair; -1 for an unknown id or command.
    int GetCommandProgress(int command, uint32_t upsId, int32_t& state, int32_t& result);
    // Shutdown and wake-up batches: every monitored UPS of the list is marked
    // as asked, then a worker thread of its own talks to the agents one after
    // the other; the call returns once the worker has taken the batch (at
    // most 10 s). The last-UPS id of the parameters moves that UPS to the end
    // when the list holds it.
    void DoShutdown(const std::vector<uint32_t>& upsIds, const ShutdownParams& params);
    void DoUPSWakeUp(const std::vector<uint32_t>& upsIds);
    // Waits up to ms for every batch worker to end; true when none runs.
    bool WaitBatches(uint32_t ms);
    // The status change counter (0 before the first cycle, then at least 1).
    uint32_t GetChangeCounter();
    // The history notice (1 when the last added UPS entry's host already had
    // history or a monitor), cleared in the same step.
    uint32_t TakeHistoryNotice();

    // --- The steps of the collector, callable on their own ---
    // The collector's alarm settings and the monitors of the tree (start step 1).
    void BuildMonitors();
    // One cycle of the collector thread (StartCycle), then the wait until
    // the polls it started have ended and their monitors were evaluated.
    void RunCycle();
    // The collector thread's cycle: sync with the tree when it changed, then
    // every monitor in set order is paced: one whose poll is due gets it
    // started on a poll thread (the monitor is evaluated there when the poll
    // ends), the others are evaluated at once; a monitor whose host still
    // has a poll running counts as busy and waits for the next cycle.
    // Finally the reportable set. Returns without waiting for the polls.
    void StartCycle();
    // Waits up to ms (plat::WAIT_FOREVER: no limit) until no poll runs;
    // true when none does.
    bool WaitPolls(uint32_t ms);
    // Number of poll threads started so far.
    size_t PollThreads();
    // Adds one UPS entry: 0, or ENGINE_E_INVALIDARG when it cannot be
    // monitored (no host, no access string, kind 0 or no agent of that kind).
    int32_t AddUPS(uint32_t upsId, int kind, const std::string& host, const std::string& access,
                   int port, uint32_t groupId);
    void RemoveUPS(uint32_t upsId);
    // Removes the ids the tree no longer lists, applies the moves and adds
    // the ids it lists anew. After a deletion or an addition every id the
    // engine holds is also compared with the tree's entry: an id given to an
    // entry of another agent is removed and added again (a monitor of its
    // own agent, alarm state and history as for any added entry), an id of
    // the same agent takes the tree's group.
    void SyncWithTree();

    // Where the engine reads the tree (default: the tree manager, as user 1)
    // and how it creates agents (default: the driver of the kind). nullptr
    // restores the default. Set before Start.
    void SetTreeSource(std::shared_ptr<UPSTreeSource> source);
    void SetAgentFactory(AgentFactory factory);

    // The monitor of a monitored UPS id (shared: it stays alive while the
    // caller holds it, even when its last UPS entry is removed meanwhile),
    // or nullptr.
    std::shared_ptr<AgentMonitor> FindMonitor(uint32_t upsId);
    // Number of distinct monitors.
    size_t MonitorCount();
    // After the collector thread has ended: lets go of every monitor (their
    // agents are closed and deleted once nobody else uses them).
    void ReleaseMonitors();

private:
    void CollectLoop();
    // The pacing of every monitor; true when a monitor evaluated here changed.
    bool PollAll();
    // Runs the poll of a monitor on a poll thread (here when none is free).
    void StartPoll(const std::shared_ptr<AgentMonitor>& monitor);
    // On the poll thread: ends the poll, evaluates the monitor and puts it in
    // or out of the reportable set; a retired monitor's result is dropped.
    void PollEnded(const std::shared_ptr<AgentMonitor>& monitor, bool polled, bool succeeded);
    // Report lock held: the monitor joins or leaves the reportable set by its state.
    void ReportLocked(const std::shared_ptr<AgentMonitor>& monitor);
    // Membership of every monitor; raises the counter when changed or still 0.
    void UpdateReportable(bool changed);
    void RaiseChangeCounter();
    // Monitor lock held: the tree source (the tree manager unless one was set).
    UPSTreeSource& TreeLocked();
    // Monitor lock held: false while the tree holds an entry of another
    // agent under the id than the one its monitor was made for.
    bool FollowsTreeLocked(uint32_t upsId);
    // Monitor lock held: the monitor of a monitored id (see IsMonitored), or nullptr.
    std::shared_ptr<AgentMonitor> FindMonitorLocked(uint32_t upsId);
    // Monitor lock held: every monitored id with its monitor, ascending ids.
    std::vector<std::pair<uint32_t, AgentMonitor*>> MonitoredIdsLocked();
    // Under the monitor lock; a monitor whose last entry left goes to
    // retired, to be destroyed by the caller after the lock is given back.
    void RemoveUPSLocked(uint32_t upsId, std::vector<std::shared_ptr<AgentMonitor>>& retired);

    // Monitor lock: the maps, the set of all monitors, the pending moves and
    // the three tree-change flags. Taken before the report lock.
    plat::CriticalSection m_monitorLock;
    std::map<uint32_t, std::shared_ptr<AgentMonitor>> m_upsMap;   // UPS id -> monitor
    // UPS id -> the tree entry it was added with; its group follows the tree.
    std::map<uint32_t, EngineUPSEntry> m_entries;
    // Set of all monitors, in creation order (serial -> monitor).
    std::map<uint64_t, std::shared_ptr<AgentMonitor>> m_monitors;
    uint64_t m_nextSerial = 1;
    std::map<uint32_t, uint32_t> m_pendingMoves;                  // UPS id -> new group id
    int m_addFlag = 0;
    int m_removeFlag = 0;
    int m_moveFlag = 0;

    // Report lock: the reportable set (serials of the set of all monitors),
    // the polls running, and the pacing, evaluation, acknowledgement and
    // withdrawal of every monitor.
    plat::CriticalSection m_reportLock;
    std::map<uint64_t, std::shared_ptr<AgentMonitor>> m_reportable;
    // Host text -> the monitor whose poll of that host is running (at most
    // one per host, also when a removed monitor's poll outlives it).
    std::map<std::string, std::shared_ptr<AgentMonitor>> m_polling;

    int m_updatePeriod = 5000;
    plat::Thread m_thread;
    plat::Event m_stopEvent{false, false};
    std::atomic<int> m_stopping{0};
    std::atomic<uint32_t> m_changeCounter{0};
    std::atomic<uint32_t> m_historyNotice{0};

    std::shared_ptr<UPSTreeSource> m_tree;
    AgentFactory m_factory;

    // Declared last, so destroyed first: their threads end before the maps go.
    std::unique_ptr<UPSCommandBatches> m_batches;
    std::unique_ptr<PollWorkers> m_polls;
};

// The engine of the collector. It is never destroyed: at process end its
// thread may still be finishing a poll, and the service releases the monitors
// itself once the thread has ended (ReleaseMonitors).
extern Brantelcore& g_collector;
