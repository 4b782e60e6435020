/*
 * Shows a flat list or a tree of rows whose items live in a CTreeListModel, while this class sets
 * up the view, filters mouse and keyboard input and supplies row colours. Item calls are forwarded
 * to the model; widths, selection and scrolling go through the view's header and selection model.
 * In tree mode a left click is first tried on the plus/minus box, and goes to QTreeView only when
 * it misses. Sorting and export work from the top-level items, not from the visible rows.
 */
#include "viewer/ui/TreeListCtrl.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

#include "viewer/dialogs/ColumnWidths.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/StringTable.h"
#include "viewer/ui/ExportField.h"
#include "viewer/ui/TreeListDelegate.h"

namespace {

constexpr uint32_t IDS_EXPORT_CHECK_TITLE = 62575;  // "認証"
constexpr uint32_t IDS_EXPORT_UNCHECKED = 62576;    // "未"
constexpr uint32_t IDS_EXPORT_CHECKED = 62577;      // "済"

// Message levels of the message list's rows.
constexpr int64_t kLevelWarning = 1;
constexpr int64_t kLevelError = 10;

}  // namespace

// With indent and image height 16, a row at left 0, top 40, height 20 and level 1, the centre is
// (16 + 0 - 8, 8 + 40 + 2) = (8, 50). The box is 11 by 11, so it starts at (3, 45).
CExpandBox::CExpandBox(int indent, int imageHeight, const QRect& row, int level)
    : centerX(level * indent + row.left() - indent / 2),
      centerY(indent / 2 + row.top() + (row.height() - imageHeight) / 2),
      width(indent / 2 + 3),
      height(imageHeight / 2 + 3) {
    left = centerX - width / 2;
    top = centerY - height / 2;
}

QString FitText(const QFontMetrics& metrics, const QString& text, int width, int margin) {
    if (text.isEmpty() || metrics.horizontalAdvance(text) + margin + 2 <= width) return text;
    const QString dots = QStringLiteral("...");
    // Can be negative in a narrow column; then no start fits, best stays 1 and the result is the
    // first character with the dots.
    const int room = width - margin - metrics.horizontalAdvance(dots);
    // Character boundaries: a surrogate pair counts as one character.
    std::vector<qsizetype> ends;
    // ends[k] is the length in UTF-16 units of the first k + 1 characters: "A", a surrogate pair
    // and "B" give 1, 3, 4.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        ends.push_back(i + 1);
    }
    // The longest start (shorter than the whole text) that fits; the widths
    // of starts grow with their length, so a binary search finds it.
    size_t low = 1;
    // The whole text has already failed the test above, so five characters search the starts of 1
    // to 4. A single character still searches 1, which keeps the index valid.
    size_t high = ends.size() > 1 ? ends.size() - 1 : 1;
    size_t best = 1;
    while (low <= high) {
        const size_t mid = (low + high) / 2;
        if (metrics.horizontalAdvance(text.left(ends[mid - 1])) <= room) {
            best = mid;
            low = mid + 1;
        } else {
            // mid is at least 1 here, so the unsigned high can reach 0 and end the loop but can't
            // wrap.
            high = mid - 1;
        }
    }
    return text.left(ends[best - 1]) + dots;
}

CTreeListCtrl::CTreeListCtrl(const std::string& profilePath, QWidget* parent)
    : QTreeView(parent), m_model(new CTreeListModel(this)), m_colors(TreeListColors::Load(profilePath)) {
    // The model gets its row styles from this control, through GetRowStyle.
    m_model->SetStyler(this);
    setModel(m_model);
    SetDelegate(new CTreeListDelegate(this));
    // Qt's own branches, indentation and expanding are switched off, because the hierarchy is made
    // by the model adding and removing rows and by the delegate's drawing.
    setRootIsDecorated(false);
    setIndentation(0);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    // Lets Qt measure one row for all of them, so a delegate must give every row the same height.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &CTreeListCtrl::columnClicked);
}

