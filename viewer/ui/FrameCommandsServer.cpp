// The commands on the collector itself: display items, the logged-in user,
// server information, the user list, the IP allow list and the search
// targets.
#include <QDialog>
#include <QWidget>

#include <cstdio>
#include <vector>
#include <memory>

#include "viewer/dialogs/DocUserList.h"
#include "viewer/dialogs/IpFilterDlg.h"
#include "viewer/dialogs/SearchTargetDlg.h"
#include "viewer/dialogs/ServerInfoDlg.h"
#include "viewer/dialogs/UserListDlg.h"
#include "viewer/dialogs/UserPropDlg.h"
#include "viewer/document/StringTable.h"
#include "viewer/ui/CommandIds.h"
#include "viewer/ui/DocumentSources.h"
#include "viewer/ui/FrameCommands.h"
#include "viewer/ui/FrameHost.h"
#include "viewer/document/VelmoDoc.h"
#include "viewer/ui/WaitCursor.h"

namespace {

constexpr uint32_t IDS_GET_FILE_FAILED = 62511;
constexpr const char kIpListFile[] = "sec.ini";

void RemoveFile(const std::string& path) {
    // An empty path names no file to delete. The result of std::remove is dropped, so a file that
    // is already gone causes no complaint.
    if (!path.empty()) std::remove(path.c_str());
}

}  // namespace

void CFrameCommands::OnViewItems(uint32_t) {
    if (CVelmoDoc* doc = Doc()) doc->NotifyViews(WM_SELECT_ITEMS, 0, 0);
}

void CFrameCommands::OnServerLoginUser(uint32_t) {
    CVelmoDoc* doc = Doc();
    if (!doc) return;
    std::string name, password;
    std::vector<std::string> groups;
    std::vector<uint32_t> rights, groupIds;
    bool read = false;
    {
        // The inner block ends the wait cursor's life before the dialog opens, so it covers just
        // the request.
        CWaitCursor wait;
        read = doc->GetLoginUser(name, password, groups, rights, groupIds);
    }
    if (!read) return;
    const uint32_t number = doc->GetUserNumber();
    CDocUserList users(*doc);
    CUserPropDlg dlg(&users, m_host.Window());
    dlg.m_name = name;
    dlg.m_password = password;
    dlg.m_userNumber = number;
    dlg.m_fromUserList = false;
    if (dlg.DoModal() != QDialog::Accepted) return;
    // What is sent is the difference from the values read before the dialog: a changed password
    // alone gives MODIFY_USER_PASSWORD, a null name pointer and a real password pointer. With
    // nothing changed the method ends without a request.
    uint32_t parts = 0;
    if (dlg.m_name != name) parts |= MODIFY_USER_NAME;
    if (dlg.m_password != password) parts |= MODIFY_USER_PASSWORD;
    if (parts == 0) return;
    // The document is asked for again because the modal dialog ran its own event loop, in which
    // the document may have gone.
    CVelmoDoc* current = Doc();
    if (!current) return;
    ModifyAccepted accepted;
    CWaitCursor wait;
    current->ModifyUser(parts, number, (parts & MODIFY_USER_NAME) ? &dlg.m_name : nullptr,
                        (parts & MODIFY_USER_PASSWORD) ? &dlg.m_password : nullptr, nullptr, accepted);
}

void CFrameCommands::OnServerInfo(uint32_t) { ShowServerInfo(); }

// Without a document the dialog still opens, with its fields as its constructor left them.
void CFrameCommands::ShowServerInfo() {
    CServerInfoDlg dlg(m_host.Window());
    if (CVelmoDoc* doc = Doc()) {
        doc->GetRootNode()->GetDisplayName(dlg.m_serverName, 256);
        {
            CWaitCursor wait;
            doc->GetServerInfo();
        }
        dlg.m_host = doc->GetHost();
        dlg.m_hostName = doc->GetHostName();
        dlg.m_osName = doc->GetOsName();
        dlg.m_version = doc->GetCollectorVersion();
        dlg.m_description = doc->GetDescription();
    }
    dlg.DoModal();
}

void CFrameCommands::OnServerUserList(uint32_t) {
    CVelmoDoc* doc = Doc();
    if (!doc) return;
    // Declared before the dialog that holds its address, so it is destroyed after it.
    CDocUserList users(*doc);
    CUserListDlg dlg(&users, m_host.Window());
    dlg.DoModal();
}

void CFrameCommands::OnServerIpFilter(uint32_t) {
    CVelmoDoc* doc = Doc();
    if (!doc) return;
    std::string path;
    // The list is edited in a local copy: download, dialog, then upload on acceptance. A failed
    // download may still have set the path, so that branch calls RemoveFile too.
    if (!doc->RunDownloadFile(path, kIpListFile)) {
        RemoveFile(path);
        m_host.MessageBoxes().ShowMessageBox(LoadStringCp932(IDS_GET_FILE_FAILED), MSGBOX_OK | MSGBOX_ICON_WARNING);
        return;
    }
    CIpFilterDlg dlg(path, m_host.Window());
    if (dlg.DoModal() == QDialog::Accepted) {
        if (CVelmoDoc* current = Doc()) current->RunUploadFile(path, OP_PUT_SYSTEM_FILE, kIpListFile);
    }
    // Reached on both answers, so a cancelled edit leaves no local copy behind either.
    RemoveFile(path);
}

void CFrameCommands::OnSearchTarget(uint32_t id) {
    CVelmoDoc* doc = Doc();
    std::unique_ptr<CDocumentSearchTargets> source;
    // Stays null without a document, and the dialog then gets a null source.
    if (doc) source = std::make_unique<CDocumentSearchTargets>(*doc);
    CSearchTargetDlg dlg(m_profilePath, source.get(), m_host.Window());
    // Every id other than ID_SEARCH_AGENT selects the collector mode.
    dlg.m_mode = id == ID_SEARCH_AGENT ? CSearchTargetDlg::MODE_AGENT : CSearchTargetDlg::MODE_COLLECTOR;
    dlg.DoModal();
}
