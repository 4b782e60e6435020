/*
 * Shows the message log and the failure records as two lists that share one area, above a strip
 * that holds the tabs and a common horizontal scroll bar. Document changes arrive in OnChangeHint:
 * a new message becomes one row at the top, while a change of failures or configuration rebuilds
 * the failure list from its map. The active tab decides which list is laid out, scrolled and
 * exported. For print and export, failure rows come from the list itself, but message rows are
 * made afresh from the log.
 */
#include "viewer/ui/ViewWithTab.h"

#include "viewer/document/VelmoDoc.h"

#include <QScrollBar>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "common/StatusBits.h"
#include "viewer/dialogs/ColumnWidths.h"
#include "viewer/dialogs/NodeImages.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/FailureMap.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/TextLookup.h"
#include "viewer/document/ViewerProfile.h"
#include "viewer/ui/ExportField.h"
#include "viewer/ui/TabListCtrl.h"
#include "viewer/ui/UsualTexts.h"
#include "viewer/ui/WndTab.h"

namespace {

constexpr size_t kUpsNameBuffer = 128;
constexpr size_t kGroupNameBuffer = 68;
constexpr int kFailureLeadWidth = 35;

// The title id also supplies the message export's header line. The width is the one before scaling
// to the list's font.
struct ColumnSpec {
    uint32_t titleId;
    int width;
};
// The position in this table ties things together: MessageTexts and UsualMessageTexts must give
// their texts in the same column order.
const ColumnSpec kMessageColumns[] = {{61449, 80}, {61450, 50}, {61451, 50}, {61452, 80}, {61453, 410}};
const ColumnSpec kFailureColumns[] = {{61551, 140}, {61552, 100}, {61553, 140},
                                      {61554, 105}, {61555, 105}, {61556, 140}};

// What each column usually shows: dates and times, every level and failure
// text, names (a message without a UPS names a host address or a user).
std::array<QStringList, std::size(kMessageColumns)> UsualMessageTexts() {
    QStringList levels;
    for (int level : {MSG_LEVEL_INFO, MSG_LEVEL_WARNING, MSG_LEVEL_ERROR}) {
        std::string text;
        CMessageLog::GetLevelText(level, text);
        levels.push_back(QStringFromCp932(text));
    }
    // Split at the blank, the sample gives "2026/12/28" for the date column and "22:58" for the
    // time column. The message column gets no sample, so its own width and its header decide.
    const QString dateTime = UsualDateTime();
    return {QStringList{dateTime.section(QLatin1Char(' '), 0, 0)}, QStringList{dateTime.section(QLatin1Char(' '), 1)},
            levels, UsualNames() << QStringLiteral("192.168.100.200"), QStringList{}};
}

std::array<QStringList, std::size(kFailureColumns)> UsualFailureTexts() {
    const QStringList times{UsualDateTime(), QStringLiteral("--")};
    return {UsualNames(), UsualNames(), AllFailureTexts(), times, times, UsualNames()};
}

// The columns of a list: each at its width scaled to the list's font (see
// CColumnWidths), and at least as wide as its header and usual texts need.
template <size_t N>
void InsertColumns(CTabListCtrl& list, const ColumnSpec (&columns)[N], const std::array<QStringList, N>& usual) {
    const CColumnWidths widths(list.font());
    for (size_t i = 0; i < N; ++i) {
        const int c = static_cast<int>(i);
        list.InsertColumn(c, LoadQString(columns[i].titleId), widths.Shown(columns[i].width));
        // The larger width wins: a column scaled to 50 whose texts need 64 becomes 64, and one
        // scaled to 80 stays at 80.
        list.SetColumnWidth(c, std::max(list.GetColumnWidth(c), list.FittingColumnWidth(c, usual[i])));
    }
}

bool LocalTime(uint32_t time, struct tm& local) {
    const time_t t = static_cast<time_t>(time);
    return localtime_r(&t, &local) != nullptr;
}

std::string DateTimeText(uint32_t time) {
    struct tm local {};
    if (!LocalTime(time, local)) return "--";
    char text[48];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026/12.
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

}  // namespace

CViewWithTab::CViewWithTab(CVelmoDoc& doc, IFrameHost& host, QWidget* parent) : CPrintView(doc, host, parent) {
    m_titleId = IDS_MESSAGES;
    // The strip has to exist before the first AddTab, which marks the strip's layout as dirty.
    m_strip = new CwndTab(this, this);
    AddTab(LoadQString(IDS_MESSAGES));
    AddTab(LoadQString(IDS_FAILURES));

    const std::string profile = GetViewerProfilePath();
    m_messages = new CTabListCtrl(profile, this);
    InsertColumns(*m_messages, kMessageColumns, UsualMessageTexts());
    CMessageLog& log = m_doc.GetMessageLog();
    // Runs from the oldest entry to the newest. Each one goes in at row 0, so the newest ends up
    // on top, and the row limit applies here as it does for later messages.
    for (size_t i = 0; i < log.GetCount(); ++i) {
        MessageLogEntry entry;
        if (log.GetAt(i, entry)) OnMessageAdded(entry);
    }
    m_messages->show();

    m_failures = new CTabListCtrl(profile, this);
    m_failures->SetCheckBoxes(true);
    m_failures->hide();
    // Tree mode and images first: column 0's texts start right of them.
    m_failures->SetImageList(MakeFailureImageList());
    m_failures->SetTreeMode(true);
    InsertColumns(*m_failures, kFailureColumns, UsualFailureTexts());
    OnFailuresChanged();

    for (CTabListCtrl* list : {m_messages, m_failures}) {
        connect(list, &CTabListCtrl::tabListLayout, this, &CViewWithTab::UpdateScrollBar);
        connect(list->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this, list](int value) {
            // Both lists are connected, but just the one on show may move the shared bar. Together
            // with the connection back from the bar this forms a circle, which ends because Qt
            // emits valueChanged only when the value really changes.
            if (list == ActiveList()) m_strip->GetScrollBar()->setValue(value);
        });
        connect(list->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &CViewWithTab::UpdateScrollBar);
    }
    connect(m_strip->GetScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { ActiveList()->horizontalScrollBar()->setValue(value); });
    LayoutChildren();
}

