// The About box: the program's name and its version line, which the
// profile's [__SYSTEM_INFO] version replaces when set.
#pragma once

#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class CAboutDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum { IDD = 100, IDC_VERSION = 1132 };

    // profilePath: the viewer's profile.
    explicit CAboutDlg(std::string profilePath, QWidget* parent = nullptr);

    // [__SYSTEM_INFO] version, at most 64 bytes; false when it is empty.
    bool GetVersionText(std::string& text) const;

protected:
    void OnInitDialog() override;

private:
    std::string m_profilePath;
};
