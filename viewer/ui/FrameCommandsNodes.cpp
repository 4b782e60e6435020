// The commands on the nodes of the configuration tree: adding, deleting and
// editing nodes, acknowledging a UPS, shutting down, powering on, schedules,
// ping and the external monitor. Each acts on the document's target node
// (the selected node, or the node a context menu was opened on). A dialog or
// a message box runs the event loop, where a reload may free every node and
// the collector may have given a deleted node's id to another entry: a
// command never holds a node across one. It keeps the nodes its dialogs show
// as snapshots, and the document looks each up again when the command goes
// on; a node that is gone or has become another entry stops the command,
// and the operator is told.
#include <QDialog>
#include <QWidget>

#include <map>

#include "common/AgentKinds.h"
#include "common/Protocol.h"
#include "common/StatusBits.h"
#include "viewer/dialogs/AddGroupDlg.h"
#include "viewer/dialogs/AddPcDlg.h"
#include "viewer/dialogs/CommandOutputDlg.h"
#include "viewer/dialogs/DesktopWebPageOpener.h"
#include "viewer/dialogs/GroupPropDlg.h"
#include "viewer/dialogs/NewUpsDlg.h"
#include "viewer/dialogs/PcPropDlg.h"
#include "viewer/dialogs/ReentryDlg.h"
#include "viewer/dialogs/ScheduleTargetDlg.h"
#include "viewer/dialogs/ShutdownDlg.h"
#include "viewer/dialogs/UnsupportedAgentDlg.h"
#include "viewer/dialogs/UpsPropDlg.h"
#include "viewer/dialogs/UpsPasswordDlg.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/MonitorLauncher.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/ViewerProfile.h"
#include "viewer/ui/CommandIds.h"
#include "viewer/ui/DocumentSources.h"
#include "viewer/ui/FrameCommands.h"
#include "viewer/ui/FrameHost.h"
#include "viewer/document/VelmoDoc.h"
#include "viewer/ui/WaitCursor.h"

namespace {

constexpr uint32_t IDS_DELETE_QUESTION = 61579;
constexpr uint32_t IDS_POWER_ON_QUESTION = 62557;
constexpr uint32_t IDS_MONITOR_NOT_INSTALLED = 62558;
constexpr uint32_t IDS_MONITOR_FAILED = 62516;
constexpr uint32_t IDS_COMMAND_FAILED = 62552;  // "コマンドの実行に失敗しました。"

// The status poll comes back this long after the new-UPS command.
constexpr uint32_t kPollAfterNewUpsMs = 5000;
// Buffer sizes of the names the commands take (the texts are one byte shorter).
constexpr size_t kShortName = 64;
// RunPowerCommand also uses this as a cut-off: a child whose name has 256 bytes or more goes into
// neither the shutdown list nor the unsupported list.
constexpr size_t kLongName = 256;
// Leaves 19 bytes of text, enough for the longest dotted IPv4 address (15 characters).
constexpr size_t kMonitorAddress = 20;
// The agents' ports the UPS properties show.
constexpr int kUpsmanPort = 5769;
// Shown for each agent kind other than AGENT_UPSMAN. The port is display text only;
// EditUpsProperties never sends it.
constexpr int kSnmpPort = 161;

// The collector refused the name: the dialog comes back with what was typed.
bool IsNameRefusal(int32_t result) {
    // Only these four codes bring the dialog back. Any other negative result ends the add command,
    // since retyping the name would not cure it.
    return result == proto::RC_BAD_NAME || result == proto::RC_TOO_LONG || result == proto::RC_DUPLICATE_NAME ||
           result == proto::RC_BAD_STRING;
}

}  // namespace

// ---- new group, new device ----

