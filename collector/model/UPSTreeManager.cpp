/*
 * Looks up, checks and changes the nodes of the configuration tree and keeps the tree file in step
 * with memory. A change takes m_lock, finds its nodes, applies the checks that belong to it
 * (rights, duplicates, limits), alters the tree and saves; if the save fails, the alteration is
 * taken back. Lookups return raw pointers into the tree, which may be used only while the lock is
 * held. Methods call one another with the lock held, so it must be re-entrant. At startup the
 * limits are set first, then the tree is loaded and the group and UPS counters are derived from
 * it.
 */
#include "collector/model/UPSTreeManager.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "collector/model/ModelFiles.h"
#include "collector/model/ModelLog.h"
#include "collector/model/TreeFileStore.h"
#include "collector/service/IniFile.h"
#include "collector/service/ServiceLimits.h"
#include "collector/service/ServiceLog.h"

UPSTreeManager g_treeManager;

namespace {

constexpr NodeId kNoNewId = 0xFFFFFFFFu;  // the new id after a failed add (-1)

// Groups and UPS entries in a subtree, the node itself included.
void CountSubtree(const TreeNode& node, uint32_t& groups, uint32_t& upsEntries) {
    // The counters are added to, not set, so the caller must start them at 0; the same two
    // variables run through the whole recursion.
    if (node.IsGroup()) ++groups;
    if (node.IsUPS()) ++upsEntries;
    if (node.IsPC()) return;
    for (TreeNode* child : node.GetChildren()) CountSubtree(*child, groups, upsEntries);
}

// Climbs the parent pointers from node towards the root. The node top itself counts as inside, so
// a group is in its own subtree.
bool IsInSubtree(const TreeNode* node, const TreeNode* top) {
    for (const TreeNode* n = node; n; n = n->GetParent())
        if (n == top) return true;
    return false;
}

// Sorts the ids and stops at the first gap: numbers 4, 1, 2 become 1, 2, 4, the loop breaks at 4
// with n = 3, and base | 3 is returned. An empty list gives 1. The ids must be distinct and of one
// kind, since a repeated number would look like a gap. Numbers of deleted nodes are handed out
// again.
NodeId SmallestFreeId(std::vector<NodeId> ids, NodeId base) {
    std::sort(ids.begin(), ids.end());
    uint32_t n = 1;
    for (NodeId id : ids) {
        if (NodeNumberOf(id) != n) break;
        ++n;
    }
    return base | n;
}

// The master and last-shutdown UPS ids of a group as they were, to put back
// when a change that may clear them is undone.
class GroupReferences {
public:
    // A null node or one that isn't a group, such as the UPS entry above a PC, leaves m_group null
    // and makes Restore do nothing.
    explicit GroupReferences(TreeNode* node)
        : m_group(node && node->IsGroup() ? static_cast<GroupNode*>(node) : nullptr) {
        if (m_group) {
            m_master = m_group->GetMasterUPS();
            m_last = m_group->GetLastShutdownUPS();
        }
    }
    void Restore() const {
        if (!m_group) return;
        m_group->SetMasterUPS(m_master);
        m_group->SetLastShutdownUPS(m_last);
    }

private:
    GroupNode* m_group;
    NodeId m_master = NODE_NONE;
    NodeId m_last = NODE_NONE;
};

// Ids are reused, so a group that kept a removed entry as its master would later point at whatever
// new entry gets that number. References to other entries are left alone.
void ClearUPSReferences(TreeNode* group, NodeId ups) {
    if (!group || !group->IsGroup()) return;
    auto* g = static_cast<GroupNode*>(group);
    if (g->GetMasterUPS() == ups) g->SetMasterUPS(NODE_NONE);
    if (g->GetLastShutdownUPS() == ups) g->SetLastShutdownUPS(NODE_NONE);
}

}  // namespace

