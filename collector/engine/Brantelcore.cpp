/*
 * Runs the collector's polling: a thread wakes once per period, brings the monitors in line with
 * the UPS tree, hands due polls to the poll threads and updates the list of hosts to report.
 * Several UPS ids may share one monitor when their host is the same, and the monitor goes with the
 * last of them. m_monitorLock guards the id and monitor maps, m_reportLock the running polls, the
 * reportable list and the evaluation results. Where both are needed m_monitorLock is taken first;
 * the opposite order could deadlock. Sessions use the change counter to tell whether a list they
 * hold is outdated.
 */
#include "collector/engine/Brantelcore.h"

#include <set>

#include "collector/agents/AgentSettings.h"
#include "collector/agents/UPSAgentIF.h"
#include "collector/engine/AgentMonitor.h"
#include "collector/engine/AlarmHistory.h"
#include "collector/engine/PollWorkers.h"
#include "collector/engine/ShutdownBatch.h"
#include "collector/engine/UPSTreeSource.h"
#include "common/Protocol.h"

// A reference to a heap object is not destroyed with the statics at process exit, so threads still
// running then do not lose the engine under them.
Brantelcore& g_collector = *new Brantelcore;

namespace {
// How long a destroyed engine waits for its thread.
constexpr uint32_t kDestructorJoinMs = 30000;
}  // namespace

// The batches get a resolver instead of agents, so an id is looked up when it is used. It yields
// nullptr for an id that is not held or that names another agent in the tree by now. The resolver
// takes m_monitorLock itself.
Brantelcore::Brantelcore()
    : m_batches(std::make_unique<UPSCommandBatches>([this](uint32_t upsId) -> std::shared_ptr<UPSAgentIF> {
          std::shared_ptr<AgentMonitor> monitor = FindMonitor(upsId);
          return monitor ? monitor->Agent() : nullptr;
      })),
      m_polls(std::make_unique<PollWorkers>()) {}

Brantelcore::~Brantelcore() {
    if (m_thread.Started()) {
        Stop();
        m_thread.Join(kDestructorJoinMs);
    }
    // The poll threads end before the maps go.
    m_polls->Close();
}

// Without a source, or after a null one, TreeLocked creates the tree manager's source at the next
// use.
void Brantelcore::SetTreeSource(std::shared_ptr<UPSTreeSource> source) {
    plat::ScopedLock lock(m_monitorLock);
    m_tree = std::move(source);
}

// The factory is used when AddUPS creates a monitor; monitors that exist already keep their agent.
void Brantelcore::SetAgentFactory(AgentFactory factory) {
    plat::ScopedLock lock(m_monitorLock);
    m_factory = std::move(factory);
}

// ---- start and stop ----

plat::Thread* Brantelcore::Start(int updatePeriodMs) {
    // The settings, the monitors and the period must be in place before the thread starts, because
    // CollectLoop reads them without waiting for this method.
    LoadAgentSettings();
    BuildMonitors();
    m_updatePeriod = updatePeriodMs;
    // A refused start still returns the thread if it is already started; nullptr means that there
    // is none.
    if (!m_thread.Start([this] { CollectLoop(); }))
        return m_thread.Started() ? &m_thread : nullptr;
    return &m_thread;
}

uint32_t Brantelcore::WaitThread(uint32_t ms) { return m_thread.Join(ms); }

void Brantelcore::Stop() {
    // Set before the monitors are walked: AddUPS tests the flag under m_monitorLock, so a monitor
    // created after the walk is discontinued there. With the flag set later, such a monitor could
    // be missed by both.
    m_stopping = 1;
    m_stopEvent.Set();
    plat::ScopedLock lock(m_monitorLock);
    for (auto& [serial, monitor] : m_monitors)
        monitor->Discontinue();
    // Also the polls of monitors that left the tree while they ran.
    plat::ScopedLock report(m_reportLock);
    for (auto& [host, monitor] : m_polling)
        monitor->Discontinue();
}

