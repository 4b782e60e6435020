/*
 * Keeps the latest measured values of each UPS, sorted by group, and fills them from the
 * collector's status replies. ApplyStatusReply walks a reply and hands each record to the matching
 * CUpsVitalData, whose Parse stores the numeric values itself and passes the texts to the UPS's
 * tree node. Each CUpsVitalData locks its own data, so GetItems sees values of one record only.
 * The list of groups has no lock in these methods: calls that change it must not overlap with
 * others, and pointers to an entry end with Remove.
 */
#include "viewer/document/VitalDataCache.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/AgentCodes.h"
#include "common/Frame.h"
#include "common/Protocol.h"
#include "viewer/document/TreeNode.h"

namespace {

constexpr size_t kItemHeaderBytes = 16;  // code, type, flag, length
constexpr size_t kGroupHeaderBytes = 12;  // group id, code, UPS count
constexpr size_t kUpsHeaderBytes = 16;    // UPS id, status word, poll time, item count
constexpr size_t kGroupCountOffset = 44;
constexpr size_t kGroupsOffset = 48;

// Texts with these codes belong to the tree node and take no place among the kept items. The list
// must match the cases in StoreNodeText, or a text would be read and then dropped.
bool IsNodeText(int32_t code) {
    return code == DATA_MODEL || code == DATA_AGENT_VERSION || code == DATA_COMPUTER_NAME ||
           code == DATA_UPS_VERSION || code == DATA_MANUFACTURER;
}

bool IsNeverKept(int32_t code) { return code == DATA_NAME || code == DATA_AGENT_KIND || code == DATA_IP_ADDRESS; }

// An item as it lies in the reply. value points into the caller's buffer and is valid only as long
// as that buffer is.
struct RawItem {
    int32_t code;
    int32_t type;
    int32_t flag;
    uint32_t length;
    const uint8_t* value;  // length bytes
};

// Reads the item at offset; false when its header or its data would run past
// the available bytes, or its length is no multiple of 4 (the walk can't
// find the next item then). offset moves past the item.
bool ReadItem(const uint8_t* data, size_t available, size_t& offset, RawItem& item) {
    // offset never exceeds available, so the subtraction can't wrap; ReadItem keeps this true by
    // moving offset only after both checks.
    if (available - offset < kItemHeaderBytes) return false;
    const uint8_t* p = data + offset;
    item.code = static_cast<int32_t>(proto::GetWord(p));
    item.type = static_cast<int32_t>(proto::GetWord(p + 4));
    item.flag = static_cast<int32_t>(proto::GetWord(p + 8));
    item.length = proto::GetWord(p + 12);
    // With 24 bytes available and offset 0, a length of 8 just fits and moves offset to 24, while
    // 12 is refused. Comparing with what is left, not adding to offset, keeps a huge length from
    // wrapping.
    if (item.length % 4 != 0 || item.length > available - offset - kItemHeaderBytes) return false;
    item.value = p + kItemHeaderBytes;
    offset += kItemHeaderBytes + item.length;
    return true;
}

void StoreNodeText(CTreeNode& node, int32_t code, const std::string& text) {
    switch (code) {
    case DATA_MODEL: node.SetModel(text); break;
    case DATA_AGENT_VERSION: node.SetAgentVersion(text); break;
    case DATA_COMPUTER_NAME: node.SetHostName(text); break;
    case DATA_UPS_VERSION: node.SetUpsVersion(text); break;
    case DATA_MANUFACTURER: node.SetManufacturer(text); break;
    default: break;
    }
}

}  // namespace

// The value is kept as the raw 32-bit word, and its bits are taken as a float without any
// conversion. memcpy does this without breaking the aliasing rules.
float VitalItem::AsFloat() const {
    float f;
    std::memcpy(&f, &value, sizeof f);
    return f;
}

// ---- CUpsVitalData ----

bool CUpsVitalData::StepItems(const uint8_t* data, size_t available, uint32_t itemCount, size_t& wordsUsed) {
    // Walks the items as Parse does but stores nothing, so that the caller can get past the record
    // of a UPS it doesn't keep. wordsUsed is set only on success.
    size_t offset = 0;
    RawItem item{};
    for (uint32_t i = 0; i < itemCount; ++i)
        if (!ReadItem(data, available, offset, item)) return false;
    wordsUsed = offset / 4;
    return true;
}

