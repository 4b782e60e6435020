// The main window's menu, toolbar and accelerator commands: one QAction per
// command id (object name "a<id>"), its enable rule (CommandRules.h), and its
// handler, which runs the command's dialogs, calls the document and
// broadcasts the change hints that make the views follow. Commands that
// belong to the window itself go to IFrameHost.
#pragma once

#include <QObject>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "viewer/ui/CommandRules.h"

class QAction;
class QMenu;
class QMenuBar;
class QToolBar;
class IFrameHost;
class CVelmoDoc;
class CTreeNode;
class CNodeSnapshot;
struct UpsAgentEntry;

class CFrameCommands : public QObject {
    Q_OBJECT
public:
    explicit CFrameCommands(IFrameHost& host, QObject* parent = nullptr);

    // The main menu and the toolbar of the window. BuildMenus also puts the
    // accelerators on the window.
    void BuildMenus(QMenuBar* bar);
    void BuildToolBar(QToolBar* bar);
    // The action of a command id; null for an unknown id.
    QAction* Action(uint32_t id) const;
    bool IsEnabled(uint32_t id) const;
    // Runs the command when its enable rule holds (checked again here).
    bool Run(uint32_t id);
    // Evaluates every enable rule (on state changes and before a menu shows).
    void UpdateEnables();

    // Takes a command out of the menus and the toolbar (the ping command
    // when no ping command line is set up); its action stays, disabled.
    void RemoveCommand(uint32_t id);
    // What the rules are evaluated on: the window's state now.
    CommandState CurrentState() const;
    // Every command id of the table, ascending.
    std::vector<uint32_t> CommandIds() const;
    // The profile the dialogs and the monitor launcher read (default: the
    // viewer's profile).
    void SetProfilePath(std::string path) { m_profilePath = std::move(path); }

private:
    using Handler = void (CFrameCommands::*)(uint32_t id);
    struct Command {
        QAction* action = nullptr;
        Handler handler = nullptr;
        bool removed = false;
    };

    void Add(uint32_t id, const char* text, Handler handler, bool checkable = false);
    void Dispatch(uint32_t id);
    QMenu* AddMenu(QMenuBar* bar, const char* title, std::initializer_list<uint32_t> ids);
    void FillMenu(QMenu* menu, std::initializer_list<uint32_t> ids);
    CVelmoDoc* Doc() const;
    CTreeNode* Target() const;
    void ResetTarget();
    bool Online() const;

    // ---- the window's own commands (FrameCommands.cpp) ----
    void OnFileSave(uint32_t id);
    void OnFilePrint(uint32_t id);
    void OnFilePrintSetup(uint32_t id);
    void OnAppExit(uint32_t id);
    void OnAppAbout(uint32_t id);
    void OnHelp(uint32_t id);
    void OnContextHelp(uint32_t id);
    void OnNextPane(uint32_t id);
    void OnBar(uint32_t id);
    void OnViewPane(uint32_t id);
    void OnServerConnect(uint32_t id);
    void OnServerDisconnect(uint32_t id);
    void OnServerReconnect(uint32_t id);

    // ---- node commands (FrameCommandsNodes.cpp) ----
    void OnUpsNewGroup(uint32_t id);
    void OnUpsNewPc(uint32_t id);
    void OnUpsNewUps(uint32_t id);
    // The password wizard over the entered agents, then the registration
    // under the group: false when the wizard was cancelled or the group is
    // gone (failed then holds the entered agents).
    bool RegisterAgents(const CNodeSnapshot& group, const std::vector<UpsAgentEntry>& entered,
                        const std::vector<int32_t>& codes, std::vector<UpsAgentEntry>& failed,
                        std::vector<int32_t>& failedCodes);
    bool AskReentry(const std::vector<UpsAgentEntry>& failed);
    void OnTreeDelete(uint32_t id);
    void OnUpsProperties(uint32_t id);
    void EditGroupProperties(const CNodeSnapshot& group);
    void EditUpsProperties(const CNodeSnapshot& ups);
    void EditPcProperties(const CNodeSnapshot& pc);
    void OnUpsAcknowledge(uint32_t id);
    void OnUpsShutdown(uint32_t id);
    void OnUpsPowerOn(uint32_t id);
    void RunPowerCommand(uint32_t capability);
    void OnUpsScheduler(uint32_t id);
    void OnUpsPing(uint32_t id);
    void OnDetailMonitor(uint32_t id);

    // ---- collector commands (FrameCommandsServer.cpp) ----
    void OnViewItems(uint32_t id);
    void OnServerLoginUser(uint32_t id);
    void OnServerInfo(uint32_t id);
    void ShowServerInfo();
    void OnServerUserList(uint32_t id);
    void OnServerIpFilter(uint32_t id);
    void OnSearchTarget(uint32_t id);

    IFrameHost& m_host;
    std::map<uint32_t, Command> m_commands;
    std::map<uint32_t, QAction*> m_actions;
    std::vector<QMenu*> m_menus;
    std::vector<QToolBar*> m_toolBars;
    std::string m_profilePath;
};
