/*
 * Keeps the records in a multimap keyed by sequence number, so that records of different UPSs can
 * share a number and begin() is the lowest. A record is identified by number and UPS together,
 * which Add looks for within the range of equal keys.
 */
#include "viewer/document/FailureMap.h"

#include <iterator>

void CFailureMap::Add(const FailureRecord& record) {
    auto [first, last] = m_entries.equal_range(record.sequence);
    for (auto it = first; it != last; ++it) {
        if (it->second.upsId != record.upsId) continue;
        if (it->second.ackTime == record.ackTime) return;
        // Only an update: the count stays, so nothing else has to go.
        m_entries.erase(it);
        // The erase has invalidated it, so the loop must be left right after this insert.
        m_entries.emplace(record.sequence, record);
        return;
    }
    if (m_entries.size() >= MAX_ENTRIES) m_entries.erase(m_entries.begin());
    m_entries.emplace(record.sequence, record);
}

void CFailureMap::RemoveUps(uint32_t upsId) {
    std::erase_if(m_entries, [upsId](const auto& entry) { return entry.second.upsId == upsId; });
}

void CFailureMap::KeepUps(const std::set<uint32_t>& upsIds) {
    std::erase_if(m_entries, [&upsIds](const auto& entry) { return upsIds.count(entry.second.upsId) == 0; });
}

bool CFailureMap::GetAt(size_t index, FailureRecord& record) const {
    if (index >= m_entries.size()) return false;
    // Map iterators advance step by step, so the cost grows with index.
    record = std::next(m_entries.begin(), static_cast<std::ptrdiff_t>(index))->second;
    return true;
}
