// A UPS entry's name and comment, with its model, host name, address, agent
// type and port shown. The caller sets the members, runs the dialog and reads
// name and comment after OK.
#pragma once

#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class CUpsPropDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 142,
        IDC_HOST_NAME = 1000,
        IDC_NAME = 1005,
        IDC_COMMENT = 1009,
        IDC_MODEL = 1013,
        IDC_AGENT_TYPE = 1014,
        IDC_ADDRESS = 1092,
        IDC_PORT = 1093,
    };
    static constexpr int kMaxName = 63;
    static constexpr int kMaxComment = 255;

    explicit CUpsPropDlg(QWidget* parent = nullptr);

    // CP932.
    std::string m_name;
    std::string m_comment;
    std::string m_model;
    std::string m_hostName;
    std::string m_address;
    std::string m_agentTypeName;
    std::string m_port;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    std::string m_initialName;
};