// Only the address of g_treeFileStore is taken, so it doesn't matter whether that global has been
// constructed yet. The root is the one node initialised with a null parent, and DeleteNode and
// MoveNode use that to refuse it.
UPSTreeManager::UPSTreeManager(TreeFileStore* store) : m_store(store ? store : &g_treeFileStore) {
    m_root.Init(nullptr, ROOT_GROUP_ID, ROOT_GROUP_NAME, "");
}

UPSTreeManager::~UPSTreeManager() = default;

void UPSTreeManager::SetLimits(uint32_t groupLimit, uint32_t upsLimit, uint32_t pcLimit) {
    plat::ScopedLock lock(m_lock);
    m_groupLimit = groupLimit;
    m_upsLimit = upsLimit;
    m_pcLimit = pcLimit;
    // Read here rather than at construction: the global manager is built
    // before the program folder can be known.
    int duplicate = 0;
    IniFile ini("UPSdef.ini");
    // Without the key, GetInt fails and duplicate hosts are refused. This overwrites an earlier
    // SetDuplicateAddressAllowed, so such a call must come after SetLimits.
    m_duplicateAddress = (ini.GetInt("UPS", "DUPLIP", duplicate) && duplicate != 0) ? 1 : 0;
}

void UPSTreeManager::SetDuplicateAddressAllowed(bool allowed) {
    plat::ScopedLock lock(m_lock);
    m_duplicateAddress = allowed ? 1 : 0;
}

int UPSTreeManager::Load() {
    plat::ScopedLock lock(m_lock);
    int rc = m_store->Import(m_root);
    // Runs whatever Import returned, so that the counters match the nodes that are really in the
    // tree.
    CountAll();
    uint32_t groups = 0, upsEntries = 0, pcs = 0;
    CountNodes(ROOT_USER_NUMBER, groups, upsEntries, pcs);
    char line[160];
    std::snprintf(line, sizeof line, "UPSTreeManager::Load result=%d groups=%u ups=%u pcs=%u", rc,
                  groups, upsEntries, pcs);
    WriteLog(LOG_DEBUG, MODEL_LOG_CODE_LOADED, line);
    return rc;
}

// Returns 0 on failure; the changing methods take that as the signal to undo.
int UPSTreeManager::Save() {
    plat::ScopedLock lock(m_lock);
    return m_store->Export(m_root);
}

// The root is included, so m_groupCount is 1 for an empty tree. AddGroup's limit test relies on
// this.
void UPSTreeManager::CountAll() {
    uint32_t groups = 0, upsEntries = 0;
    CountSubtree(m_root, groups, upsEntries);
    m_groupCount = groups;
    m_upsCount = upsEntries;
}

uint32_t UPSTreeManager::GetGroupCount() {
    plat::ScopedLock lock(m_lock);
    return m_groupCount;
}

uint32_t UPSTreeManager::GetUPSCount() {
    plat::ScopedLock lock(m_lock);
    return m_upsCount;
}

// ------------------------------------------------------------------ lookups

GroupNode* UPSTreeManager::FindGroup(NodeId id) {
    plat::ScopedLock lock(m_lock);
    // FindById searches descendants and never the node itself, so the root has to be compared
    // separately.
    if (id == m_root.GetId()) return &m_root;
    TreeNode* node = m_root.FindById(id);
    return node && node->IsGroup() ? static_cast<GroupNode*>(node) : nullptr;
}

// The kind is tested as well as the id, which is what makes the downcast valid; the id of a group
// or a PC gives null.
UPSNode* UPSTreeManager::FindUPS(NodeId id) {
    plat::ScopedLock lock(m_lock);
    TreeNode* node = m_root.FindById(id);
    return node && node->IsUPS() ? static_cast<UPSNode*>(node) : nullptr;
}

PCNode* UPSTreeManager::FindPC(NodeId id) {
    plat::ScopedLock lock(m_lock);
    TreeNode* node = m_root.FindById(id);
    return node && node->IsPC() ? static_cast<PCNode*>(node) : nullptr;
}

