// What a user may see and do in the tree, and the tree's contents for the
// command handlers and the engine.
#include "collector/model/UPSTreeManager.h"

#include "collector/model/TreeFileStore.h"

// A null group answers 0 before the root user is considered, so a node without a deciding group is
// refused to the root user too. The right must be a single bit: RightSet has no set for RIGHT_VIEW
// | RIGHT_CHANGE (3), so asking for both at once gives 0 for an ordinary user.
int UPSTreeManager::HasGroupRight(uint32_t user, const GroupNode* group, uint32_t right) {
    plat::ScopedLock lock(m_lock);
    if (!group) return 0;
    if (user == ROOT_USER_NUMBER) return 1;
    const std::set<uint32_t>* set = group->RightSet(right);
    return set && set->count(user) ? 1 : 0;
}

// Rights are held by groups alone, so the id is first resolved to its deciding group. An unknown
// id gives 0, the same answer as a missing right. HasGroupRight takes m_lock again while it is
// held here, so the lock must stay re-entrant.
int UPSTreeManager::HasRight(uint32_t user, NodeId id, uint32_t right) {
    plat::ScopedLock lock(m_lock);
    TreeNode* node = FindAny(id);
    if (!node) return 0;
    return HasGroupRight(user, DecidingGroup(node), right);
}

namespace {

// The root user gets 7 without being entered in a set. For others the bits are collected set by
// set: a user in the view and control sets gets 1 | 4 = 5.
uint32_t MaskOf(uint32_t user, const GroupNode& group) {
    if (user == ROOT_USER_NUMBER) return RIGHT_ALL;
    uint32_t mask = 0;
    for (uint32_t right : {RIGHT_VIEW, RIGHT_CHANGE, RIGHT_CONTROL})
        if (group.RightSet(right)->count(user)) mask |= right;
    return mask;
}

// The right sets of every group as they were, to put back when a change of
// rights can't be saved.
class RightsSnapshot {
public:
    // Must be built before the first set is touched, since it copies the sets as they are now. It
    // keeps plain group pointers, so no group may be destroyed before Restore.
    explicit RightsSnapshot(const std::vector<GroupNode*>& groups) {
        for (GroupNode* group : groups)
            m_saved.push_back({group, group->ViewSet(), group->ChangeSet(), group->ControlSet()});
    }
    // Moves the saved sets back and empties the list, so a second call does nothing.
    void Restore() {
        for (Saved& s : m_saved) {
            s.group->ViewSet() = std::move(s.view);
            s.group->ChangeSet() = std::move(s.change);
            s.group->ControlSet() = std::move(s.control);
        }
        m_saved.clear();
    }

private:
    struct Saved {
        GroupNode* group;
        std::set<uint32_t> view, change, control;
    };
    std::vector<Saved> m_saved;
};

}  // namespace

// Listing for the root user makes the result complete, because MaskOf gives that user all rights
// on whatever group the walk meets.
std::vector<GroupNode*> UPSTreeManager::AllGroups() {
    plat::ScopedLock lock(m_lock);
    std::vector<NodeId> ids;
    GetGroupList(ROOT_USER_NUMBER, ids);
    std::vector<GroupNode*> groups;
    for (NodeId id : ids)
        if (GroupNode* group = FindGroup(id)) groups.push_back(group);
    return groups;
}

uint32_t UPSTreeManager::GetRightsMask(uint32_t user, NodeId groupId) {
    plat::ScopedLock lock(m_lock);
    GroupNode* group = FindGroup(groupId);
    return group ? MaskOf(user, *group) : 0;
}

// Adds rights and takes none away: a bit missing from a mask leaves what the user already holds.
// Mask 1 for a user holding 4 gives 5.
int32_t UPSTreeManager::SetRights(uint32_t actingUser, uint32_t user,
                                  const std::vector<NodeId>& groups,
                                  const std::vector<uint32_t>& masks,
                                  std::vector<int32_t>& results) {
    return ChangeRights(actingUser, user, false, groups, masks, results);
}

// Drops the user from the sets of all groups first, then grants what is listed. A user with 7 on
// two groups who is listed with mask 1 for the first ends with 1 there and 0 on the second.
int32_t UPSTreeManager::ReplaceRights(uint32_t actingUser, uint32_t user,
                                      const std::vector<NodeId>& groups,
                                      const std::vector<uint32_t>& masks,
                                      std::vector<int32_t>& results) {
    return ChangeRights(actingUser, user, true, groups, masks, results);
}

