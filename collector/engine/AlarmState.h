// The alarm state of one monitored agent host: MON_* bits, severity, fault
// flag and time stamps, with the change flags of the current evaluation.
#pragma once

#include <cstdint>

// Change flags of one evaluation.
constexpr uint32_t CHG_ABNORMAL = 0x1;       // MON_ABNORMAL changed
constexpr uint32_t CHG_ACKNOWLEDGE = 0x2;    // acknowledgement changed
constexpr uint32_t CHG_SEVERITY = 0x10;      // severity changed
constexpr uint32_t CHG_STATUS = 0x20;        // status word changed

// Seconds since 1970 in 32 bits, as every time of the engine.
uint32_t AlarmNow();

class AlarmState {
public:
    AlarmState();
    virtual ~AlarmState() = default;

    // Stamps with the current time / with time t.
    virtual void UpdateTimeNow();
    virtual void UpdateTime(uint32_t t);

    // Sets MON_ABNORMAL from the word, stores it and stamps with the current time.
    void SetStatusWord(uint32_t word);
    void SetFault(int32_t value);
    void SetSeverity(uint32_t severity);
    // false when already acknowledged.
    bool SetAcknowledged(int32_t userId);
    // false when not acknowledged.
    bool ClearAcknowledged();
    void ClearChangeFlags() { m_changeFlags = 0; }

    uint32_t ChangeFlags() const { return m_changeFlags; }
    uint32_t State() const { return m_state; }
    uint32_t StatusWord() const { return m_status; }
    uint32_t UpdateTimeValue() const { return m_updateTime; }
    uint32_t AckTime() const { return m_ackTime; }
    uint32_t Severity() const { return m_severity; }
    int32_t Fault() const { return m_fault; }
    uint32_t AbnormalTime() const { return m_abnormalTime; }
    uint32_t ChangeTime() const { return m_changeTime; }
    uint32_t RecoveryTime() const { return m_recoveryTime; }
    int32_t AckUser() const { return m_ackUser; }

protected:
    uint32_t m_changeFlags = 0;
    uint32_t m_state;
    uint32_t m_status = 0;
    uint32_t m_updateTime = 0;
    uint32_t m_ackTime = 0;
    uint32_t m_severity = 0;
    int32_t m_fault = 0;
    uint32_t m_abnormalTime;
    uint32_t m_changeTime = 0;
    uint32_t m_recoveryTime = 0;
    int32_t m_ackUser = -1;
};