// The model is a child object, deleted by the QObject base after this class's part is gone;
// clearing the styler keeps it from calling back into a half-destroyed control.
CTreeListCtrl::~CTreeListCtrl() { m_model->SetStyler(nullptr); }

void CTreeListCtrl::SetDelegate(CTreeListDelegate* delegate) {
    QAbstractItemDelegate* old = itemDelegate();
    m_delegate = delegate;
    setItemDelegate(delegate);
    // setItemDelegate does not take ownership, so the replaced delegate, at first Qt's default
    // one, is freed here. One with another parent is left to that parent.
    if (old && old != delegate && old->parent() == this) old->deleteLater();
}

// ---- Columns ----

void CTreeListCtrl::InsertColumn(int column, const QString& title, int width, Qt::Alignment alignment, int subItem) {
    // Positions out of range go to the nearest end: -1 becomes 0. The model adds the column first,
    // since the header has no section to resize before that.
    column = std::clamp(column, 0, GetColumnCount());
    m_model->InsertColumn(column, title, alignment, subItem);
    header()->resizeSection(column, width);
}

void CTreeListCtrl::DeleteColumn(int column) { m_model->RemoveColumn(column); }

int CTreeListCtrl::GetColumnCount() const { return m_model->columnCount(); }

int CTreeListCtrl::GetColumnWidth(int column) const { return header()->sectionSize(column); }

void CTreeListCtrl::SetColumnWidth(int column, int width) { header()->resizeSection(column, width); }

int CTreeListCtrl::GetColumnSubItem(int column) const { return m_model->ColumnSubItem(column); }

QString CTreeListCtrl::GetColumnTitle(int column) const { return m_model->ColumnTitle(column); }

int CTreeListCtrl::FittingColumnWidth(int column, const QStringList& texts) const {
    QFont bold = font();
    bold.setBold(true);
    const int margin = m_delegate->CellMargin(column);
    // The leading :: reaches the free function, which this member would otherwise hide. Both
    // weights are measured with the delegate's margin for this column and the larger width wins.
    return std::max(::FittingColumnWidth(*header(), column, fontMetrics(), texts, margin),
                    ::FittingColumnWidth(*header(), column, QFontMetrics(bold), texts, margin));
}

void CTreeListCtrl::SetHeaderClickable(bool on) { header()->setSectionsClickable(on); }

// ---- Modes ----

void CTreeListCtrl::SetTreeMode(bool on) {
    m_treeMode = on;
    setAllColumnsShowFocus(!on);
    viewport()->update();
}

void CTreeListCtrl::SetImageList(std::vector<QPixmap> images) {
    m_images = std::move(images);
    // An empty list or a null first image leaves the indent and image height as they were, 16 each
    // at the start.
    if (!m_images.empty() && !m_images.front().isNull()) {
        m_indent = m_images.front().width();
        m_imageHeight = m_images.front().height();
    }
    viewport()->update();
}

void CTreeListCtrl::SetCheckBoxes(bool on) { m_model->SetCheckBoxes(on); }

// ---- Items ----

CTreeListItem* CTreeListCtrl::InsertRootItem(const CTreeListItem& item) { return m_model->InsertRootItem(item, -1); }

CTreeListItem* CTreeListCtrl::InsertRootItemAt(int position, const CTreeListItem& item) {
    // Negative positions are raised to 0 because the model takes -1 as a request to append.
    return m_model->InsertRootItem(item, std::max(position, 0));
}

CTreeListItem* CTreeListCtrl::InsertChildItem(CTreeListItem* parent, const CTreeListItem& item, bool visible) {
    return m_model->InsertChildItem(parent, item, visible);
}

CTreeListItem* CTreeListCtrl::FindRootItem(std::string_view text, std::string_view subText, bool textOnly) const {
    // The Shift_JIS arguments are converted once, before the loop, and compared with the texts as
    // displayed.
    const QString wantedText = QStringFromCp932(text);
    const QString wantedSub = QStringFromCp932(subText);
    for (size_t i = 0; i < m_model->RootCount(); ++i) {
        CTreeListItem* item = m_model->RootItem(i);
        if (item->DisplayText(0) != wantedText) continue;
        if (textOnly || item->DisplayText(1) == wantedSub) return item;
    }
    return nullptr;
}

