// The keeper of the collector's group/UPS/PC tree: limits, naming and
// address rules, rights, node ids, and the tree file after every change.
// Every operation holds the (re-entrant) tree lock for its whole run; texts
// leave the manager as copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collector/model/TreeNode.h"
#include "collector/model/TreeTypes.h"
#include "platform/Sync.h"

struct ServiceLimits;
class TreeFileStore;

// Everything of one UPS entry, taken together under the tree lock.
struct UPSInfo {
    std::string host;
    std::string model;
    std::string computerName;
    std::string upsVersion;
    std::string access;         // plain agent password
    std::string agentVersion;
    uint32_t agentKind = 0;
    uint32_t agentPort = 0;
    uint32_t capabilities = 0;
    NodeId parentGroup = NODE_NONE;
};

// The values of one PC.
struct PCInfo {
    std::optional<std::string> address;  // none for a PC kind without address
    uint32_t pcKind = 0;
    NodeId parentUPS = NODE_NONE;
    uint32_t capabilities = 0;
};

class UPSTreeManager {
public:
    // The tree file store defaults to g_treeFileStore.
    explicit UPSTreeManager(TreeFileStore* store = nullptr);
    virtual ~UPSTreeManager();
    UPSTreeManager(const UPSTreeManager&) = delete;
    UPSTreeManager& operator=(const UPSTreeManager&) = delete;

    // Stores the limits and reads the duplicate-address switch
    // (UPSdef.ini [UPS] DUPLIP).
    void SetLimits(uint32_t groupLimit, uint32_t upsLimit, uint32_t pcLimit);
    void SetDuplicateAddressAllowed(bool allowed);
    // Reads the tree file into the root and counts the nodes; the import's result.
    int Load();
    // Writes the tree file: 1 written, 0 failed (the old file is then unchanged).
    int Save();

    // --- changes (user = the acting user number) ---
    int32_t AddGroup(uint32_t user, NodeId parent, const char* name, const char* comment,
                     NodeId& newId);
    int32_t AddUPS(uint32_t user, NodeId group, const char* name, const char* comment,
                   const char* host, const char* access, uint32_t port, uint32_t agentKind,
                   uint32_t& capabilities, NodeId& newId);
    int32_t AddPC(uint32_t user, NodeId& newId, uint32_t pcKind, NodeId ups, const char* name,
                  const char* comment, uint32_t& capabilities, const char* address);
    int32_t DeleteNode(uint32_t user, NodeId id);
    int32_t MoveNode(uint32_t user, NodeId id, NodeId newParent);
    int32_t SetNodeName(uint32_t user, NodeId id, const char* name);
    int32_t SetNodeComment(uint32_t user, NodeId id, const char* comment);
    int32_t SetPCAddress(uint32_t user, NodeId pc, const char* address);

    int32_t GetMasterUPS(NodeId group, NodeId& ups);
    int32_t GetLastShutdownUPS(NodeId group, NodeId& ups);
    int32_t SetMasterUPS(NodeId group, NodeId ups);
    int32_t SetLastShutdownUPS(NodeId group, NodeId ups);

    // Agent-reported texts; no rights test. A text equal to the stored one
    // (after the field's cut) changes nothing and writes nothing.
    int32_t SetUPSModel(NodeId ups, const char* text);
    int32_t SetUPSComputerName(NodeId ups, const char* text);
    int32_t SetUPSVersion(NodeId ups, const char* text);
    int32_t SetAgentVersion(NodeId ups, const char* text);

    static int32_t GetAgentCapabilities(uint32_t agentKind, uint32_t& mask);
    // UPSdef.ini [KELDA] explain (at most 255 bytes): 1 when present, else 0
    // and an empty text.
    int GetDescription(std::string& text);

    // --- rights and queries ---
    int HasRight(uint32_t user, NodeId id, uint32_t right);
    int HasGroupRight(uint32_t user, const GroupNode* group, uint32_t right);
    uint32_t GetRightsMask(uint32_t user, NodeId group);
    // results gets one entry per group id (existing entries are kept, new ones 0).
    int32_t SetRights(uint32_t actingUser, uint32_t user, const std::vector<NodeId>& groups,
                      const std::vector<uint32_t>& masks, std::vector<int32_t>& results);
    // RemoveUserRights and SetRights as one change with one save.
    int32_t ReplaceRights(uint32_t actingUser, uint32_t user, const std::vector<NodeId>& groups,
                          const std::vector<uint32_t>& masks, std::vector<int32_t>& results);
    // 1 when the user's rights are gone from every group and saved, else 0
    // (and every right still in place).
    int RemoveUserRights(uint32_t actingUser, uint32_t user);

