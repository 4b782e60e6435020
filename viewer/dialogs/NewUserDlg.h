// A new user's name, password and groups. The dialog checks its inputs and
// hands them back; the caller sends them to the collector.
#pragma once

#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class CRightsListCtrl;

class CNewUserDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 158,
        IDC_NAME = 1043,
        IDC_PASSWORD = 1044,
        IDC_CONFIRM = 1045,
        IDC_ADD = 1050,
        IDC_DELETE = 1051,
        IDC_RIGHTS = 1052,
    };
    static constexpr int kMaxName = 63;
    static constexpr int kMaxPassword = 11;

    explicit CNewUserDlg(QWidget* parent = nullptr);

    // The groups and rights chosen (its m_rights and m_names), and the
    // group selection it runs (see CRightsListCtrl::SetRootSource).
    CRightsListCtrl* RightsList() const { return m_rightsList; }

    // CP932, read after OK.
    std::string m_name;
    std::string m_password;
    std::string m_confirm;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    CRightsListCtrl* m_rightsList;
};
