/*
 * Keeps a forest of items and a flat list of the rows now shown, and presents that list to Qt as a
 * plain table. m_roots owns the top-level items and through them their children; m_rows points at
 * the shown ones in display order, and an item's m_row repeats its index there. Inserting,
 * expanding, collapsing and deleting single items go through InsertRows() and RemoveRows(), which
 * wrap the change in Qt's begin and end calls and renumber what follows. Changes within a row are
 * announced by RowChanged().
 */
#include "viewer/ui/TreeListModel.h"

#include <algorithm>

CTreeListModel::CTreeListModel(QObject* parent) : QAbstractTableModel(parent) {}

CTreeListModel::~CTreeListModel() = default;

void CTreeListModel::SetCheckBoxes(bool on) {
    if (m_checkBoxes == on) return;
    m_checkBoxes = on;
    if (!m_rows.empty()) emit dataChanged(index(0, 0), index(RowCount() - 1, 0), {Qt::CheckStateRole});
}

// ---- Columns ----

void CTreeListModel::InsertColumn(int column, const QString& title, Qt::Alignment alignment, int subItem) {
    // A position past the end appends. The items' texts are not moved, since data() looks them up
    // by column number.
    column = std::clamp(column, 0, static_cast<int>(m_columns.size()));
    beginInsertColumns(QModelIndex(), column, column);
    m_columns.insert(m_columns.begin() + column, Column{title, alignment, subItem});
    endInsertColumns();
}

void CTreeListModel::RemoveColumn(int column) {
    if (column < 0 || column >= static_cast<int>(m_columns.size())) return;
    beginRemoveColumns(QModelIndex(), column, column);
    m_columns.erase(m_columns.begin() + column);
    endRemoveColumns();
}

QString CTreeListModel::ColumnTitle(int column) const {
    if (column < 0 || column >= static_cast<int>(m_columns.size())) return {};
    return m_columns[static_cast<size_t>(column)].title;
}

int CTreeListModel::ColumnSubItem(int column) const {
    if (column < 0 || column >= static_cast<int>(m_columns.size())) return -1;
    return m_columns[static_cast<size_t>(column)].subItem;
}

// ---- Rows ----

void CTreeListModel::InsertRows(int row, const std::vector<CTreeListItem*>& items) {
    // Qt's begin call takes an inclusive range, which cannot express zero rows.
    if (items.empty()) return;
    beginInsertRows(QModelIndex(), row, row + static_cast<int>(items.size()) - 1);
    m_rows.insert(m_rows.begin() + row, items.begin(), items.end());
    // Must come before endInsertRows(), because views react to that call and read rows through the
    // new numbers.
    Renumber(row);
    endInsertRows();
}

void CTreeListModel::RemoveRows(int row, int count) {
    if (count <= 0) return;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    // Renumber() reaches only the rows that remain, so the removed items have to be marked as
    // rowless here.
    for (int i = row; i < row + count; ++i) m_rows[static_cast<size_t>(i)]->m_row = -1;
    m_rows.erase(m_rows.begin() + row, m_rows.begin() + row + count);
    Renumber(row);
    endRemoveRows();
}

void CTreeListModel::Renumber(int from) {
    for (size_t i = static_cast<size_t>(from); i < m_rows.size(); ++i) m_rows[i]->m_row = static_cast<int>(i);
}

// An item without a row has nothing on screen to refresh. Columns are capped to the existing ones:
// with 3 columns, a change to column 5 is reported as column 2.
void CTreeListModel::RowChanged(const CTreeListItem* item, int firstColumn, int lastColumn) {
    if (item->m_row < 0 || m_columns.empty()) return;
    lastColumn = std::min(lastColumn, static_cast<int>(m_columns.size()) - 1);
    firstColumn = std::min(firstColumn, lastColumn);
    emit dataChanged(index(item->m_row, firstColumn), index(item->m_row, lastColumn));
}

// Gives null for a row out of range; data() and the delegate's paint() rely on that.
CTreeListItem* CTreeListModel::RowItem(int row) const {
    if (row < 0 || row >= RowCount()) return nullptr;
    return m_rows[static_cast<size_t>(row)];
}

