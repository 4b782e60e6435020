// Picks one UPS of a group for a role: the group and its direct members are
// shown, and OK is offered only while a UPS with the required capability is
// selected. The caller sets the group, the preselected UPS, the required
// capability bits and the title, and reads the chosen UPS after OK.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/dialogs/NodeTreeCtrl.h"
#include "viewer/dialogs/VelmoDialog.h"

class CSelectUpsDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum { IDD = 185, IDC_TREE = 1109, IDC_TITLE = 1110 };
    static constexpr int kMaxTitle = 63;

    // root: the document's root node (the tree's nodes are looked up there).
    explicit CSelectUpsDlg(NodeRootSource root, QWidget* parent = nullptr);

    // CP932, at most 63 bytes.
    std::string m_title;
    // The group whose members are offered.
    uint32_t m_groupId = 0;
    // In: the UPS to preselect; out: the choice.
    uint32_t m_upsId = 0;
    // CAP_* bits; a UPS qualifies with any of them.
    uint32_t m_requiredMask = 0;

    CNodeTreeCtrl* Tree() const { return m_tree; }

protected:
    void OnInitDialog() override;

private:
    // Leaves the top item and its children: their own children go.
    void PruneTree();
    void OnTreeSelChanged(uint32_t oldNodeId, uint32_t newNodeId);
    // The node of that id when it is a UPS with a required capability.
    bool Qualifies(uint32_t nodeId) const;

    NodeRootSource m_root;
    CNodeTreeCtrl* m_tree;
    bool m_initialised = false;
};
