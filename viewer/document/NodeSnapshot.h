// What a command keeps of a node while other windows may run: a dialog, a
// message box or the progress window runs the event loop, in which a reload
// can replace the whole tree, and the collector gives the ids of deleted
// nodes out again. So a command never holds a node across such a point; it
// keeps a snapshot and, after the point, looks the node up again by id and
// takes it only when it is still the same entry: the same kind and name,
// and for a UPS entry or a PC the same address. The root stands for the
// collector and is always the same entry.
#pragma once

#include <cstdint>
#include <string>

class CTreeNode;

class CNodeSnapshot {
public:
    // Of no node: it matches nothing.
    CNodeSnapshot() = default;
    explicit CNodeSnapshot(const CTreeNode& node);
    // A group as a list showed it: by its id and name.
    static CNodeSnapshot OfGroup(uint32_t id, std::string name);

    bool IsEmpty() const { return m_id == 0; }
    uint32_t GetId() const { return m_id; }
    // The display name the node had (Shift_JIS).
    const std::string& GetName() const { return m_name; }
    bool IsGroup() const { return m_kind == Kind::Group; }
    bool IsUps() const { return m_kind == Kind::Ups; }
    bool IsPc() const { return m_kind == Kind::Pc; }

    // Whether node, found by this snapshot's id, is still the entry the
    // snapshot was taken of. False for null.
    bool IsSameEntry(const CTreeNode* node) const;

private:
    enum class Kind { None, Group, Ups, Pc };

    uint32_t m_id = 0;
    Kind m_kind = Kind::None;
    bool m_root = false;
    std::string m_name;
    std::string m_address;
};
