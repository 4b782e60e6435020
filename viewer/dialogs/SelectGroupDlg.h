// Picks the groups of a user and their two check-box rights: groups are
// added from the configuration tree and removed from the list; a listed
// group's rights are "system change" (view/change instead of view) and "UPS
// agent operation". Works on copies of the two maps the caller hands in and
// reads back after OK.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "viewer/dialogs/NodeTreeCtrl.h"
#include "viewer/dialogs/VelmoDialog.h"

class QTreeWidget;
class QTreeWidgetItem;

class CSelectGroupDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 159,
        IDC_NAME = 1015,
        IDC_TREE = 1053,
        IDC_LIST = 1054,
        IDC_ADD = 1057,
        IDC_DELETE = 1058,
        IDC_SYSTEM_CHANGE = 1083,
        IDC_AGENT_CONTROL = 1084,
    };
    using RightsMap = std::map<uint32_t, uint32_t>;    // group id -> RIGHT_* mask
    using NamesMap = std::map<uint32_t, std::string>;  // group id -> name (CP932)
    // A group's name is shown with at most this many bytes.
    static constexpr size_t kMaxShownName = 63;

    // root: the document's root node; the tree shows the whole configuration.
    explicit CSelectGroupDlg(NodeRootSource root, QWidget* parent = nullptr);

    NamesMap m_names;
    RightsMap m_rights;

    CNodeTreeCtrl* Tree() const { return m_tree; }
    QTreeWidget* GroupList() const { return m_list; }
    // The group whose name and rights the attribute box shows; 0 for none.
    uint32_t CurrentGroup() const { return m_current; }

    // A mask after the system-change check was set or cleared, and after the
    // agent-operation check was.
    static uint32_t WithSystemChange(uint32_t mask, bool set);
    static uint32_t WithAgentControl(uint32_t mask, bool set);

protected:
    void OnInitDialog() override;

private:
    void OnAdd();
    void OnDelete();
    void OnTreeSelChanged(uint32_t oldNodeId, uint32_t newNodeId);
    void OnListClick(QTreeWidgetItem* row);
    void OnSystemChange();
    void OnAgentControl();

    void InsertRow(uint32_t group, const std::string& name);
    bool IsListed(uint32_t group) const;
    // The attribute box shows the group: its name and, when listed, its rights.
    void ShowGroup(uint32_t group, const std::string& name);
    void ShowRights(uint32_t mask);

    NodeRootSource m_root;
    CNodeTreeCtrl* m_tree;
    QTreeWidget* m_list;
    uint32_t m_current = 0;
};
