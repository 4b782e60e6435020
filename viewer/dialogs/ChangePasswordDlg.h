// A new password, typed twice.
#pragma once

#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class CChangePasswordDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum { IDD = 168, IDC_PASSWORD = 1074, IDC_CONFIRM = 1075 };
    static constexpr int kMaxPassword = 11;

    explicit CChangePasswordDlg(QWidget* parent = nullptr);

    // CP932, read after OK.
    std::string m_password;
    std::string m_confirm;

protected:
    bool OnOK() override;
};
