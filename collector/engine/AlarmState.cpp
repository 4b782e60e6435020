/*
 * Keeps the alarm bits of an agent host and stamps the moments it turns abnormal, changes or
 * recovers. The setters collect CHG_* flags, and UpdateTime reads these to choose which times to
 * move. The flags pile up until ClearChangeFlags, so a stamp made before that call moves the times
 * of the earlier change again.
 */
#include "collector/engine/AlarmState.h"

#include <ctime>

#include "collector/agents/StatusBits.h"

uint32_t AlarmNow() { return static_cast<uint32_t>(std::time(nullptr)); }

AlarmState::AlarmState() : m_state(MON_ACKNOWLEDGED), m_abnormalTime(AlarmNow()) {}

void AlarmState::UpdateTimeNow() { UpdateTime(AlarmNow()); }

void AlarmState::UpdateTime(uint32_t t) {
    m_updateTime = t;
    if (m_state & MON_ABNORMAL) {
        if (m_changeFlags & CHG_ABNORMAL) {
            m_abnormalTime = t;
            m_changeTime = t;
        } else if (m_changeFlags & CHG_STATUS) {
            m_changeTime = t;
        }
    } else if (m_changeFlags & CHG_ABNORMAL) {
        m_recoveryTime = t;
    }
}

void AlarmState::SetStatusWord(uint32_t word) {
    const uint32_t abnormal = IsNormalStatusWord(word) ? 0 : MON_ABNORMAL;
    if ((m_state & MON_ABNORMAL) != abnormal) {
        m_state = (m_state & ~MON_ABNORMAL) | abnormal;
        m_changeFlags |= CHG_ABNORMAL;
    }
    if (word != m_status) {
        m_status = word;
        m_changeFlags |= CHG_STATUS;
    }
    // Comes last because UpdateTime reads the flags set above.
    UpdateTimeNow();
}

void AlarmState::SetFault(int32_t value) {
    m_fault = value;
    // A nonzero fault takes back an acknowledgement already given; zero leaves it in place.
    if (value != 0 && (m_state & MON_ACKNOWLEDGED)) {
        m_state &= ~MON_ACKNOWLEDGED;
        m_changeFlags |= CHG_ACKNOWLEDGE;
    }
}

void AlarmState::SetSeverity(uint32_t severity) {
    if (severity != m_severity) {
        m_severity = severity;
        m_changeFlags |= CHG_SEVERITY;
    }
}

bool AlarmState::SetAcknowledged(int32_t userId) {
    if (m_state & MON_ACKNOWLEDGED)
        return false;
    m_state |= MON_ACKNOWLEDGED;
    m_ackUser = userId;
    m_changeFlags |= CHG_ACKNOWLEDGE;
    UpdateTimeNow();
    // Copied from the stamp just made, so both times are equal.
    m_ackTime = m_updateTime;
    return true;
}

bool AlarmState::ClearAcknowledged() {
    if (!(m_state & MON_ACKNOWLEDGED))
        return false;
    m_state &= ~MON_ACKNOWLEDGED;
    m_changeFlags |= CHG_ACKNOWLEDGE;
    UpdateTimeNow();
    return true;
}
