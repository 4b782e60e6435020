/*
 * Moves groups from the configuration tree into a flat list and keeps m_names and m_rights in step
 * with additions and removals. The attribute box shows the last group picked in either view,
 * remembered in m_current, which need not be the list's selected row. Its two checks have two
 * uses: for a listed group they change its mask at once, for an unlisted one they only wait for
 * OnAdd, which reads them as they stand. Tree nodes are looked up by id from the root on each use,
 * so no node pointer outlives a handler.
 */
#include "viewer/dialogs/SelectGroupDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "viewer/dialogs/NodeImages.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/TreeNode.h"
#include "viewer/document/UserTable.h"

CSelectGroupDlg::CSelectGroupDlg(NodeRootSource root, QWidget* parent)
    : CVelmoDialog(parent), m_root(std::move(root)), m_tree(new CNodeTreeCtrl(this)), m_list(new QTreeWidget(this)) {
    setWindowTitle(QStringLiteral("グループの選択"));
    m_tree->setObjectName(ControlName(IDC_TREE));
    // m_root and not the root parameter, which has been moved from by now.
    m_tree->SetRootSource(m_root);
    m_list->setObjectName(ControlName(IDC_LIST));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderHidden(true);
    m_list->setColumnCount(1);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);

    QPushButton* add = MakeButton(IDC_ADD, QStringLiteral("追加(&A)"));
    QPushButton* remove = MakeButton(IDC_DELETE, QStringLiteral("削除(&D)"));
    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);

    auto* lists = new QHBoxLayout;
    lists->addWidget(m_tree, 1);
    lists->addLayout(buttons);
    lists->addWidget(m_list, 1);

    auto* attributes = new QGroupBox(QStringLiteral("属性"), this);
    auto* grid = new QGridLayout(attributes);
    grid->addWidget(MakeLabel(QStringLiteral("グループ名")), 0, 0);
    grid->addWidget(MakeLabel(QString(), nullptr, IDC_NAME), 0, 1);
    grid->addWidget(MakeCheck(IDC_SYSTEM_CHANGE, QStringLiteral("システム変更(&G)")), 1, 0, 1, 2);
    grid->addWidget(MakeCheck(IDC_AGENT_CONTROL, QStringLiteral("UPSｴｰｼﾞｪﾝﾄ操作(&S)")), 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addWidget(attributes);
    layout->addWidget(MakeOkCancel());

    connect(add, &QPushButton::clicked, this, &CSelectGroupDlg::OnAdd);
    connect(remove, &QPushButton::clicked, this, &CSelectGroupDlg::OnDelete);
    connect(m_tree, &CNodeTreeCtrl::treeSelChanged, this, &CSelectGroupDlg::OnTreeSelChanged);
    // itemClicked also comes for the row that is already selected, so a click brings its group
    // back to the attribute box after a move in the tree.
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* row) { OnListClick(row); });
    // clicked comes from the user's action and not from a check set by code, so showing a group's
    // rights doesn't run the handlers that change masks.
    connect(Control<QCheckBox>(IDC_SYSTEM_CHANGE), &QCheckBox::clicked, this, &CSelectGroupDlg::OnSystemChange);
    connect(Control<QCheckBox>(IDC_AGENT_CONTROL), &QCheckBox::clicked, this, &CSelectGroupDlg::OnAgentControl);
}

// View and change replace each other here and the agent-operation bit is untouched: setting turns
// RIGHT_VIEW | RIGHT_CONTROL into RIGHT_CHANGE | RIGHT_CONTROL, and clearing turns it back.
uint32_t CSelectGroupDlg::WithSystemChange(uint32_t mask, bool set) {
    return set ? (mask & ~RIGHT_VIEW) | RIGHT_CHANGE : (mask | RIGHT_VIEW) & ~RIGHT_CHANGE;
}

uint32_t CSelectGroupDlg::WithAgentControl(uint32_t mask, bool set) {
    return set ? mask | RIGHT_CONTROL : mask & ~RIGHT_CONTROL;
}

void CSelectGroupDlg::OnInitDialog() {
    m_tree->SetImageList(MakeNodeImageList());
    m_tree->setRootIsDecorated(true);
    m_list->clear();
    // Each row goes to the top: the list shows the groups by descending id.
    for (const auto& [group, name] : m_names) InsertRow(group, name);
    m_tree->FillTree();
}