// Tries the three typed lookups in turn. It holds no lock of its own between them, so the caller
// must hold m_lock for the result to stay usable.
TreeNode* UPSTreeManager::FindAny(NodeId id) {
    if (GroupNode* g = FindGroup(id)) return g;
    if (UPSNode* u = FindUPS(id)) return u;
    return FindPC(id);
}

// A group decides for itself, a UPS entry is decided by its parent and a PC by its grandparent,
// the group holding its UPS entry. Deleting a group therefore needs the change right on that
// group, not on the one above. A null result makes HasGroupRight refuse.
GroupNode* UPSTreeManager::DecidingGroup(TreeNode* node) {
    if (!node) return nullptr;
    if (node->IsGroup()) return static_cast<GroupNode*>(node);
    TreeNode* parent = node->GetParent();
    if (node->IsPC() && parent) parent = parent->GetParent();
    return parent && parent->IsGroup() ? static_cast<GroupNode*>(parent) : nullptr;
}

// The list is made for the root user because a group missing from it would leave a gap, and its id
// would be given out twice. The lock must be held from here until the new node is in the tree;
// AddGroup does so.
NodeId UPSTreeManager::NextGroupId() {
    plat::ScopedLock lock(m_lock);
    std::vector<NodeId> ids;
    GetGroupList(ROOT_USER_NUMBER, ids);
    return SmallestFreeId(std::move(ids), NODE_ID_GROUP_BASE);
}

NodeId UPSTreeManager::NextUPSId() {
    plat::ScopedLock lock(m_lock);
    std::vector<NodeId> ids;
    GetUPSList(ROOT_USER_NUMBER, ids);
    return SmallestFreeId(std::move(ids), NODE_ID_UPS_BASE);
}

NodeId UPSTreeManager::NextPCId() {
    plat::ScopedLock lock(m_lock);
    std::vector<NodeId> ids;
    GetPCList(ROOT_USER_NUMBER, ids);
    return SmallestFreeId(std::move(ids), NODE_ID_PC_BASE);
}

// ----------------------------------------------------------- duplicate rules

bool UPSTreeManager::IsGroupNameUsed(const char* name, const TreeNode* except) {
    plat::ScopedLock lock(m_lock);
    if (!name) return false;
    // Cut as SetName will store it; otherwise two long names that differ only after byte 63 would
    // pass as different and end up equal.
    const std::string wanted = CutText(name, MAX_NODE_NAME);
    for (TreeNode* child : m_root.GetChildren())
        if (child->IsGroup() && child != except && EqualIgnoringAsciiCase(child->GetName(), wanted))
            return true;
    return false;
}

// Names are compared within one group, so entries in different groups may share a name. The node
// given as except is skipped, which lets SetNodeName change the case of an entry's own name.
bool UPSTreeManager::IsUPSNameUsed(const GroupNode* group, const char* name, const TreeNode* except) {
    plat::ScopedLock lock(m_lock);
    if (!group || !name) return false;
    const std::string wanted = CutText(name, MAX_NODE_NAME);
    for (TreeNode* child : group->GetChildren())
        if (child->IsUPS() && child != except && EqualIgnoringAsciiCase(child->GetName(), wanted))
            return true;
    return false;
}

bool UPSTreeManager::IsPCNameUsed(const UPSNode* ups, const char* name, const TreeNode* except) {
    plat::ScopedLock lock(m_lock);
    if (!ups || !name) return false;
    const std::string wanted = CutText(name, MAX_NODE_NAME);
    for (TreeNode* child : ups->GetChildren())
        if (child->IsPC() && child != except && EqualIgnoringAsciiCase(child->GetName(), wanted))
            return true;
    return false;
}

// Searches the entries of all groups, unlike the name checks. The host is cut to 19 bytes, the
// stored form, and compared with case.
bool UPSTreeManager::IsHostUsed(const char* host) {
    plat::ScopedLock lock(m_lock);
    if (!host) return false;
    const std::string wanted = CutText(host, MAX_UPS_HOST);
    std::vector<NodeId> ids;
    GetUPSList(ROOT_USER_NUMBER, ids);
    for (NodeId id : ids) {
        UPSNode* ups = FindUPS(id);
        if (ups && ups->GetHost() == wanted) return true;
    }
    return false;
}

