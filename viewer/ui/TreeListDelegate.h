// Draws the cells of a tree-list control: the row's background (selection,
// the row's own colour or the line colour), its text shortened to the cell,
// grid lines and, in tree mode, the icons, connector lines, plus/minus boxes
// and check marks of column 0. Row height: the font's pixel size + 5.
#pragma once

#include <QStyledItemDelegate>

class CTreeListCtrl;
class CTreeListItem;

class CTreeListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CTreeListDelegate(CTreeListCtrl* control);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // What a cell of column takes besides its text in a top-level row.
    int CellMargin(int column) const;

    // Grid and connector lines.
    static constexpr QRgb kGridColor = 0xC0C0C0;

private:
    void PaintTreeColumn(QPainter* painter, const QStyleOptionViewItem& option, const CTreeListItem& item,
                         int& labelLeft) const;
    void DrawTreeLines(QPainter* painter, const CTreeListItem& item, const QRect& bounds, int column0Right) const;

    CTreeListCtrl* m_control;
};
