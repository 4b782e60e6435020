// Where the engine reads the UPS entries of the tree: the tree manager as the
// root user by default; tests can put a tree of their own in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the engine needs of one UPS entry.
struct EngineUPSEntry {
    std::string host;
    std::string access;   // agent password or community: never logged
    int kind = 0;
    int port = 0;
    uint32_t groupId = 0;
};

// True when two entries name one agent in the same way: host, kind, port and
// access string, everything a monitor's agent is made from.
bool SameAgent(const EngineUPSEntry& a, const EngineUPSEntry& b);

class UPSTreeSource {
public:
    virtual ~UPSTreeSource() = default;
    // The ids of every UPS entry visible to the root user.
    virtual void GetUPSList(std::vector<uint32_t>& list) = 0;
    // false when the id names no UPS entry.
    virtual bool GetUPSInfo(uint32_t upsId, EngineUPSEntry& entry) = 0;
};

// The tree manager (g_treeManager), read as user 1.
std::shared_ptr<UPSTreeSource> MakeTreeManagerSource();
// One UPS entry of the tree manager as the engine sees it; false when the id
// names no UPS entry.
bool GetTreeManagerEntry(uint32_t upsId, EngineUPSEntry& entry);
