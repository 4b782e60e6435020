// The viewer's copy of the collector's configuration: a tree of groups, the
// UPS entries in them and the PCs (devices) attached to each UPS. The
// document owns the root group for its whole life; everything below it is
// rebuilt from each tree download and changed by the edit commands.
//
// A parent owns its children. Texts are Shift_JIS with byte limits; a UPS
// node points at its measured values, which the live-data cache owns (the
// cache must outlive every node attached to it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sync.h"

class CVitalDataCache;
class CUpsVitalData;
struct VitalDataBlock;

// Node ids: kind << 24 | n.
constexpr uint32_t NODE_KIND_MASK = 0xFF000000u;
constexpr uint32_t NODE_KIND_GROUP = 0x01000000u;
constexpr uint32_t NODE_KIND_UPS = 0x02000000u;
constexpr uint32_t NODE_KIND_PC = 0x03000000u;
constexpr uint32_t ROOT_GROUP_ID = 0x01000001u;

// An id the collector gives a node of that kind (NODE_KIND_*): kind | n, n from 1.
constexpr bool IsNodeIdOfKind(uint32_t id, uint32_t kind) {
    return (id & NODE_KIND_MASK) == kind && (id & ~NODE_KIND_MASK) != 0;
}

// Marks the tree view keeps on its nodes.
constexpr uint32_t NODE_MARK_SELECTED = 1;
constexpr uint32_t NODE_MARK_EXPANDED = 2;

class CTreeNode {
public:
    // Byte limits of the texts (CP932 bytes, without terminator).
    static constexpr size_t MAX_NAME_BYTES = 63;
    static constexpr size_t MAX_ADDRESS_BYTES = 19;
    static constexpr size_t MAX_HOST_NAME_BYTES = 255;
    static constexpr size_t MAX_TEXT_BYTES = 63;      // model, versions, manufacturer
    static constexpr size_t MAX_PASSWORD_BYTES = 63;

    CTreeNode(const CTreeNode&) = delete;
    CTreeNode& operator=(const CTreeNode&) = delete;
    // Deletes the children first (their live-data entries go with them).
    virtual ~CTreeNode();

    // When this node has a password: whether it equals text exactly;
    // otherwise its parent's answer; without parent false.
    virtual bool CheckPassword(std::string_view text) const;
    // At most 63 bytes; also marks the password as set. False (nothing
    // changed) for a longer text.
    virtual bool SetPassword(std::string_view text);
    // The measured values of a UPS (see CUpsNode); false here.
    virtual bool GetVitalData(VitalDataBlock& block);
    // Only a group or a UPS takes children. The node must not have a parent
    // yet; on success this node owns it (on failure the caller still does).
    virtual bool AddChild(CTreeNode* node);
    // At most 19 bytes; false (unchanged) for a longer text.
    virtual bool SetAddress(std::string_view text);
    // False for a group. Otherwise the address, cut to bufferSize - 1 bytes
    // when it doesn't fit a buffer of that size, and true.
    virtual bool GetAddress(std::string& out, size_t bufferSize) const;

    // ---- Tree structure ----
    // Deletes the child at index with its subtree; a group also removes the
    // live-data entry of (its group id, the child's id). False when out of range.
    bool RemoveChild(size_t index);
    // RemoveChild of the first child whose id is id.
    bool RemoveChildById(uint32_t id);
    void RemoveAllChildren();
    // Takes node out of the children without deleting it: ownership passes
    // back to the caller and the node has no parent any more.
    bool DetachChild(CTreeNode* node);
    // Moves the node under newParent (appended last), its live-data entry to
    // newParent's group. Its own group id stays as it was. False when the
    // node has no parent, newParent is missing or can't take children, or
    // newParent lies in the node's own subtree.
    bool MoveTo(CTreeNode* newParent);
    // When a child with that id exists, the last child gets the selected mark.
    bool MarkLastChildSelected(uint32_t id);
    CTreeNode* GetChild(size_t index) const;
    size_t GetChildCount() const { return m_children.size(); }
    CTreeNode* GetParent() const { return m_parent; }
    // This node or the first node below it (depth first, in list order) that
    // is the group or UPS entry of that id; null for 0, PC ids or no match.
    CTreeNode* FindNode(uint32_t id);
    bool IsRoot() const { return IsGroup() && m_groupId == ROOT_GROUP_ID; }

    // The cache that UPS nodes take their live-data objects from. Set on the
    // root; a node attached below takes its parent's.
    void SetVitalDataCache(CVitalDataCache* cache) { m_cache = cache; }
    CVitalDataCache* GetVitalDataCache() const { return m_cache; }
    CUpsVitalData* GetVitalDataObject() const { return m_vital; }

