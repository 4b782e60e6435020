// A user's groups and rights: one row per group (name, rights text) over two
// maps by group id, the rights masks and the group names.
#pragma once

#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class CRightsListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    using RightsMap = std::map<uint32_t, uint32_t>;    // group id -> RIGHT_* mask
    using NamesMap = std::map<uint32_t, std::string>;  // group id -> name (CP932)
    // Picks groups and their rights on the given copies; false when cancelled.
    using EditGroupsHook = std::function<bool(QWidget* parent, NamesMap& names, RightsMap& rights)>;

    explicit CRightsListCtrl(QWidget* parent = nullptr);

    // Full-row selection and the columns "グループ名" and "アクセス権".
    void InitColumns();
    // Takes copies of both maps and shows one row per group, by group id.
    void SetRights(const RightsMap& rights, const NamesMap& names);
    // Lets the user pick groups (m_editGroups) and takes the result when the
    // rights changed.
    void EditGroups();
    // Removes the selected row's group from both maps; false without one.
    bool RemoveSelectedGroup();

    static QString GetRightsText(uint32_t mask);

    RightsMap m_rights;
    NamesMap m_names;
    bool m_changed = false;
    // The group-selection dialog.
    EditGroupsHook m_editGroups;
};
