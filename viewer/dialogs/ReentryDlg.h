// The agents whose registration was refused for a password or name reason,
// and the question whether to enter them again (Yes = OK).
#pragma once

#include <vector>

#include "viewer/dialogs/VelmoDialog.h"
#include "viewer/document/AgentRegistration.h"

class DocumentTexts;
class QTreeWidget;

class CReentryDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum { IDD = 199, IDC_LIST = 1129 };

    explicit CReentryDlg(const DocumentTexts* texts, QWidget* parent = nullptr);

    void SetEntries(const std::vector<UpsAgentEntry>& entries) { m_entries = entries; }

protected:
    void OnInitDialog() override;

private:
    const DocumentTexts* m_texts;
    std::vector<UpsAgentEntry> m_entries;
    QTreeWidget* m_list;
};