void Brantelcore::ReleaseMonitors() {
    // Declared before the lock and therefore destroyed after it, so the monitors' destructors run
    // without m_monitorLock. Swapping at the end keeps them alive while the other maps are
    // cleared.
    std::map<uint64_t, std::shared_ptr<AgentMonitor>> released;
    plat::ScopedLock lock(m_monitorLock);
    {
        plat::ScopedLock report(m_reportLock);
        m_reportable.clear();
        m_polling.clear();
        for (auto& [serial, monitor] : m_monitors)
            monitor->SetRetired();
    }
    m_upsMap.clear();
    m_entries.clear();
    m_pendingMoves.clear();
    released.swap(m_monitors);
}

void Brantelcore::BuildMonitors() {
    // Comes before the additions, since AddUPS asks the alarm history whether it knows the host
    // and the replay has to be finished by then.
    LoadAlarmSettings();
    // AddUPS takes the same lock again further down, so m_monitorLock has to be one that its owner
    // may enter twice.
    plat::ScopedLock lock(m_monitorLock);
    UPSTreeSource& tree = TreeLocked();
    std::vector<uint32_t> ids;
    tree.GetUPSList(ids);
    for (uint32_t id : ids) {
        EngineUPSEntry entry;
        if (tree.GetUPSInfo(id, entry))
            AddUPS(id, entry.kind, entry.host, entry.access, entry.port, entry.groupId);
    }
}

void Brantelcore::CollectLoop() {
    // The stop event doubles as the timer: a timeout means a cycle is due, a signal ends the loop
    // at once. The first cycle therefore runs one period after the start.
    while (m_stopEvent.Wait(static_cast<uint32_t>(m_updatePeriod)) == plat::WAIT_TIMED_OUT) {
        if (m_stopping)
            break;
        StartCycle();
    }
    // The thread ends with the polls it started: the agents were told to
    // give up, so each ends within its own wait.
    m_polls->WaitIdle(plat::WAIT_FOREVER);
}

void Brantelcore::RunCycle() {
    // A cycle that returns with its polls finished and evaluated, unlike the loop, which lets them
    // run on into later cycles.
    StartCycle();
    WaitPolls(plat::WAIT_FOREVER);
}

void Brantelcore::StartCycle() {
    bool treeChanged = false;
    {
        plat::ScopedLock lock(m_monitorLock);
        treeChanged = m_addFlag || m_removeFlag || m_moveFlag;
    }
    // The tree comes first, so an entry added since the last cycle is already polled in this one.
    if (treeChanged) {
        SyncWithTree();
        RaiseChangeCounter();
    }
    // PollAll reports changes of monitors that were not polled; a poll started here raises the
    // counter itself in PollEnded.
    UpdateReportable(PollAll());
}

bool Brantelcore::WaitPolls(uint32_t ms) { return m_polls->WaitIdle(ms); }

size_t Brantelcore::PollThreads() { return m_polls->Threads(); }

void Brantelcore::RaiseChangeCounter() { ++m_changeCounter; }

// ---- tree changes ----

void Brantelcore::NotifyUPSAdded() {
    // Leaves a mark for the next StartCycle, which does the work on the cycle's own thread; the
    // caller does not wait for the tree to be read.
    plat::ScopedLock lock(m_monitorLock);
    m_addFlag = 1;
}

void Brantelcore::NotifyUPSRemoved() {
    plat::ScopedLock lock(m_monitorLock);
    m_removeFlag = 1;
}

void Brantelcore::NotifyUPSMoved(uint32_t upsId, uint32_t newGroupId) {
    plat::ScopedLock lock(m_monitorLock);
    // The last move counts: id 7 moved to group 2 and then to group 5 within one period ends in
    // group 5.
    m_pendingMoves[upsId] = newGroupId;
    m_moveFlag = 1;
}

