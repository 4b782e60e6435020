/*
 * Paints one cell at a time from the item behind its row, the control's row style and its indent
 * and image height. paint() settles the colours, has PaintTreeColumn() put icon, connector lines
 * and check mark into column 0 in tree mode, then adds the text and the grid lines. Horizontal
 * positions are counted in indents: a level-n icon starts n indents from the cell's left edge,
 * with the connector lines to its left and the check mark to its right. CellMargin() repeats that
 * arithmetic for a top-level row, so the two must change together.
 */
#include "viewer/ui/TreeListDelegate.h"

#include <QApplication>
#include <QFontInfo>
#include <QPainter>

#include <algorithm>

#include "viewer/ui/TreeListCtrl.h"

namespace {

// No alpha byte is needed: a QColor built from a QRgb ignores it and is opaque.
constexpr QRgb kBoxFrameColor = 0xC6C6C6;
constexpr int kTextMargin = 4;

// TextDontClip lets glyphs run past rect, so callers shorten the text with FitText first.
void DrawText(QPainter* painter, const QRect& rect, const QString& text) {
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
}

}  // namespace

CTreeListDelegate::CTreeListDelegate(CTreeListCtrl* control) : QStyledItemDelegate(control), m_control(control) {}

QSize CTreeListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The 12 spare pixels match the 6 that paint() leaves on either side of the text in columns
    // after the first.
    const int width = option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 12;
    return QSize(width, QFontInfo(m_control->font()).pixelSize() + 5);
}

int CTreeListDelegate::CellMargin(int column) const {
    int margin = kTextMargin + 2;  // FitText's room around a text
    if (m_control->IsTreeMode() && column == 0) {
        // The label of a top-level row starts right of its icon and check mark.
        const int indent = m_control->GetIndent();
        // With an indent of 16 and check marks the result is 6 + 2 + 32 + 16 = 56; 50 of these are
        // the label's left edge that paint() computes for level 1.
        margin += 2 + 2 * indent + (m_control->GetModel()->HasCheckBoxes() ? indent : 0);
    }
    return margin;
}

void CTreeListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const CTreeListItem* item = m_control->GetModel()->RowItem(index.row());
    if (!item) return;
    painter->save();

    const QRect rect = option.rect;
    const int column = index.column();
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const TreeListRowStyle style = m_control->RowStyle(*item, index.row(), column);
    const QColor window = option.palette.color(QPalette::Base);
    QColor back = style.background;
    // A row's own background wins even over the selection; the line colour shows only on
    // unselected rows.
    if (!back.isValid()) back = selected ? m_control->SelectedBackColor() : style.lineBackground;
    if (!back.isValid()) back = window;
    QColor textColor = style.text;
    if (!textColor.isValid())
        textColor = selected ? m_control->SelectedTextColor() : option.palette.color(QPalette::Text);

    // In tree mode the highlight starts right of the icon and check mark.
    const bool treeColumn = m_control->IsTreeMode() && column == 0;
    QRect highlight = rect;
    if (treeColumn) {
        // The highlight does not cover the icon area, so the whole cell gets the window colour
        // first.
        painter->fillRect(rect, window);
        const int indent = m_control->GetIndent();
        int left = rect.left() + 2 + (item->GetLevel() + 1) * indent;
        if (m_control->GetModel()->HasCheckBoxes()) left += indent;
        // right() is the last pixel inside the cell, so right() + 1 makes the rectangle empty: a
        // column too narrow for the label gets no highlight and, below, no text.
        highlight.setLeft(std::min(left, rect.right() + 1));
    }
    painter->fillRect(highlight, back);
    int labelLeft = rect.left();
    if (treeColumn) {
        PaintTreeColumn(painter, option, *item, labelLeft);
        labelLeft = highlight.left();
    }

    QFont font = option.font;
    if (style.bold) font.setBold(true);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    painter->setPen(textColor);
    const QString& text = item->DisplayText(column);
    if (column == 0) {
        const QRect label(labelLeft, rect.top(), rect.right() + 1 - labelLeft, rect.height());
        if (label.width() > 0) DrawText(painter, label.adjusted(2, 0, -2, 0), FitText(metrics, text, label.width(), kTextMargin));
    } else if (!text.isEmpty()) {
        DrawText(painter, rect.adjusted(6, 0, -6, 0), FitText(metrics, text, rect.width(), kTextMargin));
    }

    // Drawn last, so that neither background nor text covers the lines.
    painter->setPen(QColor(kGridColor));
    painter->drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter->drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
    painter->restore();
}

