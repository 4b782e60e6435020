/*
 * Drives one agent through polling and evaluation, and turns changes of its status word into alarm
 * events, history entries and alarm-log records. CreateAgent has to succeed first; without an
 * agent the poll steps rest and the forwarding calls do nothing or give a fixed result. PacePoll
 * and EndPoll share the countdown around RunPoll, and Evaluate then works on the status the agent
 * holds. Evaluate and RestoreFromHistory both feed bits to WalkAlarmBits, which updates fault and
 * severity, but only Evaluate has the events logged.
 */
#include "collector/engine/AgentMonitor.h"

#include <cstring>
#include <vector>

#include "collector/agents/UPSAgentIF.h"
#include "collector/engine/AlarmHistory.h"
#include "collector/engine/AlarmTable.h"
#include "collector/engine/ErrorLog.h"
#include "collector/service/ServiceLog.h"
#include "platform/Cp932.h"

namespace {

// Cuts a CP932 text to at most max bytes without splitting a two-byte character.
void CutCp932(std::string& text, size_t max) {
    if (text.size() <= max)
        return;
    // Walks from the start because a trail byte can have the value of a lead byte, so a cut point
    // cannot be judged alone. Three two-byte characters with max 5 end at 4.
    size_t end = 0;
    while (end < text.size()) {
        const size_t step = plat::IsCp932LeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1;
        if (end + step > max)
            break;
        end += step;
    }
    text.resize(end);
}

// The bits an evaluation visits, in order: ST_AGENT_LOST up to ST_CARD_FAULT,
// then ST_UNKNOWN and ST_INTERNAL_ERROR.
const std::vector<uint32_t>& WalkOrder() {
    // Built once, on the first call, and shared by all monitors afterwards.
    static const std::vector<uint32_t> order = [] {
        std::vector<uint32_t> bits;
        for (uint32_t bit = ST_AGENT_LOST; bit <= ST_CARD_FAULT; bit <<= 1)
            bits.push_back(bit);
        bits.push_back(ST_UNKNOWN);
        bits.push_back(ST_INTERNAL_ERROR);
        return bits;
    }();
    return order;
}

}  // namespace

AgentMonitor::AgentMonitor() = default;

AgentMonitor::~AgentMonitor() {
    // Agent() hands out shared pointers, so the agent may outlive the monitor; its target is
    // closed here all the same.
    if (m_agent)
        m_agent->closeTarget();
}

bool AgentMonitor::CreateAgent(int kind, const std::string& host, const std::string& access, int port,
                               const AgentFactory& factory) {
    m_agent = factory ? factory(kind) : CreateUPSAgent(kind);
    if (!m_agent)
        return false;
    m_agent->setTarget(host.c_str(), port, access.c_str(), MONITOR_AGENT_TIMEOUT);
    m_refCount = 1;
    // Takes the agent's own host text, the one Evaluate and AcknowledgeBy record under, so that
    // the entries match.
    RestoreFromHistory(m_agent->getHost());
    return true;
}

int AgentMonitor::AddRef() { return ++m_refCount; }

// Stops at 0 and destroys nothing; acting on the returned 0 is up to the caller.
int AgentMonitor::Release() {
    if (m_refCount > 0)
        --m_refCount;
    return m_refCount;
}

std::string AgentMonitor::Host() const { return m_agent ? m_agent->getHost() : std::string(); }

AgentMonitor::PollStep AgentMonitor::PacePoll() {
    if (!m_agent)
        return PollStep::Rest;
    // After a failed poll the countdown of 5 goes 4, 3, 2, 1, 0, and the fifth call gets past this
    // test. After a success 0 becomes -1, so the next cycle is due at once.
    if (--m_countdown > 0)
        return PollStep::Rest;
    if (m_agent->isTransferBusy()) {
        m_countdown = 1;  // tried again next cycle
        return PollStep::Rest;
    }
    return PollStep::Due;
}

bool AgentMonitor::RunPoll() {
    if (!m_agent)
        return false;
    const int ok = m_agent->getDataFromTarget();
    // Stored after a failed poll too: it tells when a poll last ended, not when data last arrived.
    m_lastPollTime = AlarmNow();
    return ok != 0;
}

