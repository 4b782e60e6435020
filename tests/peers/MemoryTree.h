// A tree of UPS entries kept in memory, for tests and benchmarks that run the
// engine without the tree manager. Thread-safe: the engine thread reads it
// while a test changes it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "collector/engine/UPSTreeSource.h"

namespace testpeers {

class MemoryTree : public UPSTreeSource {
public:
    void Put(uint32_t id, const EngineUPSEntry& entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries[id] = entry;
    }
    void Put(uint32_t id, const std::string& host, int kind = 1, uint32_t group = 0x01000001u,
             const std::string& access = "secret", int port = 5769) {
        EngineUPSEntry entry;
        entry.host = host;
        entry.access = access;
        entry.kind = kind;
        entry.port = port;
        entry.groupId = group;
        Put(id, entry);
    }
    void Erase(uint32_t id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.erase(id);
    }
    void GetUPSList(std::vector<uint32_t>& list) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        list.clear();
        for (auto& [id, entry] : m_entries)
            list.push_back(id);
    }
    bool GetUPSInfo(uint32_t id, EngineUPSEntry& entry) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return false;
        entry = it->second;
        return true;
    }

private:
    std::mutex m_mutex;
    std::map<uint32_t, EngineUPSEntry> m_entries;
};

}  // namespace testpeers
