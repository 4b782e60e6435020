/*
 * Shows the UPS nodes of the selected group as list rows, with columns chosen by the layout
 * settings, and turns the same rows into text lines for print and export. Change hints drive it: a
 * selection refills the rows, an update hint rewrites their cells, and column hints rebuild or
 * save the columns. Rows hold node ids instead of pointers, so nodes are looked up again through
 * the document's tree. Two numberings run side by side: a column's position among the visible
 * entries, and its index in the layout, kept as the column's sub item.
 */
#include "viewer/ui/CodList.h"

#include "viewer/document/VelmoDoc.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "common/AgentCodes.h"
#include "common/Protocol.h"
#include "common/StatusBits.h"
#include "viewer/dialogs/ColumnWidths.h"
#include "viewer/dialogs/DisplayItemsDlg.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/TextLookup.h"
#include "viewer/document/ViewerProfile.h"
#include "viewer/ui/BlinkListCtrl.h"
#include "viewer/ui/ExportField.h"
#include "viewer/ui/FrameHost.h"
#include "viewer/ui/UpsSortKeys.h"
#include "viewer/ui/UsualTexts.h"
#include "viewer/ui/ViewLock.h"

namespace {

constexpr size_t kNameBuffer = 64;   // names longer than 63 bytes get no row
constexpr size_t kCellBuffer = 256;  // cell and title texts keep at most 255 bytes
constexpr size_t kUnitBytes = 4;

// The blink phase of the UPS list, one for the process.
int g_blinkPhase = 0;

// Gives local time to the minute. Time 0 means no time is known and gives an empty cell instead of
// a date in 1970.
std::string TimeText(uint32_t time) {
    if (time == 0) return std::string();
    const time_t t = static_cast<time_t>(time);
    struct tm local {};
    if (!localtime_r(&t, &local)) return std::string();
    char text[48];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

// What a column of the item code usually shows: names and a model of a dozen
// characters, every status text, dates and values with their units. Other
// text columns show their header's worth.
QStringList UsualCellTexts(int code) {
    switch (code) {
    case DATA_NAME:
    case DATA_COMPUTER_NAME: return UsualNames();
    case DATA_MODEL: return {QStringLiteral("SIM-UPS 1500")};
    case DATA_STATUS: return AllStatusTexts();
    case DATA_UPDATE_TIME: return {UsualDateTime()};
    case DATA_AGENT_VERSION:
    case DATA_UPS_VERSION:
    case DATA_MANUFACTURER: return {};
    default: break;
    }
    // The two shapes a numeric cell takes: the mark for an invalid item, and a wide value followed
    // by its unit.
    return {QStringLiteral("--"), QStringLiteral("999.9") + QStringFromCp932(CCodList::GetUnitText(code))};
}

}  // namespace

CCodList::CCodList(CVelmoDoc& doc, IFrameHost& host, QWidget* parent)
    : CPrintView(doc, host, parent), m_list(new CBlinkListCtrl(GetViewerProfilePath(), this)) {
    m_titleId = IDS_TITLE;
    m_title = LoadStringCp932(IDS_TITLE);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    m_list->SetHeaderClickable(true);
    // Returning false leaves flags unset, and the control then draws the row without blinking.
    m_list->SetFlagsLookup([this](uint32_t nodeId, uint32_t& flags) {
        const CTreeNode* node = m_doc.FindNodeById(nodeId);
        if (!node) return false;
        flags = node->GetFlags();
        return true;
    });
    connect(m_list, &CTreeListCtrl::columnClicked, this, &CCodList::OnColumnClick);
    BuildColumns();
}

long CCodList::OnChangeHint(uint32_t message, uint32_t nodeId, long value) {
    // A deferred message must not be handled here as well, so nothing below runs for it.
    if (DeferToOwnThread(message, nodeId, value)) return 0;
    switch (message) {
    case WM_NODE_SELECTED: OnNodeSelected(); break;
    case WM_UPDATE_VALUES: OnUpdateValues(); break;
    case WM_RESET_COLUMNS: OnResetColumns(); break;
    case WM_SELECT_ITEMS: OnSelectItems(); break;
    case WM_SAVE_LAYOUT: OnSaveLayout(); break;
    case WM_BLINK: OnBlink(); break;
    default: break;
    }
    return 0;
}

// ---- Columns ----

// Widths are kept in the layout as the layout font's pixels (see
// CColumnWidths) and shown scaled to the list's font. A column at its
// default width shows at least its header and its usual texts whole; until
// the user drags it, it is kept as the default width again.
void CCodList::BuildColumns() {
    CLayoutSettings& layout = m_doc.GetLayoutSettings();
    const auto& columns = layout.GetColumns();
    const CColumnWidths widths(m_list->font());
    // position counts visible entries only, while i goes along as the sub item. With entries 0 and
    // 2 visible and 1 hidden, the columns are 0 and 1 and their sub items 0 and 2.
    int position = 0;
    for (int i = 0; i < layout.GetColumnCount() && i < MAX_LAYOUT_COLUMNS; ++i) {
        const LayoutColumn& entry = columns[static_cast<size_t>(i)];
        if (!entry.visible) continue;
        std::string title;
        CTextLookup::GetItemTitle(entry.code, title);
        m_list->InsertColumn(position, QStringFromCp932(title), widths.Shown(entry.width), Qt::AlignCenter, i);
        // The column must be inserted first, because the fitting width is measured on the list's
        // column at that position.
        if (entry.width == layout.DefaultWidthOf(entry.code))
            m_list->SetColumnWidth(position, DefaultShownWidth(position, entry.code));
        ++position;
    }
}

// Takes the larger of the scaled default width and the width that fits the usual texts.
// OnSaveLayout compares against the same result, so both must use this method.
int CCodList::DefaultShownWidth(int column, int code) const {
    const int kept = m_doc.GetLayoutSettings().DefaultWidthOf(code);
    return std::max(CColumnWidths(m_list->font()).Shown(kept), m_list->FittingColumnWidth(column, UsualCellTexts(code)));
}

// The rows stay in the list; their cells are written again because cell texts go by visible
// position, which may now belong to another item code.
void CCodList::OnResetColumns() {
    while (m_list->GetColumnCount() > 0) m_list->DeleteColumn(0);
    BuildColumns();
    OnUpdateValues();
}

void CCodList::OnSelectItems() {
    // The dialog can save the current widths through the callback, but the columns are rebuilt
    // only when it closes with OK.
    CDisplayItemsDlg dialog(&m_doc.GetLayoutSettings(), [this] { OnSaveLayout(); }, m_host.Window());
    if (dialog.DoModal() == CVelmoDialog::IDOK) OnResetColumns();
}

void CCodList::OnSaveLayout() {
    CLayoutSettings& layout = m_doc.GetLayoutSettings();
    const CColumnWidths widths(m_list->font());
    for (int c = 0; c < m_list->GetColumnCount(); ++c) {
        // The sub item leads back to the layout entry. The position c would hit the wrong entry as
        // soon as a hidden one lies before it.
        const int entry = m_list->GetColumnSubItem(c);
        if (entry < 0 || entry >= MAX_LAYOUT_COLUMNS) continue;
        const LayoutColumn& kept = layout.GetColumns()[static_cast<size_t>(entry)];
        const int shown = m_list->GetColumnWidth(c);
        // A default width not dragged stays the default.
        if (kept.width == layout.DefaultWidthOf(kept.code) && shown == DefaultShownWidth(c, kept.code)) continue;
        layout.SetColumnWidth(entry, widths.Kept(shown));
    }
    m_doc.SaveColumnSettings();
}

// ---- Rows ----

void CCodList::OnNodeSelected() {
    // When no group is selected, the rows stay as long as the user is logged in; after logout they
    // are cleared.
    const CTreeNode* group = m_doc.GetCurrentGroup();
    if (group && group->IsGroup()) {
        m_list->DeleteAllRows();
        if (group->IsRoot()) FillAllGroups(*group);
        else FillGroupRows(*group);
        // Must be set before OnUpdateValues, which finds the group by this id and does nothing
        // while it is 0.
        m_shownGroupId = group->GetId();
        SortByDefault();
        m_sort.OnRefill();
        OnUpdateValues();
    } else if (!m_doc.IsLoggedIn()) {
        m_shownGroupId = 0;
        m_list->DeleteAllRows();
    }
}

// Each row goes in at the top, so the rows end up in reverse child order; OnNodeSelected sorts
// them afterwards. The row's data is the node id, which the blink lookup, the sorting and the cell
// refresh all rely on.
void CCodList::FillGroupRows(const CTreeNode& group) {
    for (size_t i = 0; i < group.GetChildCount(); ++i) {
        const CTreeNode* child = group.GetChild(i);
        if (child->IsGroup()) continue;
        std::string name;
        if (!child->GetDisplayName(name, kNameBuffer)) continue;
        m_list->InsertRootItemAt(0, CTreeListItem(name, false, child->GetId()));
    }
}

// Goes down depth first: a group's own UPS rows are inserted before those of its subgroups.
void CCodList::FillAllGroups(const CTreeNode& group) {
    FillGroupRows(group);
    for (size_t i = 0; i < group.GetChildCount(); ++i)
        if (group.GetChild(i)->IsGroup()) FillAllGroups(*group.GetChild(i));
}

// The keys come from the nodes, not from the cell texts, so this works on rows whose cells are
// still empty. A row whose node is gone gets the key of a null node.
void CCodList::SortByDefault() {
    CTreeNode* root = m_doc.GetRootNode();
    m_list->SortRows(
        [root](const CTreeListItem& item) {
            return GroupAndNameSortKey(root ? root->FindNode(static_cast<uint32_t>(item.GetData())) : nullptr);
        },
        true);
}

void CCodList::OnColumnClick(int column) {
    m_clickedColumn = column;
    // BuildRows holds the same lock while it reads the rows, so the order can't change between two
    // of its lines.
    std::lock_guard<std::recursive_mutex> lock(ViewLock());
    const bool ascending = m_sort.OnColumnClick(column);
    // The item code of the column's visible layout entry.
    CLayoutSettings& layout = m_doc.GetLayoutSettings();
    int code = -1;
    for (int i = 0, visible = 0; i < layout.GetColumnCount() && i < MAX_LAYOUT_COLUMNS; ++i) {
        const LayoutColumn& entry = layout.GetColumns()[static_cast<size_t>(i)];
        if (!entry.visible) continue;
        // Compares before counting on. For column 1 with entries shown, hidden, shown, the first
        // compares 0, the second is skipped and the third compares 1, so its code is taken.
        if (visible++ == column) {
            code = entry.code;
            break;
        }
    }
    // A column without a visible layout entry leaves the rows in their present order.
    if (code < 0) return;
    CTreeNode* root = m_doc.GetRootNode();
    m_list->SortRows(
        [root, code](const CTreeListItem& item) {
            return ColumnSortKey(root ? root->FindNode(static_cast<uint32_t>(item.GetData())) : nullptr, code);
        },
        ascending);
}

// ---- Cells ----

void CCodList::OnUpdateValues() {
    // The group is looked up by id each time, so a group that has left the tree ends the refresh
    // here instead of leaving a stale pointer.
    CTreeNode* group = m_shownGroupId != 0 ? m_doc.FindNodeById(m_shownGroupId) : nullptr;
    if (!group) return;
    // Indexing the rows by node id once spares a search through the list for every UPS node.
    std::unordered_map<int64_t, CTreeListItem*> rows;
    for (size_t i = 0; i < m_list->GetRootCount(); ++i) {
        CTreeListItem* item = m_list->GetRootItem(i);
        rows.emplace(item->GetData(), item);
    }
    // The root shows the UPS of every group, however deep.
    RefreshGroupCells(*group, rows, group->IsRoot());
    m_list->viewport()->repaint();
}

void CCodList::RefreshGroupCells(const CTreeNode& group, const std::unordered_map<int64_t, CTreeListItem*>& rows,
                                 bool nested) {
    for (size_t i = 0; i < group.GetChildCount(); ++i) {
        const CTreeNode* child = group.GetChild(i);
        if (child->IsGroup()) {
            // Subgroups are entered only when the root is shown, matching how OnNodeSelected
            // filled the rows.
            if (nested) RefreshGroupCells(*child, rows, true);
            continue;
        }
        // A node with UPS id 0 is passed over, and its row keeps the texts it has.
        if (child->GetUpsId() == 0) continue;
        const auto found = rows.find(child->GetId());
        if (found != rows.end()) FormatRow(found->second, *child);
    }
}

// Fills one row from a single copy of the node's values, so its numeric cells and status belong
// together. When no values can be had, the row keeps its former texts.
void CCodList::FormatRow(CTreeListItem* item, const CTreeNode& node) {
    VitalDataBlock block;
    if (!const_cast<CTreeNode&>(node).GetVitalData(block)) return;
    CLayoutSettings& layout = m_doc.GetLayoutSettings();
    int c = 0;
    for (int i = 0; i < layout.GetColumnCount() && i < MAX_LAYOUT_COLUMNS; ++i) {
        const LayoutColumn& entry = layout.GetColumns()[static_cast<size_t>(i)];
        if (!entry.visible) continue;
        const std::string text = CutCp932(FormatCell(node, block, entry.code), kCellBuffer - 1);
        // The first visible column is the item's own text; the others are sub texts numbered by
        // visible position, so c must not advance for hidden entries.
        if (c == 0) item->SetText(text);
        else m_list->SetItemSubText(item, c, text);
        ++c;
    }
}

// Texts and the update time come from the node, the status from the block's status word, and the
// remaining codes from the measured items. A code that the block doesn't hold gives an empty cell.
std::string CCodList::FormatCell(const CTreeNode& node, const VitalDataBlock& block, int code) {
    switch (code) {
    case DATA_NAME: return node.GetDisplayName();
    case DATA_STATUS: {
        std::vector<std::string> texts;
        CTextLookup::GetStatusTexts(block.status, texts);
        return texts.empty() ? std::string() : texts.front();
    }
    case DATA_MODEL: return node.GetModel();
    case DATA_AGENT_VERSION: return node.GetAgentVersion();
    case DATA_COMPUTER_NAME: return node.GetHostName();
    case DATA_UPS_VERSION: return node.GetUpsVersion();
    case DATA_UPDATE_TIME: return TimeText(node.GetUpdateTime());
    case DATA_MANUFACTURER: return node.GetManufacturer();
    default: break;
    }
    // Placed after the switch so that a lost UPS still shows its name, status and other texts;
    // only the measured columns turn to a dash.
    if (block.status == ST_AGENT_LOST || block.status == ST_UPS_LOST) return "-";
    std::string text;
    for (uint32_t i = 0; i < block.count && i < MAX_VITAL_ITEMS; ++i) {
        const VitalItem& item = block.items[i];
        if (item.code != code) continue;
        char value[64];
        // The value bits are read according to the item's type. Floats are padded to five
        // characters, so 7.5 becomes two spaces and 7.5, while 100 becomes 100.0.
        if (item.type == static_cast<int32_t>(proto::ITEM_FLOAT))
            std::snprintf(value, sizeof value, "%5.1f", static_cast<double>(item.AsFloat()));
        else
            std::snprintf(value, sizeof value, "%d", item.AsInt());
        // A flagged item shows the mark without a unit. The loop runs on, so if a code occurs
        // twice the later item decides the cell.
        text = item.flag != 0 ? std::string("--") : value + GetUnitText(code);
    }
    return text;
}

std::string CCodList::GetUnitText(int code) {
    uint32_t id = 0;
    switch (code) {
    case DATA_INPUT_VOLTAGE:
    case DATA_OUTPUT_VOLTAGE:
    case DATA_BATTERY_VOLTAGE: id = 62529; break;
    case DATA_INPUT_FREQUENCY:
    case DATA_OUTPUT_FREQUENCY: id = 62530; break;
    case DATA_LOAD:
    case DATA_BATTERY_CAPACITY: id = 62531; break;
    case DATA_BATTERY_TEMPERATURE:
    case DATA_AMBIENT_AVERAGE: id = 62532; break;
    case DATA_BACKUP_TIME: id = 62534; break;
    case DATA_AVERAGE_DAYS: id = 62533; break;
    case DATA_BATTERY_LIFE: id = 62535; break;
    default: return std::string();
    }
    // The limit counts bytes, not characters, and a CP932 character can take two of them.
    return CutCp932(LoadStringCp932(id), kUnitBytes);
}

// ---- Blinking ----

void CCodList::OnBlink() {
    // The phase is handed over before it flips, so the first tick shows phase 0 and the next one
    // phase 1. As the variable is shared, a newly made view carries on from the current phase.
    m_list->SetBlinkPhase(g_blinkPhase);
    g_blinkPhase = g_blinkPhase == 0 ? 1 : 0;
}

// ---- Print and export rows ----

void CCodList::BuildRows(char separator) {
    std::lock_guard<std::recursive_mutex> lock(ViewLock());
    const int columns = m_list->GetColumnCount();
    const int rows = m_list->GetRowCount();
    m_rows.assign(static_cast<size_t>(rows) + 1, std::string());
    for (int c = 0; c < columns; ++c)
        AppendExportField(m_rows[0], CutCp932(Cp932FromQString(m_list->GetColumnTitle(c)), kCellBuffer - 1),
                          separator);
    for (int r = 0; r < rows; ++r) {
        const CTreeListItem* item = m_list->GetRowItem(r);
        std::string& line = m_rows[static_cast<size_t>(r) + 1];
        for (int c = 0; c < columns; ++c) AppendExportField(line, c == 0 ? item->GetText() : item->GetSubText(c), separator);
    }
    m_title = LoadStringCp932(IDS_TITLE);
    m_titleId = IDS_TITLE;
    // Counts the data rows without the title line, so it is one less than the number of lines.
    m_dataRowCount = rows;
    SetColumnsFromList(*m_list, false, 0);
}