bool CUpsVitalData::Parse(const uint8_t* data, size_t available, uint32_t itemCount, uint32_t status,
                          uint32_t upsId, uint32_t pollTime, CTreeNode* root, size_t& wordsUsed) {
    // Held for the whole call, so readers see either the old record or the new one.
    plat::ScopedLock lock(m_lock);
    // Read the whole record first, so a malformed one changes nothing.
    VitalItem items[MAX_VITAL_ITEMS] = {};
    size_t count = 0;
    std::vector<std::pair<int32_t, std::string>> texts;
    size_t offset = 0;
    RawItem item{};
    for (uint32_t i = 0; i < itemCount; ++i) {
        if (!ReadItem(data, available, offset, item)) return false;
        if (IsNodeText(item.code)) {
            if (item.type != static_cast<int32_t>(proto::ITEM_STRING)) continue;
            const char* text = reinterpret_cast<const char*>(item.value);
            // The text may fill its field without a closing zero, so the search stops at the
            // item's length. An empty text is skipped and the node keeps the one it has.
            const size_t n = strnlen(text, item.length);
            if (n > 0) texts.emplace_back(item.code, std::string(text, n));
            continue;
        }
        if (IsNeverKept(item.code)) continue;
        // A kept item is a 4-byte value; anything else is not one of ours.
        if (item.length != 4 || count >= MAX_VITAL_ITEMS) continue;
        // Items beyond MAX_VITAL_ITEMS are dropped, but the loop goes on over them, because
        // wordsUsed must cover the whole record.
        VitalItem& kept = items[count++];
        kept.code = item.code;
        kept.type = item.type;
        kept.flag = item.flag;
        kept.length = 4;
        kept.value = proto::GetWord(item.value);
    }

    // Without a tree, or without a node for this UPS, the texts are lost but the values below are
    // still stored.
    if (CTreeNode* node = root ? root->FindNode(upsId) : nullptr) {
        node->SetUpdateTime(pollTime);
        for (const auto& [code, text] : texts) StoreNodeText(*node, code, text);
    }
    std::copy(items, items + count, m_items);
    m_count = count;
    m_status = status;
    wordsUsed = offset / 4;
    return true;
}

// On entry block.count is the room in block.items, on success the number of items copied. With 10
// items kept and room for 8 nothing is copied, and the block stays as it was.
bool CUpsVitalData::GetItems(VitalDataBlock& block) {
    plat::ScopedLock lock(m_lock);
    const size_t room = std::min<size_t>(block.count, MAX_VITAL_ITEMS);
    if (room < m_count) return false;
    block.count = static_cast<uint32_t>(m_count);
    block.status = m_status;
    std::copy(m_items, m_items + m_count, block.items);
    return true;
}

uint32_t CUpsVitalData::GetStatus() {
    plat::ScopedLock lock(m_lock);
    return m_status;
}

size_t CUpsVitalData::GetItemCount() {
    plat::ScopedLock lock(m_lock);
    return m_count;
}

// ---- CVitalDataCache ----

CVitalDataCache::GroupEntry* CVitalDataCache::FindGroup(uint32_t groupId) {
    for (GroupEntry& group : m_groups)
        if (group.groupId == groupId) return &group;
    return nullptr;
}

// groupIndex is set as soon as the group is found, even when the UPS isn't in it. A null result
// with an index of 0 or more therefore means that only the UPS is missing.
CUpsVitalData* CVitalDataCache::Find(uint32_t groupId, uint32_t upsId, int* groupIndex) const {
    if (groupIndex) *groupIndex = -1;
    for (size_t g = 0; g < m_groups.size(); ++g) {
        if (m_groups[g].groupId != groupId) continue;
        if (groupIndex) *groupIndex = static_cast<int>(g);
        for (const UpsEntry& entry : m_groups[g].upsList)
            if (entry.upsId == upsId) return entry.data.get();
        return nullptr;
    }
    return nullptr;
}

// Adds the group and the UPS where they are missing. The returned object is owned by its entry
// through a unique_ptr, so it stays at its address when the lists grow.
CUpsVitalData* CVitalDataCache::GetOrCreate(uint32_t groupId, uint32_t upsId) {
    GroupEntry* group = FindGroup(groupId);
    if (!group) {
        m_groups.push_back(GroupEntry{groupId, {}});
        group = &m_groups.back();
    }
    for (UpsEntry& entry : group->upsList)
        if (entry.upsId == upsId) return entry.data.get();
    group->upsList.push_back(UpsEntry{upsId, 1, std::make_unique<CUpsVitalData>()});
    return group->upsList.back().data.get();
}

// Serves for both UPSs and groups: id is first looked for as a UPS of groupId, and only if it
// isn't there is the group with that id removed, with all its UPSs.
void CVitalDataCache::Remove(uint32_t groupId, uint32_t id) {
    if (GroupEntry* group = FindGroup(groupId)) {
        auto& list = group->upsList;
        auto it = std::find_if(list.begin(), list.end(), [id](const UpsEntry& e) { return e.upsId == id; });
        if (it != list.end()) {
            list.erase(it);
            return;
        }
    }
    std::erase_if(m_groups, [id](const GroupEntry& g) { return g.groupId == id; });
}

