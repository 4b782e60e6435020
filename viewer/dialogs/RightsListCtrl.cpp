/*
 * Shows a user's rights as one row per group over the two maps. SetRights rebuilds all rows from
 * the maps, while RemoveSelectedGroup takes a single group out of maps and list together.
 * EditGroups hands copies to CSelectGroupDlg and feeds an accepted, changed result back through
 * SetRights. Each row carries its group id as item data, which leads from the row to its map
 * entries.
 */
#include "viewer/dialogs/RightsListCtrl.h"

#include "viewer/dialogs/SelectGroupDlg.h"
#include "viewer/dialogs/WidgetText.h"

namespace {

constexpr uint32_t IDS_GROUP_NAME_COLUMN = 62513;
constexpr uint32_t IDS_RIGHTS_COLUMN = 62514;
constexpr uint32_t IDS_RIGHTS_VIEW = 61515;
constexpr uint32_t IDS_RIGHTS_VIEW_CHANGE = 61516;
constexpr uint32_t IDS_RIGHTS_AGENT = 61517;
constexpr uint32_t IDS_RIGHTS_VIEW_AGENT = 61518;
constexpr uint32_t IDS_RIGHTS_VIEW_CHANGE_AGENT = 61519;

}  // namespace

CRightsListCtrl::CRightsListCtrl(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setColumnCount(2);
}

void CRightsListCtrl::InitColumns() {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHeaderLabels({LoadQString(IDS_GROUP_NAME_COLUMN), LoadQString(IDS_RIGHTS_COLUMN)});
    setColumnWidth(0, 110);
    setColumnWidth(1, 200);
}

// The view bit makes no difference once the change bit is set, so 2 reads like 3 and 6 like 7. A
// mask of 0 or above 7 gives an empty text.
QString CRightsListCtrl::GetRightsText(uint32_t mask) {
    switch (mask) {
    case 1: return LoadQString(IDS_RIGHTS_VIEW);
    case 2:
    case 3: return LoadQString(IDS_RIGHTS_VIEW_CHANGE);
    case 4: return LoadQString(IDS_RIGHTS_AGENT);
    case 5: return LoadQString(IDS_RIGHTS_VIEW_AGENT);
    case 6:
    case 7: return LoadQString(IDS_RIGHTS_VIEW_CHANGE_AGENT);
    default: return QString();
    }
}

void CRightsListCtrl::SetRights(const RightsMap& rights, const NamesMap& names) {
    m_rights = rights;
    m_names = names;
    clear();
    for (const auto& [group, mask] : m_rights) {
        // A group with rights but no name still gets its row, with an empty name cell.
        const auto name = m_names.find(group);
        auto* row = new QTreeWidgetItem(
            {QStringFromCp932(name == m_names.end() ? std::string() : name->second), GetRightsText(mask)});
        row->setData(0, Qt::UserRole, group);
        addTopLevelItem(row);
    }
}

void CRightsListCtrl::EditGroups() {
    CSelectGroupDlg dlg(m_root, this);
    dlg.m_names = m_names;
    dlg.m_rights = m_rights;
    if (dlg.DoModal() != QDialog::Accepted) return;
    // Only the rights are compared: a result that differs just in names is dropped.
    if (dlg.m_rights != m_rights) {
        SetRights(dlg.m_rights, dlg.m_names);
        m_changed = true;
    }
}

bool CRightsListCtrl::RemoveSelectedGroup() {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return false;
    QTreeWidgetItem* row = selected.front();
    const uint32_t group = row->data(0, Qt::UserRole).toUInt();
    m_rights.erase(group);
    m_names.erase(group);
    delete row;
    // No other row takes the deleted one's place in the selection: a second
    // delete must not take another group.
    clearSelection();
    return true;
}
