// A user's new name; it starts empty.
#pragma once

#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class CRenameUserDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum { IDD = 167, IDC_NAME = 1076 };
    static constexpr int kMaxName = 63;

    explicit CRenameUserDlg(QWidget* parent = nullptr);

    // CP932, read after OK.
    std::string m_name;

protected:
    bool OnOK() override;
};
