// One monitored agent host: owns the agent driver of that host, paces its
// polls and turns each polled status word into alarm state, events, history
// entries and alarm-log records. Shared by every UPS entry with the same host
// text; held in a std::shared_ptr so that a session or worker that found it
// keeps it (and its agent) alive while it uses it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "collector/engine/AlarmState.h"

class UPSAgentIF;
struct DataItemList;
struct ShutdownParams;
struct AgentOpStatus;

// Cycles a monitor rests after a failed poll (it polls again in the fifth).
constexpr int32_t MONITOR_FAILED_POLL_COUNTDOWN = 5;
// Timeout given to every agent the engine creates, milliseconds.
constexpr int MONITOR_AGENT_TIMEOUT = 10000;

class AgentMonitor : public AlarmState {
public:
    using AgentFactory = std::function<std::shared_ptr<UPSAgentIF>(int kind)>;

    AgentMonitor();
    ~AgentMonitor() override;
    AgentMonitor(const AgentMonitor&) = delete;
    AgentMonitor& operator=(const AgentMonitor&) = delete;

    // Creates and targets the agent of the kind (through factory, or the
    // driver of the kind without one), sets the count to 1 and restores the
    // alarm state from the history. false without an agent.
    bool CreateAgent(int kind, const std::string& host, const std::string& access, int port,
                     const AgentFactory& factory = {});
    int AddRef();
    // The new count; at 0 the engine lets go of the monitor.
    int Release();
    int RefCount() const { return m_refCount; }

    // What the pacing asks of one cycle.
    enum class PollStep {
        Rest,  // the countdown still runs, or a transfer keeps the agent busy
        Due,   // poll now (RunPoll, then EndPoll)
    };
    // Once per engine cycle, in three steps so that the poll itself can run
    // on a thread of its own: PacePoll lowers the countdown and gives Rest
    // while it is above 0, sets it to 1 and gives Rest while a transfer
    // keeps the agent busy, else Due. RunPoll is the poll (the only step
    // that talks to the agent; it stores the last poll time) and returns its
    // success; EndPoll sets the countdown by it.
    PollStep PacePoll();
    bool RunPoll();
    void EndPoll(bool succeeded);
    // The three steps at once.
    void Poll();
    void Evaluate();

    // Session threads; serialised with Evaluate by the caller.
    bool AcknowledgeBy(int32_t userId);

    // The alarm row of a bit: fault and severity, both 0 without a row.
    static void LookupAlarmRow(uint32_t bit, int32_t& fault, uint32_t& severity);
    // The event of a bit: true with kind, code and text (CP932, bounded by
    // size); false, empty text, kind 1 and code 0 for a value without event.
    static bool GetAlarmEventInfo(uint32_t bit, int& kind, uint32_t& code, char* text, size_t size);
    void ApplyAlarmRow(uint32_t bit);
    void LogAlarmEvent(uint32_t bit);
    void WalkAlarmBits(uint32_t bits, bool log);
    void RestoreFromHistory(const std::string& host);

    // Forwarding operations to the agent.
    int GetDataItems(DataItemList& list, uint32_t& pollTime, char* text, int size);
    int GetScheduleFile(const char* localPath);
    int SetScheduleFile(const char* localPath);
    void GetTransferState(int32_t& state, int32_t& percent);
    int CancelTransfer();
    void PrepareShutdown();
    void PrepareWakeUp();
    int DoShutdown(ShutdownParams& params);
    int DoUPSWakeUp();
    // command 36: the shutdown status, 50: the wake-up status; -1 otherwise.
    int GetCommandProgress(int command, AgentOpStatus& out);
    void Discontinue();

    // The agent's host text (empty without agent).
    std::string Host() const;
    std::shared_ptr<UPSAgentIF> Agent() const { return m_agent; }
    uint32_t LastPollTime() const { return m_lastPollTime.load(); }
    int32_t Countdown() const { return m_countdown.load(); }
    // Order of creation, given by the engine.
    uint64_t Serial() const { return m_serial; }
    void SetSerial(uint64_t serial) { m_serial = serial; }
    // Set by the engine when the last UPS entry left: a poll still running
    // then has no monitor to report to (engine's report lock).
    bool Retired() const { return m_retired; }
    void SetRetired() { m_retired = true; }

private:
    std::shared_ptr<UPSAgentIF> m_agent;
    int m_refCount = 0;
    std::atomic<int32_t> m_countdown{0};
    std::atomic<uint32_t> m_lastPollTime{0};
    uint64_t m_serial = 0;
    bool m_retired = false;
};