// Carries a UPS with its values over to another group, which is created if needed. The object
// keeps its address, so pointers to it stay good. The old group remains in the list even when this
// empties it.
CUpsVitalData* CVitalDataCache::Move(uint32_t oldGroupId, uint32_t newGroupId, uint32_t upsId,
                                     CUpsVitalData* object) {
    if (oldGroupId == newGroupId) return Find(newGroupId, upsId);
    // Take the entry's object out of the old group (the cache keeps owning it).
    std::unique_ptr<CUpsVitalData> moved;
    if (GroupEntry* oldGroup = FindGroup(oldGroupId)) {
        auto& list = oldGroup->upsList;
        auto it = std::find_if(list.begin(), list.end(), [upsId](const UpsEntry& e) { return e.upsId == upsId; });
        // When the caller names an object, the entry is moved only if it still holds that one.
        if (it != list.end() && (!object || it->data.get() == object)) {
            moved = std::move(it->data);
            list.erase(it);
        }
    }
    // Nothing was taken out, so the answer is whatever the new group already has for this UPS, or
    // null.
    if (!moved) return Find(newGroupId, upsId);
    GroupEntry* newGroup = FindGroup(newGroupId);
    if (!newGroup) {
        m_groups.push_back(GroupEntry{newGroupId, {}});
        newGroup = &m_groups.back();
    }
    CUpsVitalData* result = moved.get();
    for (UpsEntry& entry : newGroup->upsList) {
        if (entry.upsId == upsId) {
            // The new group already had this UPS: its former object is destroyed here and the
            // moved one takes its place.
            entry.data = std::move(moved);
            return result;
        }
    }
    newGroup->upsList.push_back(UpsEntry{upsId, 1, std::move(moved)});
    return result;
}

uint32_t CVitalDataCache::GetUpsCount() const {
    size_t count = 0;
    for (const GroupEntry& group : m_groups) count += group.upsList.size();
    return static_cast<uint32_t>(count);
}

std::vector<uint32_t> CVitalDataCache::GetGroupIds() const {
    std::vector<uint32_t> ids;
    ids.reserve(m_groups.size());
    for (const GroupEntry& group : m_groups) ids.push_back(group.groupId);
    return ids;
}

// Asks for all groups in the cache; false without a requester or when it returns anything but 0.
bool CVitalDataCache::RequestUpdate() {
    if (!m_requester) return false;
    return m_requester->RequestVitalData(GetGroupIds(), GetUpsCount()) == 0;
}

// Returns how many UPS records were stored, or -1 when the frame is malformed. Records stored
// before the malformed place stay stored, so -1 doesn't mean that nothing has changed.
int CVitalDataCache::ApplyStatusReply(const uint8_t* frame, size_t size) {
    if (!frame || size < kGroupsOffset) return -1;
    // Neither the bytes received nor the size the frame states is passed: with 200 bytes received
    // and 120 stated, the walk ends at 120.
    const size_t limit = std::min<size_t>(size, proto::GetWord(frame + proto::OFF_FRAME_SIZE));
    if (limit < kGroupsOffset) return -1;
    const uint32_t groupCount = proto::GetWord(frame + kGroupCountOffset);
    size_t offset = kGroupsOffset;
    int taken = 0;
    for (uint32_t g = 0; g < groupCount; ++g) {
        if (limit - offset < kGroupHeaderBytes) return -1;
        const uint32_t groupId = proto::GetWord(frame + offset);
        const int32_t code = static_cast<int32_t>(proto::GetWord(frame + offset + 4));
        const uint32_t upsCount = proto::GetWord(frame + offset + 8);
        offset += kGroupHeaderBytes;
        // A group with a non-zero code has no UPS records behind its header, so the next group
        // follows at once and the UPS count is not used.
        if (code != 0) continue;
        for (uint32_t u = 0; u < upsCount; ++u) {
            if (limit - offset < kUpsHeaderBytes) return -1;
            const uint32_t upsId = proto::GetWord(frame + offset);
            const uint32_t status = proto::GetWord(frame + offset + 4);
            const uint32_t pollTime = proto::GetWord(frame + offset + 8);
            const uint32_t itemCount = proto::GetWord(frame + offset + 12);
            offset += kUpsHeaderBytes;
            const uint8_t* items = frame + offset;
            const size_t available = limit - offset;
            size_t words = 0;
            bool ok;
            // Only a UPS already in the cache is updated; a reply never adds one. Others are still
            // stepped through, since the next record can be found only from the length of this
            // one.
            if (CUpsVitalData* data = Find(groupId, upsId)) {
                ok = data->Parse(items, available, itemCount, status, upsId, pollTime, m_root, words);
                if (ok) ++taken;
            } else {
                ok = CUpsVitalData::StepItems(items, available, itemCount, words);
            }
            if (!ok) return -1;
            // Both ways report the length in words of 4 bytes, without the record's header, which
            // was added above.
            offset += words * 4;
        }
    }
    return taken;
}