// ------------------------------------------------------------------ changes

int32_t UPSTreeManager::AddGroup(uint32_t user, NodeId parentId, const char* name,
                                 const char* comment, NodeId& newId) {
    plat::ScopedLock lock(m_lock);
    // Set before the first check, so that each failing return leaves the caller with the failure
    // value.
    newId = kNoNewId;
    // The count includes the root and the limit doesn't, hence > and not >=. With a limit of 2,
    // counts 1 and 2 pass and 3 is refused, which allows two groups beside the root.
    if (m_groupCount > m_groupLimit) return proto::RC_LIMIT;
    GroupNode* parent = FindGroup(parentId);
    if (!parent) return proto::RC_BAD_HANDLE;
    if (!HasGroupRight(user, parent, RIGHT_CHANGE)) return proto::RC_NO_RIGHT;
    if (IsGroupNameUsed(name, nullptr)) return proto::RC_DUPLICATE_NAME;

    auto group = std::make_unique<GroupNode>();
    int32_t rc = group->Init(parent, NextGroupId(), name, comment);
    if (rc != MODEL_OK) return rc;
    // AddChild takes ownership only when it returns 1, so the unique_ptr keeps the node until then
    // and is released right after. Releasing earlier would leak a refused node; not releasing
    // would destroy it twice.
    if (!parent->AddChild(group.get())) return MODEL_E_FAIL;
    GroupNode* added = group.release();
    if (!Save()) {
        parent->DeleteChild(added);
        return MODEL_E_FAIL;
    }
    newId = added->GetId();
    // Counted after the save, so the failure path has no counter to correct.
    ++m_groupCount;
    return MODEL_OK;
}

int32_t UPSTreeManager::AddUPS(uint32_t user, NodeId groupId, const char* name, const char* comment,
                               const char* host, const char* access, uint32_t port,
                               uint32_t agentKind, uint32_t& capabilities, NodeId& newId) {
    plat::ScopedLock lock(m_lock);
    newId = kNoNewId;
    // No root entry is counted here, so >= stops exactly at the limit, and a limit of 0 refuses
    // all additions.
    if (m_upsCount >= m_upsLimit) return proto::RC_LIMIT;
    GroupNode* group = FindGroup(groupId);
    if (!group) return proto::RC_NO_GROUP;
    if (!HasGroupRight(user, group, RIGHT_CHANGE)) return proto::RC_NO_RIGHT;
    if (IsUPSNameUsed(group, name, nullptr)) return proto::RC_DUPLICATE_NAME;
    if (!m_duplicateAddress && IsHostUsed(host)) return proto::RC_DUPLICATE_IP;

    uint32_t mask = 0;
    GetAgentCapabilities(agentKind, mask);  // an unknown kind gets 0
    // Handed out before the node is built, so the caller has the mask even when Init or the save
    // fails; after one of the earlier returns it is left untouched.
    capabilities = mask;
    auto ups = std::make_unique<UPSNode>();
    int32_t rc = ups->Init(group, NextUPSId(), name, comment, host, access, port, agentKind, mask);
    if (rc != MODEL_OK) return rc;
    if (!group->AddChild(ups.get())) return MODEL_E_FAIL;
    UPSNode* added = ups.release();
    if (!Save()) {
        group->DeleteChild(added);
        return MODEL_E_FAIL;
    }
    newId = added->GetId();
    ++m_upsCount;
    return MODEL_OK;
}

