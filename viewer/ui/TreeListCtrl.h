// The viewer's owner-drawn report list: grid lines, selection colours, texts
// shortened with "...", warning and error rows, and in tree mode a hierarchy
// of rows with connector lines, plus and minus boxes, an icon per row kind
// and check marks. It owns the items of its rows and exports them as
// separator-joined lines. The output pane's lists derive from it
// (CTabListCtrl), and so does the UPS list (CBlinkListCtrl).
//
// Item pointers handed out stay good until the item is deleted
// (DeleteAllRows, DeleteRootItem or the control's end).
#pragma once

#include <QPixmap>
#include <QStringList>
#include <QTreeView>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/ui/ListColors.h"
#include "viewer/dialogs/ListSortKey.h"
#include "viewer/ui/TreeListModel.h"

class CTreeListDelegate;

// The plus/minus box of a row in tree mode, for an indent (image width) W,
// image height H, a row whose rectangle starts at left/top with height R and
// an item of level N: W/2+3 by H/2+3 pixels, centred at
// (N*W + left - W/2, W/2 + top + (R-H)/2).
struct CExpandBox {
    int centerX = 0;
    int centerY = 0;
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;

    CExpandBox(int indent, int imageHeight, const QRect& row, int level);
    QRect Rect() const { return QRect(left, top, width, height); }
};

// The text as it fits width pixels with margin to spare: unchanged when it
// fits (width of text + margin + 2 <= width), else the longest start that
// fits with "..." appended (at least its first character). A character is
// never cut in half.
QString FitText(const QFontMetrics& metrics, const QString& text, int width, int margin);

class CTreeListCtrl : public QTreeView, protected ITreeListStyler {
    Q_OBJECT
public:
    // The colours are read from the profile once, now.
    explicit CTreeListCtrl(const std::string& profilePath, QWidget* parent = nullptr);
    ~CTreeListCtrl() override;

    // ---- Columns ----
    // Inserts a column before column (or at the end); subItem is what the
    // owner keys the column by (the UPS list: its layout position).
    void InsertColumn(int column, const QString& title, int width, Qt::Alignment alignment = Qt::AlignLeft,
                      int subItem = -1);
    void DeleteColumn(int column);
    int GetColumnCount() const;
    int GetColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    int GetColumnSubItem(int column) const;
    QString GetColumnTitle(int column) const;
    // The width column needs to show its header title and each of texts
    // whole in a top-level row, plain or bold.
    int FittingColumnWidth(int column, const QStringList& texts) const;
    // The header takes clicks (each reported by columnClicked) or not.
    void SetHeaderClickable(bool on);

    // ---- Modes ----
    void SetTreeMode(bool on);
    bool IsTreeMode() const { return m_treeMode; }
    // Small images: the icon of a top-level row is image 2, that of a child
    // row image 4. Their size sets the indent per level.
    void SetImageList(std::vector<QPixmap> images);
    // Column 0 shows the item's check mark (display only: neither the mouse
    // nor the keyboard change it).
    void SetCheckBoxes(bool on);

