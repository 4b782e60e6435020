// The main window's menu, toolbar and accelerator commands: one QAction per
// command id, its enable rule, and its handler.
#pragma once

#include <QObject>

#include <cstdint>
#include <map>

class QAction;
class QMenuBar;
class QToolBar;
class IFrameHost;

class CFrameCommands : public QObject {
    Q_OBJECT
public:
    explicit CFrameCommands(IFrameHost& host, QObject* parent = nullptr);

    // The main menu and the toolbar of the window.
    void BuildMenus(QMenuBar* bar);
    void BuildToolBar(QToolBar* bar);
    // The action of a command id; null for an unknown id.
    QAction* Action(uint32_t id) const;
    bool IsEnabled(uint32_t id) const;
    // Runs the command when its enable rule holds (checked again here).
    bool Run(uint32_t id);
    // Evaluates every enable rule (on state changes and before a menu shows).
    void UpdateEnables();

private:
    IFrameHost& m_host;
    std::map<uint32_t, QAction*> m_actions;
};
