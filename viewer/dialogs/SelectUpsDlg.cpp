/*
 * Lets the user pick one UPS from a group, with OK enabled only for a UPS that has a capability in
 * m_requiredMask. OnInitDialog fills the tree, cuts it to one level below the top, preselects
 * m_upsId and then sets m_initialised; from there on OnTreeSelChanged updates m_upsId and the OK
 * button. m_upsId is thus both the preselection and the result.
 */
#include "viewer/dialogs/SelectUpsDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "viewer/dialogs/NodeImages.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/TreeNode.h"

CSelectUpsDlg::CSelectUpsDlg(NodeRootSource root, QWidget* parent)
    : CVelmoDialog(parent), m_root(std::move(root)), m_tree(new CNodeTreeCtrl(this)) {
    setWindowTitle(QStringLiteral("UPS選択"));
    m_tree->setObjectName(ControlName(IDC_TREE));
    m_tree->SetRootSource(m_root);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(QString(), nullptr, IDC_TITLE));
    layout->addWidget(m_tree);
    layout->addWidget(MakeOkCancel());

    connect(m_tree, &CNodeTreeCtrl::treeSelChanged, this, &CSelectUpsDlg::OnTreeSelChanged);
}

void CSelectUpsDlg::OnInitDialog() {
    SetText(IDC_TITLE, CutCp932(m_title, kMaxTitle));
    m_tree->SetImageList(MakeNodeImageList());
    m_tree->setRootIsDecorated(true);
    m_tree->FillTree(m_groupId);
    PruneTree();

    QStandardItem* top = m_tree->GetModel()->item(0);
    uint32_t selected = 0;
    if (top) {
        // The top node is the fallback when m_upsId is 0 or isn't a UPS directly below it.
        selected = m_tree->GetItemNode(top->index());
        for (int r = 0; r < top->rowCount(); ++r) {
            const uint32_t child = m_tree->GetItemNode(top->child(r)->index());
            const CTreeNode* node = FindTreeNode(m_root ? m_root() : nullptr, child);
            if (m_upsId != 0 && node && node->IsUps() && child == m_upsId) {
                selected = child;
                break;
            }
        }
        m_tree->SelectNode(selected);
    }
    // The selection handler still returns early at this point, so the button's first state is set
    // here.
    EnableControl(IDOK, Qualifies(selected));
    m_tree->setFocus();
    m_initialised = true;
}

void CSelectUpsDlg::PruneTree() {
    QStandardItem* top = m_tree->GetModel()->item(0);
    if (!top) return;
    // A subgroup stays as a row but loses its content, which leaves only the group's direct
    // members to pick.
    for (int r = 0; r < top->rowCount(); ++r) {
        QStandardItem* member = top->child(r);
        if (member && member->rowCount() > 0) member->removeRows(0, member->rowCount());
    }
}

bool CSelectUpsDlg::Qualifies(uint32_t nodeId) const {
    const CTreeNode* node = FindTreeNode(m_root ? m_root() : nullptr, nodeId);
    // One common bit is enough: a mask of two capabilities accepts a UPS with either, and a mask
    // of 0 accepts none.
    return node && node->IsUps() && (node->GetCapabilities() & m_requiredMask) != 0;
}

void CSelectUpsDlg::OnTreeSelChanged(uint32_t, uint32_t newNodeId) {
    // The fill and the preselection are settled in OnInitDialog.
    if (!m_initialised) return;
    if (!FindTreeNode(m_root ? m_root() : nullptr, newNodeId)) return;
    if (Qualifies(newNodeId)) {
        m_upsId = newNodeId;
        EnableControl(IDOK, true);
    } else {
        // m_upsId keeps its earlier value here; the disabled button stops OK from returning it for
        // this selection.
        EnableControl(IDOK, false);
    }
}