void CFrameCommands::OnUpsNewGroup(uint32_t) {
    CVelmoDoc* doc = Doc();
    // Fixes the parent before the dialog runs, so a selection change or reload meanwhile cannot
    // redirect the new group. Without a document the snapshot stays empty, which is tested before
    // anything is sent.
    const CNodeSnapshot parent = doc ? doc->TakeSnapshot(doc->GetTargetNodeId()) : CNodeSnapshot();
    std::string name, comment;
    for (;;) {
        // Each round builds a new dialog and fills it from name and comment, so a refused entry
        // comes back as typed; the first round starts with empty fields.
        CAddGroupDlg dlg(m_host.Window());
        dlg.m_name = name;
        dlg.m_comment = comment;
        if (dlg.DoModal() != QDialog::Accepted) return;
        name = dlg.m_name;
        comment = dlg.m_comment;
        if (QWidget* window = m_host.Window()) window->update();
        // Asked for again because the dialog ran the event loop and the earlier pointer may no
        // longer hold.
        doc = Doc();
        if (!doc || parent.IsEmpty()) return;
        int32_t result = 0;
        {
            // The inner block ends the wait cursor before the views are notified or the dialog
            // opens again.
            CWaitCursor wait;
            result = doc->AddGroup(parent, name, comment);
        }
        // Zero and positive results count as success. A name refusal falls through to the next
        // round of the loop.
        if (result >= 0) {
            doc->NotifyViews(WM_CONFIG_CHANGED, 0, 0);
            ResetTarget();
            return;
        }
        if (!IsNameRefusal(result)) return;
    }
}

void CFrameCommands::OnUpsNewPc(uint32_t) {
    CVelmoDoc* doc = Doc();
    // The device is added under this UPS even if another node becomes the target while the dialog
    // is open.
    const CNodeSnapshot ups = doc ? doc->TakeSnapshot(doc->GetTargetNodeId()) : CNodeSnapshot();
    std::string name, comment, address;
    int kind = 1;
    for (;;) {
        doc = Doc();
        if (!doc) return;
        // Built on the document just fetched, and so rebuilt each round: one kept from an earlier
        // round could refer to a document that a dialog has outlived.
        CDocumentTexts texts(*doc);
        CAddPcDlg dlg(&texts, m_host.Window());
        dlg.m_name = name;
        dlg.m_comment = comment;
        dlg.m_address = address;
        dlg.m_kind = kind;
        if (dlg.DoModal() != QDialog::Accepted) return;
        name = dlg.m_name;
        comment = dlg.m_comment;
        address = dlg.m_address;
        // The chosen kind is carried over like the texts, so a name refusal does not reset it to
        // the starting value of 1.
        kind = dlg.m_kind;
        if (QWidget* window = m_host.Window()) window->update();
        doc = Doc();
        if (!doc || ups.IsEmpty()) return;
        int32_t result = 0;
        {
            CWaitCursor wait;
            result = doc->AddPc(ups, kind, name, comment, address);
        }
        if (result >= 0) {
            // The hint carries the id of the UPS that got the new device, taken from the snapshot
            // because no node pointer is held across the dialog.
            doc->NotifyViews(WM_CONFIG_CHANGED, ups.GetId(), 0);
            ResetTarget();
            return;
        }
        if (!IsNameRefusal(result)) return;
    }
}

// ---- new UPS ----