int32_t Brantelcore::AddUPS(uint32_t upsId, int kind, const std::string& host, const std::string& access,
                            int port, uint32_t groupId) {
    if (host.empty() || access.empty() || kind == 0)
        return ENGINE_E_INVALIDARG;
    // Must stand before the lock, so that a monitor dropped below is destroyed after the lock is
    // released.
    std::vector<std::shared_ptr<AgentMonitor>> retired;
    plat::ScopedLock lock(m_monitorLock);
    // An id already held is replaced, not refused. The old entry goes first, so if no agent can be
    // created below, the id is left without a monitor.
    if (m_upsMap.count(upsId))
        RemoveUPSLocked(upsId, retired);

    std::shared_ptr<AgentMonitor> monitor;
    for (auto& [id, candidate] : m_upsMap) {
        if (candidate->Host() == host) {
            monitor = candidate;
            break;
        }
    }
    if (!monitor) {
        auto created = std::make_shared<AgentMonitor>();
        if (!created->CreateAgent(kind, host, access, port, m_factory))
            return ENGINE_E_INVALIDARG;
        // Serials are not reused, so a monitor created anew for a host cannot be mistaken for its
        // predecessor in m_monitors or m_reportable.
        created->SetSerial(m_nextSerial++);
        m_monitors[created->Serial()] = created;
        if (m_stopping)
            created->Discontinue();
        // Tells whether the history already holds entries of the host just added; each later
        // addition overwrites it.
        m_historyNotice = g_alarmHistory.HasHost(host) ? 1 : 0;
        monitor = std::move(created);
    } else {
        // The entry shares the monitor; its agent keeps the kind, port and
        // access string of the entry that created it.
        monitor->AddRef();
        m_historyNotice = 1;
    }
    m_upsMap[upsId] = monitor;
    m_entries[upsId] = EngineUPSEntry{host, access, kind, port, groupId};
    return 0;
}

// The caller holds m_monitorLock and declares the vector before taking it. With ids 3 and 4 on one
// host, removing 3 just lowers the count; removing 4 brings it to 0 and retires the monitor.
void Brantelcore::RemoveUPSLocked(uint32_t upsId, std::vector<std::shared_ptr<AgentMonitor>>& retired) {
    auto it = m_upsMap.find(upsId);
    if (it == m_upsMap.end())
        return;
    std::shared_ptr<AgentMonitor> monitor = it->second;
    m_upsMap.erase(it);
    m_entries.erase(upsId);
    if (monitor->Release() == 0) {
        m_monitors.erase(monitor->Serial());
        {
            // PollEnded checks Retired under this lock, so a running poll either reports before
            // the removal or is dropped after it. Without the lock it could list the monitor again
            // after the erase.
            plat::ScopedLock report(m_reportLock);
            m_reportable.erase(monitor->Serial());
            monitor->SetRetired();
        }
        retired.push_back(std::move(monitor));
    }
}

void Brantelcore::RemoveUPS(uint32_t upsId) {
    std::vector<std::shared_ptr<AgentMonitor>> retired;  // destroyed after the lock is given back
    plat::ScopedLock lock(m_monitorLock);
    RemoveUPSLocked(upsId, retired);
}

void Brantelcore::SyncWithTree() {
    std::vector<std::shared_ptr<AgentMonitor>> retired;  // destroyed after the lock is given back
    plat::ScopedLock lock(m_monitorLock);
    UPSTreeSource& tree = TreeLocked();
    std::vector<uint32_t> listed;
    tree.GetUPSList(listed);
    const std::set<uint32_t> inTree(listed.begin(), listed.end());
    // A freed number is given out again: after a deletion or an addition an
    // id the engine holds may name another entry now.
    const bool entriesChanged = m_removeFlag || m_addFlag;

    if (m_removeFlag) {
        // Collected first, because RemoveUPSLocked erases from m_upsMap and would invalidate the
        // iterator of this loop.
        std::vector<uint32_t> gone;
        for (auto& [id, monitor] : m_upsMap) {
            if (!inTree.count(id))
                gone.push_back(id);
        }
        for (uint32_t id : gone)
            RemoveUPSLocked(id, retired);
        m_removeFlag = 0;
    }
    // A move for an id that is not held is dropped. Where entries changed as well, the next step
    // overwrites the group with the one the tree gives.
    if (m_moveFlag) {
        for (auto& [id, group] : m_pendingMoves) {
            auto it = m_entries.find(id);
            if (it != m_entries.end())
                it->second.groupId = group;
        }
        m_pendingMoves.clear();
        m_moveFlag = 0;
    }
    if (entriesChanged) {
        for (uint32_t id : listed) {
            const auto held = m_entries.find(id);
            EngineUPSEntry entry;
            // Ids not yet held are left to the addition step; an entry the tree cannot describe
            // stays as it is.
            if (held == m_entries.end() || !tree.GetUPSInfo(id, entry))
                continue;
            if (SameAgent(held->second, entry)) {
                held->second.groupId = entry.groupId;
                continue;
            }
            // Another entry under the id: a removal and an addition.
            RemoveUPSLocked(id, retired);
            AddUPS(id, entry.kind, entry.host, entry.access, entry.port, entry.groupId);
        }
    }
    if (m_addFlag) {
        for (uint32_t id : listed) {
            if (m_upsMap.count(id))
                continue;
            EngineUPSEntry entry;
            if (tree.GetUPSInfo(id, entry))
                AddUPS(id, entry.kind, entry.host, entry.access, entry.port, entry.groupId);
        }
        // Cleared even if an entry could not be read or added; such an id is tried again after the
        // next addition is notified.
        m_addFlag = 0;
    }
}

