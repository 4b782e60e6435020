// The nodes of the collector's configuration tree: groups, UPS entries and
// the PCs attached to a UPS entry. Nodes have no lock of their own; every
// access happens under the tree manager's lock or before the service starts.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collector/model/TreeTypes.h"

class TreeNode {
public:
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;
    // Destroys the whole subtree.
    virtual ~TreeNode();

    // Inserts the child when its kind is accepted here: 1, else 0 (also for
    // null). The child's parent is not set; the caller does that. The node
    // takes ownership only on success.
    int AddChild(TreeNode* child);
    // AddChild at a place of the child set (an undone removal puts a child
    // back where it was); a place past the end appends.
    int InsertChild(TreeNode* child, size_t position);
    // The child's place in the child set; the number of children when it
    // is not there.
    size_t ChildPosition(const TreeNode* child) const;
    int HasChild(const TreeNode* child) const;
    // Takes the child out without destroying it: 1 when it was there.
    // Ownership passes back to the caller.
    int RemoveChild(TreeNode* child);
    // RemoveChild, then destroys the child with its subtree when it was there.
    int DeleteChild(TreeNode* child);
    // Searches the descendants (never the node itself); null when none matches.
    TreeNode* FindById(NodeId id) const;
    // Destroys every child (each after its own subtree).
    void DeleteSubtree();
    NodeId GetParentId() const { return m_parent ? m_parent->m_id : NODE_NONE; }

    // Null, empty or a text with '.': RC_BAD_NAME, name unchanged. Longer
    // texts keep their first 63 bytes. 0 on success.
    int32_t SetName(const char* name);
    // Null: E_FAIL. Longer texts keep their first 255 bytes.
    int32_t SetComment(const char* comment);
    // Puts back a name the node had before (an undone rename), unchecked.
    void RestoreName(const std::string& name) { m_name = name; }
    void SetId(NodeId id) { m_id = id; }

    int IsGroup() const { return m_isGroup; }
    int IsUPS() const { return m_isUPS; }
    int IsPC() const { return m_isPC; }
    NodeId GetId() const { return m_id; }
    const std::string& GetName() const { return m_name; }
    const std::string& GetComment() const { return m_comment; }
    TreeNode* GetParent() const { return m_parent; }
    void SetParent(TreeNode* parent) { m_parent = parent; }
    // The children in the order of the child set.
    std::vector<TreeNode*> GetChildren() const;
    size_t GetChildCount() const { return m_children.size(); }

protected:
    TreeNode(int isGroup, int isUPS, int isPC);
    // Which kinds of child this node accepts.
    virtual bool AcceptsChild(const TreeNode& child) const;

    int m_isGroup;
    int m_isUPS;
    int m_isPC;
    std::string m_name;
    TreeNode* m_parent = nullptr;
    NodeId m_id = NODE_NONE;
    std::string m_comment;

private:
    // Owned children in insertion order (the order has no meaning).
    std::vector<std::unique_ptr<TreeNode>> m_children;
};

class GroupNode : public TreeNode {
public:
    GroupNode();
    ~GroupNode() override;
    // Sets parent and id, then name and comment through their setters; the
    // first failing setter's code, or 0.
    int32_t Init(TreeNode* parent, NodeId id, const char* name, const char* comment);

    // The user numbers holding RIGHT_VIEW, RIGHT_CHANGE and RIGHT_CONTROL here.
    std::set<uint32_t>& ViewSet() { return m_view; }
    std::set<uint32_t>& ChangeSet() { return m_change; }
    std::set<uint32_t>& ControlSet() { return m_control; }
    const std::set<uint32_t>& ViewSet() const { return m_view; }
    const std::set<uint32_t>& ChangeSet() const { return m_change; }
    const std::set<uint32_t>& ControlSet() const { return m_control; }
    // The set for one right (1, 2 or 4); null for any other value.
    std::set<uint32_t>* RightSet(uint32_t right);
    const std::set<uint32_t>* RightSet(uint32_t right) const;

