// What the menu commands and the views need of the main window. The main
// window implements it; tests implement it with recorders.
#pragma once

#include <cstdint>

class QWidget;
class CVelmoDoc;
class CPrintView;
class IMessageBox;

class IFrameHost {
public:
    virtual ~IFrameHost() = default;

    // The parent of dialogs and message boxes.
    virtual QWidget* Window() = 0;
    // The document; null when there is none.
    virtual CVelmoDoc* Document() = 0;
    virtual IMessageBox& MessageBoxes() = 0;

    // The window's timers (ID_TIMER_POLL, ID_TIMER_KEEPALIVE, ID_TIMER_BLINK).
    virtual void SetTimer(uint32_t timerId, uint32_t periodMs) = 0;
    virtual void KillTimer(uint32_t timerId) = 0;

    // Reload the status list (and start or stop the blinking) / fetch the
    // failure changes.
    virtual void UpdateStatusList() = 0;
    virtual void UpdateFailureList() = 0;

    // The list view that prints, previews and saves (the active one of the
    // UPS list and the output tabs); null when none.
    virtual CPrintView* ActivePrintView() = 0;

    // Runs a menu command by its id (the views' context menus use it): false
    // when the id is unknown or the command is disabled.
    virtual bool RunCommand(uint32_t id) = 0;

    // The window's own commands: login, panes and bars, the About box.
    virtual void OnServerConnect() = 0;
    virtual void OnServerDisconnect() = 0;
    virtual void OnServerReconnect() = 0;
    virtual void OnViewPane(uint32_t id) = 0;  // ID_VIEW_SYSTEM or ID_VIEW_OUTPUT
    virtual bool IsSystemPaneShown() const = 0;
    virtual bool IsOutputPaneShown() const = 0;
    virtual void ToggleBar(uint32_t id) = 0;  // 59392 toolbar, 59393 status bar
    virtual bool IsBarShown(uint32_t id) const = 0;
    virtual void ShowAbout() = 0;
};