int32_t UPSTreeManager::AddPC(uint32_t user, NodeId& newId, uint32_t pcKind, NodeId upsId,
                              const char* name, const char* comment, uint32_t& capabilities,
                              const char* address) {
    plat::ScopedLock lock(m_lock);
    newId = kNoNewId;
    UPSNode* ups = FindUPS(upsId);
    if (!ups) return proto::RC_NO_UPS;
    // The limit applies to one UPS entry, not to the whole tree, so the entry must be found first.
    if (ups->GetChildCount() >= m_pcLimit) return proto::RC_LIMIT;
    if (!HasGroupRight(user, DecidingGroup(ups), RIGHT_CHANGE)) return proto::RC_NO_RIGHT;
    if (IsPCNameUsed(ups, name, nullptr)) return proto::RC_DUPLICATE_NAME;

    capabilities = 0;
    const NodeId id = NextPCId();
    std::unique_ptr<PCNode> pc;
    int32_t rc;
    if (pcKind == PC_KIND_WITH_IP) {
        auto withIp = std::make_unique<PCNodeWithIP>();
        // Init sets the parent pointer but doesn't attach the node. Until AddChild succeeds, an
        // early return destroys it through the unique_ptr.
        rc = withIp->Init(ups, id, name, comment, address);
        pc = std::move(withIp);
    } else if (pcKind == PC_KIND_NO_IP) {
        auto noIp = std::make_unique<PCNodeNoIP>();
        rc = noIp->Init(ups, id, name, comment);
        pc = std::move(noIp);
    } else {
        return MODEL_E_OUTOFMEMORY;
    }
    if (rc != MODEL_OK) return rc;
    if (!ups->AddChild(pc.get())) return MODEL_E_FAIL;
    PCNode* added = pc.release();
    // Read from the node, as the PC kind determines the mask; up to this point the caller sees 0.
    capabilities = added->GetCapabilities();
    if (!Save()) {
        ups->DeleteChild(added);
        return MODEL_E_FAIL;
    }
    newId = added->GetId();
    return MODEL_OK;
}

int32_t UPSTreeManager::DeleteNode(uint32_t user, NodeId id) {
    plat::ScopedLock lock(m_lock);
    TreeNode* node = FindAny(id);
    if (!node) return proto::RC_BAD_HANDLE;
    if (!HasGroupRight(user, DecidingGroup(node), RIGHT_CHANGE)) return proto::RC_NO_RIGHT;
    TreeNode* parent = node->GetParent();
    // Only the root has no parent, so it can't be deleted.
    if (!parent) return proto::RC_BAD_HANDLE;

    uint32_t groups = 0, upsEntries = 0;
    // Has to run while the subtree still exists: deleting a group also takes away the groups and
    // UPS entries below it, and the counters must drop by all of them.
    CountSubtree(*node, groups, upsEntries);
    const bool wasUPS = node->IsUPS() != 0;
    // The node leaves the tree first and is destroyed only once the tree
    // file without it is written; a failed save puts everything back.
    const GroupReferences references(parent);
    // Must be read before RemoveChild, because afterwards the place can't be found any more.
    const size_t position = parent->ChildPosition(node);
    parent->RemoveChild(node);
    std::unique_ptr<TreeNode> removed(node);
    if (wasUPS) ClearUPSReferences(parent, id);
    if (!Save()) {
        // Ownership goes back to the parent. Without the release, the unique_ptr would destroy a
        // node that is in the tree again.
        removed.release();
        parent->InsertChild(node, position);
        references.Restore();
        return MODEL_E_FAIL;
    }
    m_groupCount -= groups;
    m_upsCount -= upsEntries;
    return MODEL_OK;
}

