// The view of the output tabs: the message list (newest on top, at most 1024
// rows) and the failure list (a row per UPS with a child row per failure),
// switched by the tab strip below them. Prints and exports the active list.
#pragma once

#include <QString>

#include <array>
#include <string>
#include <vector>

#include "viewer/document/MessageLog.h"
#include "viewer/ui/PrintView.h"

class CTabListCtrl;
class CwndTab;
struct FailureRecord;

class CViewWithTab : public CPrintView {
    Q_OBJECT
public:
    static constexpr uint32_t IDS_MESSAGES = 61558;  // "ﾒｯｾｰｼﾞ"
    static constexpr uint32_t IDS_FAILURES = 61559;  // "故障情報"
    static constexpr int MAX_MESSAGE_ROWS = 1024;

    CViewWithTab(CVelmoDoc& doc, IFrameHost& host, QWidget* parent = nullptr);

    long OnChangeHint(uint32_t message, uint32_t nodeId, long value) override;
    void BuildRows(char separator) override;
    uint32_t GetTitleId() override;

    // WM_MESSAGE_ADDED with the entry that was newest when the hint came.
    void OnMessageAdded(const MessageLogEntry& entry);
    // WM_FAILURES_CHANGED, WM_CONFIG_CHANGED: the failure list from the
    // document's failure map.
    void OnFailuresChanged();

    // Tabs.
    int AddTab(const QString& text);
    void InsertTab(int position, const QString& text);
    void RemoveTab(int position);
    void SetActiveTab(int tab);
    int GetActiveTab() const { return m_activeTab; }
    const std::vector<QString>& GetTabTexts() const { return m_tabTexts; }
    // The strip's scroll bar: shown while the active list's columns are wider
    // than it, placed right of the tabs.
    void UpdateScrollBar();

    CTabListCtrl* GetMessageList() const { return m_messages; }
    CTabListCtrl* GetFailureList() const { return m_failures; }
    CwndTab* GetTabStrip() const { return m_strip; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CTabListCtrl* ActiveList() const { return m_activeTab == 1 ? m_failures : m_messages; }
    // Date, time, level, name and text of a message row.
    std::array<std::string, 5> MessageTexts(const MessageLogEntry& entry) const;
    void AddMessageRow(const MessageLogEntry& entry);
    // One failure under its UPS's row; a UPS the tree doesn't hold (yet)
    // has a row without a name or group.
    void AddFailureRow(const FailureRecord& record, const std::string& text);
    void LayoutChildren();
    void BuildMessageRows(char separator);

    int m_activeTab = 0;
    std::vector<QString> m_tabTexts;
    CwndTab* m_strip = nullptr;
    CTabListCtrl* m_messages = nullptr;
    CTabListCtrl* m_failures = nullptr;
};