void CFrameCommands::OnUpsNewUps(uint32_t) {
    // The poll stays stopped while the dialogs run. The last line of this method restarts it, also
    // when there is no target or the operator cancels, so an early return added in between would
    // leave the viewer without its poll.
    m_host.KillTimer(ID_TIMER_POLL);
    CVelmoDoc* doc = Doc();
    const CTreeNode* target = doc ? doc->GetTargetNode() : nullptr;
    if (doc && target) {
        // The group the dialog names, whatever a reload does meanwhile.
        const CNodeSnapshot group(*target);
        CDocumentTexts texts(*doc);
        CDocumentUpsSearch search(*doc, m_host);
        CNewUpsDlg dlg(&search, &texts, m_host.Window());
        // The last use of target: once DoModal runs, only the snapshot may stand for the group.
        target->GetDisplayName(dlg.m_groupName, kShortName);
        if (dlg.DoModal() == QDialog::Accepted) {
            if (QWidget* window = m_host.Window()) window->update();
            std::vector<UpsAgentEntry> entered = dlg.m_entries;
            // Keeps the number first entered, because entered shrinks with each retry and the test
            // after the loop needs the original count.
            const size_t count = entered.size();
            if (count > 0) {
                std::vector<UpsAgentEntry> failed;
                std::vector<int32_t> codes, failedCodes;
                bool ran = RegisterAgents(group, entered, codes, failed, failedCodes);
                // Each round offers only the agents that failed in the round before. With three
                // entered and one failing, the second round runs with that one; the loop ends when
                // none is left, or when the operator declines or cancels.
                while (ran && !failed.empty()) {
                    if (!AskReentry(failed)) break;
                    // Copies are needed because RegisterAgents overwrites failed and failedCodes
                    // at once. Passing those same vectors as input would lose the entries it must
                    // put back when the wizard is cancelled.
                    entered = failed;
                    codes = failedCodes;
                    ran = RegisterAgents(group, entered, codes, failed, failedCodes);
                }
                // Equal counts mean nothing was registered. Three entered and the first wizard
                // cancelled gives 3 against 3 and no hint; one of three still failing after a
                // cancelled retry gives 1 against 3, and the views must show the two that were
                // added.
                if (failed.size() != count) doc->NotifyViews(WM_CONFIG_CHANGED, group.GetId(), 0);
            }
        }
    }
    ResetTarget();
    m_host.SetTimer(ID_TIMER_POLL, kPollAfterNewUpsMs);
}

bool CFrameCommands::RegisterAgents(const CNodeSnapshot& group, const std::vector<UpsAgentEntry>& entered,
                                    const std::vector<int32_t>& codes, std::vector<UpsAgentEntry>& failed,
                                    std::vector<int32_t>& failedCodes) {
    // Until a registration runs, every entered agent counts as not registered.
    failed = entered;
    // The early returns below rely on this: the caller compares the size of failed with the number
    // entered, so leaving it empty would look like complete success.
    failedCodes = codes;
    CVelmoDoc* doc = Doc();
    if (!doc) return false;
    CDocumentTexts texts(*doc);
    CUpsPasswordDlg dlg(m_profilePath, &texts, m_host.Window());
    dlg.SetAgents(entered, codes);
    if (dlg.DoModal() != QDialog::Accepted) return false;
    // What is registered is the list the wizard gives back, not entered, which stays untouched as
    // the fallback.
    std::vector<UpsAgentEntry> agents;
    dlg.GetAgentList(agents);
    doc = Doc();
    if (!doc) return false;
    if (doc->RunRegisterUps(group, agents, failed, failedCodes)) return true;
    // The group is gone: nothing was registered.
    failed = entered;
    // Filled again because RunRegisterUps was given both vectors to write to.
    failedCodes = codes;
    return false;
}

bool CFrameCommands::AskReentry(const std::vector<UpsAgentEntry>& failed) {
    CVelmoDoc* doc = Doc();
    // A missing document counts as declining, which ends the retry loop in OnUpsNewUps.
    if (!doc) return false;
    CDocumentTexts texts(*doc);
    CReentryDlg dlg(&texts, m_host.Window());
    dlg.SetEntries(failed);
    return dlg.DoModal() == QDialog::Accepted;
}

// ---- delete ----

