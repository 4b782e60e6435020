// The UPS agents to register under the target group: one agent entered by
// hand (address, UPS name, agent kind), or agents checked in a list that a
// network search fills. The search runs once per dialog (again only after a
// failure to start) on a worker thread of the dialog; its results arrive as
// copies. A search cut short keeps what it found, and its status says it
// did not finish. After OK the caller reads the entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "viewer/dialogs/VelmoDialog.h"
#include "viewer/document/AgentRegistration.h"

class DocumentTexts;
class QComboBox;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;

// The document's agent search as the dialog runs it, and the main frame's
// status poll, which pauses while a search runs.
class UpsSearchSource {
public:
    virtual ~UpsSearchSource() = default;
    // One search, on the dialog's worker thread; reports to the window.
    virtual void SearchAgents(IAgentSearchWindow& window) = 0;
    // Shows the progress window until a running search has ended.
    virtual void WaitSearchEnd() = 0;
    virtual void SuspendStatusPoll() = 0;
    // Sets the status poll again (every 5 seconds).
    virtual void ResumeStatusPoll() = 0;
};

class CNewUpsDlg : public CVelmoDialog, public IAgentSearchWindow {
    Q_OBJECT
public:
    enum {
        IDD = 151,
        IDC_GROUP_LABEL = 1025,
        IDC_GROUP_NAME = 1026,
        IDC_ADDRESS_LABEL = 1027,
        IDC_NAME_LABEL = 1028,
        IDC_HIDDEN = 1029,
        IDC_NAME = 1030,
        IDC_LIST = 1031,
        IDC_SWITCH = 1032,
        IDC_SELECT_ALL = 1066,
        IDC_ADDRESS = 1092,
        IDC_KIND = 1115,
        IDC_ANIMATION = 1116,
        IDC_STATUS = 1117,
        IDC_KIND_GROUP = 1118,
        IDC_DESELECT_ALL = 1139,
    };
    enum { MODE_MANUAL = 0, MODE_LIST = 1 };
    static constexpr int kMaxName = 63;
    static constexpr size_t kMaxGroupName = 63;
    static constexpr size_t kMaxTypeName = 33;

    CNewUpsDlg(UpsSearchSource* search, const DocumentTexts* texts, QWidget* parent = nullptr);
    ~CNewUpsDlg() override;

    // The target group's name (CP932), set by the caller.
    std::string m_groupName;
    int m_mode = MODE_MANUAL;
    bool m_searchRunning = true;
    bool m_searchPending = true;
    // The agents to register, read after OK.
    std::vector<UpsAgentEntry> m_entries;

    bool CancelRequested() const { return m_cancel; }
    bool SearchStarted() const { return m_searchStarted; }

    // IAgentSearchWindow, called on the search worker.
    void PostSearchResults(std::vector<AgentSearchResult> batch) override;
    long SendSearchMessage(uint32_t code) override;
    void PostSearchCutShort(std::string text) override;

public slots:
    void done(int result) override;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    void ApplyMode();
    void OnSwitchMode();
    void OnResults(const std::vector<AgentSearchResult>& batch);
    void OnSearchEnded();
    void OnSearchCutShort(const std::string& text);
    void OnSearchFailed();
    void OnListItemChanged();
    void SetAllChecks(bool checked);
    bool AnyChecked() const;
    void EnableSelectButtons();
    void SetAnimation(bool playing);
    void EndSearch();

    UpsSearchSource* m_search;
    const DocumentTexts* m_texts;
    QTreeWidget* m_list;
    QComboBox* m_kinds;
    QProgressBar* m_animation;
    std::atomic<bool> m_cancel{false};
    bool m_searchStarted = false;
    bool m_endPending = false;  // the worker's end not handled yet
    bool m_cutShort = false;    // the search ended unfinished: its status stays
    std::thread m_worker;
};
