// The two check-box rights of one group: schedule setting (UPS agent
// operation) and system change.
#pragma once

#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class CAccessRightDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum { IDD = 188, IDC_AGENT_CONTROL = 1007, IDC_SYSTEM_CHANGE = 1083, IDC_GROUP = 1143 };

    explicit CAccessRightDlg(QWidget* parent = nullptr);

    bool m_agentControl = false;
    bool m_systemChange = false;
    // CP932, shown as the group box's caption.
    std::string m_groupName;

protected:
    void OnInitDialog() override;
    bool OnOK() override;
};
