// Which UPS of a group holds the schedule that is edited for the group: the
// group's UPS units whose agents keep a schedule, the group's master
// schedule UPS preselected. UPS units without a schedule are listed first
// in the unsupported-agents dialog, whose Cancel ends this dialog too.
//
// The caller sets the group and the master UPS's name; after OK the chosen
// UPS is given by its node id (0: none). The group's children are read only
// while the dialog initialises, before any other window runs.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class CTreeNode;
class QComboBox;

class CScheduleTargetDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum { IDD = 155, IDC_UPS = 1038 };
    // Names longer than this many CP932 bytes are left out.
    static constexpr size_t kMaxName = 127;

    explicit CScheduleTargetDlg(QWidget* parent = nullptr);

    // In: the group (anything else finds no UPS).
    const CTreeNode* m_group = nullptr;
    // In: the display name of the group's master schedule UPS (CP932; empty
    // when it names none).
    std::string m_masterName;
    // Out: the node id of the chosen UPS; 0 when none was chosen.
    uint32_t m_upsId = 0;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    QComboBox* m_combo;
};