void CTreeListDelegate::PaintTreeColumn(QPainter* painter, const QStyleOptionViewItem& option,
                                        const CTreeListItem& item, int& labelLeft) const {
    const QRect rect = option.rect;
    const int indent = m_control->GetIndent();
    const int imageHeight = m_control->GetImageHeight();
    const int level = item.GetLevel();
    const int column0Right = rect.left() + rect.width();
    // An icon that lies wholly past column 0 takes its lines and box with it.
    const int iconRight = rect.left() + (level + 1) * indent;
    // This is true when the icon's left edge lies beyond the column. With indent 16, level 2 and
    // width 30, 48 - 30 = 18 exceeds 16 and nothing is drawn.
    if (iconRight - column0Right > indent) return;

    painter->save();
    // Icon and lines can reach past a narrow column; restore() lifts the clip before paint() draws
    // the text.
    painter->setClipRect(rect);
    const int iconX = rect.left() + level * indent;
    const int iconY = rect.top() + (rect.height() - imageHeight + 1) / 2;
    const std::vector<QPixmap>& images = m_control->GetImages();
    const size_t image = level == 1 ? 2 : 4;
    // With too short an image list the icon is left out, but lines and check mark still appear.
    if (image < images.size()) painter->drawPixmap(iconX, iconY, images[image]);
    DrawTreeLines(painter, item, rect, column0Right);

    if (m_control->GetModel()->HasCheckBoxes()) {
        const int stateWidth = indent;
        // The mark is drawn whole or not at all: at level 1 with indent 16 it spans 32 to 48, so
        // the column must be wider than 48.
        if (iconX + indent + stateWidth < column0Right) {
            QStyleOptionViewItem check;
            check.rect = QRect(iconX + stateWidth, iconY, stateWidth, imageHeight);
            check.state = QStyle::State_Enabled | (item.IsChecked() ? QStyle::State_On : QStyle::State_Off);
            const QWidget* widget = option.widget;
            QStyle* style = widget ? widget->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, widget);
        }
    }
    painter->restore();
    labelLeft = iconRight;
}

void CTreeListDelegate::DrawTreeLines(QPainter* painter, const CTreeListItem& item, const QRect& bounds,
                                      int column0Right) const {
    const int indent = m_control->GetIndent();
    const int imageHeight = m_control->GetImageHeight();
    const int level = item.GetLevel();
    // Centre of the k-th indent slot, counted from 1: with indent 16, x(1) is 8 and x(2) is 24,
    // the middle of a level-1 icon's slot.
    const auto x = [&](int k) { return bounds.left() + k * indent - indent / 2; };
    const int middle = bounds.top() + indent / 2 + (bounds.height() - imageHeight) / 2;
    painter->setPen(QColor(kGridColor));

    // For every ancestor, its last child tells which lines pass this row.
    for (const CTreeListItem* ancestor = item.GetParent(); ancestor; ancestor = ancestor->GetParent()) {
        if (!ancestor->HasChildren()) continue;
        const CTreeListItem* last = ancestor->GetChild(ancestor->GetChildCount() - 1);
        const int stub = std::min(column0Right, x(level) + indent / 2);
        // No sibling follows the last child, so its vertical line stops at the middle of the row.
        if (last == &item) {
            painter->drawLine(x(level), bounds.top(), x(level), middle);
            painter->drawLine(x(level), middle, stub, middle);
        } else if (last->GetLevel() == level) {
            if (last->GetRow() > item.GetRow()) {
                painter->drawLine(x(level), middle, stub, middle);
                painter->drawLine(x(level), bounds.top(), x(level), bounds.bottom());
            }
        } else if (last->GetLevel() < level && last->GetRow() > item.GetRow()) {
            // A higher ancestor has another child further down, so that child's line passes
            // through this row. If this item sits inside the last child's own branch, that child's
            // row is above and no line is drawn.
            painter->drawLine(x(last->GetLevel()), bounds.top(), x(last->GetLevel()), bounds.bottom());
        }
    }

    if (!item.HasChildren()) return;
    const CExpandBox box(indent, imageHeight, bounds, level);
    // Filled after the connector lines, so that the box hides what runs behind it.
    painter->fillRect(box.Rect(), Qt::white);
    painter->setPen(QColor(kBoxFrameColor));
    painter->drawRect(box.left, box.top, box.width - 1, box.height - 1);
    painter->setPen(Qt::black);
    painter->drawLine(box.centerX - 2, box.centerY, box.centerX + 2, box.centerY);
    if (item.IsCollapsed()) {
        painter->drawLine(box.centerX, box.centerY - 2, box.centerX, box.centerY + 2);
    } else {
        painter->setPen(QColor(kGridColor));
        const int top = bounds.top() + imageHeight + (bounds.height() - imageHeight) / 2;
        painter->drawLine(box.centerX + indent, top, box.centerX + indent, bounds.bottom());
    }
}