    int32_t GetGroupList(uint32_t user, std::vector<NodeId>& list);
    int32_t GetUPSList(uint32_t user, std::vector<NodeId>& list);
    int32_t GetPCList(uint32_t user, std::vector<NodeId>& list);
    int32_t GetUPSInGroup(uint32_t user, NodeId group, std::vector<NodeId>& list);
    int32_t GetPCsOfUPS(uint32_t user, NodeId ups, std::vector<NodeId>& list);
    void CountNodes(uint32_t user, uint32_t& groups, uint32_t& upsEntries, uint32_t& pcs);

    std::optional<std::string> GetNodeName(NodeId id);
    std::optional<std::string> GetNodeComment(NodeId id);
    std::optional<std::string> GetUPSModel(NodeId ups);
    std::optional<std::string> GetUPSComputerName(NodeId ups);
    std::optional<std::string> GetUPSVersion(NodeId ups);
    std::optional<std::string> GetAgentVersion(NodeId ups);
    // False (and info reset) when the id names no UPS entry. No rights test.
    bool GetUPSInfo(NodeId ups, UPSInfo& info);
    // False (and info reset) for an unknown PC id.
    bool GetPCInfo(NodeId pc, PCInfo& info);
    // The parent group's id; the root's own id for the root; NO_PARENT_GROUP
    // (0xFFFF) when the id names no group.
    NodeId GetParentGroup(NodeId group);

    // Node lookups. The returned pointers are valid only while the caller
    // holds the tree lock (Lock()).
    GroupNode* FindGroup(NodeId id);
    UPSNode* FindUPS(NodeId id);
    PCNode* FindPC(NodeId id);
    NodeId NextGroupId();
    NodeId NextUPSId();
    NodeId NextPCId();

    // Duplicate rules (names compared without regard to ASCII case); except
    // is left out of the comparison (a rename).
    bool IsGroupNameUsed(const char* name, const TreeNode* except);
    bool IsUPSNameUsed(const GroupNode* group, const char* name, const TreeNode* except);
    bool IsPCNameUsed(const UPSNode* ups, const char* name, const TreeNode* except);
    bool IsHostUsed(const char* host);

    uint32_t GetGroupCount();
    uint32_t GetUPSCount();
    plat::CriticalSection& Lock() { return m_lock; }
    GroupNode& Root() { return m_root; }

private:
    // Saves after a change: 0, or E_FAIL after undo has put the change back,
    // so that memory, the tree file and the answer agree.
    template <typename Undo>
    int32_t SaveOrUndo(Undo undo) {
        if (Save()) return MODEL_OK;
        undo();
        return MODEL_E_FAIL;
    }
    TreeNode* FindAny(NodeId id);
    std::vector<GroupNode*> AllGroups();
    int32_t ChangeRights(uint32_t actingUser, uint32_t user, bool replace, const std::vector<NodeId>& groups,
                         const std::vector<uint32_t>& masks, std::vector<int32_t>& results);
    // The group that decides rights on a node (itself, its group, its UPS's group).
    GroupNode* DecidingGroup(TreeNode* node);
    void VisibleGroups(uint32_t user, std::vector<GroupNode*>& out);
    void WalkVisible(uint32_t user, GroupNode* group, std::vector<GroupNode*>& out);
    void CountAll();
    int32_t SetUPSText(NodeId ups, const char* text, size_t limit,
                       int32_t (UPSNode::*setter)(const char*),
                       const std::string& (UPSNode::*getter)() const);

    GroupNode m_root;
    uint32_t m_groupLimit = 100;
    uint32_t m_upsLimit = 50;
    uint32_t m_pcLimit = 16;
    uint32_t m_groupCount = 1;
    uint32_t m_upsCount = 0;
    int m_duplicateAddress = 0;
    plat::CriticalSection m_lock;
    TreeFileStore* m_store;
};

extern UPSTreeManager g_treeManager;

// Service start, step 5: gives the limits to the tree file reader and the
// manager, then reads the tree file. True when the tree file was read (or
// did not exist); false when it was refused (the tree is then the root alone).
bool LoadTreeModel(const ServiceLimits& limits);