int32_t UPSTreeManager::MoveNode(uint32_t user, NodeId id, NodeId newParentId) {
    plat::ScopedLock lock(m_lock);
    TreeNode* node = FindAny(id);
    if (!node) return proto::RC_BAD_HANDLE;
    TreeNode* oldParent = node->GetParent();
    // The node's kind decides where it may go: PCs under a UPS entry, groups and UPS entries under
    // a group. A target id of the wrong kind isn't found and gives RC_BAD_HANDLE.
    TreeNode* newParent = node->IsPC() ? static_cast<TreeNode*>(FindUPS(newParentId))
                                       : static_cast<TreeNode*>(FindGroup(newParentId));
    if (!oldParent || !newParent) return proto::RC_BAD_HANDLE;
    // The change right is needed on both sides, since the move alters the old place and the new
    // one. When a PC moves within one group, both questions concern the same group.
    if (!HasGroupRight(user, DecidingGroup(oldParent), RIGHT_CHANGE) ||
        !HasGroupRight(user, DecidingGroup(newParent), RIGHT_CHANGE))
        return proto::RC_NO_RIGHT;

    if (node->IsGroup()) {
        if (newParent == oldParent) return MODEL_E_FAIL;
        // A group can't move below itself or one of its own descendants.
        if (IsInSubtree(newParent, node)) return MODEL_E_FAIL;
    } else if (node->IsUPS()) {
        if (IsUPSNameUsed(static_cast<GroupNode*>(newParent), node->GetName().c_str(), nullptr))
            return proto::RC_DUPLICATE_NAME;
    } else {
        // Both checks run, and the limit is tested last, so RC_LIMIT wins when the name is taken
        // as well.
        int32_t rc = MODEL_OK;
        if (IsPCNameUsed(static_cast<UPSNode*>(newParent), node->GetName().c_str(), nullptr))
            rc = proto::RC_DUPLICATE_NAME;
        if (newParent->GetChildCount() >= m_pcLimit) rc = proto::RC_LIMIT;
        if (rc != MODEL_OK) return rc;
    }

    const GroupReferences references(oldParent);
    const size_t position = oldParent->ChildPosition(node);
    // The new parent must give up the node before the old one takes it, or both would own it. If
    // AddChild refused the node, the removal finds nothing and the rest still applies.
    auto moveBack = [&]() {
        newParent->RemoveChild(node);
        node->SetParent(oldParent);
        oldParent->InsertChild(node, position);
        references.Restore();
    };
    // From here until AddChild succeeds no parent owns the node, so nothing may return in between
    // without moveBack.
    oldParent->RemoveChild(node);
    node->SetParent(newParent);
    if (!newParent->AddChild(node)) {  // kinds were checked above; undo defensively
        moveBack();
        return MODEL_E_FAIL;
    }
    // A group's references are meant for its own entries, so the old group forgets the one that
    // left. This comes before the save so that the file holds the cleared values, and moveBack
    // restores them.
    if (node->IsUPS()) ClearUPSReferences(oldParent, id);
    if (!Save()) {
        moveBack();
        return MODEL_E_FAIL;
    }
    return MODEL_OK;
}

int32_t UPSTreeManager::SetNodeName(uint32_t user, NodeId id, const char* name) {
    plat::ScopedLock lock(m_lock);
    TreeNode* node = FindAny(id);
    if (!node) return proto::RC_BAD_HANDLE;
    // The root has no siblings to collide with and no parent to search.
    if (node != &m_root) {
        bool used = false;
        if (node->IsGroup())
            used = IsGroupNameUsed(name, node);
        else if (node->IsUPS())
            used = IsUPSNameUsed(static_cast<GroupNode*>(node->GetParent()), name, node);
        else
            used = IsPCNameUsed(static_cast<UPSNode*>(node->GetParent()), name, node);
        if (used) return proto::RC_DUPLICATE_NAME;
    }
    if (!HasGroupRight(user, DecidingGroup(node), RIGHT_CHANGE)) return proto::RC_NO_RIGHT;
    // An unchanged name succeeds without writing the file. The comparison uses the cut text, so a
    // long name that is stored as its first 63 bytes counts as unchanged. A null name goes on to
    // SetName, which refuses it.
    if (name && CutText(name, MAX_NODE_NAME) == node->GetName()) return MODEL_OK;
    const std::string before = node->GetName();
    int32_t rc = node->SetName(name);
    if (rc != MODEL_OK) return rc;
    // RestoreName skips the checks of SetName, so the undo can't be refused.
    return SaveOrUndo([&]() { node->RestoreName(before); });
}

