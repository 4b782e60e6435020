/*
 * Holds the configuration tree in memory: groups contain groups and UPS nodes, and UPS nodes
 * contain PC nodes. Each node owns its children through m_children, so deleting a node deletes
 * everything below it. AcceptsChild decides per class what InsertChild lets in. The parent pointer
 * is separate: adding or removing a child doesn't touch it, so callers set it themselves. Text
 * setters check their input, cut most texts to fixed limits and report a result code.
 */
#include "collector/model/TreeNode.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// Looks for the end only within the first maxLen bytes; "server" with a limit of 4 becomes "serv",
// and null becomes an empty text.
std::string CutText(const char* text, size_t maxLen) {
    if (!text) return std::string();
    const void* nul = std::memchr(text, 0, maxLen);
    size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : maxLen;
    return std::string(text, len);
}

// ---------------------------------------------------------------- TreeNode

TreeNode::TreeNode(int isGroup, int isUPS, int isPC)
    : m_isGroup(isGroup), m_isUPS(isUPS), m_isPC(isPC) {}

TreeNode::~TreeNode() { DeleteSubtree(); }

bool TreeNode::AcceptsChild(const TreeNode&) const { return false; }

int TreeNode::AddChild(TreeNode* child) { return InsertChild(child, m_children.size()); }

// On 1 this node owns the child; on 0 the caller still does and must free it. A child already
// present is refused, since two owning pointers to one node would delete it twice.
int TreeNode::InsertChild(TreeNode* child, size_t position) {
    if (!child || child == this || !AcceptsChild(*child) || HasChild(child)) return 0;
    // A position past the end appends: 9 with two children becomes 2.
    position = std::min(position, m_children.size());
    m_children.emplace(m_children.begin() + static_cast<std::ptrdiff_t>(position), child);
    return 1;
}

size_t TreeNode::ChildPosition(const TreeNode* child) const {
    for (size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i].get() == child) return i;
    // Not found gives the child count, which InsertChild takes as append.
    return m_children.size();
}

int TreeNode::HasChild(const TreeNode* child) const {
    if (!child) return 0;
    for (const auto& c : m_children)
        if (c.get() == child) return 1;
    return 0;
}

int TreeNode::RemoveChild(TreeNode* child) {
    if (!child) return 0;
    auto it = std::find_if(m_children.begin(), m_children.end(),
                           [child](const std::unique_ptr<TreeNode>& c) { return c.get() == child; });
    if (it == m_children.end()) return 0;
    it->release();  // ownership goes back to the caller
    // The released slot is empty now, so erasing it deletes nothing.
    m_children.erase(it);
    return 1;
}

int TreeNode::DeleteChild(TreeNode* child) {
    int removed = RemoveChild(child);
    if (removed) delete child;
    return removed;
}

// Searches depth first below this node; the node's own id is not tested.
TreeNode* TreeNode::FindById(NodeId id) const {
    for (const auto& c : m_children) {
        if (c->m_id == id) return c.get();
        if (TreeNode* hit = c->FindById(id)) return hit;
    }
    return nullptr;
}

void TreeNode::DeleteSubtree() {
    // Each child destroys its own subtree in its destructor.
    while (!m_children.empty()) m_children.pop_back();
}

// The list is a snapshot of borrowed pointers: the nodes stay owned by the tree and must not be
// deleted through it.
std::vector<TreeNode*> TreeNode::GetChildren() const {
    std::vector<TreeNode*> out;
    out.reserve(m_children.size());
    for (const auto& c : m_children) out.push_back(c.get());
    return out;
}

int32_t TreeNode::SetName(const char* name) {
    // The dot is looked for in the whole text, before the cut, and a refused name leaves the old
    // one in place.
    if (!name || !*name || std::strchr(name, '.')) return proto::RC_BAD_NAME;
    m_name = CutText(name, MAX_NODE_NAME);
    return MODEL_OK;
}

int32_t TreeNode::SetComment(const char* comment) {
    if (!comment) return MODEL_E_FAIL;
    m_comment = CutText(comment, MAX_NODE_COMMENT);
    return MODEL_OK;
}

// --------------------------------------------------------------- GroupNode

GroupNode::GroupNode() : TreeNode(1, 0, 0) {}
GroupNode::~GroupNode() = default;

bool GroupNode::AcceptsChild(const TreeNode& child) const {
    return child.IsGroup() || child.IsUPS();
}