// ---- the cycle ----

bool Brantelcore::PollAll() {
    // The collector thread is the only one that changes the set, so a copy
    // taken under the lock is the set of this cycle. No agent is asked here:
    // the polls run on the poll threads, without any engine lock.
    std::vector<std::shared_ptr<AgentMonitor>> monitors;
    {
        plat::ScopedLock lock(m_monitorLock);
        monitors.reserve(m_monitors.size());
        for (auto& [serial, monitor] : m_monitors)
            monitors.push_back(monitor);
    }
    bool changed = false;
    // A stop leaves the remaining monitors for no one: they are neither paced nor evaluated.
    for (auto& monitor : monitors) {
        if (m_stopping)
            break;
        bool due = false;
        {
            plat::ScopedLock report(m_reportLock);
            // The host's poll of an earlier cycle still runs: the agent is
            // busy. The monitor is evaluated when that poll ends and paced
            // again in the next cycle.
            if (m_polling.count(monitor->Host()))
                continue;
            if (monitor->PacePoll() == AgentMonitor::PollStep::Due) {
                // Entered under the lock before the poll is submitted, so that even a poll ending
                // at once finds its own entry to erase.
                m_polling[monitor->Host()] = monitor;
                due = true;
            } else {
                monitor->Evaluate();
                if (monitor->ChangeFlags() != 0)
                    changed = true;
            }
        }
        // Outside m_reportLock, since StartPoll may run the whole poll on this thread and
        // PollEnded takes that lock again.
        if (due)
            StartPoll(monitor);
    }
    return changed;
}

void Brantelcore::StartPoll(const std::shared_ptr<AgentMonitor>& monitor) {
    // Handed from the poll to its end, which follow each other on one thread.
    struct Outcome {
        bool polled = false;
        bool succeeded = false;
    };
    // Shared because both closures outlive this call and are copied. They also hold the monitor,
    // so one removed from the tree during its poll stays alive until the end has run.
    auto outcome = std::make_shared<Outcome>();
    auto poll = [this, monitor, outcome] {
        // A poll that waited for a thread until the engine stopped is not run.
        outcome->polled = !m_stopping;
        outcome->succeeded = outcome->polled && monitor->RunPoll();
    };
    // The end frees the host for the next cycle; its thread counts as free
    // by then, so that cycle's poll of the host finds it.
    auto ended = [this, monitor, outcome] { PollEnded(monitor, outcome->polled, outcome->succeeded); };
    if (!m_polls->Submit(poll, ended)) {
        poll();  // no poll thread: the collector thread polls itself
        ended();
    }
}

