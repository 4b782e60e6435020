/*
 * Picks the history records a session still has to get and works out the position that follows,
 * without changing the cursor. The caller hands that position to Commit after delivery, so a
 * failed download loses nothing.
 */
#include "collector/server/MessageCursor.h"

#include <algorithm>

namespace {

bool IsAcknowledged(const HistoryRecord& record) { return record.ackTime != 0 || record.ackUser != 0; }

}  // namespace

std::vector<HistoryRecord> MessageCursor::Select(const std::vector<HistoryRecord>& history, bool whole,
                                                 Position& next) const {
    std::vector<HistoryRecord> selected;
    next = Position();
    // Starts from the old position, so an empty history can't move it back.
    next.lastSequence = m_position.lastSequence;
    for (const HistoryRecord& record : history) {
        const bool acknowledged = IsAcknowledged(record);
        // Compared with the committed position, not with next: after position 7, two records with
        // sequence 8 are both fresh.
        const bool fresh = record.sequence > m_position.lastSequence;
        const bool newAcknowledgement = acknowledged && m_position.acknowledged.count(record.sequence) == 0;
        if (whole || fresh || newAcknowledgement) selected.push_back(record);
        // Only entries still in the history are remembered.
        if (acknowledged) next.acknowledged.insert(record.sequence);
        next.lastSequence = std::max(next.lastSequence, record.sequence);
    }
    return selected;
}