CTreeListItem* CTreeListModel::InsertRootItem(const CTreeListItem& item, int position) {
    auto root = std::make_unique<CTreeListItem>(item);
    CTreeListItem* raw = root.get();
    const bool append = position < 0 || static_cast<size_t>(position) >= m_roots.size();
    // Top-level items always have rows: the new one goes where the item now
    // at its position is shown, or at the end.
    const int row = append ? RowCount() : m_roots[static_cast<size_t>(position)]->m_row;
    // The row had to be read before this insert: afterwards the slot at position holds the new
    // item, whose m_row is still -1. If the first root shows 3 children, inserting at position 1
    // uses row 4, not row 1.
    m_roots.insert(append ? m_roots.end() : m_roots.begin() + position, std::move(root));
    InsertRows(row, {raw});
    return raw;
}

CTreeListItem* CTreeListModel::InsertChildItem(CTreeListItem* parent, const CTreeListItem& item, bool visible) {
    if (!parent) return nullptr;
    auto child = std::make_unique<CTreeListItem>(item);
    CTreeListItem* raw = child.get();
    raw->m_parent = parent;
    raw->m_level = parent->m_level + 1;
    // Newest first, which matches the new row going directly below the parent and the order in
    // which ExpandItem() shows the children.
    parent->m_children.insert(parent->m_children.begin(), std::move(child));
    // A child gets a row only below a shown, expanded parent; otherwise the
    // parent counts as collapsed, so that an item with children but no rows
    // for them is always marked so and shows its plus box.
    if (!visible || parent->m_row < 0 || parent->m_collapsed) {
        if (!parent->m_collapsed) {
            parent->m_collapsed = true;
            RowChanged(parent, 0, 0);
        }
        return raw;
    }
    InsertRows(parent->m_row + 1, {raw});
    // The parent is repainted too, since its first child gives it an expand box.
    RowChanged(parent, 0, 0);
    return raw;
}

// Only direct children get rows. Their own children stay hidden, because an item that has children
// but no row is itself marked collapsed. Returns false when there was nothing to expand.
bool CTreeListModel::ExpandItem(CTreeListItem* item) {
    if (!item || !item->HasChildren() || !item->m_collapsed || item->m_row < 0) return false;
    item->m_collapsed = false;
    std::vector<CTreeListItem*> children;
    children.reserve(item->m_children.size());
    for (const auto& child : item->m_children) children.push_back(child.get());
    InsertRows(item->m_row + 1, children);
    RowChanged(item, 0, 0);
    return true;
}

// Marks the whole subtree, so that expanding the item later opens one level only. Childless items
// are skipped, so they don't become collapsed.
void CTreeListModel::MarkCollapsed(CTreeListItem* item) {
    if (!item->HasChildren()) return;
    item->m_collapsed = true;
    for (const auto& child : item->m_children) MarkCollapsed(child.get());
}

bool CTreeListModel::CollapseItem(CTreeListItem* item) {
    if (!item || !item->HasChildren()) return false;
    const bool wasExpanded = !item->m_collapsed;
    if (item->m_row >= 0) {
        int count = 0;
        // Descendants are the following rows with a deeper level. For levels 1, 2, 3, 3, 2, 1,
        // collapsing the first row removes 4 rows and collapsing the second removes 2. An item
        // already collapsed gives 0, and RemoveRows() does nothing.
        for (size_t r = static_cast<size_t>(item->m_row) + 1; r < m_rows.size() && m_rows[r]->m_level > item->m_level; ++r)
            ++count;
        RemoveRows(item->m_row + 1, count);
    }
    MarkCollapsed(item);
    RowChanged(item, 0, 0);
    return wasExpanded;
}

void CTreeListModel::DeleteRootItem(CTreeListItem* item) {
    // Only top-level items are found; a child or null matches none and is ignored.
    auto it = std::find_if(m_roots.begin(), m_roots.end(), [item](const auto& root) { return root.get() == item; });
    if (it == m_roots.end()) return;
    if (item->m_row >= 0) {
        // Starts at 1 for the item's own row. The rows must go before the item is erased below,
        // because m_rows holds plain pointers to it and its descendants.
        int count = 1;
        for (size_t r = static_cast<size_t>(item->m_row) + 1; r < m_rows.size() && m_rows[r]->m_level > 1; ++r) ++count;
        RemoveRows(item->m_row, count);
    }
    m_roots.erase(it);
}

void CTreeListModel::DeleteAll() {
    // A reset makes views drop their indexes and selection; the columns stay.
    beginResetModel();
    m_rows.clear();
    m_roots.clear();
    endResetModel();
}

