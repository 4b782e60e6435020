// The measured values of the UPS entries, as the live-data poll
// (CMD_GET_UPS_DATA) delivers them: one CUpsVitalData per UPS node, grouped
// by group. The cache is the source of the poll request's group list and
// takes the poll reply; a UPS node points at its object and the list view
// reads the values through the node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Sync.h"

class CTreeNode;

// One measured value as it comes in the reply (an ItemRecord with a 4-byte
// value): item code (DATA_*), type (ITEM_INT or ITEM_FLOAT), flag (0 valid),
// length (4) and the value's bits.
struct VitalItem {
    int32_t code = 0;
    int32_t type = 0;
    int32_t flag = 0;
    int32_t length = 0;
    uint32_t value = 0;

    int32_t AsInt() const { return static_cast<int32_t>(value); }
    float AsFloat() const;
};

constexpr size_t MAX_VITAL_ITEMS = 17;

// The caller's block for CUpsVitalData::GetItems: count is the room in items
// on the way in (at most MAX_VITAL_ITEMS count) and the number copied on the
// way out.
struct VitalDataBlock {
    uint32_t count = MAX_VITAL_ITEMS;
    uint32_t status = 0;
    VitalItem items[MAX_VITAL_ITEMS] = {};
};

class CUpsVitalData {
public:
    CUpsVitalData() = default;
    virtual ~CUpsVitalData() = default;
    CUpsVitalData(const CUpsVitalData&) = delete;
    CUpsVitalData& operator=(const CUpsVitalData&) = delete;

    // Takes one UPS record's items from a poll reply: data points at the
    // first item and holds available bytes. Numeric items are kept (at most
    // 17), non-empty texts of the model, versions, computer name and
    // manufacturer go to the UPS's node (found below root by upsId, which
    // also gets the poll time). wordsUsed is the 32-bit words the items
    // take. False, with nothing changed, when an item runs past the
    // available bytes or has a length that is no multiple of 4.
    bool Parse(const uint8_t* data, size_t available, uint32_t itemCount, uint32_t status, uint32_t upsId,
               uint32_t pollTime, CTreeNode* root, size_t& wordsUsed);

    // Walks itemCount items without taking anything; false as for Parse.
    static bool StepItems(const uint8_t* data, size_t available, uint32_t itemCount, size_t& wordsUsed);

    // True when block.count is at least the number of kept items: then
    // block.count becomes that number and the status word and items are
    // copied. Otherwise false and nothing is copied.
    bool GetItems(VitalDataBlock& block);

    uint32_t GetStatus();
    size_t GetItemCount();

private:
    plat::CriticalSection m_lock;
    VitalItem m_items[MAX_VITAL_ITEMS] = {};
    size_t m_count = 0;
    uint32_t m_status = 0x10000000u;  // ST_UNKNOWN: nothing collected yet
};

// Whoever sends the live-data request (the document).
class IVitalDataRequester {
public:
    virtual ~IVitalDataRequester() = default;
    // 0 when the request was queued, -1 otherwise.
    virtual int RequestVitalData(const std::vector<uint32_t>& groups, uint32_t upsCount) = 0;
};

class CVitalDataCache {
public:
    CVitalDataCache() = default;
    virtual ~CVitalDataCache() = default;
    CVitalDataCache(const CVitalDataCache&) = delete;
    CVitalDataCache& operator=(const CVitalDataCache&) = delete;

    // The tree whose UPS nodes get the texts and poll times of a reply.
    void SetRoot(CTreeNode* root) { m_root = root; }
    // Who sends the live-data request for RequestUpdate.
    void SetRequester(IVitalDataRequester* requester) { m_requester = requester; }

    // The object of (group, UPS) or null; groupIndex becomes the group's
    // position in the list, -1 when the group has no list.
    CUpsVitalData* Find(uint32_t groupId, uint32_t upsId, int* groupIndex = nullptr) const;
    // The object, made (with the group's list) when missing.
    CUpsVitalData* GetOrCreate(uint32_t groupId, uint32_t upsId);
    // (group, id) naming a UPS entry: that entry goes. Otherwise id is taken
    // as a group id and that group's whole list goes.
    void Remove(uint32_t groupId, uint32_t id);
    // Moves the UPS's entry from the old group to the new one. Returns the
    // object that the new group now holds for the UPS (the moved one; when
    // the new group already had its own entry, it takes the moved object in
    // its place), or null when the UPS had no entry anywhere.
    CUpsVitalData* Move(uint32_t oldGroupId, uint32_t newGroupId, uint32_t upsId, CUpsVitalData* object);
    uint32_t GetUpsCount() const;
    // The groups that have a list, in the order the lists were made.
    std::vector<uint32_t> GetGroupIds() const;
    // True when the requester queued the live-data request.
    bool RequestUpdate();

    // Pours a CMD_GET_UPS_DATA reply (frame of size bytes) into the objects.
    // The walk stays inside the reply's FrameSize and the bytes given; UPS
    // records the cache doesn't know are stepped over. Returns the number of
    // UPS records taken, or -1 when the reply is malformed (what came before
    // the fault is kept).
    int ApplyStatusReply(const uint8_t* frame, size_t size);

private:
    struct UpsEntry {
        uint32_t upsId = 0;
        int flag = 1;
        std::unique_ptr<CUpsVitalData> data;
    };
    struct GroupEntry {
        uint32_t groupId = 0;
        std::vector<UpsEntry> upsList;
    };

    GroupEntry* FindGroup(uint32_t groupId);

    std::vector<GroupEntry> m_groups;
    CTreeNode* m_root = nullptr;
    IVitalDataRequester* m_requester = nullptr;
};