void CFrameCommands::OnTreeDelete(uint32_t) {
    CVelmoDoc* doc = Doc();
    const CTreeNode* target = doc ? doc->GetTargetNode() : nullptr;
    if (doc && target) {
        // The message box runs the event loop, so the deletion works from this snapshot and not
        // from target. If the id has passed to another entry meanwhile, that entry is not deleted
        // in its place.
        const CNodeSnapshot node(*target);
        std::string text;
        target->GetDisplayName(text, kShortName);
        // The question follows the name directly, with no separator added here, so the resource
        // text has to read on from a name.
        text += LoadStringCp932(IDS_DELETE_QUESTION);
        if (m_host.MessageBoxes().ShowMessageBox(text, MSGBOX_OKCANCEL) == MSGBOX_ANSWER_OK) {
            bool deleted = false;
            {
                CWaitCursor wait;
                deleted = doc->DeleteNode(node);
            }
            if (deleted) {
                // The target is now the deleted node's parent.
                const CTreeNode* parent = doc->GetTargetNode();
                // The hint names the node above the parent. Deleting a UPS in a group under the
                // root leaves the group as target and sends the root's id; deleting that group
                // leaves the root as target, which has no parent, so 0 is sent.
                const CTreeNode* above = parent ? parent->GetParent() : nullptr;
                doc->NotifyViews(WM_CONFIG_CHANGED, above ? above->GetId() : 0, 0);
                m_host.UpdateStatusList();
                m_host.UpdateFailureList();
            }
        }
    }
    ResetTarget();
}

// ---- properties ----

void CFrameCommands::OnUpsProperties(uint32_t) {
    CVelmoDoc* doc = Doc();
    const CTreeNode* target = doc ? doc->GetTargetNode() : nullptr;
    if (doc && target) {
        // The edit methods get the snapshot and look the node up themselves. A node that is
        // neither group, UPS nor PC opens no dialog.
        const CNodeSnapshot node(*target);
        if (node.IsGroup())
            EditGroupProperties(node);
        else if (node.IsUps())
            EditUpsProperties(node);
        else if (node.IsPc())
            EditPcProperties(node);
    }
    ResetTarget();
}

void CFrameCommands::EditGroupProperties(const CNodeSnapshot& group) {
    // Dereferenced without a test: the caller has just checked the document and nothing has run
    // the event loop since. A new caller must check it too.
    CVelmoDoc& doc = *Doc();
    const CTreeNode* node = doc.FindSameNode(group);
    if (!node) return;
    std::string name;
    node->GetDisplayName(name, kShortName);
    NodeProperties props;
    bool read = false;
    {
        CWaitCursor wait;
        read = doc.GetProperties(group, props, kLongName);
    }
    // A failed read still shows the dialog, but nothing is sent from it.
    CGroupPropDlg dlg([this]() -> CTreeNode* {
        // The root is looked up at each call, because a reload while the dialog is open may
        // replace the tree.
        CVelmoDoc* current = Doc();
        return current ? current->GetRootNode() : nullptr;
    }, m_host.Window());
    dlg.m_name = name;
    dlg.m_comment = props.comment;
    // The two rights are only shown. They are neither compared below nor passed to SetProperties.
    dlg.m_systemChange = (props.rights & RIGHT_CHANGE) ? 1 : 0;
    dlg.m_agentControl = (props.rights & RIGHT_CONTROL) ? 1 : 0;
    dlg.m_masterUpsId = props.masterUps;
    dlg.m_lastShutdownUpsId = props.lastShutdownUps;
    CTreeNode* root = doc.GetRootNode();
    // The stored id may match no node in the tree. The name and snapshot then stay empty while
    // m_masterUpsId keeps the id, so an untouched setting goes back as it was, without the
    // identity check below.
    if (CTreeNode* master = props.masterUps ? root->FindNode(props.masterUps) : nullptr) {
        master->GetDisplayName(dlg.m_masterUpsName, kShortName);
        dlg.m_masterUps = CNodeSnapshot(*master);
    }
    if (CTreeNode* last = props.lastShutdownUps ? root->FindNode(props.lastShutdownUps) : nullptr) {
        last->GetDisplayName(dlg.m_lastShutdownUpsName, kShortName);
        dlg.m_lastShutdownUps = CNodeSnapshot(*last);
    }
    dlg.m_groupId = group.GetId();
    if (dlg.DoModal() != QDialog::Accepted || !read) return;
    if (QWidget* window = m_host.Window()) window->update();
    // With all four editable values unchanged, nothing is sent to the collector.
    if (dlg.m_name == name && dlg.m_comment == props.comment && dlg.m_masterUpsId == props.masterUps &&
        dlg.m_lastShutdownUpsId == props.lastShutdownUps)
        return;
    CVelmoDoc* current = Doc();
    if (!current) return;
    // The two UPS entries go as the dialog named them, or the change goes nowhere.
    if (dlg.m_masterUpsId != 0 && !dlg.m_masterUps.IsEmpty() && !current->FindSameNode(dlg.m_masterUps)) return;
    // Checks identity, not just the id: if UPS 7 was picked and a reload has since given id 7 to
    // another entry, the lookup fails and the group is left as it was.
    if (dlg.m_lastShutdownUpsId != 0 && !dlg.m_lastShutdownUps.IsEmpty() &&
        !current->FindSameNode(dlg.m_lastShutdownUps))
        return;
    bool set = false;
    {
        CWaitCursor wait;
        set = current->SetProperties(group, dlg.m_name, dlg.m_comment, dlg.m_masterUpsId, dlg.m_lastShutdownUpsId,
                                     std::string());
    }
    // The hint goes out only for a new name; a change of comment or UPS choice alone sends none
    // from here.
    if (set && dlg.m_name != name) current->NotifyViews(WM_CONFIG_CHANGED, 0, 0);
}