void CTreeListModel::SetItemSubText(CTreeListItem* item, int column, std::string_view cp932) {
    if (!item || column < 1) return;
    item->SetSubText(column, cp932);
    RowChanged(item, column, column);
}

void CTreeListModel::SetItemChecked(CTreeListItem* item, bool checked) {
    if (!item) return;
    item->SetChecked(checked);
    RowChanged(item, 0, 0);
}

// order[i] is the old position of the item that moves to position i. Only the length is checked,
// so the caller must pass each position exactly once.
void CTreeListModel::ReorderRootItems(const std::vector<size_t>& order) {
    if (order.size() != m_roots.size()) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

    // Each top-level item's block of rows: the item and its shown descendants.
    std::vector<std::unique_ptr<CTreeListItem>> roots;
    std::vector<CTreeListItem*> rows;
    // Maps old rows to new ones. If A has two shown children (rows 0 to 2) and B is row 3, order
    // {1, 0} gives the rows B, A and A's children, and this table becomes {1, 2, 3, 0}.
    std::vector<int> newRowOf(m_rows.size(), -1);
    roots.reserve(m_roots.size());
    rows.reserve(m_rows.size());
    for (size_t index : order) {
        CTreeListItem* root = m_roots[index].get();
        // m_rows and the m_row numbers stay in the old order until the loop ends, so each block
        // can still be found by its old start.
        for (size_t r = static_cast<size_t>(root->m_row); r < m_rows.size(); ++r) {
            if (r > static_cast<size_t>(root->m_row) && m_rows[r]->m_level <= 1) break;
            newRowOf[r] = static_cast<int>(rows.size());
            rows.push_back(m_rows[r]);
        }
        roots.push_back(std::move(m_roots[index]));
    }
    m_roots = std::move(roots);
    m_rows = std::move(rows);
    Renumber(0);

    // Views keep selection and current cell in persistent indexes. These have to be moved after
    // the new rows are in place and before layoutChanged is emitted.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& old : from) {
        const int row = old.row() >= 0 && static_cast<size_t>(old.row()) < newRowOf.size() ? newRowOf[static_cast<size_t>(old.row())] : -1;
        to.append(row >= 0 ? index(row, old.column()) : QModelIndex());
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- QAbstractItemModel ----

int CTreeListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

// A valid parent means a cell, and cells have no children: the hierarchy shows only through
// levels, not through Qt's parent links.
int CTreeListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant CTreeListModel::data(const QModelIndex& index, int role) const {
    const CTreeListItem* item = index.isValid() ? RowItem(index.row()) : nullptr;
    if (!item) return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return item->DisplayText(column);
    case Qt::CheckStateRole:
        if (column == 0 && m_checkBoxes) return item->IsChecked() ? Qt::Checked : Qt::Unchecked;
        return {};
    case RoleItemData:
        return static_cast<qlonglong>(item->GetData());
    case RoleLevel:
        return item->GetLevel();
    case RoleHasChildren:
        return item->HasChildren();
    case RoleCollapsed:
        return item->IsCollapsed();
    case Qt::ForegroundRole:
    case Qt::BackgroundRole:
    case RoleLineBackground:
    case RoleBold: {
        // Without a styler the colours stay empty, which leaves the choice to the reader of the
        // role.
        if (!m_styler) return role == RoleBold ? QVariant(false) : QVariant();
        const TreeListRowStyle style = m_styler->GetRowStyle(*item, index.row(), column);
        if (role == RoleBold) return style.bold;
        const QColor& color = role == Qt::ForegroundRole   ? style.text
                              : role == Qt::BackgroundRole ? style.background
                                                           : style.lineBackground;
        return color.isValid() ? QVariant(color) : QVariant();
    }
    default:
        return {};
    }
}

QVariant CTreeListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(m_columns.size())) return {};
    const Column& column = m_columns[static_cast<size_t>(section)];
    if (role == Qt::DisplayRole) return column.title;
    // Passed as an int, with vertical centring added to the column's own alignment.
    if (role == Qt::TextAlignmentRole) return static_cast<int>(column.alignment | Qt::AlignVCenter);
    return {};
}

// The items are not user-checkable, so Qt's views don't toggle the mark themselves; it changes
// through SetItemChecked().
Qt::ItemFlags CTreeListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