void Brantelcore::PollEnded(const std::shared_ptr<AgentMonitor>& monitor, bool polled, bool succeeded) {
    bool changed = false;
    {
        plat::ScopedLock report(m_reportLock);
        auto it = m_polling.find(monitor->Host());
        // The host may belong to another monitor by now: ReleaseMonitors clears the map while a
        // poll runs, and monitors built afterwards can enter the same host. Erasing by host alone
        // would let a second poll of it start.
        if (it != m_polling.end() && it->second == monitor)
            m_polling.erase(it);
        // A monitor whose last UPS entry left while it was polled has nobody
        // to report to: its result is dropped.
        if (!polled || monitor->Retired())
            return;
        // The outcome has to be in the monitor before Evaluate works out the state and change
        // flags from it.
        monitor->EndPoll(succeeded);
        monitor->Evaluate();
        changed = monitor->ChangeFlags() != 0;
        ReportLocked(monitor);
    }
    // Raised after the list is up to date, so whoever sees the new counter finds the change in the
    // list.
    if (changed)
        RaiseChangeCounter();
}

// Called with m_reportLock held. A host is listed while it is abnormal or unacknowledged: one that
// has recovered stays until somebody acknowledges it, and one acknowledged stays until it
// recovers.
void Brantelcore::ReportLocked(const std::shared_ptr<AgentMonitor>& monitor) {
    const uint32_t state = monitor->State();
    const uint64_t serial = monitor->Serial();
    const bool listed = m_reportable.count(serial) != 0;
    if (!listed && ((state & MON_ABNORMAL) || !(state & MON_ACKNOWLEDGED)))
        m_reportable[serial] = monitor;
    else if (listed && !(state & MON_ABNORMAL) && (state & MON_ACKNOWLEDGED))
        m_reportable.erase(serial);
}

void Brantelcore::UpdateReportable(bool changed) {
    {
        plat::ScopedLock lock(m_monitorLock);
        plat::ScopedLock report(m_reportLock);
        for (auto& [serial, monitor] : m_monitors)
            ReportLocked(monitor);
    }
    // The first pass raises the counter from 0 even if nothing changed, so 0 stands for an engine
    // without a finished cycle.
    if (changed || m_changeCounter == 0)
        RaiseChangeCounter();
}

// ---- queries and commands of the sessions ----

UPSTreeSource& Brantelcore::TreeLocked() {
    if (!m_tree)
        m_tree = MakeTreeManagerSource();
    return *m_tree;
}

bool Brantelcore::FollowsTreeLocked(uint32_t upsId) {
    const auto held = m_entries.find(upsId);
    if (held == m_entries.end())
        return false;
    EngineUPSEntry entry;
    // An id freed and given to another agent in the tree counts as not followed until the next
    // cycle replaces it, so no command reaches the old agent under the new name. An id missing
    // from the tree still passes; SyncWithTree removes it.
    return !TreeLocked().GetUPSInfo(upsId, entry) || SameAgent(held->second, entry);
}

std::shared_ptr<AgentMonitor> Brantelcore::FindMonitorLocked(uint32_t upsId) {
    auto it = m_upsMap.find(upsId);
    if (it == m_upsMap.end() || !FollowsTreeLocked(upsId))
        return nullptr;
    return it->second;
}

std::shared_ptr<AgentMonitor> Brantelcore::FindMonitor(uint32_t upsId) {
    plat::ScopedLock lock(m_monitorLock);
    return FindMonitorLocked(upsId);
}

size_t Brantelcore::MonitorCount() {
    plat::ScopedLock lock(m_monitorLock);
    return m_monitors.size();
}

bool Brantelcore::IsMonitored(uint32_t upsId) { return FindMonitor(upsId) != nullptr; }

// The plain pointers are valid while the caller holds m_monitorLock, which keeps the owning map
// unchanged.
std::vector<std::pair<uint32_t, AgentMonitor*>> Brantelcore::MonitoredIdsLocked() {
    std::vector<std::pair<uint32_t, AgentMonitor*>> ids;
    for (auto& [id, monitor] : m_upsMap) {
        if (FollowsTreeLocked(id))
            ids.emplace_back(id, monitor.get());
    }
    return ids;
}