CTreeListItem* CTreeListCtrl::FindRootItemByData(int64_t data) const {
    for (size_t i = 0; i < m_model->RootCount(); ++i)
        if (m_model->RootItem(i)->GetData() == data) return m_model->RootItem(i);
    return nullptr;
}

bool CTreeListCtrl::ExpandItem(CTreeListItem* item) { return m_model->ExpandItem(item); }

bool CTreeListCtrl::CollapseItem(CTreeListItem* item) { return m_model->CollapseItem(item); }

int CTreeListCtrl::GetRowCount() const { return m_model->RowCount(); }

CTreeListItem* CTreeListCtrl::GetRowItem(int row) const { return m_model->RowItem(row); }

size_t CTreeListCtrl::GetRootCount() const { return m_model->RootCount(); }

CTreeListItem* CTreeListCtrl::GetRootItem(size_t index) const {
    // The range test gives callers null for a bad index instead of passing it on to the model.
    return index < m_model->RootCount() ? m_model->RootItem(index) : nullptr;
}

void CTreeListCtrl::DeleteRootItem(CTreeListItem* item) { m_model->DeleteRootItem(item); }

void CTreeListCtrl::DeleteAllRows() { m_model->DeleteAll(); }

void CTreeListCtrl::SetItemSubText(CTreeListItem* item, int column, std::string_view cp932) {
    m_model->SetItemSubText(item, column, cp932);
}

void CTreeListCtrl::SetItemChecked(CTreeListItem* item, bool checked) { m_model->SetItemChecked(item, checked); }

// ---- Selection ----

int CTreeListCtrl::GetSelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Single selection means at most one row is listed; -1 stands for none.
    return rows.isEmpty() ? -1 : rows.front().row();
}

