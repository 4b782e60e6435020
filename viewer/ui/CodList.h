// The view of the UPS list of the current group: one row per UPS (all
// groups, nested ones too, when the root is current), one column per shown
// display item of the column layout, cells from the UPS's texts and its live
// values, rows that blink while their UPS is unacknowledged. Printing and
// export use the list's rows.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "viewer/ui/ListSortState.h"
#include "viewer/ui/PrintView.h"

class CBlinkListCtrl;
class CTreeListItem;
class CTreeNode;
struct VitalDataBlock;

class CCodList : public CPrintView {
    Q_OBJECT
public:
    static constexpr uint32_t IDS_TITLE = 61561;  // "UPS一覧情報"

    CCodList(CVelmoDoc& doc, IFrameHost& host, QWidget* parent = nullptr);

    long OnChangeHint(uint32_t message, uint32_t nodeId, long value) override;
    void BuildRows(char separator) override;

    // WM_NODE_SELECTED: the rows of the document's current group.
    void OnNodeSelected();
    // WM_UPDATE_VALUES: every cell of the shown group, then one repaint.
    void OnUpdateValues();
    // WM_RESET_COLUMNS: the columns again from the layout table.
    void OnResetColumns();
    // WM_SELECT_ITEMS: the display-items dialog; OK resets the columns.
    void OnSelectItems();
    // A click on a column's header.
    void OnColumnClick(int column);
    // WM_SAVE_LAYOUT: the column widths into the layout, then column.ini.
    void OnSaveLayout();
    // WM_BLINK: the rows show the process's blink phase, which then flips.
    void OnBlink();

    // The text of a cell showing the item code for the node and its live data.
    static std::string FormatCell(const CTreeNode& node, const VitalDataBlock& block, int code);
    // The unit appended to a value of the item code ("" for none).
    static std::string GetUnitText(int code);

    CBlinkListCtrl* GetList() const { return m_list; }
    // The node id of the group shown, 0 for none.
    uint32_t GetShownGroup() const { return m_shownGroupId; }

private:
    void BuildColumns();
    // The width a column of the code shows at its default width.
    int DefaultShownWidth(int column, int code) const;
    void FillGroupRows(const CTreeNode& group);
    void FillAllGroups(const CTreeNode& group);
    void RefreshGroupCells(const CTreeNode& group, const std::unordered_map<int64_t, CTreeListItem*>& rows,
                           bool nested);
    void FormatRow(CTreeListItem* item, const CTreeNode& node);
    void SortByDefault();

    CBlinkListCtrl* m_list;
    uint32_t m_shownGroupId = 0;
    CListSortState m_sort;
    int m_clickedColumn = 0;
};
