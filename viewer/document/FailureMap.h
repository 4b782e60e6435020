// The failure list: the collector's alarm history as downloaded, ordered by
// sequence number, at most 1024 entries (the lowest go first). Used on the
// user-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

struct FailureRecord {
    uint32_t sequence = 0;
    uint32_t upsId = 0;
    uint32_t state = 0;    // MON_* bits
    uint32_t alarms = 0;   // ST_* bits
    uint32_t time = 0;
    uint32_t ackTime = 0;
    std::string userName;  // who acknowledged (Shift_JIS)
};

class CFailureMap {
public:
    static constexpr size_t MAX_ENTRIES = 1024;

    CFailureMap() = default;
    virtual ~CFailureMap() = default;

    // A record of a sequence number and UPS not yet held is inserted (the
    // lowest entry goes first when the map is full); one that is held with
    // another acknowledge time replaces it; an identical one changes nothing.
    void Add(const FailureRecord& record);
    // Erases every entry of the UPS.
    void RemoveUps(uint32_t upsId);
    // Erases every entry of a UPS not among upsIds.
    void KeepUps(const std::set<uint32_t>& upsIds);
    void RemoveAll() { m_entries.clear(); }
    size_t GetCount() const { return m_entries.size(); }
    // The index-th entry in ascending sequence order; false past the end.
    bool GetAt(size_t index, FailureRecord& record) const;

private:
    std::multimap<uint32_t, FailureRecord> m_entries;
};