void CTreeListCtrl::SelectRow(int row) {
    const QModelIndex index = m_model->index(row, 0);
    // A row that doesn't exist leaves the current selection unchanged.
    if (!index.isValid()) return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

// ---- Sorting ----

void CTreeListCtrl::SortRows(const std::function<ListSortKey(const CTreeListItem&)>& keyOf, bool ascending) {
    std::vector<ListSortKey> keys;
    keys.reserve(m_model->RootCount());
    // keys[i] belongs to top-level item i. SortOrder works on the keys alone, so this match of
    // positions is what lets its result be applied to the items; keyOf must not add or delete any.
    for (size_t i = 0; i < m_model->RootCount(); ++i) keys.push_back(keyOf(*m_model->RootItem(i)));
    m_model->ReorderRootItems(SortOrder(keys, ascending));
}

// ---- Export ----

int CTreeListCtrl::ExportRows(std::vector<std::string>& lines, char separator) const {
    lines.clear();
    const int columns = GetColumnCount();
    std::string header;
    AppendExportField(header, LoadStringCp932(IDS_EXPORT_CHECK_TITLE), separator);
    for (int c = 0; c < columns; ++c) AppendExportField(header, Cp932FromQString(GetColumnTitle(c)), separator);
    lines.push_back(std::move(header));

    const std::string checked = LoadStringCp932(IDS_EXPORT_CHECKED);
    const std::string unchecked = LoadStringCp932(IDS_EXPORT_UNCHECKED);
    const auto itemLine = [&](const CTreeListItem& item) {
        std::string line;
        AppendExportField(line, item.IsChecked() ? checked : unchecked, separator);
        AppendExportField(line, item.GetText(), separator);
        // The item's text fills column 0, so five columns need at least four sub-texts to line up
        // with the header. An item that reports six writes all six, and its line is then longer
        // than the header.
        const int subItems = std::max(item.GetSubTextCount(), columns - 1);
        for (int c = 1; c <= subItems; ++c) AppendExportField(line, item.GetSubText(c), separator);
        lines.push_back(std::move(line));
    };
    int count = 0;
    for (size_t i = 0; i < m_model->RootCount(); ++i) {
        const CTreeListItem& root = *m_model->RootItem(i);
        itemLine(root);
        ++count;
        // Children are read from the item, not from the rows, so those of a collapsed parent are
        // exported too.
        for (size_t k = 0; k < root.GetChildCount(); ++k) {
            itemLine(*root.GetChild(k));
            ++count;
        }
    }
    return count;
}

// ---- Geometry ----

int CTreeListCtrl::GetTotalColumnWidth() const {
    int total = 0;
    for (int c = 0; c < GetColumnCount(); ++c) total += header()->sectionSize(c);
    return total;
}

// One pixel of overhang is tolerated: columns totalling 300 need scrolling at a viewport width of
// 298, but not at 299.
bool CTreeListCtrl::NeedsHorizontalScroll() const { return viewport()->width() < GetTotalColumnWidth() - 1; }

QRect CTreeListCtrl::ExpandBoxRect(int row) const {
    const CTreeListItem* item = m_model->RowItem(row);
    // The empty rectangle contains no point, so a click on a row without a box can't count as a
    // click on one.
    if (!m_treeMode || !item || !item->HasChildren()) return {};
    return CExpandBox(m_indent, m_imageHeight, visualRect(m_model->index(row, 0)), item->GetLevel()).Rect();
}

// ---- Drawing and input ----

TreeListRowStyle CTreeListCtrl::GetRowStyle(const CTreeListItem& item, int, int column) const {
    TreeListRowStyle style;
    if (column >= 2) {
        if (item.GetData() == kLevelError) style.text = m_colors.errorText;
        else if (item.GetData() == kLevelWarning) style.text = m_colors.warningText;
    }
    return style;
}

// Returns true when the click landed on the box, even if a hook refused or no row changed, so that
// the caller doesn't also treat it as a selection click.
bool CTreeListCtrl::OnExpandBoxClick(const QModelIndex& index, const QPoint& point) {
    CTreeListItem* item = m_model->RowItem(index.row());
    if (!item || !item->HasChildren() || !ExpandBoxRect(index.row()).contains(point)) return false;
    bool changed = false;
    if (item->IsCollapsed()) {
        if (CanExpandItem(item)) {
            changed = ExpandItem(item);
            // Called after the attempt, whatever ExpandItem returned. The hook must not delete the
            // item, which is read again below.
            OnItemExpanded(item);
        }
    } else if (CanCollapseItem(item)) {
        changed = CollapseItem(item);
        OnItemCollapsed(item);
    }
    // The row is asked for only now, after rows were added or removed and the hook has run.
    if (changed) scrollTo(m_model->index(item->GetRow(), 0));
    return true;
}

void CTreeListCtrl::mousePressEvent(QMouseEvent* event) {
    if (!m_treeMode) {
        QTreeView::mousePressEvent(event);
        return;
    }
    // Focus is taken before the hook is asked, so even a refused click focuses the list.
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    const QModelIndex hit = indexAt(event->position().toPoint());
    // hit is invalid when the click is below the rows, so an override must cope with that. A
    // refusal skips QTreeView's handler and leaves the selection as it is.
    if (!CanClickItem(hit)) return;
    if (event->button() == Qt::LeftButton && hit.isValid() && OnExpandBoxClick(hit, event->position().toPoint()))
        return;
    QTreeView::mousePressEvent(event);
}

void CTreeListCtrl::keyPressEvent(QKeyEvent* event) {
    if (m_treeMode && event->key() == Qt::Key_Space) {
        // Accepting the key without passing it on keeps it from the view's own handling of the
        // space bar and from the parent widget.
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void CTreeListCtrl::changeEvent(QEvent* event) {
    QTreeView::changeEvent(event);
    // Row heights depend on the font, so the items are laid out again once the base class has
    // handled the change.
    if (event->type() == QEvent::FontChange) doItemsLayout();
}
