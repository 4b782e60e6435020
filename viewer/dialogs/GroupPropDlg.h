// A group's properties: name and comment, its access flags shown read-only,
// and the group's master schedule UPS and last-shutdown UPS, each changed
// through the UPS selection dialog. The root group stands for the collector
// ("サーバ"). The caller sets the members, runs the dialog and reads them
// back after OK.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/dialogs/NodeTreeCtrl.h"
#include "viewer/dialogs/VelmoDialog.h"
#include "viewer/document/NodeSnapshot.h"

class CGroupPropDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 141,
        IDC_NAME = 1005,
        IDC_AGENT_CONTROL = 1008,
        IDC_COMMENT = 1009,
        IDC_LAST_SHUTDOWN_CHANGE = 1079,
        IDC_SYSTEM_CHANGE = 1083,
        IDC_MASTER_UPS = 1106,
        IDC_LAST_SHUTDOWN_UPS = 1107,
        IDC_MASTER_CHANGE = 1108,
        IDC_NAME_LABEL = 1141,
    };
    static constexpr int kMaxName = 63;
    static constexpr int kMaxComment = 255;
    // A chosen UPS's name is looked up into a buffer of this size.
    static constexpr size_t kUpsNameBuffer = 256;

    // root: the document's root node, where the UPS selection finds its
    // nodes and the chosen UPS's name is looked up.
    explicit CGroupPropDlg(NodeRootSource root, QWidget* parent = nullptr);

    // Texts are CP932.
    std::string m_name;
    std::string m_comment;
    int m_agentControl = 0;   // shown in 1008
    int m_systemChange = 0;   // shown in 1083
    std::string m_lastShutdownUpsName;
    std::string m_masterUpsName;
    std::string m_nameLabel;
    uint32_t m_groupId = 0;
    uint32_t m_masterUpsId = 0;
    uint32_t m_lastShutdownUpsId = 0;
    // The UPS entries the two names were taken from (empty when the tree
    // holds no UPS of that id), so the caller can check after OK that each
    // id still names the entry the dialog showed. The caller sets them with
    // the names; a UPS chosen here replaces them.
    CNodeSnapshot m_masterUps;
    CNodeSnapshot m_lastShutdownUps;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    void OnChangeMasterUps();
    void OnChangeLastShutdownUps();
    // Runs the UPS selection; on OK the id and name take the choice.
    void SelectUps(uint32_t capability, uint32_t titleId, uint32_t& upsId, std::string& upsName, CNodeSnapshot& ups);
    // Controls -> members, and back.
    void ReadData();
    void ShowData();
    bool IsRootGroup() const;

    NodeRootSource m_root;
    std::string m_initialName;
};