void AgentMonitor::EndPoll(bool succeeded) { m_countdown = succeeded ? 0 : MONITOR_FAILED_POLL_COUNTDOWN; }

void AgentMonitor::Poll() {
    if (PacePoll() == PollStep::Due)
        EndPoll(RunPoll());
}

void AgentMonitor::Evaluate() {
    if (!m_agent)
        return;
    ClearChangeFlags();
    // Kept before SetStatusWord, since the new bits are the difference between the two words.
    const uint32_t oldWord = m_status;
    const uint32_t newWord = m_agent->getStatus();
    SetStatusWord(newWord);
    const std::string host = Host();

    if ((m_state & MON_ABNORMAL) && newWord != oldWord) {
        // Only bits that were clear before count: old 0x6 and new 0xC give 0x8. If bits were
        // merely dropped this is 0, so nothing is walked and Add stores nothing, yet the alarm log
        // still gets a record with the whole word.
        const uint32_t newBits = newWord & ~oldWord;
        WalkAlarmBits(newBits, true);
        UpdateTimeNow();
        // A newly set ST_UNKNOWN keeps the whole change out of the history and the alarm log,
        // other new bits included; the walk above has already handled their events.
        if (!(newBits & ST_UNKNOWN)) {
            g_alarmHistory.Add(host, newBits, static_cast<int32_t>(m_changeTime), m_state);
            ErrorLog log;
            log.WriteRecord(ERRLOG_ALARM, static_cast<int32_t>(m_changeTime), host, newWord, m_state);
        }
    } else if (m_changeFlags & CHG_ABNORMAL) {
        // The state just became normal. Every normal word is recorded, also
        // a recovery reported as ST_COMM_RESTORED or ST_POWER_RESTORED alone:
        // the history needs the return to normal to end the episode, or the
        // next outage of the host would be taken for a repeat.
        const uint32_t t = AlarmNow();
        g_alarmHistory.Add(host, newWord, static_cast<int32_t>(t), m_state);
        ErrorLog log;
        log.WriteRecord(ERRLOG_ALARM, static_cast<int32_t>(t), host, newWord, m_state);
    }
}

bool AgentMonitor::AcknowledgeBy(int32_t userId) {
    if (!SetAcknowledged(userId))
        return false;
    const std::string host = Host();
    {
        // The block destroys the ErrorLog before MarkAcknowledged takes the history lock.
        ErrorLog log;
        log.WriteRecord(ERRLOG_ACKNOWLEDGE, static_cast<int32_t>(m_changeTime), host,
                        static_cast<uint32_t>(userId), m_state);
    }
    g_alarmHistory.MarkAcknowledged(host, static_cast<int32_t>(m_changeTime), userId);
    return true;
}

void AgentMonitor::LookupAlarmRow(uint32_t bit, int32_t& fault, uint32_t& severity) {
    fault = 0;
    severity = 0;
    // Reads the whole table, as several rows may cover the bit: the last non-zero fault wins, but
    // the highest severity does, so rows with 1, 3 and 2 give 3.
    for (const AlarmRow& row : g_alarmTable) {
        if (!(row.mask & bit))
            continue;
        if (row.fault != 0)
            fault = row.fault;
        if (row.severity > severity)
            severity = row.severity;
    }
}

bool AgentMonitor::GetAlarmEventInfo(uint32_t bit, int& kind, uint32_t& code, char* text, size_t size) {
    AlarmEvent event;
    const bool found = FindAlarmEvent(bit, event);
    kind = event.kind;
    code = event.code;
    if (text && size > 0) {
        std::string bounded = event.text;
        // One byte is left for the terminator, which the copy of size() + 1 bytes includes: a size
        // of 5 holds at most 4 bytes of text.
        CutCp932(bounded, size - 1);
        std::memcpy(text, bounded.c_str(), bounded.size() + 1);
    }
    return found;
}