int32_t UPSTreeManager::SetNodeComment(uint32_t user, NodeId id, const char* comment) {
    plat::ScopedLock lock(m_lock);
    TreeNode* node = FindAny(id);
    if (!node) return proto::RC_BAD_HANDLE;
    if (!HasGroupRight(user, DecidingGroup(node), RIGHT_CHANGE)) return proto::RC_NO_RIGHT;
    // Tested before CutText, which needs a text.
    if (!comment) return MODEL_E_FAIL;
    if (CutText(comment, MAX_NODE_COMMENT) == node->GetComment()) return MODEL_OK;
    const std::string before = node->GetComment();
    int32_t rc = node->SetComment(comment);
    if (rc != MODEL_OK) return rc;
    return SaveOrUndo([&]() { node->SetComment(before.c_str()); });
}

int32_t UPSTreeManager::SetPCAddress(uint32_t user, NodeId pcId, const char* address) {
    plat::ScopedLock lock(m_lock);
    if (!address) return MODEL_E_INVALIDARG;
    // HasRight answers 0 for an unknown id, so that case ends in RC_NO_RIGHT. RC_BAD_HANDLE is
    // left for the id of a group or UPS entry on which the user does hold the right.
    if (!HasRight(user, pcId, RIGHT_CHANGE)) return proto::RC_NO_RIGHT;
    PCNode* pc = FindPC(pcId);
    if (!pc) return proto::RC_BAD_HANDLE;
    const char* current = pc->GetIPAddress();
    // A PC without address gives null here, and its SetIPAddress does nothing, so the empty text
    // is harmless in the undo.
    const std::string before = current ? current : "";
    pc->SetIPAddress(address);
    return SaveOrUndo([&]() { pc->SetIPAddress(before.c_str()); });
}

int32_t UPSTreeManager::GetMasterUPS(NodeId groupId, NodeId& ups) {
    plat::ScopedLock lock(m_lock);
    GroupNode* group = FindGroup(groupId);
    if (!group) return proto::RC_BAD_HANDLE;
    ups = group->GetMasterUPS();
    return MODEL_OK;
}

int32_t UPSTreeManager::GetLastShutdownUPS(NodeId groupId, NodeId& ups) {
    plat::ScopedLock lock(m_lock);
    GroupNode* group = FindGroup(groupId);
    if (!group) return proto::RC_BAD_HANDLE;
    ups = group->GetLastShutdownUPS();
    return MODEL_OK;
}

// The id is stored as given, without looking up the entry; NODE_NONE clears the reference.
int32_t UPSTreeManager::SetMasterUPS(NodeId groupId, NodeId ups) {
    plat::ScopedLock lock(m_lock);
    GroupNode* group = FindGroup(groupId);
    if (!group) return proto::RC_BAD_HANDLE;
    const NodeId before = group->GetMasterUPS();
    group->SetMasterUPS(ups);
    return SaveOrUndo([&]() { group->SetMasterUPS(before); });
}

int32_t UPSTreeManager::SetLastShutdownUPS(NodeId groupId, NodeId ups) {
    plat::ScopedLock lock(m_lock);
    GroupNode* group = FindGroup(groupId);
    if (!group) return proto::RC_BAD_HANDLE;
    const NodeId before = group->GetLastShutdownUPS();
    group->SetLastShutdownUPS(ups);
    return SaveOrUndo([&]() { group->SetLastShutdownUPS(before); });
}