void CFrameCommands::EditUpsProperties(const CNodeSnapshot& upsNode) {
    CVelmoDoc& doc = *Doc();
    // The node is read before anything runs the event loop.
    const CTreeNode* ups = doc.FindSameNode(upsNode);
    if (!ups) return;
    // Saved now for the hint after the dialog, when ups may no longer be followed. A node without
    // a parent gives 0.
    const uint32_t parentId = ups->GetParent() ? ups->GetParent()->GetId() : 0;
    std::string name, address, hostName, model;
    ups->GetDisplayName(name, kShortName);
    ups->GetAddress(address, kShortName);
    ups->GetHostName(hostName, kLongName);
    ups->GetModel(model, kLongName);
    const int32_t kind = ups->GetKind();
    NodeProperties props;
    bool read = false;
    {
        CWaitCursor wait;
        read = doc.GetProperties(upsNode, props, kLongName);
    }
    // Unlike the group dialog, this one does not open after a failed read.
    if (!read) return;
    CDocumentTexts texts(doc);
    CUpsPropDlg dlg(m_host.Window());
    dlg.m_name = name;
    dlg.m_comment = props.comment;
    dlg.m_hostName = hostName;
    dlg.m_address = address;
    dlg.m_model = model;
    texts.GetAgentTypeName(kind, dlg.m_agentTypeName);
    dlg.m_port = std::to_string(kind == AGENT_UPSMAN ? kUpsmanPort : kSnmpPort);
    if (dlg.DoModal() != QDialog::Accepted) return;
    if (QWidget* window = m_host.Window()) window->update();
    // Name and comment are the only values compared and sent; host name, address, model, agent
    // type and port are for display.
    if (dlg.m_name == name && dlg.m_comment == props.comment) return;
    CVelmoDoc* current = Doc();
    if (!current) return;
    bool set = false;
    {
        CWaitCursor wait;
        // The two zeros and the empty string fill the places for the group's UPS choices and a
        // PC's address, which this dialog does not edit.
        set = current->SetProperties(upsNode, dlg.m_name, dlg.m_comment, 0, 0, std::string());
    }
    if (set && dlg.m_name != name) {
        current->NotifyViews(WM_CONFIG_CHANGED, 0, 0);
        current->NotifyViews(WM_UPDATE_VALUES, parentId, 0);
    }
}

