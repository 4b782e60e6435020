// The viewer's main window: toolbar, status bar with the current group's
// name, the tray icon, and the working views in nested splitters (the
// configuration tree and the UPS list above, the output tabs below; either
// pane can be hidden). It logs in and out, drives the status poll, the
// keep-alive poll and the blinking of unacknowledged alarms on its timers,
// and applies the replies the collector client posts for queued requests.
//
// Everything here runs on the user-interface thread. The document may call
// the window's interfaces from its client thread or a long operation's
// worker (replies, timer requests, change hints, message boxes); such calls
// are handed to this thread as queued calls carrying copies of their data.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/dialogs/ProgressDlg.h"
#include "viewer/document/DocumentHooks.h"
#include "viewer/document/LayoutSettings.h"
#include "viewer/document/SockComm.h"
#include "viewer/ui/CommandIds.h"
#include "viewer/ui/FrameHost.h"
#include "viewer/ui/FrameMessageBoxes.h"

class QLabel;
class QSplitter;
class QSystemTrayIcon;
class QToolBar;
class CAppSettings;
class CCodList;
class CComptree;
class CFrameCommands;
class CViewWithTab;

class CMainFrame : public QMainWindow,
                   public IFrameHost,
                   public IChangeHintTarget,
                   public IFrameTimers,
                   public ICommReplySink,
                   public ILayoutWindow {
    Q_OBJECT
public:
    // Builds the bars and both panes and reports to the document (its
    // DocumentFrame). settings outlives the window.
    CMainFrame(CVelmoDoc& doc, const CAppSettings& settings, QWidget* parent = nullptr);
    // Logs out when still logged in and leaves the document.
    ~CMainFrame() override;

    // ---- IFrameHost ----
    QWidget* Window() override { return this; }
    CVelmoDoc* Document() override { return &m_doc; }
    IMessageBox& MessageBoxes() override { return *m_boxes; }
    void SetTimer(uint32_t timerId, uint32_t periodMs) override;
    void KillTimer(uint32_t timerId) override;
    void UpdateStatusList() override;
    void UpdateFailureList() override;
    CPrintView* ActivePrintView() override;
    bool RunCommand(uint32_t id) override;
    void OnServerConnect() override;
    void OnServerDisconnect() override;
    void OnServerReconnect() override;
    void OnViewPane(uint32_t id) override;
    bool IsSystemPaneShown() const override { return m_systemShown; }
    bool IsOutputPaneShown() const override { return m_outputShown; }
    void ToggleBar(uint32_t id) override;
    bool IsBarShown(uint32_t id) const override;
    void ShowAbout() override;

    // ---- Change hints (after the views) ----
    long OnChangeHint(uint32_t message, uint32_t nodeId, long value) override;

    // ---- Replies of queued requests (client thread) ----
    void PostCommReply(uint32_t replyCommand, int result, std::vector<uint8_t> reply) override;

    // ---- ILayoutWindow ----
    bool GetPlacement(bool& maximized) override;
    bool GetWindowRect(int& left, int& top, int& width, int& height) override;
    bool IsMaximized() override { return isMaximized(); }
    void ShowMaximized() override { showMaximized(); }
    void ShowNormal() override { showNormal(); }
    void MoveWindow(int left, int top, int width, int height) override;
    void GetScreenSize(int& width, int& height) override;
    void GetClientSize(int& width, int& height) override;
    bool IsSystemPaneShown() override { return m_systemShown; }
    bool IsOutputPaneShown() override { return m_outputShown; }
    void ToggleSystemPane() override { OnViewPane(ID_VIEW_SYSTEM); }
    void ToggleOutputPane() override { OnViewPane(ID_VIEW_OUTPUT); }
    void SetSplitterSizes(int x0, int x0min, int y0, int y0min) override;
    void GetSplitterSizes(int& x0, int& x0min, int& y0, int& y0min) override;

    // ---- Login (MainFrameLogin.cpp) ----
    // At start-up with the stored login: no message box; a failure opens
    // the login dialog once the event loop runs.
    void AutoLogin(const std::string& host, const std::string& user, const std::string& password);
    // Logs in, loads the configuration and then the status and failure
    // lists. True when the configuration loaded.
    bool ConnectAndLoad(const std::string& host, const std::string& user, const std::string& password,
                        bool showMessages);
    // Logs out and empties the window (only while logged in).
    void Disconnect();
    void ReloadFailureList();

    // ---- Replies and change bits (MainFrameLogin.cpp) ----
    // WM_COMM_REPLY, on this thread.
    void OnCommReply(uint32_t replyCommand, int result, const std::vector<uint8_t>& reply);
    void OnStatusReply(const std::vector<uint8_t>& reply);
    void OnKeepAliveReply(const std::vector<uint8_t>& reply);
    // bits: CHANGE_CONFIG, CHANGE_STATUS, CHANGE_FAILURES and kFetchChanges.
    void ApplyChanges(uint32_t bits);
    static constexpr uint32_t kFetchChanges = 8;
    int GetLastTransportResult() const { return m_lastTransportResult; }

    // The views of the current layout (null when hidden) and the commands.
    CComptree* TreeView() const;
    CCodList* ListView() const;
    CViewWithTab* TabView() const;
    QWidget* ActiveView() const { return m_activeView; }
    CFrameCommands& Commands() { return *m_commands; }
    QToolBar* ToolBar() const { return m_toolBar; }
    QLabel* GroupPane() const { return m_groupPane; }
    QSystemTrayIcon* TrayIcon() const { return m_tray; }
    QTimer* Timer(uint32_t timerId);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The layouts of the panes.
    bool CreatePanes();
    void BuildLayout();
    void DestroyOldPanes(QWidget* oldRoot, const std::vector<QWidget*>& oldViews);
    QSplitter* MakeSplitter(Qt::Orientation orientation, QWidget* parent);
    template <class View>
    View* MakeView(QWidget* parent);
    void SetActiveView(QWidget* view);
    void MakeActive(QWidget* view);
    void SaveSizes();
    void ApplySavedSizes();
    void OpenAtDefaultPlace();
    void OnFocusChanged(QWidget* old, QWidget* now);
    void OnNodeSelected();
    void HandleHint(uint32_t message);

    void OnTimer(uint32_t timerId);
    // The login dialog, then ConnectAndLoad; again after a failure with
    // REDISPLAY on. disconnectFirst: the reconnect command.
    void LoginLoop(bool disconnectFirst);
    // True on the thread the window lives on.
    bool OnWindowThread() const;

    CVelmoDoc& m_doc;
    const CAppSettings& m_settings;
    CFrameMessageBoxes* m_boxes = nullptr;
    CProgressHost m_progress;
    CFrameCommands* m_commands = nullptr;
    QToolBar* m_toolBar = nullptr;
    QLabel* m_groupPane = nullptr;
    QSystemTrayIcon* m_tray = nullptr;

    // Panes: the outer splitter (or the single UPS list), the inner one.
    bool m_systemShown = false;
    bool m_outputShown = false;
    QWidget* m_root = nullptr;
    QSplitter* m_outer = nullptr;
    QSplitter* m_inner = nullptr;
    int m_outerMin = 0;  // minimum of the outer splitter's first cell
    int m_innerMin = 0;  // minimum of the inner splitter's column 0
    int m_row0Height = 200, m_row0Min = 50;
    int m_col0Width = 200, m_col0Min = 50;
    QPointer<CComptree> m_tree;
    QPointer<CCodList> m_list;
    QPointer<CViewWithTab> m_tabs;
    QPointer<QWidget> m_activeView;

    QTimer m_pollTimer;
    QTimer m_keepAliveTimer;
    QTimer m_blinkTimer;
    int m_lastTransportResult = 0;
    bool m_reloadPending = false;

    // Posts from the client thread stop once the window goes.
    std::mutex m_postMutex;
    bool m_acceptPosts = true;
};