    // ---- Items ----
    // A copy of item as a new top-level item and row: appended, or inserted
    // before the top-level item at position.
    CTreeListItem* InsertRootItem(const CTreeListItem& item);
    CTreeListItem* InsertRootItemAt(int position, const CTreeListItem& item);
    // A copy of item as the newest (first) child of parent; null without a
    // parent. With visible false (or a parent that does not show its
    // children) no row is made and the parent shows a plus box.
    CTreeListItem* InsertChildItem(CTreeListItem* parent, const CTreeListItem& item, bool visible);
    // The first top-level item whose text is text and, unless textOnly,
    // whose column-1 text is subText (exact comparison); null when none.
    CTreeListItem* FindRootItem(std::string_view text, std::string_view subText, bool textOnly) const;
    // The first top-level item with that data; null when none.
    CTreeListItem* FindRootItemByData(int64_t data) const;
    // Shows the children of a collapsed item (one level); true when rows were added.
    bool ExpandItem(CTreeListItem* item);
    // Removes the rows of all descendants and marks every expanded
    // descendant collapsed; true when the item was expanded.
    bool CollapseItem(CTreeListItem* item);
    // The item's row, -1 when it has none.
    int GetRowIndex(const CTreeListItem* item) const { return item ? item->GetRow() : -1; }
    int GetRowCount() const;
    CTreeListItem* GetRowItem(int row) const;
    size_t GetRootCount() const;
    CTreeListItem* GetRootItem(size_t index) const;
    // Deletes a top-level item with its children and rows.
    void DeleteRootItem(CTreeListItem* item);
    // Deletes every row and item.
    void DeleteAllRows();
    // Change the item and its row.
    void SetItemSubText(CTreeListItem* item, int column, std::string_view cp932);
    void SetItemChecked(CTreeListItem* item, bool checked);

    // ---- Selection ----
    int GetSelectedRow() const;
    // Selects and focuses the row and scrolls it into view.
    void SelectRow(int row);

    // ---- Sorting ----
    // Orders the top-level items by their keys (each made once per sort);
    // equal keys keep their order, missing ones go last. Children move with
    // their parents; the selection stays on its item.
    void SortRows(const std::function<ListSortKey(const CTreeListItem&)>& keyOf, bool ascending);

    // ---- Export ----
    // The header line ("認証", then every column title) and one line per
    // top-level item and per child ("済" or "未" for the check mark, the text,
    // then every sub-item text), each field followed by the separator.
    // Deeper levels are left out. With ',' a field holding a comma, a double
    // quote or a line break is quoted. Lines are Shift_JIS. Returns the
    // number of item lines.
    int ExportRows(std::vector<std::string>& lines, char separator) const;

    // ---- Geometry ----
    int GetTotalColumnWidth() const;
    // The columns are wider than the client area.
    bool NeedsHorizontalScroll() const;
    int GetIndent() const { return m_indent; }
    int GetImageHeight() const { return m_imageHeight; }
    // The plus/minus box of the row (empty outside tree mode or without children).
    QRect ExpandBoxRect(int row) const;

    const TreeListColors& GetColors() const { return m_colors; }
    CTreeListModel* GetModel() const { return m_model; }

    // What the delegate draws with.
    const std::vector<QPixmap>& GetImages() const { return m_images; }
    // Text and background of a selected row.
    virtual QColor SelectedTextColor() const { return m_colors.selectedText; }
    virtual QColor SelectedBackColor() const { return m_colors.selectedBack; }
    TreeListRowStyle RowStyle(const CTreeListItem& item, int row, int column) const {
        return GetRowStyle(item, row, column);
    }

signals:
    // The header was clicked on column.
    void columnClicked(int column);

protected:
    // Rows with data 10 (error) and 1 (warning) show columns 2 and up in the
    // error and warning colours.
    TreeListRowStyle GetRowStyle(const CTreeListItem& item, int row, int column) const override;

    // Hooks around clicks and the plus/minus boxes; all agree here.
    virtual bool CanClickItem(const QModelIndex&) { return true; }
    virtual bool CanExpandItem(CTreeListItem*) { return true; }
    virtual void OnItemExpanded(CTreeListItem*) {}
    virtual bool CanCollapseItem(CTreeListItem*) { return true; }
    virtual void OnItemCollapsed(CTreeListItem*) {}

    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

    void SetDelegate(CTreeListDelegate* delegate);

private:
    bool OnExpandBoxClick(const QModelIndex& index, const QPoint& point);

    CTreeListModel* m_model;
    CTreeListDelegate* m_delegate = nullptr;
    TreeListColors m_colors;
    bool m_treeMode = false;
    int m_indent = 16;
    int m_imageHeight = 16;
    std::vector<QPixmap> m_images;
};
