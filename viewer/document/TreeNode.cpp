/*
 * Keeps the tree of groups, UPS entries and PCs consistent while nodes are added, moved and
 * deleted. Parents own children through unique_ptr and children point back with a plain pointer,
 * so each structural change must update both sides. Attaching a node also passes the live-data
 * cache down its subtree, where UPS nodes fetch their objects by group id and UPS id; moving and
 * removing keep those cache entries in step. Status flags travel the other way, from a UPS to its
 * group.
 */
#include "viewer/document/TreeNode.h"

#include <algorithm>

#include "common/StatusBits.h"
#include "viewer/document/Cp932Text.h"
#include "viewer/document/VitalDataCache.h"

namespace {

bool SetLimited(std::string& field, std::string_view text, size_t maxBytes) {
    // Too long a text is refused whole, not cut, and the old value stays.
    if (text.size() > maxBytes) return false;
    field.assign(text);
    return true;
}

// The text when it is shorter than the caller's buffer; else nothing.
bool GetWhenShorter(const std::string& field, std::string& out, size_t bufferSize) {
    // The strict limit leaves room for a terminator: a text of 63 bytes needs a bufferSize of 64.
    if (field.size() >= bufferSize) return false;
    out = field;
    return true;
}

}  // namespace

CTreeNode::CTreeNode(uint32_t groupId, uint32_t upsId, uint32_t pcId, bool isGroup, bool isUps, bool isPc)
    : m_groupId(groupId), m_upsId(upsId), m_pcId(pcId), m_isGroup(isGroup), m_isUps(isUps), m_isPc(isPc) {}

CTreeNode::~CTreeNode() { RemoveAllChildren(); }

uint32_t CTreeNode::GetId() const {
    if (m_isGroup) return m_groupId;
    if (m_isUps) return m_upsId;
    return m_pcId;
}

// ---- Passwords and live data ----

bool CTreeNode::CheckPassword(std::string_view text) const {
    // The flag, not the text, decides: a password set to the empty string still counts and stops
    // the question from going up to the parent.
    if (m_passwordSet) return m_password == text;
    return m_parent ? m_parent->CheckPassword(text) : false;
}

bool CTreeNode::SetPassword(std::string_view text) {
    if (!SetLimited(m_password, text, MAX_PASSWORD_BYTES)) return false;
    m_passwordSet = true;
    return true;
}

bool CTreeNode::GetVitalData(VitalDataBlock&) { return false; }

bool CUpsNode::GetVitalData(VitalDataBlock& block) {
    // The lock is held until the items have been copied into block.
    plat::ScopedLock lock(m_lock);
    CUpsVitalData* vital = GetVitalDataObject();
    return vital ? vital->GetItems(block) : false;
}

// ---- Tree structure ----

bool CTreeNode::AddChild(CTreeNode* node) {
    if (!node || node == this || (!m_isGroup && !m_isUps)) return false;
    // A node belongs to one parent only: one that has a parent already stays
    // where it is (two owners would delete it twice), and a node can't go
    // below itself.
    if (node->m_parent || IsInSubtreeOf(node)) return false;
    m_children.emplace_back(node);
    if (!node->SetParent(this)) {
        // Release before removing the slot; otherwise the unique_ptr would delete a node the
        // caller still owns.
        m_children.back().release();
        m_children.pop_back();
        return false;
    }
    return true;
}

bool CTreeNode::SetParent(CTreeNode* parent) {
    if (m_parent) return false;
    m_parent = parent;
    // The group id must be set before AttachToCache, which uses it as part of the cache key.
    if (m_isUps || m_isPc) m_groupId = parent->m_groupId;
    if (parent->m_cache) AttachToCache(parent->m_cache);
    return true;
}

// Takes the cache for this node and, where they have none yet, for the nodes
// below it; every UPS without a live-data object gets the one of its group.
void CTreeNode::AttachToCache(CVitalDataCache* cache) {
    // A node tied to a different cache keeps it, and its subtree is left alone as well.
    if (m_cache && m_cache != cache) return;
    m_cache = cache;
    if (m_isUps && !m_vital) m_vital = cache->GetOrCreate(m_groupId, m_upsId);
    for (auto& child : m_children) child->AttachToCache(cache);
}