void Brantelcore::GetAlarmList(std::vector<StatusRecord>& list, uint32_t& changeCounter) {
    plat::ScopedLock lock(m_monitorLock);
    // The tree is read before the report lock is taken.
    const std::vector<std::pair<uint32_t, AgentMonitor*>> monitored = MonitoredIdsLocked();
    plat::ScopedLock report(m_reportLock);
    for (auto& [serial, monitor] : m_reportable) {
        // One record per UPS id, so a host with two ids gives two records with the same state and
        // times.
        for (const auto& [id, owner] : monitored) {
            if (owner != monitor.get())
                continue;
            StatusRecord record{};
            record.state = monitor->State();
            record.upsId = id;
            record.status = monitor->StatusWord();
            record.abnormalTime = monitor->AbnormalTime();
            record.severity = monitor->Severity();
            record.changeTime = monitor->ChangeTime();
            record.fault = static_cast<uint32_t>(monitor->Fault());
            record.ackTime = monitor->AckTime();
            record.ackUser = static_cast<uint32_t>(monitor->AckUser());
            list.push_back(record);
        }
    }
    // Read under m_reportLock together with the records. A change whose counter is raised just
    // afterwards makes this list look outdated and not current.
    changeCounter = m_changeCounter;
}

int32_t Brantelcore::Acknowledge(uint32_t upsId, int32_t userId) {
    std::shared_ptr<AgentMonitor> monitor = FindMonitor(upsId);
    if (!monitor)
        return proto::RC_BAD_HANDLE;
    bool done = false;
    {
        // The monitor stays in m_reportable for now; if it is normal, the next UpdateReportable or
        // the end of its poll takes it out.
        plat::ScopedLock report(m_reportLock);
        done = monitor->AcknowledgeBy(userId);
    }
    if (!done)
        return proto::RC_ALREADY_ACKNOWLEDGED;
    RaiseChangeCounter();
    return 0;
}

int32_t Brantelcore::CancelAcknowledge(uint32_t upsId, int32_t /*userId*/) {
    // Held to the end, unlike in Acknowledge, because the monitor is put into m_reportable here: a
    // removal in between would leave a retired one listed.
    plat::ScopedLock lock(m_monitorLock);
    const std::shared_ptr<AgentMonitor> monitor = FindMonitorLocked(upsId);
    if (!monitor)
        return proto::RC_BAD_HANDLE;
    plat::ScopedLock report(m_reportLock);
    if (!monitor->ClearAcknowledged())
        return proto::RC_NOT_ACKNOWLEDGED;
    // A normal, acknowledged host had left the list and has to return now that it is
    // unacknowledged.
    m_reportable[monitor->Serial()] = monitor;
    RaiseChangeCounter();
    return 0;
}

int Brantelcore::GetAlarmHistory(uint32_t sequence, int32_t time, int32_t ackTime,
                                 std::vector<HistoryRecord>& list) {
    std::vector<AlarmHistoryEntry> entries;
    g_alarmHistory.Query(sequence, time, ackTime, entries);
    if (entries.empty())
        return 1;
    // Copied so that the matching below runs without the lock. An entry whose host is no longer
    // monitored gives no record, and a host with two ids gives two.
    std::vector<std::pair<uint32_t, std::string>> hosts;  // UPS id -> host, ascending ids
    {
        plat::ScopedLock lock(m_monitorLock);
        for (const auto& [id, monitor] : MonitoredIdsLocked())
            hosts.emplace_back(id, monitor->Host());
    }
    for (const AlarmHistoryEntry& entry : entries) {
        for (const auto& [id, host] : hosts) {
            if (host != entry.host)
                continue;
            HistoryRecord record{};
            record.sequence = entry.sequence;
            record.upsId = id;
            record.alarmBits = entry.bits;
            record.state = entry.state;
            record.time = static_cast<uint32_t>(entry.time);
            record.ackTime = static_cast<uint32_t>(entry.ackTime);
            record.ackUser = static_cast<uint32_t>(entry.ackUser);
            list.push_back(record);
        }
    }
    return 1;
}

int Brantelcore::GetDataItems(uint32_t upsId, DataItemList& list, uint32_t& lastPollTime,
                              char* textBuffer, int bufferSize, EngineUPSEntry* source) {
    std::shared_ptr<AgentMonitor> monitor;
    {
        plat::ScopedLock lock(m_monitorLock);
        monitor = FindMonitorLocked(upsId);
        // Copied under the same lock as the lookup, so the entry and the monitor belong together.
        // The lookup succeeds just for ids in m_entries, so at() does not throw.
        if (monitor && source)
            *source = m_entries.at(upsId);
    }
    if (!monitor)
        return 0;
    // Runs without m_monitorLock; the shared pointer keeps the monitor alive if its entry is
    // removed meanwhile.
    return monitor->GetDataItems(list, lastPollTime, textBuffer, bufferSize);
}

