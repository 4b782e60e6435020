/*
 * Copies a node's identity by value and later compares it with whatever node now carries the same
 * id, so no pointer into the tree is kept.
 */
#include "viewer/document/NodeSnapshot.h"

#include <utility>

#include "viewer/document/TreeNode.h"

CNodeSnapshot::CNodeSnapshot(const CTreeNode& node)
    : m_id(node.GetId()),
      m_kind(node.IsGroup() ? Kind::Group : node.IsUps() ? Kind::Ups : Kind::Pc),
      m_root(node.IsRoot()),
      m_name(node.GetDisplayName()),
      m_address(node.IsGroup() ? std::string() : node.GetAddress()) {}

CNodeSnapshot CNodeSnapshot::OfGroup(uint32_t id, std::string name) {
    // The address stays empty, just as the other constructor leaves it for groups.
    CNodeSnapshot group;
    group.m_id = id;
    group.m_kind = Kind::Group;
    group.m_root = id == ROOT_GROUP_ID;
    group.m_name = std::move(name);
    return group;
}

bool CNodeSnapshot::IsSameEntry(const CTreeNode* node) const {
    if (!node || m_id == 0 || node->GetId() != m_id) return false;
    // Tested before the name, so a renamed root still matches. The other kinds need an equal name
    // too.
    if (m_root) return node->IsRoot();
    switch (m_kind) {
    case Kind::Group: return node->IsGroup() && node->GetDisplayName() == m_name;
    case Kind::Ups: return node->IsUps() && node->GetDisplayName() == m_name && node->GetAddress() == m_address;
    case Kind::Pc: return node->IsPc() && node->GetDisplayName() == m_name && node->GetAddress() == m_address;
    case Kind::None: break;
    }
    return false;
}
