// A user's groups and rights: one row per group (name, rights text) over two
// maps by group id, the rights masks and the group names.
#pragma once

#include <QTreeWidget>

#include <cstdint>
#include <map>
#include <string>

#include "viewer/dialogs/NodeTreeCtrl.h"

class CRightsListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    using RightsMap = std::map<uint32_t, uint32_t>;    // group id -> RIGHT_* mask
    using NamesMap = std::map<uint32_t, std::string>;  // group id -> name (CP932)

    explicit CRightsListCtrl(QWidget* parent = nullptr);

    // Full-row selection and the columns "グループ名" and "アクセス権".
    void InitColumns();
    // Takes copies of both maps and shows one row per group, by group id.
    void SetRights(const RightsMap& rights, const NamesMap& names);
    // The document's root node, whose groups the group selection offers.
    void SetRootSource(NodeRootSource root) { m_root = std::move(root); }
    // Lets the user pick groups and their rights in the group selection (on
    // copies of the maps) and takes the result when the rights changed.
    void EditGroups();
    // Removes the selected row's group from both maps; false without one.
    bool RemoveSelectedGroup();

    static QString GetRightsText(uint32_t mask);

    RightsMap m_rights;
    NamesMap m_names;
    bool m_changed = false;

private:
    NodeRootSource m_root;
};