void Brantelcore::GetUPSOfGroup(uint32_t groupId, std::vector<uint32_t>& list) {
    plat::ScopedLock lock(m_monitorLock);
    for (auto& [id, entry] : m_entries) {
        // Uses the engine's own group numbers, so a move shows here after the next cycle has
        // applied it.
        if (entry.groupId == groupId && FollowsTreeLocked(id))
            list.push_back(id);
    }
}

int Brantelcore::CountUPSOfGroup(uint32_t groupId) {
    std::vector<uint32_t> ids;
    GetUPSOfGroup(groupId, ids);
    return static_cast<int>(ids.size());
}

int Brantelcore::GetScheduleFile(uint32_t upsId, const char* localPath) {
    // The transfer runs outside the engine locks, so a slow one does not hold up the cycle or
    // other sessions. An id that is not monitored gives 0.
    std::shared_ptr<AgentMonitor> monitor = FindMonitor(upsId);
    return monitor ? monitor->GetScheduleFile(localPath) : 0;
}

int Brantelcore::SetScheduleFile(uint32_t upsId, const char* localPath) {
    std::shared_ptr<AgentMonitor> monitor = FindMonitor(upsId);
    return monitor ? monitor->SetScheduleFile(localPath) : 0;
}

int Brantelcore::GetTransferState(uint32_t upsId, int32_t& state, int32_t& percent) {
    std::shared_ptr<AgentMonitor> monitor = FindMonitor(upsId);
    // On 0 the caller's state and percent are left untouched.
    if (!monitor)
        return 0;
    monitor->GetTransferState(state, percent);
    return 1;
}

int Brantelcore::CancelTransfer(uint32_t upsId) {
    std::shared_ptr<AgentMonitor> monitor = FindMonitor(upsId);
    if (!monitor)
        return 0;
    monitor->CancelTransfer();
    return 1;
}

int Brantelcore::GetCommandProgress(int command, uint32_t upsId, int32_t& state, int32_t& result) {
    if (command != ENGINE_CMD_SHUTDOWN && command != ENGINE_CMD_WAKE_UP)
        return -1;
    std::shared_ptr<AgentMonitor> monitor = FindMonitor(upsId);
    if (!monitor)
        return -1;
    // Both values go in as well as out: the caller's last known state and result are passed to the
    // monitor and then overwritten with what it leaves in status.
    AgentOpStatus status;
    status.state = state;
    status.result = result;
    const int rc = monitor->GetCommandProgress(command, status);
    state = status.state;
    result = status.result;
    return rc;
}

void Brantelcore::DoShutdown(const std::vector<uint32_t>& upsIds, const ShutdownParams& params) {
    {
        plat::ScopedLock lock(m_monitorLock);
        m_batches->Mark(UPS_COMMAND_SHUTDOWN, upsIds);
    }
    // Called after the lock is released, because the resolver given to the batches takes
    // m_monitorLock to find each agent.
    m_batches->Start(UPS_COMMAND_SHUTDOWN, upsIds, params);
}

void Brantelcore::DoUPSWakeUp(const std::vector<uint32_t>& upsIds) {
    {
        plat::ScopedLock lock(m_monitorLock);
        m_batches->Mark(UPS_COMMAND_WAKE_UP, upsIds);
    }
    m_batches->Start(UPS_COMMAND_WAKE_UP, upsIds);
}

bool Brantelcore::WaitBatches(uint32_t ms) { return m_batches->WaitIdle(ms); }

uint32_t Brantelcore::GetChangeCounter() { return m_changeCounter; }

// Reading and clearing are one step, so of two sessions asking together one gets the notice and
// the other 0.
uint32_t Brantelcore::TakeHistoryNotice() { return m_historyNotice.exchange(0); }