int32_t GroupNode::Init(TreeNode* parent, NodeId id, const char* name, const char* comment) {
    m_parent = parent;
    m_id = id;
    // Parent and id are already stored when a bad name ends Init early, and the node isn't added
    // to the parent's children here.
    int32_t rc = SetName(name);
    if (rc != MODEL_OK) return rc;
    return SetComment(comment);
}

std::set<uint32_t>* GroupNode::RightSet(uint32_t right) {
    switch (right) {
    case RIGHT_VIEW: return &m_view;
    case RIGHT_CHANGE: return &m_change;
    case RIGHT_CONTROL: return &m_control;
    default: return nullptr;
    }
}

const std::set<uint32_t>* GroupNode::RightSet(uint32_t right) const {
    // The other overload only picks an address, and the result goes out const again.
    return const_cast<GroupNode*>(this)->RightSet(right);
}

// ----------------------------------------------------------------- UPSNode

UPSNode::UPSNode() : TreeNode(0, 1, 0) {}
UPSNode::~UPSNode() = default;

bool UPSNode::AcceptsChild(const TreeNode& child) const { return child.IsPC() != 0; }

int32_t UPSNode::Init(TreeNode* parent, NodeId id, const char* name, const char* comment,
                      const char* host, const char* access, uint32_t port, uint32_t agentKind,
                      uint32_t capabilities) {
    m_parent = parent;
    m_id = id;
    m_agentPort = port;
    m_agentKind = agentKind;
    m_capabilities = capabilities;
    // The first failing setter ends the chain; later texts then keep their old values.
    int32_t rc = SetName(name);
    if (rc == MODEL_OK) rc = SetComment(comment);
    if (rc == MODEL_OK) rc = SetHost(host);
    if (rc == MODEL_OK) rc = SetAccess(access);
    return rc;
}

static int32_t StoreCut(std::string& field, const char* text, size_t limit) {
    // Null is an error and leaves the field alone, while an empty text clears it.
    if (!text) return MODEL_E_FAIL;
    field = CutText(text, limit);
    return MODEL_OK;
}

int32_t UPSNode::SetHost(const char* text) { return StoreCut(m_host, text, MAX_UPS_HOST); }
int32_t UPSNode::SetModel(const char* text) { return StoreCut(m_model, text, MAX_UPS_MODEL); }
int32_t UPSNode::SetComputerName(const char* text) {
    return StoreCut(m_computerName, text, MAX_UPS_COMPUTER_NAME);
}
int32_t UPSNode::SetUPSVersion(const char* text) { return StoreCut(m_upsVersion, text, MAX_UPS_VERSION); }
int32_t UPSNode::SetAgentVersion(const char* text) {
    return StoreCut(m_agentVersion, text, MAX_AGENT_VERSION);
}

int32_t UPSNode::SetAccess(const char* text) {
    if (!text) return MODEL_E_FAIL;
    // The tree file keeps the password as a password list, which holds at
    // most 11 characters; a longer one would be stored as garbage.
    if (std::strlen(text) > MAX_STORED_PASSWORD) return proto::RC_TOO_LONG;
    m_access = text;
    return MODEL_OK;
}

// ------------------------------------------------------------------ PCNode

PCNode::PCNode(uint32_t pcKind, uint32_t capabilities)
    : TreeNode(0, 0, 1), m_pcKind(pcKind), m_capabilities(capabilities) {}
PCNode::~PCNode() = default;

PCNodeWithIP::PCNodeWithIP() : PCNode(PC_KIND_WITH_IP, CAP_PING) {}
PCNodeWithIP::~PCNodeWithIP() = default;

int32_t PCNodeWithIP::Init(TreeNode* parent, NodeId id, const char* name, const char* comment,
                           const char* address) {
    m_parent = parent;
    m_id = id;
    int32_t rc = SetName(name);
    if (rc == MODEL_OK) rc = SetComment(comment);
    // The address is stored even when name or comment was refused; rc tells only about those two.
    SetIPAddress(address);
    return rc;
}

void PCNodeWithIP::SetIPAddress(const char* text) {
    if (text) m_address = CutText(text, MAX_PC_ADDRESS);
}

PCNodeNoIP::PCNodeNoIP() : PCNode(PC_KIND_NO_IP, 0) {}
PCNodeNoIP::~PCNodeNoIP() = default;

int32_t PCNodeNoIP::Init(TreeNode* parent, NodeId id, const char* name, const char* comment) {
    m_parent = parent;
    m_id = id;
    int32_t rc = SetName(name);
    if (rc == MODEL_OK) rc = SetComment(comment);
    return rc;
}