void AgentMonitor::ApplyAlarmRow(uint32_t bit) {
    int32_t fault = 0;
    uint32_t severity = 0;
    LookupAlarmRow(bit, fault, severity);
    if (fault != 0)
        SetFault(fault);
    // Severity is only ever raised here, while each bit with a fault calls SetFault again, so the
    // order of the walk matters for the fault.
    if (severity > m_severity)
        SetSeverity(severity);
}

void AgentMonitor::LogAlarmEvent(uint32_t bit) {
    AlarmEvent event;
    if (!FindAlarmEvent(bit, event))
        return;
    std::string line = event.text;
    line += ' ';
    line += AlarmHostLabel();
    line += Host();
    // Cut after joining, so the limit covers the whole line and an overlong one loses the end of
    // the host first.
    CutCp932(line, ALARM_EVENT_TEXT_MAX);
    // Lowest byte first on any machine: 0x00010200 becomes 00 02 01 00.
    const unsigned char data[4] = {
        static_cast<unsigned char>(bit & 0xFF), static_cast<unsigned char>((bit >> 8) & 0xFF),
        static_cast<unsigned char>((bit >> 16) & 0xFF), static_cast<unsigned char>((bit >> 24) & 0xFF)};
    WriteLog(event.kind, event.code, line.c_str(), data, sizeof data);
}

void AgentMonitor::WalkAlarmBits(uint32_t bits, bool log) {
    for (uint32_t bit : WalkOrder()) {
        if (!(bits & bit))
            continue;
        ApplyAlarmRow(bit);
        if (log)
            LogAlarmEvent(bit);
    }
}

void AgentMonitor::RestoreFromHistory(const std::string& host) {
    std::vector<AlarmHistoryEntry> entries;
    // A time of 0 selects every entry, oldest first, so the host's newest entry is applied last.
    g_alarmHistory.Query(0, 0, 0, entries);
    for (const AlarmHistoryEntry& entry : entries) {
        if (!SameHost(entry.host, host))
            continue;
        SetStatusWord(entry.bits);
        // Replayed without logging, or old events would be reported again whenever a monitor is
        // created.
        WalkAlarmBits(entry.bits, false);
        if (entry.ackUser != 0)
            SetAcknowledged(entry.ackUser);
    }
}

int AgentMonitor::GetDataItems(DataItemList& list, uint32_t& pollTime, char* text, int size) {
    // Set even without an agent; atomic because the poll may run on another thread.
    pollTime = m_lastPollTime.load();
    return m_agent ? m_agent->getDataItems(list, text, size) : 0;
}

int AgentMonitor::GetScheduleFile(const char* localPath) {
    return m_agent ? m_agent->getScheduleFile(localPath) : 0;
}

int AgentMonitor::SetScheduleFile(const char* localPath) {
    return m_agent ? m_agent->setScheduleFile(localPath) : 0;
}

void AgentMonitor::GetTransferState(int32_t& state, int32_t& percent) {
    state = 0;
    percent = 0;
    if (!m_agent)
        return;
    const TransferStatus status = m_agent->getTransferState();
    state = status.state;
    percent = status.percent;
}

int AgentMonitor::CancelTransfer() { return m_agent ? m_agent->cancelTransfer() : 0; }

void AgentMonitor::PrepareShutdown() {
    if (m_agent)
        m_agent->prepareShutdown();
}

void AgentMonitor::PrepareWakeUp() {
    if (m_agent)
        m_agent->prepareWakeUp();
}

int AgentMonitor::DoShutdown(ShutdownParams& params) {
    return m_agent ? m_agent->DoShutdown(params) : AGENT_NOT_SUPPORTED;
}

int AgentMonitor::DoUPSWakeUp() { return m_agent ? m_agent->DoUPSWakeUp() : AGENT_NOT_SUPPORTED; }

// Without an agent, or for another command, out keeps what the caller put in it.
int AgentMonitor::GetCommandProgress(int command, AgentOpStatus& out) {
    if (!m_agent)
        return -1;
    if (command == 36)
        return m_agent->getShutdownStatus(out);
    if (command == 50)
        return m_agent->getWakeUpStatus(out);
    return -1;
}

void AgentMonitor::Discontinue() {
    if (m_agent)
        m_agent->Discontinuance();
}