void CFrameCommands::EditPcProperties(const CNodeSnapshot& pcNode) {
    CVelmoDoc& doc = *Doc();
    const CTreeNode* pc = doc.FindSameNode(pcNode);
    if (!pc) return;
    std::string name;
    pc->GetDisplayName(name, kShortName);
    // Kept for the hint at the end, since pc must not be used after the dialog.
    const uint32_t parentId = pc->GetParent() ? pc->GetParent()->GetId() : 0;
    NodeProperties props;
    bool read = false;
    {
        CWaitCursor wait;
        read = doc.GetProperties(pcNode, props);
    }
    if (!read) return;
    // The read stores the PC's kind in the node: it is looked up again.
    pc = doc.FindSameNode(pcNode);
    if (!pc) return;
    std::string address;
    pc->GetAddress(address, kShortName);
    CDocumentTexts texts(doc);
    CPcPropDlg dlg(&texts, m_host.Window());
    dlg.SetData(name, props.comment, address, pc->GetKind(), pc->GetCapabilities());
    if (dlg.DoModal() != QDialog::Accepted) return;
    // The address is editable for a PC, so it counts as a change here and is sent along below.
    if (dlg.m_name == name && dlg.m_comment == props.comment && dlg.m_address == address) return;
    CVelmoDoc* current = Doc();
    if (!current) return;
    bool set = false;
    {
        CWaitCursor wait;
        set = current->SetProperties(pcNode, dlg.m_name, dlg.m_comment, 0, 0, dlg.m_address);
    }
    if (set && dlg.m_name != name) {
        current->NotifyViews(WM_CONFIG_CHANGED, parentId, 0);
        current->NotifyViews(WM_UPDATE_VALUES, 0, 0);
    }
}

// ---- acknowledgement ----

void CFrameCommands::OnUpsAcknowledge(uint32_t id) {
    CVelmoDoc* doc = Doc();
    if (!doc) return;
    const CTreeNode* target = doc->GetTargetNode();
    // Without a target this is false, the same as for a node that is not acknowledged.
    const bool acknowledged = target && (target->GetFlags() & MON_ACKNOWLEDGED) != 0;
    {
        CWaitCursor wait;
        // The second argument is true only when the command would change the flag. For an
        // acknowledged node, acknowledge passes false and unacknowledge passes true; for an
        // unacknowledged one it is the reverse.
        if (id == ID_UPS_ACKNOWLEDGE)
            doc->SetAcknowledge(proto::CMD_ACKNOWLEDGE, !acknowledged);
        else
            doc->SetAcknowledge(proto::CMD_UNACKNOWLEDGE, acknowledged);
    }
    m_host.UpdateStatusList();
    m_host.UpdateFailureList();
    ResetTarget();
}

// ---- shutdown and power-on ----

void CFrameCommands::OnUpsShutdown(uint32_t) { RunPowerCommand(CAP_SHUTDOWN); }

void CFrameCommands::OnUpsPowerOn(uint32_t) { RunPowerCommand(CAP_POWER_ON); }