    NodeId GetMasterUPS() const { return m_masterUPS; }
    void SetMasterUPS(NodeId id) { m_masterUPS = id; }
    NodeId GetLastShutdownUPS() const { return m_lastShutdownUPS; }
    void SetLastShutdownUPS(NodeId id) { m_lastShutdownUPS = id; }

protected:
    bool AcceptsChild(const TreeNode& child) const override;

private:
    std::set<uint32_t> m_view;
    std::set<uint32_t> m_change;
    std::set<uint32_t> m_control;
    NodeId m_masterUPS = NODE_NONE;
    NodeId m_lastShutdownUPS = NODE_NONE;
};

class UPSNode : public TreeNode {
public:
    UPSNode();
    ~UPSNode() override;
    // Sets parent and id, then name, comment, host and access string through
    // their setters (first failure returned); port, agent kind and capability
    // mask are stored whatever the texts gave.
    int32_t Init(TreeNode* parent, NodeId id, const char* name, const char* comment,
                 const char* host, const char* access, uint32_t port, uint32_t agentKind,
                 uint32_t capabilities);

    // Each: null gives E_FAIL; the text is cut to the field's limit.
    int32_t SetHost(const char* text);
    int32_t SetModel(const char* text);
    int32_t SetComputerName(const char* text);
    int32_t SetUPSVersion(const char* text);
    int32_t SetAgentVersion(const char* text);
    // The plain agent password. Null: E_FAIL. A password a password list
    // can't hold (12 bytes or more) is refused with RC_TOO_LONG.
    int32_t SetAccess(const char* text);

    const std::string& GetHost() const { return m_host; }
    const std::string& GetModel() const { return m_model; }
    const std::string& GetComputerName() const { return m_computerName; }
    const std::string& GetUPSVersion() const { return m_upsVersion; }
    const std::string& GetAccess() const { return m_access; }
    const std::string& GetAgentVersion() const { return m_agentVersion; }
    uint32_t GetAgentPort() const { return m_agentPort; }
    void SetAgentPort(uint32_t port) { m_agentPort = port; }
    uint32_t GetAgentKind() const { return m_agentKind; }
    void SetAgentKind(uint32_t kind) { m_agentKind = kind; }
    uint32_t GetCapabilities() const { return m_capabilities; }
    void SetCapabilities(uint32_t mask) { m_capabilities = mask; }

protected:
    bool AcceptsChild(const TreeNode& child) const override;

private:
    std::string m_host;
    std::string m_model;
    std::string m_computerName;
    std::string m_upsVersion;
    std::string m_access;
    std::string m_agentVersion;
    uint32_t m_agentPort = 0;
    uint32_t m_agentKind = 0;
    uint32_t m_capabilities = 0;
};

class PCNode : public TreeNode {
public:
    ~PCNode() override;
    // The address text, or null for a PC kind without address.
    virtual const char* GetIPAddress() const { return nullptr; }
    virtual void SetIPAddress(const char*) {}

    uint32_t GetPCKind() const { return m_pcKind; }
    uint32_t GetCapabilities() const { return m_capabilities; }
    void SetCapabilities(uint32_t mask) { m_capabilities = mask; }

protected:
    PCNode(uint32_t pcKind, uint32_t capabilities);
    uint32_t m_pcKind;
    std::string m_address;
    uint32_t m_capabilities;
};

// PC kind 1: a PC with an IP address (capability CAP_PING).
class PCNodeWithIP : public PCNode {
public:
    PCNodeWithIP();
    ~PCNodeWithIP() override;
    // Sets parent and id, name and comment through their setters (first
    // failure returned); the address is then copied (at most 63 bytes).
    int32_t Init(TreeNode* parent, NodeId id, const char* name, const char* comment,
                 const char* address);
    const char* GetIPAddress() const override { return m_address.c_str(); }
    // Copies the text, cut to 63 bytes; null is ignored.
    void SetIPAddress(const char* text) override;
};

// PC kind 2: a PC without address (no capability).
class PCNodeNoIP : public PCNode {
public:
    PCNodeNoIP();
    ~PCNodeNoIP() override;
    int32_t Init(TreeNode* parent, NodeId id, const char* name, const char* comment);
};

// Copies at most maxLen bytes of a NUL-terminated text (the cut every text
// setter of the tree applies).
std::string CutText(const char* text, size_t maxLen);