    // ---- Ids, kind and state ----
    uint32_t GetGroupId() const { return m_groupId; }
    uint32_t GetUpsId() const { return m_upsId; }
    uint32_t GetPcId() const { return m_pcId; }
    // The node's own id: group id, UPS id or PC id by its kind.
    uint32_t GetId() const;
    bool IsGroup() const { return m_isGroup; }
    bool IsUps() const { return m_isUps; }
    bool IsPc() const { return m_isPc; }
    int32_t GetKind() const { return m_kind; }
    void SetKind(int32_t kind) { m_kind = kind; }
    uint32_t GetCapabilities() const { return m_capabilities; }
    void SetCapabilities(uint32_t mask) { m_capabilities = mask; }
    uint32_t GetFlags() const { return m_flags; }
    // MON_* bits from the status list: a UPS stores them and hands them to
    // its group once; a group recomputes its pending and acknowledged bits.
    void SetFlags(uint32_t flags);
    uint32_t GetStatus() const { return m_status; }
    void SetStatus(uint32_t status) { m_status = status; }
    uint32_t GetStatusValue() const { return m_statusValue; }
    void SetStatusValue(uint32_t value) { m_statusValue = value; }
    void SetSelected(bool on);
    bool IsSelected() const { return (m_marks & NODE_MARK_SELECTED) != 0; }
    void SetExpanded(bool on);
    bool IsExpanded() const { return (m_marks & NODE_MARK_EXPANDED) != 0; }
    uint32_t GetUpdateTime() const { return m_updateTime; }
    void SetUpdateTime(uint32_t time) { m_updateTime = time; }
    bool HasPassword() const { return m_passwordSet; }

    // ---- Texts (false and unchanged when longer than the field allows) ----
    bool SetDisplayName(std::string_view text);
    bool SetHostName(std::string_view text);
    bool SetModel(std::string_view text);
    bool SetUpsVersion(std::string_view text);
    bool SetAgentVersion(std::string_view text);
    bool SetManufacturer(std::string_view text);

    // True with the whole name when it is shorter than bufferSize; else the
    // name cut to bufferSize - 1 bytes on a character boundary and false.
    bool GetDisplayName(std::string& out, size_t bufferSize) const;
    // False (out untouched) when the text isn't shorter than bufferSize.
    bool GetHostName(std::string& out, size_t bufferSize) const;
    bool GetModel(std::string& out, size_t bufferSize) const;
    bool GetUpsVersion(std::string& out, size_t bufferSize) const;
    bool GetManufacturer(std::string& out, size_t bufferSize) const;
    bool GetAgentVersion(std::string& out, size_t bufferSize) const;

    const std::string& GetDisplayName() const { return m_displayName; }
    const std::string& GetAddress() const { return m_address; }
    const std::string& GetHostName() const { return m_hostName; }
    const std::string& GetModel() const { return m_model; }
    const std::string& GetUpsVersion() const { return m_upsVersion; }
    const std::string& GetAgentVersion() const { return m_agentVersion; }
    const std::string& GetManufacturer() const { return m_manufacturer; }

protected:
    CTreeNode(uint32_t groupId, uint32_t upsId, uint32_t pcId, bool isGroup, bool isUps, bool isPc);

    plat::CriticalSection m_lock;  // taken while measured values are copied out

private:
    // Records the parent (false when there is one already); a UPS or PC
    // takes the parent's group id, a UPS its live-data object.
    bool SetParent(CTreeNode* parent);
    void AttachToCache(CVitalDataCache* cache);
    bool IsInSubtreeOf(const CTreeNode* node) const;
    bool AnyChildHasFlag(uint32_t bit) const;
    bool EveryChildHasFlag(uint32_t bit) const;

    uint32_t m_groupId;
    uint32_t m_upsId;
    uint32_t m_pcId;
    bool m_isGroup;
    bool m_isUps;
    bool m_isPc;
    CUpsVitalData* m_vital = nullptr;
    CVitalDataCache* m_cache = nullptr;
    uint32_t m_flags = 4;        // MON_ACKNOWLEDGED
    uint32_t m_status = 1;       // ST_NORMAL
    uint32_t m_statusValue = 0;  // fault code
    std::vector<std::unique_ptr<CTreeNode>> m_children;
    bool m_passwordSet = false;
    std::string m_password;
    std::string m_displayName;
    std::string m_address;
    std::string m_hostName;
    std::string m_model;
    std::string m_upsVersion;
    std::string m_agentVersion;
    std::string m_manufacturer;
    int32_t m_kind = 0;
    uint32_t m_capabilities = 0;
    CTreeNode* m_parent = nullptr;
    uint32_t m_marks = 0;
    uint32_t m_updateTime = 0;
};

class CGroupNode : public CTreeNode {
public:
    CGroupNode(uint32_t groupId, uint32_t upsId, uint32_t pcId)
        : CTreeNode(groupId, upsId, pcId, true, false, false) {}
};

class CUpsNode : public CTreeNode {
public:
    CUpsNode(uint32_t groupId, uint32_t upsId, uint32_t pcId)
        : CTreeNode(groupId, upsId, pcId, false, true, false) {}
    // Under the node's lock: the live-data object's items (false without one).
    bool GetVitalData(VitalDataBlock& block) override;
};

class CPcNode : public CTreeNode {
public:
    CPcNode(uint32_t groupId, uint32_t upsId, uint32_t pcId)
        : CTreeNode(groupId, upsId, pcId, false, false, true) {}
};
