// The rows of a tree-list control: the top-level items and their children
// as a table of shown rows. A row exists for every top-level item and for
// every child of an expanded item; expanding inserts one row per child below
// its parent, collapsing removes the rows of all descendants.
#pragma once

#include <QAbstractTableModel>
#include <QColor>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "viewer/ui/TreeListItem.h"

// How one cell looks apart from selection (the owning control decides).
struct TreeListRowStyle {
    QColor text;            // invalid: the normal (or selected) text colour
    QColor background;      // invalid: none of the row's own
    QColor lineBackground;  // background when neither selected nor given one; invalid: the window colour
    bool bold = false;
};

class ITreeListStyler {
public:
    virtual ~ITreeListStyler() = default;
    virtual TreeListRowStyle GetRowStyle(const CTreeListItem& item, int row, int column) const = 0;
};

class CTreeListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Qt::ForegroundRole and Qt::BackgroundRole hold the style's text and
    // background colours (QColor) when it gives them.
    enum Role {
        RoleItemData = Qt::UserRole + 1,  // the item's data (qlonglong)
        RoleLevel,                        // 1 for a top-level row
        RoleHasChildren,
        RoleCollapsed,
        RoleLineBackground,               // TreeListRowStyle::lineBackground (QColor)
        RoleBold,                         // TreeListRowStyle::bold
    };

    explicit CTreeListModel(QObject* parent = nullptr);
    ~CTreeListModel() override;

    void SetStyler(const ITreeListStyler* styler) { m_styler = styler; }
    // The check mark of column 0 is shown as a check state.
    void SetCheckBoxes(bool on);
    bool HasCheckBoxes() const { return m_checkBoxes; }

    // Columns.
    void InsertColumn(int column, const QString& title, Qt::Alignment alignment, int subItem);
    void RemoveColumn(int column);
    QString ColumnTitle(int column) const;
    int ColumnSubItem(int column) const;

    // Items: see CTreeListCtrl.
    CTreeListItem* InsertRootItem(const CTreeListItem& item, int position);
    CTreeListItem* InsertChildItem(CTreeListItem* parent, const CTreeListItem& item, bool visible);
    bool ExpandItem(CTreeListItem* item);
    bool CollapseItem(CTreeListItem* item);
    void DeleteRootItem(CTreeListItem* item);
    void DeleteAll();
    void SetItemSubText(CTreeListItem* item, int column, std::string_view cp932);
    void SetItemChecked(CTreeListItem* item, bool checked);
    // The top-level items in the given order (a permutation of 0..count-1);
    // rows and selection follow their items.
    void ReorderRootItems(const std::vector<size_t>& order);

    int RowCount() const { return static_cast<int>(m_rows.size()); }
    CTreeListItem* RowItem(int row) const;
    size_t RootCount() const { return m_roots.size(); }
    CTreeListItem* RootItem(size_t index) const { return m_roots[index].get(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Column {
        QString title;
        Qt::Alignment alignment;
        int subItem = 0;
    };

    void InsertRows(int row, const std::vector<CTreeListItem*>& items);
    void RemoveRows(int row, int count);
    void Renumber(int from);
    void RowChanged(const CTreeListItem* item, int firstColumn, int lastColumn);
    static void MarkCollapsed(CTreeListItem* item);

    std::vector<Column> m_columns;
    std::vector<std::unique_ptr<CTreeListItem>> m_roots;
    std::vector<CTreeListItem*> m_rows;
    const ITreeListStyler* m_styler = nullptr;
    bool m_checkBoxes = false;
};
