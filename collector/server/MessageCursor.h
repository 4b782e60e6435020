// What one viewer session has sent of the alarm history. A download of the
// new messages carries every entry the session has not had yet, and every
// acknowledgement it has not had yet, exactly once: entries are told apart by
// their sequence number, so entries (or acknowledgements) that share one
// second are neither lost nor sent twice.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "collector/engine/Brantelcore.h"

class MessageCursor {
public:
    // The cursor's position: the newest entry sent and the entries sent with
    // their acknowledgement.
    struct Position {
        uint32_t lastSequence = 0;
        std::set<uint32_t> acknowledged;
    };

    // From the whole history (oldest first; the records of one entry, one
    // per UPS id, share its sequence number) the records to send: all of them
    // when whole is set, otherwise those of entries newer than the last one
    // sent and of entries whose acknowledgement has not been sent. next gets
    // the position once they have been delivered.
    std::vector<HistoryRecord> Select(const std::vector<HistoryRecord>& history, bool whole,
                                      Position& next) const;
    // The selection was delivered.
    void Commit(Position next) { m_position = std::move(next); }

private:
    Position m_position;
};