long CViewWithTab::OnChangeHint(uint32_t message, uint32_t nodeId, long value) {
    if (message == WM_MESSAGE_ADDED) {
        // The entry is taken now, on the thread that added it: by the time a
        // posted call runs, later entries may have come.
        CMessageLog& log = m_doc.GetMessageLog();
        MessageLogEntry entry;
        {
            // Held over both calls, so that count - 1 is still the newest entry when it is read.
            plat::ScopedLock lock(log.GetLock());
            const size_t count = log.GetCount();
            if (count == 0 || !log.GetAt(count - 1, entry)) return 0;
        }
        // Widgets may be touched only on their own thread, so from another one the row is added by
        // a queued call that carries its own copy of the entry.
        if (QThread::currentThread() != thread())
            QMetaObject::invokeMethod(this, [this, entry] { OnMessageAdded(entry); }, Qt::QueuedConnection);
        else
            OnMessageAdded(entry);
        return 0;
    }
    // These hints need no copy taken beforehand, because the rebuild reads the failure map as it
    // stands when it runs.
    if (DeferToOwnThread(message, nodeId, value)) return 0;
    if (message == WM_FAILURES_CHANGED || message == WM_CONFIG_CHANGED) OnFailuresChanged();
    return 0;
}

// ---- Messages ----

void CViewWithTab::OnMessageAdded(const MessageLogEntry& entry) {
    // Makes room before the insertion: the last row is the oldest, because new rows enter at the
    // top. The list therefore doesn't grow past MAX_MESSAGE_ROWS.
    if (m_messages->GetRootCount() >= static_cast<size_t>(MAX_MESSAGE_ROWS))
        m_messages->DeleteRootItem(m_messages->GetRootItem(m_messages->GetRootCount() - 1));
    AddMessageRow(entry);
    m_messages->SelectRow(0);
}