int32_t UPSTreeManager::ChangeRights(uint32_t actingUser, uint32_t user, bool replace,
                                     const std::vector<NodeId>& groups,
                                     const std::vector<uint32_t>& masks,
                                     std::vector<int32_t>& results) {
    plat::ScopedLock lock(m_lock);
    if (actingUser != ROOT_USER_NUMBER) return proto::RC_NO_RIGHT;
    if (masks.size() != groups.size()) return MODEL_E_INVALIDARG;
    // Grows a short vector but leaves entries that are already there; the loop below writes a code
    // only for a group it can't find.
    if (results.size() < groups.size()) results.resize(groups.size(), MODEL_OK);
    const std::vector<GroupNode*> all = AllGroups();
    RightsSnapshot before(all);
    if (replace)
        for (GroupNode* group : all)
            for (uint32_t right : {RIGHT_VIEW, RIGHT_CHANGE, RIGHT_CONTROL}) group->RightSet(right)->erase(user);
    int32_t result = MODEL_OK;
    for (size_t i = 0; i < groups.size(); ++i) {
        // An unknown group doesn't stop the loop: the remaining grants go through and the call
        // ends with RC_PARTIAL. A group listed twice gets the union of its masks.
        GroupNode* group = FindGroup(groups[i]);
        if (!group) {
            results[i] = proto::RC_NO_GROUP;
            result = proto::RC_PARTIAL;
            continue;
        }
        for (uint32_t right : {RIGHT_VIEW, RIGHT_CHANGE, RIGHT_CONTROL})
            if (masks[i] & right) group->RightSet(right)->insert(user);
    }
    // The grants stand only once the file is written. After a failure the sets are as they were
    // before the call, but RC_NO_GROUP entries in results remain.
    if (!Save()) {
        before.Restore();
        return MODEL_E_FAIL;
    }
    return result;
}

// 0 means either that the acting user isn't the root user or that the save failed and the sets
// were put back. A user who held no rights still gives 1.
int UPSTreeManager::RemoveUserRights(uint32_t actingUser, uint32_t user) {
    plat::ScopedLock lock(m_lock);
    if (actingUser != ROOT_USER_NUMBER) return 0;
    const std::vector<GroupNode*> all = AllGroups();
    RightsSnapshot before(all);
    for (GroupNode* group : all)
        for (uint32_t right : {RIGHT_VIEW, RIGHT_CHANGE, RIGHT_CONTROL}) group->RightSet(right)->erase(user);
    if (!Save()) {
        before.Restore();
        return 0;
    }
    return 1;
}

// Goes depth first and lists a group before its subgroups. RIGHT_CONTROL alone doesn't make a
// group visible (4 & 3 is 0). No lock is taken here, so the caller must hold it.
void UPSTreeManager::WalkVisible(uint32_t user, GroupNode* group, std::vector<GroupNode*>& out) {
    for (TreeNode* child : group->GetChildren()) {
        if (!child->IsGroup()) continue;
        auto* sub = static_cast<GroupNode*>(child);
        if (MaskOf(user, *sub) & (RIGHT_VIEW | RIGHT_CHANGE)) out.push_back(sub);
        // Rights are not inherited: groups below an invisible one are still searched.
        WalkVisible(user, sub, out);
    }
}

void UPSTreeManager::VisibleGroups(uint32_t user, std::vector<GroupNode*>& out) {
    out.push_back(&m_root);  // the root is always listed
    WalkVisible(user, &m_root, out);
}

// Appends to the list without clearing it; the root's id comes first.
int32_t UPSTreeManager::GetGroupList(uint32_t user, std::vector<NodeId>& list) {
    plat::ScopedLock lock(m_lock);
    std::vector<GroupNode*> groups;
    VisibleGroups(user, groups);
    for (GroupNode* g : groups) list.push_back(g->GetId());
    return MODEL_OK;
}

// Takes the direct UPS children of the visible groups. The walk meets a group once, so no id is
// listed twice, which NextUPSId needs.
int32_t UPSTreeManager::GetUPSList(uint32_t user, std::vector<NodeId>& list) {
    plat::ScopedLock lock(m_lock);
    std::vector<GroupNode*> groups;
    VisibleGroups(user, groups);
    for (GroupNode* g : groups)
        for (TreeNode* child : g->GetChildren())
            if (child->IsUPS()) list.push_back(child->GetId());
    return MODEL_OK;
}

int32_t UPSTreeManager::GetPCList(uint32_t user, std::vector<NodeId>& list) {
    plat::ScopedLock lock(m_lock);
    std::vector<GroupNode*> groups;
    VisibleGroups(user, groups);
    for (GroupNode* g : groups)
        for (TreeNode* child : g->GetChildren())
            if (child->IsUPS())
                for (TreeNode* pc : child->GetChildren()) list.push_back(pc->GetId());
    return MODEL_OK;
}

// Entries in subgroups are not included. Unlike in VisibleGroups, the root group has no exception
// here: a user without view or change right on it gets RC_NO_RIGHT.
int32_t UPSTreeManager::GetUPSInGroup(uint32_t user, NodeId groupId, std::vector<NodeId>& list) {
    plat::ScopedLock lock(m_lock);
    GroupNode* group = FindGroup(groupId);
    if (!group) return proto::RC_BAD_HANDLE;
    if (!(MaskOf(user, *group) & (RIGHT_VIEW | RIGHT_CHANGE))) return proto::RC_NO_RIGHT;
    for (TreeNode* child : group->GetChildren())
        if (child->IsUPS()) list.push_back(child->GetId());
    return MODEL_OK;
}