void CFrameCommands::RunPowerCommand(uint32_t capability) {
    CVelmoDoc* doc = Doc();
    const CTreeNode* target = doc ? doc->GetTargetNode() : nullptr;
    if (!doc || !target) return;
    const bool shutdown = capability == CAP_SHUTDOWN;
    const CNodeSnapshot node(*target);

    std::vector<std::string> unsupported;
    // Created this early only to collect the list; it is shown after the other questions, and not
    // at all for power-on.
    CShutdownDlg dialog(m_host.Window());
    // The UPS entries the dialog lists, as it lists them: the one chosen to
    // go last must still be that entry when the operator confirms.
    std::map<uint32_t, CNodeSnapshot> listed;
    // Names and ids are pushed together, so an index means the same UPS in both vectors. The map
    // keeps the identity behind each id for the check after the dialog.
    auto list = [&](const CTreeNode& ups, const std::string& name) {
        dialog.m_upsNames.push_back(name);
        dialog.m_upsIds.push_back(ups.GetId());
        listed.emplace(ups.GetId(), CNodeSnapshot(ups));
    };
    if (target->IsGroup()) {
        // Only direct children are looked at. For a shutdown with A and B capable and C not, A and
        // B are listed in the dialog and C is reported as unsupported; for power-on only C is
        // collected.
        for (size_t i = 0; i < target->GetChildCount(); ++i) {
            const CTreeNode* child = target->GetChild(i);
            if (!child || !child->IsUps() || child->GetDisplayName().size() >= kLongName) continue;
            if ((child->GetCapabilities() & capability) == 0)
                unsupported.push_back(child->GetDisplayName());
            else if (shutdown)
                list(*child, child->GetDisplayName());
        }
    } else if (target->IsUps() && shutdown) {
        // A single UPS is listed without a capability test, and power-on has nothing to collect
        // for it.
        std::string name;
        target->GetDisplayName(name, kLongName);
        list(*target, name);
    }

    if (!unsupported.empty()) {
        // From here on target and its children may be freed, so the rest works from node and
        // listed. Cancelling stops the command for the capable UPS entries too.
        CUnsupportedAgentDlg names(m_host.Window());
        names.m_names = unsupported;
        if (names.DoModal() != QDialog::Accepted) return;
    }
    doc = Doc();
    if (!doc) return;

    if (!shutdown) {
        if (m_host.MessageBoxes().ShowMessageBox(LoadStringCp932(IDS_POWER_ON_QUESTION),
                                                 MSGBOX_YESNO | MSGBOX_ICON_QUESTION) != MSGBOX_ANSWER_YES)
            return;
        if (CVelmoDoc* current = Doc()) current->RunPowerOn(node);
        return;
    }

    // The shutdown dialog names the node: it opens only while the node is
    // still that entry. The UPS the node names to go last is preselected.
    if (!unsupported.empty() && !doc->FindSameNode(node)) return;
    // The target may have moved while the unsupported list was open; the preselection is read only
    // while it is still this node.
    if (doc->GetSelectedNode() && doc->GetTargetNodeId() == node.GetId()) {
        NodeProperties props;
        bool read = false;
        {
            CWaitCursor wait;
            read = doc->GetProperties(node, props);
        }
        // A failed read or an id of 0 just leaves the dialog without a preselected UPS.
        if (read && props.lastShutdownUps != 0)
            doc->GetNodeName(props.lastShutdownUps, dialog.m_lastShutdownName, kShortName);
    }
    if (dialog.DoModal() != QDialog::Accepted) return;
    ShutdownParams params;
    params.mode = dialog.m_params.mode;
    params.delay = dialog.m_params.delay;
    params.restart = dialog.m_params.restartMinutes;
    params.fourth = dialog.m_params.reserved1;
    params.fifth = dialog.m_params.reserved2;
    params.lastUpsId = static_cast<uint32_t>(dialog.m_params.lastUpsId);
    CVelmoDoc* current = Doc();
    if (!current || !current->FindSameNode(node)) return;
    // An id that was not listed, such as when no UPS is chosen, skips the identity check. A listed
    // one must still be the same entry, or the shutdown is not sent.
    const auto last = listed.find(params.lastUpsId);
    if (last != listed.end() && !current->FindSameNode(last->second)) return;
    current->RunShutdown(node, params);
}

// ---- schedules ----