// Shared body of the four text setters below; the member pointers choose the field. The limit must
// be the one the setter cuts to. With 63 for both, a 70-byte model is stored as 63 bytes and the
// same text at the next poll compares equal; with a larger limit it would differ each time and be
// saved again.
int32_t UPSTreeManager::SetUPSText(NodeId upsId, const char* text, size_t limit,
                                   int32_t (UPSNode::*setter)(const char*),
                                   const std::string& (UPSNode::*getter)() const) {
    plat::ScopedLock lock(m_lock);
    UPSNode* ups = FindUPS(upsId);
    if (!ups) return proto::RC_BAD_HANDLE;
    if (!text) return MODEL_E_FAIL;
    // Compared as it would be stored, so an over-long agent text doesn't
    // rewrite the tree file on every poll.
    if (CutText(text, limit) == (ups->*getter)()) return MODEL_OK;
    const std::string before = (ups->*getter)();
    int32_t rc = (ups->*setter)(text);
    if (rc != MODEL_OK) return rc;
    // The old text was already within the limit, so the setter puts it back whole.
    return SaveOrUndo([&]() { (ups->*setter)(before.c_str()); });
}

int32_t UPSTreeManager::SetUPSModel(NodeId ups, const char* text) {
    return SetUPSText(ups, text, MAX_UPS_MODEL, &UPSNode::SetModel, &UPSNode::GetModel);
}

int32_t UPSTreeManager::SetUPSComputerName(NodeId ups, const char* text) {
    return SetUPSText(ups, text, MAX_UPS_COMPUTER_NAME, &UPSNode::SetComputerName,
                      &UPSNode::GetComputerName);
}

int32_t UPSTreeManager::SetUPSVersion(NodeId ups, const char* text) {
    return SetUPSText(ups, text, MAX_UPS_VERSION, &UPSNode::SetUPSVersion, &UPSNode::GetUPSVersion);
}

int32_t UPSTreeManager::SetAgentVersion(NodeId ups, const char* text) {
    return SetUPSText(ups, text, MAX_AGENT_VERSION, &UPSNode::SetAgentVersion,
                      &UPSNode::GetAgentVersion);
}

// The mask is written in all cases; an unknown kind gives 0 together with MODEL_E_FAIL. AddUPS
// ignores the code and stores such an entry without capabilities.
int32_t UPSTreeManager::GetAgentCapabilities(uint32_t agentKind, uint32_t& mask) {
    switch (agentKind) {
    case AGENT_UPSMAN:
        mask = CAP_MONITOR | CAP_SCHEDULE | CAP_SHUTDOWN | CAP_PING | CAP_RESERVED_32;
        return MODEL_OK;
    case AGENT_SNMP_PRIVATE:
        mask = CAP_SHUTDOWN | CAP_POWER_ON | CAP_PING | CAP_RESERVED_32 | CAP_WEB;
        return MODEL_OK;
    case AGENT_SNMP_UPSMIB:
        mask = CAP_PING | CAP_RESERVED_32;
        return MODEL_OK;
    case AGENT_SNMP_318:
        mask = CAP_PING | CAP_RESERVED_32 | CAP_WEB;
        return MODEL_OK;
    default:
        mask = 0;
        return MODEL_E_FAIL;
    }
}

// Reads the file anew at each call and touches no tree state, so it takes no lock. A missing entry
// gives 0 and an empty text; a longer one is cut to 255 bytes.
int UPSTreeManager::GetDescription(std::string& text) {
    IniFile ini("UPSdef.ini");
    if (!ini.GetString("KELDA", "explain", text)) {
        text.clear();
        return 0;
    }
    if (text.size() > MAX_NODE_COMMENT) text.resize(MAX_NODE_COMMENT);
    return 1;
}

bool LoadTreeModel(const ServiceLimits& limits) {
    // Negative limits become 0; a plain cast would turn -1 into 4294967295, in effect no limit.
    auto asLimit = [](int value) { return value > 0 ? static_cast<uint32_t>(value) : 0u; };
    // Both the store and the manager get their limits before Load, which runs the import through
    // that store.
    g_treeFileStore.SetLimits(asLimit(limits.maxGroups), asLimit(limits.maxUps),
                              asLimit(limits.maxUsers), asLimit(limits.maxPcPerUps));
    g_treeManager.SetLimits(asLimit(limits.maxGroups), asLimit(limits.maxUps),
                            asLimit(limits.maxPcPerUps));
    return g_treeManager.Load() >= 0;
}