// Walks up from this node, which itself counts as part of its own subtree.
bool CTreeNode::IsInSubtreeOf(const CTreeNode* node) const {
    for (const CTreeNode* n = this; n; n = n->m_parent)
        if (n == node) return true;
    return false;
}

bool CTreeNode::RemoveChild(size_t index) {
    if (index >= m_children.size()) return false;
    // The id is needed for the cache entry after the child is gone, so it is read first.
    const uint32_t childId = m_children[index]->GetId();
    std::unique_ptr<CTreeNode> child = std::move(m_children[index]);
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(index));
    child.reset();  // the subtree goes first, with its own entries
    if (m_isGroup && m_cache) m_cache->Remove(m_groupId, childId);
    return true;
}

bool CTreeNode::RemoveChildById(uint32_t id) {
    for (size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i]->GetId() == id) return RemoveChild(i);
    return false;
}

void CTreeNode::RemoveAllChildren() {
    // Each RemoveChild(0) shifts the rest forward, so children go in list order. The starting
    // count bounds the loop.
    for (size_t n = m_children.size(); n > 0 && !m_children.empty(); --n) RemoveChild(0);
}

bool CTreeNode::DetachChild(CTreeNode* node) {
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i].get() != node) continue;
        // Ownership must be given up before the erase, which would otherwise delete the node. The
        // node keeps its cache and live-data pointers.
        m_children[i].release();
        m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
        node->m_parent = nullptr;
        return true;
    }
    return false;
}

bool CTreeNode::MoveTo(CTreeNode* newParent) {
    if (!m_parent || !newParent || (!newParent->m_isGroup && !newParent->m_isUps)) return false;
    // A node can't go below itself: the subtree would own itself.
    if (newParent->IsInSubtreeOf(this)) return false;
    CTreeNode* oldParent = m_parent;
    if (m_isUps && m_cache && m_vital) {
        // The key uses the old parent's group id because the node's own may be out of date: a UPS
        // moved from group A to B still carries A, yet its entry is under B when it moves on to C.
        if (CUpsVitalData* moved = m_cache->Move(oldParent->m_groupId, newParent->m_groupId, m_upsId, m_vital))
            m_vital = moved;
    }
    // Detaching releases ownership and appending takes it up again, so the node has one owner at a
    // time. Moving to the same parent puts it last.
    oldParent->DetachChild(this);
    newParent->m_children.emplace_back(this);
    m_parent = newParent;
    return true;
}

bool CTreeNode::MarkLastChildSelected(uint32_t id) {
    if (id == 0) return false;
    // PC children are not considered, even if the id matches theirs.
    const bool found = std::any_of(m_children.begin(), m_children.end(), [id](const auto& child) {
        return (child->m_isGroup || child->m_isUps) && child->GetId() == id;
    });
    if (!found) return false;
    // A match proves that the list isn't empty, so back() is valid.
    m_children.back()->SetSelected(true);
    return true;
}

CTreeNode* CTreeNode::GetChild(size_t index) const {
    return index < m_children.size() ? m_children[index].get() : nullptr;
}

CTreeNode* CTreeNode::FindNode(uint32_t id) {
    if (id == 0) return nullptr;
    if ((m_isGroup || m_isUps) && GetId() == id) return this;
    for (auto& child : m_children)
        if (CTreeNode* found = child->FindNode(id)) return found;
    return nullptr;
}

// ---- State ----

bool CTreeNode::AnyChildHasFlag(uint32_t bit) const {
    return std::any_of(m_children.begin(), m_children.end(), [bit](const auto& c) { return (c->m_flags & bit) != 0; });
}

bool CTreeNode::EveryChildHasFlag(uint32_t bit) const {
    // True for a node without children, as all_of is for an empty range.
    return std::all_of(m_children.begin(), m_children.end(), [bit](const auto& c) { return (c->m_flags & bit) != 0; });
}

