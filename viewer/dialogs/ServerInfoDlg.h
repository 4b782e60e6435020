// What the viewer knows about the collector it is logged in to. The caller
// fills the six texts from the document and runs the dialog.
#pragma once

#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class CServerInfoDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 186,
        IDC_SERVER_NAME = 1116,
        IDC_VERSION = 1115,
        IDC_DESCRIPTION = 1146,
        IDC_SEPARATOR1 = 1148,
        IDC_HOST = 1114,
        IDC_HOST_NAME = 1112,
        IDC_OS = 1113,
        IDC_SEPARATOR2 = 1145,
    };

    explicit CServerInfoDlg(QWidget* parent = nullptr);

    // CP932 texts, set by the caller.
    std::string m_serverName;
    std::string m_version;
    std::string m_description;
    std::string m_host;
    std::string m_hostName;
    std::string m_osName;

protected:
    void OnInitDialog() override;
};