void CFrameCommands::OnUpsScheduler(uint32_t) {
    CVelmoDoc* doc = Doc();
    const CTreeNode* target = doc ? doc->GetTargetNode() : nullptr;
    if (!doc || !target) return;
    const CNodeSnapshot node(*target);
    // For a single node, source and node stay the same. For a group, source becomes the UPS picked
    // in the dialog while node remains the group.
    CNodeSnapshot source = node;
    if (node.IsGroup()) {
        std::string master;
        if (doc->GetSelectedNode()) {
            NodeProperties props;
            bool read = false;
            {
                CWaitCursor wait;
                read = doc->GetProperties(node, props);
            }
            // If the read fails or no master is set, the name stays empty and the dialog opens all
            // the same.
            if (read && props.masterUps != 0) doc->GetNodeName(props.masterUps, master, kLongName);
        }
        // The dialog lists the group's UPS entries as they are now; the one
        // chosen is kept as that entry.
        const CTreeNode* group = doc->FindSameNode(node);
        if (!group) return;
        std::map<uint32_t, CNodeSnapshot> members;
        for (size_t i = 0; i < group->GetChildCount(); ++i)
            if (const CTreeNode* child = group->GetChild(i); child && child->IsUps())
                members.emplace(child->GetId(), CNodeSnapshot(*child));
        CScheduleTargetDlg dlg(m_host.Window());
        dlg.m_group = group;
        dlg.m_masterName = master;
        if (dlg.DoModal() != QDialog::Accepted || dlg.m_upsId == 0) return;
        // The id is resolved through the entries noted before the dialog, not through the present
        // tree, so a reused id cannot quietly select a different UPS. An id not noted then stops
        // the command.
        const auto chosen = members.find(dlg.m_upsId);
        if (chosen == members.end()) return;
        source = chosen->second;
    }
    // The progress windows and the editor's own windows show while it runs.
    if (CVelmoDoc* current = Doc()) current->EditSchedule(source, node);
}

// ---- ping and the external monitor ----

void CFrameCommands::OnUpsPing(uint32_t) {
    CVelmoDoc* doc = Doc();
    std::vector<std::string> arguments;
    if (!doc || !doc->GetPingCommand(arguments) || arguments.empty()) return;
    // The output shows in a window of its own while this window goes on.
    auto* window = new CCommandOutputDlg(arguments, m_host.Window());
    if (window->Start()) return;
    // The window never started, so it is removed before the message box appears.
    delete window;
    m_host.MessageBoxes().ShowMessageBox(LoadStringCp932(IDS_COMMAND_FAILED), MSGBOX_OK | MSGBOX_ICON_WARNING);
}

void CFrameCommands::OnDetailMonitor(uint32_t) {
    CVelmoDoc* doc = Doc();
    const CTreeNode* target = doc ? doc->GetTargetNode() : nullptr;
    if (!doc || !target) return;
    std::string address;
    // The address and the capabilities are read in full before the launch, so target is not needed
    // once a message box runs the event loop.
    if (!target->GetAddress(address, kMonitorAddress)) return;
    const uint32_t caps = target->GetCapabilities();
    if ((caps & (CAP_WEB | CAP_MONITOR)) == 0) return;
    // Only a UPS gives its id to the log entry below; other nodes log with 0.
    const uint32_t upsId = target->IsUps() ? target->GetUpsId() : 0;
    // Declared before the launcher, which holds its address, so it is destroyed after it.
    CDesktopWebPageOpener opener;
    CMonitorLauncher launcher(CViewerProfile(m_profilePath), &opener);
    int error = 0;
    // The web page takes precedence: a node with both CAP_WEB and CAP_MONITOR passes true here.
    if (launcher.Launch(address, (caps & CAP_WEB) != 0, error)) return;
    const uint32_t textId = error == MONITOR_NOT_INSTALLED ? IDS_MONITOR_NOT_INSTALLED : IDS_MONITOR_FAILED;
    m_host.MessageBoxes().ShowMessageBox(LoadStringCp932(textId), MSGBOX_OK | MSGBOX_ICON_WARNING);
    // The same text goes into the message log after the box is closed, provided there is still a
    // document.
    if (CVelmoDoc* current = Doc()) current->AddMessageId(MSG_LEVEL_ERROR, textId, upsId, std::string());
}