void CSelectGroupDlg::InsertRow(uint32_t group, const std::string& name) {
    auto* row = new QTreeWidgetItem({QStringFromCp932(CutCp932(name, kMaxShownName))});
    row->setData(0, Qt::UserRole, group);
    m_list->insertTopLevelItem(0, row);
}

bool CSelectGroupDlg::IsListed(uint32_t group) const {
    for (int r = 0; r < m_list->topLevelItemCount(); ++r)
        if (m_list->topLevelItem(r)->data(0, Qt::UserRole).toUInt() == group) return true;
    return false;
}

void CSelectGroupDlg::OnAdd() {
    // The node comes from the tree's selection, which may differ from the group in the attribute
    // box after a click in the list.
    const CTreeNode* node = FindTreeNode(m_root ? m_root() : nullptr, m_tree->GetSelectedNode());
    if (!node || !node->IsGroup()) return;
    const uint32_t group = node->GetId();
    // A listed group keeps its present mask; adding it again changes nothing.
    if (IsListed(group)) return;
    const std::string name = CutCp932(node->GetDisplayName(), kMaxShownName);
    InsertRow(group, name);
    // A new group keeps RIGHT_VIEW beside RIGHT_CHANGE, unlike a mask that went through
    // WithSystemChange; CRightsListCtrl shows the same text for both.
    uint32_t mask = RIGHT_VIEW;
    if (IsChecked(IDC_SYSTEM_CHANGE)) mask += RIGHT_CHANGE;
    if (IsChecked(IDC_AGENT_CONTROL)) mask += RIGHT_CONTROL;
    m_names[group] = name;
    m_rights[group] = mask;
}

void CSelectGroupDlg::OnDelete() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) return;
    QTreeWidgetItem* row = selected.front();
    const uint32_t group = row->data(0, Qt::UserRole).toUInt();
    m_names.erase(group);
    m_rights.erase(group);
    delete row;
    // Deleting the selected row can move the selection to a neighbour; without this a second
    // delete would take that group too.
    m_list->clearSelection();
}

void CSelectGroupDlg::ShowRights(uint32_t mask) {
    SetChecked(IDC_SYSTEM_CHANGE, (mask & RIGHT_CHANGE) != 0);
    SetChecked(IDC_AGENT_CONTROL, (mask & RIGHT_CONTROL) != 0);
}

void CSelectGroupDlg::ShowGroup(uint32_t group, const std::string& name) {
    m_current = group;
    SetText(IDC_NAME, name);
    const auto rights = m_rights.find(group);
    // An unlisted group shows both checks cleared. That includes a group in m_rights that has no
    // name: it got no row, so its mask is neither shown nor changed.
    ShowRights(IsListed(group) && rights != m_rights.end() ? rights->second : 0);
}

void CSelectGroupDlg::OnTreeSelChanged(uint32_t, uint32_t newNodeId) {
    const CTreeNode* node = FindTreeNode(m_root ? m_root() : nullptr, newNodeId);
    if (!node || !node->IsGroup()) return;
    ShowGroup(node->GetId(), node->GetDisplayName());
}

void CSelectGroupDlg::OnListClick(QTreeWidgetItem* row) {
    if (!row) return;
    const uint32_t group = row->data(0, Qt::UserRole).toUInt();
    const auto name = m_names.find(group);
    ShowGroup(group, name == m_names.end() ? std::string() : name->second);
}

// The checks change the group the attribute box shows, when it is listed:
// the list keeps its selection while the user moves on in the tree, so the
// selected row may be another group than the one whose rights are shown.
void CSelectGroupDlg::OnSystemChange() {
    const auto rights = m_rights.find(m_current);
    // A deleted group can stay in m_current but is gone from m_rights, so a check clicked after
    // the delete changes no mask.
    if (rights == m_rights.end() || !IsListed(m_current)) return;
    rights->second = WithSystemChange(rights->second, IsChecked(IDC_SYSTEM_CHANGE));
}

void CSelectGroupDlg::OnAgentControl() {
    const auto rights = m_rights.find(m_current);
    if (rights == m_rights.end() || !IsListed(m_current)) return;
    rights->second = WithAgentControl(rights->second, IsChecked(IDC_AGENT_CONTROL));
}