// A UPS stores its flags before calling the group, because the group inspects its children's
// stored flags. The group doesn't pass the change on to its own parent.
void CTreeNode::SetFlags(uint32_t flags) {
    if (m_isUps) {
        m_flags = flags;
        if (m_parent && m_parent->m_isGroup) m_parent->SetFlags(flags);
        return;
    }
    if (!m_isGroup || m_flags == flags) return;
    const bool hadPending = (m_flags & MON_ABNORMAL) != 0;
    const bool pending = (flags & MON_ABNORMAL) != 0;
    if (hadPending && !pending) {
        // One pending child is enough to keep the group pending: if two UPS units are abnormal and
        // one clears, the bit stays until the other clears too.
        if (!AnyChildHasFlag(MON_ABNORMAL)) m_flags &= ~MON_ABNORMAL;
    } else if (!hadPending && pending) {
        m_flags |= MON_ABNORMAL;
    }
    const bool hadAck = (m_flags & MON_ACKNOWLEDGED) != 0;
    const bool ack = (flags & MON_ACKNOWLEDGED) != 0;
    if (hadAck && !ack) {
        // Acknowledgement works the other way round: one child without it clears the group's bit
        // at once, and setting it again takes every child.
        m_flags &= ~MON_ACKNOWLEDGED;
    } else if (!hadAck && ack) {
        if (EveryChildHasFlag(MON_ACKNOWLEDGED)) m_flags |= MON_ACKNOWLEDGED;
    }
}

void CTreeNode::SetSelected(bool on) {
    // Each mark has its own bit, so selecting a node leaves its expanded state alone.
    m_marks = on ? (m_marks | NODE_MARK_SELECTED) : (m_marks & ~NODE_MARK_SELECTED);
}

void CTreeNode::SetExpanded(bool on) {
    m_marks = on ? (m_marks | NODE_MARK_EXPANDED) : (m_marks & ~NODE_MARK_EXPANDED);
}

// ---- Texts ----

bool CTreeNode::SetDisplayName(std::string_view text) { return SetLimited(m_displayName, text, MAX_NAME_BYTES); }
bool CTreeNode::SetAddress(std::string_view text) { return SetLimited(m_address, text, MAX_ADDRESS_BYTES); }
bool CTreeNode::SetHostName(std::string_view text) { return SetLimited(m_hostName, text, MAX_HOST_NAME_BYTES); }
bool CTreeNode::SetModel(std::string_view text) { return SetLimited(m_model, text, MAX_TEXT_BYTES); }
bool CTreeNode::SetUpsVersion(std::string_view text) { return SetLimited(m_upsVersion, text, MAX_TEXT_BYTES); }
bool CTreeNode::SetAgentVersion(std::string_view text) { return SetLimited(m_agentVersion, text, MAX_TEXT_BYTES); }
bool CTreeNode::SetManufacturer(std::string_view text) { return SetLimited(m_manufacturer, text, MAX_TEXT_BYTES); }

bool CTreeNode::GetDisplayName(std::string& out, size_t bufferSize) const {
    return CopyCp932(m_displayName, out, bufferSize);
}

bool CTreeNode::GetAddress(std::string& out, size_t bufferSize) const {
    if (m_isGroup) return false;
    // The result of the copy is ignored on purpose of the return value's meaning: true says the
    // node kind has an address, even if the text was cut.
    CopyCp932(m_address, out, bufferSize);
    return true;
}

bool CTreeNode::GetHostName(std::string& out, size_t n) const { return GetWhenShorter(m_hostName, out, n); }
bool CTreeNode::GetModel(std::string& out, size_t n) const { return GetWhenShorter(m_model, out, n); }
bool CTreeNode::GetUpsVersion(std::string& out, size_t n) const { return GetWhenShorter(m_upsVersion, out, n); }
bool CTreeNode::GetManufacturer(std::string& out, size_t n) const { return GetWhenShorter(m_manufacturer, out, n); }
bool CTreeNode::GetAgentVersion(std::string& out, size_t n) const { return GetWhenShorter(m_agentVersion, out, n); }
