// The main window as the views see it, doing nothing: no window and no
// document, every message box answered OK, timers, panes, bars and commands
// let be. Tests derive from it to record what they watch; benchmarks use it
// as it is.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/document/MessageBox.h"
#include "viewer/ui/FrameHost.h"

namespace viewtest {

class NullFrameHost : public IFrameHost, public IMessageBox {
public:
    QWidget* Window() override { return nullptr; }
    CVelmoDoc* Document() override { return nullptr; }
    IMessageBox& MessageBoxes() override { return *this; }
    int ShowMessageBox(const std::string&, uint32_t) override { return MSGBOX_ANSWER_OK; }
    void SetTimer(uint32_t, uint32_t) override {}
    void KillTimer(uint32_t) override {}
    void UpdateStatusList() override {}
    void UpdateFailureList() override {}
    CPrintView* ActivePrintView() override { return nullptr; }
    bool RunCommand(uint32_t) override { return false; }
    void OnServerConnect() override {}
    void OnServerDisconnect() override {}
    void OnServerReconnect() override {}
    void OnViewPane(uint32_t) override {}
    bool IsSystemPaneShown() const override { return true; }
    bool IsOutputPaneShown() const override { return true; }
    void ToggleBar(uint32_t) override {}
    bool IsBarShown(uint32_t) const override { return true; }
    void ShowAbout() override {}
};

}  // namespace viewtest
