// The UPS units of a group whose agents can't do what was asked, and the
// question whether to go on with the others (OK goes on). The caller fills
// the names before the dialog runs.
#pragma once

#include <string>
#include <vector>

#include "viewer/dialogs/VelmoDialog.h"

class QListWidget;

class CUnsupportedAgentDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum { IDD = 194, IDC_LIST = 1031 };

    explicit CUnsupportedAgentDlg(QWidget* parent = nullptr);

    // The UPS names to list (CP932); the list shows them sorted.
    std::vector<std::string> m_names;

protected:
    void OnInitDialog() override;

private:
    QListWidget* m_list;
};