std::array<std::string, 5> CViewWithTab::MessageTexts(const MessageLogEntry& entry) const {
    // Date and time start as "--" and stay so when the time can't be converted; the other three
    // texts start empty.
    std::array<std::string, 5> texts{"--", "--"};
    struct tm local {};
    if (LocalTime(entry.time, local)) {
        char text[32];
        std::snprintf(text, sizeof text, "%04d/%02d/%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        texts[0] = text;
        std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
        texts[1] = text;
    }
    CMessageLog::GetLevelText(entry.level, texts[2]);
    // Id 0 means that the message belongs to no UPS, and its second text fills the name column
    // instead.
    if (entry.upsId != 0) m_doc.GetNodeName(entry.upsId, texts[3], kUpsNameBuffer);
    else texts[3] = entry.secondText;
    texts[4] = entry.text;
    return texts;
}

void CViewWithTab::AddMessageRow(const MessageLogEntry& entry) {
    const std::array<std::string, 5> texts = MessageTexts(entry);
    // The constructor takes the text of column 0, so the loop starts at 1. The level goes along as
    // the item's data value.
    CTreeListItem item(texts[0], false, entry.level);
    for (int c = 1; c < 5; ++c) item.SetSubText(c, texts[static_cast<size_t>(c)]);
    m_messages->InsertRootItemAt(0, item);
}

// ---- Failures ----

void CViewWithTab::OnFailuresChanged() {
    m_failures->DeleteAllRows();
    CFailureMap& map = m_doc.GetFailureMap();
    for (size_t i = 0; i < map.GetCount(); ++i) {
        FailureRecord record;
        if (!map.GetAt(i, record)) continue;
        std::vector<std::string> texts;
        CTextLookup::GetFailureTexts(record.alarms, texts);
        // One record can stand for several failures: a record with three texts adds three child
        // rows, and one without texts adds no row at all.
        for (const std::string& text : texts) AddFailureRow(record, text);
    }
    UpdateScrollBar();
}

void CViewWithTab::AddFailureRow(const FailureRecord& record, const std::string& text) {
    // The tree may not hold the UPS yet: its row stays without a name until
    // the tree is loaded again and the list rebuilt.
    std::string upsName, groupName;
    const CTreeNode* ups = m_doc.FindNodeById(record.upsId);
    if (ups && ups->IsUps()) {
        m_doc.GetNodeName(record.upsId, upsName, kUpsNameBuffer);
        if (ups->GetParent()) ups->GetParent()->GetDisplayName(groupName, kGroupNameBuffer);
    }
    const std::string occurred = DateTimeText(record.time);
    // An ackTime of 0 means not acknowledged yet; formatted as a time it would show a date around
    // the start of 1970.
    const std::string acknowledged = record.ackTime == 0 ? std::string("--") : DateTimeText(record.ackTime);
    const bool checked = (record.state & MON_ACKNOWLEDGED) != 0;

    // One row per UPS, found by its id: two UPS of one name in one group
    // keep rows of their own.
    CTreeListItem* upsRow = m_failures->FindRootItemByData(record.upsId);
    // The UPS row repeats the record and text added last, while earlier ones remain as child rows.
    // For a UPS with text A and then B it ends up showing B, with both A and B as children.
    if (upsRow) {
        m_failures->SetItemSubText(upsRow, 1, groupName);
        m_failures->SetItemSubText(upsRow, 2, text);
        m_failures->SetItemSubText(upsRow, 3, occurred);
        m_failures->SetItemSubText(upsRow, 4, acknowledged);
        m_failures->SetItemSubText(upsRow, 5, record.userName);
        m_failures->SetItemChecked(upsRow, checked);
    } else {
        // The UPS id is stored as the row's data, which is what FindRootItemByData looks for when
        // the next failure of this UPS arrives.
        CTreeListItem item(upsName, checked, record.upsId);
        item.SetSubText(1, groupName);
        item.SetSubText(2, text);
        item.SetSubText(3, occurred);
        item.SetSubText(4, acknowledged);
        item.SetSubText(5, record.userName);
        upsRow = m_failures->InsertRootItem(item);
    }
    CTreeListItem child(std::string(), checked, 0);
    child.SetSubText(1, std::string());
    child.SetSubText(2, text);
    child.SetSubText(3, occurred);
    child.SetSubText(4, acknowledged);
    child.SetSubText(5, record.userName);
    m_failures->InsertChildItem(upsRow, child, false);
}

// ---- Tabs ----

int CViewWithTab::AddTab(const QString& text) {
    m_tabTexts.push_back(text);
    m_strip->MarkLayoutDirty();
    // Returns the number of tabs after the addition, so the new tab's position is one less.
    return static_cast<int>(m_tabTexts.size());
}

void CViewWithTab::InsertTab(int position, const QString& text) {
    // Positions outside the row are pulled to its ends: with two tabs, 9 becomes 2, which is
    // behind the last tab.
    position = std::clamp(position, 0, static_cast<int>(m_tabTexts.size()));
    m_tabTexts.insert(m_tabTexts.begin() + position, text);
    // A tab inserted at or before the active one pushes it up by one, so the index must follow to
    // keep naming the same tab.
    if (m_activeTab >= position) ++m_activeTab;
    m_strip->MarkLayoutDirty();
}

void CViewWithTab::RemoveTab(int position) {
    if (position < 0 || position >= static_cast<int>(m_tabTexts.size())) return;
    m_tabTexts.erase(m_tabTexts.begin() + position);
    m_strip->MarkLayoutDirty();
    m_strip->update();
}

void CViewWithTab::SetActiveTab(int tab) {
    if (tab == m_activeTab) return;
    CTabListCtrl* before = ActiveList();
    m_activeTab = tab;
    CTabListCtrl* after = ActiveList();
    if (after != before) {
        // LayoutChildren sizes just the active list, so the hidden one may still have an old size
        // and takes over the place of the list it replaces.
        after->setGeometry(before->geometry());
        before->hide();
        after->show();
    }
    UpdateScrollBar();
    m_strip->update();
}

uint32_t CViewWithTab::GetTitleId() {
    m_titleId = m_activeTab == 1 ? IDS_FAILURES : IDS_MESSAGES;
    return m_titleId;
}

void CViewWithTab::UpdateScrollBar() {
    QScrollBar* bar = m_strip->GetScrollBar();
    CTabListCtrl* list = ActiveList();
    if (!list) return;  // still being made
    if (!list->NeedsHorizontalScroll()) {
        bar->hide();
        return;
    }
    // The bar starts behind the tabs, each of which takes its width plus one strip height. With
    // tabs of 60 and 70 and a strip height of 20, that adds 170 to the fixed offset.
    int left = CwndTab::LEFT_OFFSET + 20;
    for (int i = 0; i < static_cast<int>(m_tabTexts.size()); ++i) left += m_strip->TabWidth(i) + CwndTab::STRIP_HEIGHT;
    const int right = m_strip->width() - CwndTab::STRIP_HEIGHT;
    bar->setGeometry(left, 0, std::max(right - left, 0), m_strip->height());
    // The range is the part of the columns that doesn't fit: 670 of columns in a view 500 wide
    // gives 0 to 170. It is set before the value, because setValue limits the value to the current
    // range.
    bar->setRange(0, std::max(list->GetTotalColumnWidth() - width(), 0));
    bar->setValue(list->horizontalScrollBar()->value());
    bar->show();
}

// ---- Geometry ----

void CViewWithTab::resizeEvent(QResizeEvent* event) {
    CPrintView::resizeEvent(event);
    LayoutChildren();
}

void CViewWithTab::LayoutChildren() {
    // In a view lower than the strip the difference would be negative, so the list's height stops
    // at 0.
    const int listHeight = std::max(height() - CwndTab::STRIP_HEIGHT, 0);
    ActiveList()->setGeometry(0, 0, width(), listHeight);
    m_strip->setGeometry(0, listHeight, width(), CwndTab::STRIP_HEIGHT);
    UpdateScrollBar();
}

// ---- Print and export rows ----

void CViewWithTab::BuildRows(char separator) {
    m_rows.clear();
    if (m_activeTab == 1) {
        m_title = LoadStringCp932(IDS_FAILURES);
        m_dataRowCount = m_failures->ExportRows(m_rows, separator);
        SetColumnsFromList(*m_failures, true, kFailureLeadWidth);
        m_titleId = IDS_FAILURES;
    } else {
        m_title = LoadStringCp932(IDS_MESSAGES);
        // Reads the log and not the list, so the list's row limit doesn't apply, and the rows run
        // from oldest to newest, the reverse of the screen.
        BuildMessageRows(separator);
        SetColumnsFromList(*m_messages, false, 0);
        m_titleId = IDS_MESSAGES;
    }
}

void CViewWithTab::BuildMessageRows(char separator) {
    CMessageLog& log = m_doc.GetMessageLog();
    // Held until all lines are built, so that the count and the indexes keep matching the log
    // while other threads add messages.
    plat::ScopedLock lock(log.GetLock());
    const size_t count = log.GetCount();
    // Row 0 is the header and entry i goes to row i + 1, so three entries make four rows. An entry
    // that can't be read leaves its line empty.
    m_rows.assign(count + 1, std::string());
    for (const ColumnSpec& column : kMessageColumns) AppendExportField(m_rows[0], LoadStringCp932(column.titleId), separator);
    for (size_t i = 0; i < count; ++i) {
        MessageLogEntry entry;
        if (!log.GetAt(i, entry)) continue;
        std::string& line = m_rows[i + 1];
        for (const std::string& field : MessageTexts(entry)) AppendExportField(line, field, separator);
    }
    // Counts the data rows without the header line.
    m_dataRowCount = static_cast<int>(count);
}
