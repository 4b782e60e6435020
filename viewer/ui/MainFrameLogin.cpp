// The main window's clockwork: logging in and out, the poll, keep-alive
// and blink timers, and the replies of the queued requests with the
// reloads their change counters call for.
#include <QApplication>
#include <QCursor>
#include <QMetaObject>

#include "common/Protocol.h"
#include "viewer/dialogs/ConnectDlg.h"
#include "viewer/dialogs/DocCollectorScan.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/VelmoDoc.h"
#include "viewer/ui/AppSettings.h"
#include "viewer/ui/FrameCommands.h"
#include "viewer/ui/MainFrame.h"
#include "viewer/ui/ViewLock.h"

#include <mutex>

namespace {

constexpr uint32_t IDS_DISCONNECTED = 61521;     // "データ収集から切断しました。"
constexpr uint32_t IDS_CONFIRM_DISCONNECT = 61578;  // "切断してもよろしいですか？"
constexpr uint32_t IDS_SYSTEM_CHANGED = 62512;   // "システム情報が変更されました。..."
constexpr uint32_t kVitalDataReply = proto::CMD_GET_UPS_DATA | proto::REPLY_FLAG;  // 0x8009
constexpr uint32_t kKeepAliveReply = proto::CMD_POLL | proto::REPLY_FLAG;          // 0x8033
constexpr int kFallbackPollMs = 5000;
constexpr int kFallbackKeepAliveMs = 200000;
constexpr int kBlinkMs = 500;

bool IsGoodResult(int result) { return result == 0 || result == COMM_RECONNECTED; }

// A transport failure (a COMM_* code or a socket error number) as opposed
// to success or a collector's refusal (negative).
bool IsTransportFailure(int result) { return result > 0 && result != COMM_RECONNECTED; }

// The hourglass for the length of a blocking operation.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// ---- timers ----

QTimer* CMainFrame::Timer(uint32_t timerId) {
    switch (timerId) {
    case ID_TIMER_POLL: return &m_pollTimer;
    case ID_TIMER_KEEPALIVE: return &m_keepAliveTimer;
    case ID_TIMER_BLINK: return &m_blinkTimer;
    default: return nullptr;
    }
}

void CMainFrame::SetTimer(uint32_t timerId, uint32_t periodMs) {
    if (!OnWindowThread()) {
        QMetaObject::invokeMethod(this, [this, timerId, periodMs] { SetTimer(timerId, periodMs); },
                                  Qt::QueuedConnection);
        return;
    }
    // Setting a running timer starts its period again.
    if (QTimer* timer = Timer(timerId)) timer->start(static_cast<int>(std::min<uint32_t>(periodMs, INT32_MAX)));
}

void CMainFrame::KillTimer(uint32_t timerId) {
    if (!OnWindowThread()) {
        QMetaObject::invokeMethod(this, [this, timerId] { KillTimer(timerId); }, Qt::QueuedConnection);
        return;
    }
    if (QTimer* timer = Timer(timerId)) timer->stop();
}

void CMainFrame::OnTimer(uint32_t timerId) {
    if (!m_doc.IsLoggedIn()) {
        // Logged out no timer runs; a request set on a worker thread may
        // have armed one after the logout.
        KillTimer(timerId);
        return;
    }
    switch (timerId) {
    case ID_TIMER_POLL:
        // One poll at a time: the reply arms the timer again.
        m_pollTimer.stop();
        if (!m_doc.GetVitalDataCache().RequestUpdate()) m_pollTimer.start(kFallbackPollMs);
        break;
    case ID_TIMER_KEEPALIVE:
        m_doc.SendKeepAlive();
        break;
    case ID_TIMER_BLINK:
        m_blinkTimer.stop();
        m_doc.NotifyViews(WM_BLINK, 0, 0);
        m_blinkTimer.start(kBlinkMs);
        break;
    default: break;
    }
}

// ---- replies ----

void CMainFrame::PostCommReply(uint32_t replyCommand, int result, std::vector<uint8_t> reply) {
    std::lock_guard<std::mutex> lock(m_postMutex);
    if (!m_acceptPosts) return;
    QMetaObject::invokeMethod(
        this, [this, replyCommand, result, copy = std::move(reply)] { OnCommReply(replyCommand, result, copy); },
        Qt::QueuedConnection);
}

void CMainFrame::OnCommReply(uint32_t replyCommand, int result, const std::vector<uint8_t>& reply) {
    // A changed transport result is reported first: acting on a good reply
    // may wait for the user, while other replies are handled meanwhile.
    if (result != m_lastTransportResult) {
        m_doc.ReportCommError(result);
        m_lastTransportResult = result;
        // While the connection is broken the client re-sends the queued
        // requests by itself; their first good reply restarts the
        // keep-alive poll.
        if (IsTransportFailure(result)) m_keepAliveTimer.stop();
    }
    if (!IsGoodResult(result)) {
        // A failed vital-data or keep-alive request stays queued in the
        // client, which retries it; its later success arms the timer again.
        return;
    }
    if (result == COMM_RECONNECTED) m_doc.NoteReconnected();
    // Each timer is armed again before the changes are acted on, so polls,
    // values and blinking go on while the notice of a changed configuration
    // waits for the user.
    if (replyCommand == kVitalDataReply) {
        m_pollTimer.start(m_doc.GetPollingPeriod() > 0 ? m_doc.GetPollingPeriod() : kFallbackPollMs);
        OnStatusReply(reply);
    } else if (replyCommand == kKeepAliveReply) {
        m_keepAliveTimer.start(m_doc.GetKeepAlivePeriod() > 0 ? m_doc.GetKeepAlivePeriod() : kFallbackKeepAliveMs);
        OnKeepAliveReply(reply);
    }
}

void CMainFrame::OnStatusReply(const std::vector<uint8_t>& reply) {
    bool applied = false;
    {
        std::lock_guard<std::recursive_mutex> lock(ViewLock());
        // Checks the header, fills the cache, notes the three counters,
        // broadcasts WM_UPDATE_VALUES and pushes the keep-alive back (also
        // for a reply that fails the check).
        applied = m_doc.ApplyVitalDataReply(reply);
    }
    const uint32_t bits = m_doc.GetChangeBits();
    if (applied && bits != 0) ApplyChanges(bits);
}

void CMainFrame::OnKeepAliveReply(const std::vector<uint8_t>& reply) {
    if (!m_doc.ApplyKeepAliveReply(reply)) return;
    const uint32_t bits = m_doc.GetChangeBits();
    // A change seen by the keep-alive poll reloads the whole failure list.
    if (bits != 0) ApplyChanges(bits | CHANGE_FAILURES);
}

void CMainFrame::ApplyChanges(uint32_t bits) {
    if ((bits & CHANGE_CONFIG) && !m_reloadPending) {
        // The box runs a nested event loop in which more replies arrive; the
        // flag keeps a second notice from opening meanwhile. It is cleared
        // whatever the answer, so a closed box never blocks later notices.
        // A reload the viewer owes its tree (a retry) runs without a notice.
        m_reloadPending = true;
        if (m_doc.IsReloadOwed() ||
            m_doc.ShowMessageBox(LoadStringCp932(IDS_SYSTEM_CHANGED), MSGBOX_OK) == MSGBOX_ANSWER_OK) {
            if (m_doc.LoadConfiguration()) m_doc.NotifyViews(WM_CONFIG_LOADED, 0, 0);
            bits |= CHANGE_STATUS;
        }
        m_reloadPending = false;
    }
    // A list whose last fetch got no reply is not asked for while its pause
    // runs, whatever asks for it: the window doesn't wait out the reply time
    // at every poll. It is owed, and fetched once the pause is over.
    if ((bits & CHANGE_STATUS) && m_doc.MayFetchStatus()) {
        UpdateStatusList();
        if (bits & CHANGE_FAILURES)
            bits &= ~kFetchChanges;
        else
            bits |= kFetchChanges;
    }
    if (m_doc.MayFetchFailures()) {
        if (bits & CHANGE_FAILURES) ReloadFailureList();
        if (bits & kFetchChanges) UpdateFailureList();
    }
    m_doc.ClearChangeBits();
}

void CMainFrame::UpdateStatusList() {
    bool unacknowledged = false;
    if (m_doc.GetStatusList(unacknowledged)) {
        if (unacknowledged) {
            if (!m_blinkTimer.isActive()) m_blinkTimer.start(kBlinkMs);
        } else {
            m_blinkTimer.stop();
        }
    }
    m_doc.NotifyViews(WM_STATUS_CHANGED, 0, 0);
}

void CMainFrame::UpdateFailureList() {
    if (m_doc.GetFailureList(false)) m_doc.NotifyViews(WM_FAILURES_CHANGED, 0, 0);
}

void CMainFrame::ReloadFailureList() {
    if (m_doc.GetFailureList(true)) m_doc.NotifyViews(WM_FAILURES_CHANGED, 0, 0);
}

// ---- login and logout ----

bool CMainFrame::ConnectAndLoad(const std::string& host, const std::string& user, const std::string& password,
                                bool showMessages) {
    WaitCursor wait;
    // Login, Velmodef.ini, column.ini (WM_RESET_COLUMNS), the configuration
    // (WM_CONFIG_LOADED, which arms the first poll) and the message.
    const bool loaded = m_doc.ConnectAndLoad(host, user, password, showMessages);
    if (loaded) {
        update();
        UpdateStatusList();
        UpdateFailureList();
    }
    m_commands->UpdateEnables();
    return loaded;
}

void CMainFrame::AutoLogin(const std::string& host, const std::string& user, const std::string& password) {
    if (ConnectAndLoad(host, user, password, false)) return;
    // The login dialog, once the event loop runs.
    QMetaObject::invokeMethod(
        this, [this] { if (!RunCommand(ID_SERVER_CONNECT)) OnServerConnect(); }, Qt::QueuedConnection);
}

void CMainFrame::LoginLoop(bool disconnectFirst) {
    for (;;) {
        CConnectDlg dialog(m_settings.GetProfile().GetPath(), this);
        // The search probes the collector port the login will use.
        dialog.m_searchHook = [this](QWidget* parent, std::string& host) {
            return RunCollectorSearch(parent, m_settings.GetProfile(), m_doc.GetPort(), host);
        };
        if (dialog.DoModal() != QDialog::Accepted) return;
        if (disconnectFirst) Disconnect();
        const bool connected = ConnectAndLoad(dialog.m_host, dialog.m_user, dialog.m_password, true);
        if (!disconnectFirst) m_doc.RestartKeepAlive();
        if (connected || m_settings.GetRedisplay() == 0) return;
    }
}

void CMainFrame::OnServerConnect() { LoginLoop(false); }

void CMainFrame::OnServerReconnect() { LoginLoop(true); }

void CMainFrame::OnServerDisconnect() {
    if (m_doc.ShowMessageBox(LoadStringCp932(IDS_CONFIRM_DISCONNECT), MSGBOX_OKCANCEL | MSGBOX_ICON_QUESTION) ==
        MSGBOX_ANSWER_OK)
        Disconnect();
}

void CMainFrame::Disconnect() {
    if (!m_doc.IsLoggedIn()) return;
    m_doc.NotifyViews(WM_SAVE_LAYOUT, 0, 0);
    const std::string host = m_doc.GetHost();
    {
        WaitCursor wait;
        // The connection is closed whether or not the collector took the
        // logoff, and the client then stays closed; the window is emptied
        // in either case.
        m_doc.Logout();
    }
    m_doc.ClearStatus();
    if (CTreeNode* root = m_doc.GetRootNode()) root->RemoveAllChildren();
    m_doc.SetCurrentGroup(0);
    m_doc.SetSelectedNode(0);
    m_doc.SetTargetNode(0);
    m_doc.NotifyViews(WM_CONFIG_CHANGED, 0, 0);
    m_doc.NotifyViews(WM_NODE_SELECTED, 0, 0);
    m_doc.AddMessageId(MSG_LEVEL_INFO, IDS_DISCONNECTED, 0, host);
    m_pollTimer.stop();
    m_keepAliveTimer.stop();
    m_blinkTimer.stop();
    m_commands->UpdateEnables();
}
