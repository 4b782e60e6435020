// How the UPS units of the target are shut down: remote off, a reboot after
// one minute, or a stop for a chosen number of minutes, and which UPS goes
// last. The caller fills the UPS list (names and node ids, same order) and
// the name of the target's last-shutdown UPS, and reads the parameter record
// after OK.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/dialogs/VelmoDialog.h"

class QComboBox;

// The shutdown parameter record the collector's shutdown command carries:
// six 32-bit words in this order.
struct ShutdownParameters {
    int32_t mode = 0;             // 1 remote off, 2 restart after restartMinutes
    int32_t delay = -1;           // minutes before the shutdown; -1 the agent's default
    int32_t restartMinutes = 0;   // -1 with mode 1
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    int32_t lastUpsId = 0;        // node id of the UPS shut down last; 0 none
};

class CShutdownDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 173,
        IDC_REMOTE_OFF = 1088,
        IDC_REBOOT = 1089,
        IDC_WAIT = 1090,
        IDC_MINUTES = 1091,
        IDC_LAST_UPS = 1096,
    };
    static constexpr int kMaxMinutes = 60;

    explicit CShutdownDlg(QWidget* parent = nullptr);

    ShutdownParameters m_params;
    // The UPS units under the target that can be shut down (CP932 names) and
    // their node ids, in the same order.
    std::vector<std::string> m_upsNames;
    std::vector<uint32_t> m_upsIds;
    // The display name of the target's last-shutdown UPS (CP932; empty when
    // the target names none).
    std::string m_lastShutdownName;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    void OnModeClicked(int id);

    QComboBox* m_combo;
};
