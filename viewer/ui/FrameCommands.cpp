#include "viewer/ui/FrameCommands.h"

#include <QAction>

#include "viewer/ui/FrameHost.h"

CFrameCommands::CFrameCommands(IFrameHost& host, QObject* parent) : QObject(parent), m_host(host) {}

void CFrameCommands::BuildMenus(QMenuBar*) {}

void CFrameCommands::BuildToolBar(QToolBar*) {}

QAction* CFrameCommands::Action(uint32_t id) const {
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

bool CFrameCommands::IsEnabled(uint32_t id) const {
    QAction* action = Action(id);
    return action && action->isEnabled();
}

bool CFrameCommands::Run(uint32_t id) {
    if (!IsEnabled(id))
        return false;
    Action(id)->trigger();
    return true;
}

void CFrameCommands::UpdateEnables() {}