int32_t UPSTreeManager::GetPCsOfUPS(uint32_t user, NodeId upsId, std::vector<NodeId>& list) {
    plat::ScopedLock lock(m_lock);
    UPSNode* ups = FindUPS(upsId);
    if (!ups) return proto::RC_BAD_HANDLE;
    // Asked as two questions because HasRight can test just one bit per call.
    if (!HasRight(user, upsId, RIGHT_VIEW) && !HasRight(user, upsId, RIGHT_CHANGE))
        return proto::RC_NO_RIGHT;
    for (TreeNode* pc : ups->GetChildren()) list.push_back(pc->GetId());
    return MODEL_OK;
}

// The outputs are set, not added to. The root counts as a group, so an empty tree gives 1, 0 and 0
// for any user.
void UPSTreeManager::CountNodes(uint32_t user, uint32_t& groups, uint32_t& upsEntries, uint32_t& pcs) {
    plat::ScopedLock lock(m_lock);
    std::vector<GroupNode*> visible;
    VisibleGroups(user, visible);
    groups = static_cast<uint32_t>(visible.size());
    upsEntries = 0;
    pcs = 0;
    for (GroupNode* g : visible)
        for (TreeNode* child : g->GetChildren())
            if (child->IsUPS()) {
                ++upsEntries;
                pcs += static_cast<uint32_t>(child->GetChildCount());
            }
}

// Returns a copy made under the lock, so the text stays valid when the node is later renamed or
// deleted.
std::optional<std::string> UPSTreeManager::GetNodeName(NodeId id) {
    plat::ScopedLock lock(m_lock);
    TreeNode* node = FindAny(id);
    if (!node) return std::nullopt;
    return node->GetName();
}

// An empty string is a node without comment; nullopt means that no node has the id.
std::optional<std::string> UPSTreeManager::GetNodeComment(NodeId id) {
    plat::ScopedLock lock(m_lock);
    TreeNode* node = FindAny(id);
    if (!node) return std::nullopt;
    return node->GetComment();
}

std::optional<std::string> UPSTreeManager::GetUPSModel(NodeId id) {
    plat::ScopedLock lock(m_lock);
    UPSNode* ups = FindUPS(id);
    if (!ups) return std::nullopt;
    return ups->GetModel();
}

std::optional<std::string> UPSTreeManager::GetUPSComputerName(NodeId id) {
    plat::ScopedLock lock(m_lock);
    UPSNode* ups = FindUPS(id);
    if (!ups) return std::nullopt;
    return ups->GetComputerName();
}

std::optional<std::string> UPSTreeManager::GetUPSVersion(NodeId id) {
    plat::ScopedLock lock(m_lock);
    UPSNode* ups = FindUPS(id);
    if (!ups) return std::nullopt;
    return ups->GetUPSVersion();
}

std::optional<std::string> UPSTreeManager::GetAgentVersion(NodeId id) {
    plat::ScopedLock lock(m_lock);
    UPSNode* ups = FindUPS(id);
    if (!ups) return std::nullopt;
    return ups->GetAgentVersion();
}

// The reset comes before the lookup, so a failed call leaves no data of an earlier entry in info.
// The fields are copied under one hold of the lock and so belong to the same moment.
bool UPSTreeManager::GetUPSInfo(NodeId id, UPSInfo& info) {
    plat::ScopedLock lock(m_lock);
    info = UPSInfo{};
    UPSNode* ups = FindUPS(id);
    if (!ups) return false;
    info.host = ups->GetHost();
    info.model = ups->GetModel();
    info.computerName = ups->GetComputerName();
    info.upsVersion = ups->GetUPSVersion();
    info.access = ups->GetAccess();
    info.agentVersion = ups->GetAgentVersion();
    info.agentKind = ups->GetAgentKind();
    info.agentPort = ups->GetAgentPort();
    info.capabilities = ups->GetCapabilities();
    info.parentGroup = ups->GetParentId();
    return true;
}

bool UPSTreeManager::GetPCInfo(NodeId id, PCInfo& info) {
    plat::ScopedLock lock(m_lock);
    info = PCInfo{};
    PCNode* pc = FindPC(id);
    if (!pc) return false;
    // A PC kind without address returns null, from which no string may be built; the field then
    // keeps its default.
    if (const char* address = pc->GetIPAddress()) info.address = std::string(address);
    info.pcKind = pc->GetPCKind();
    info.parentUPS = pc->GetParentId();
    info.capabilities = pc->GetCapabilities();
    return true;
}

// The root answers with its own id, where GetParentId would give NODE_NONE, so a caller climbing
// the tree must stop when it gets back the id it asked about. NO_PARENT_GROUP has a zero top byte
// and can't be confused with a group id, whose top byte is 1.
NodeId UPSTreeManager::GetParentGroup(NodeId groupId) {
    plat::ScopedLock lock(m_lock);
    GroupNode* group = FindGroup(groupId);
    if (!group) return NO_PARENT_GROUP;
    if (group == &m_root) return m_root.GetId();
    return group->GetParentId();
}
