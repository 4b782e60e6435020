// The main window as the commands see it, for the command tests: a real
// top-level widget as the dialogs' parent, the document given by the test,
// and records of the message boxes (answered as told), timers, list reloads
// and the window's own commands.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/Cp932.h"
#include "viewer/document/MessageBox.h"
#include "viewer/ui/FrameCommands.h"
#include "viewer/ui/FrameHost.h"

namespace uitest {

class FrameHostRecorder : public IFrameHost, public IMessageBox {
public:
    struct Box {
        std::string text;  // UTF-8
        uint32_t style;
    };

    explicit FrameHostRecorder(CVelmoDoc* doc = nullptr) : doc(doc) {}

    QWidget* Window() override { return &window; }
    CVelmoDoc* Document() override { return doc; }
    IMessageBox& MessageBoxes() override { return *this; }

    int ShowMessageBox(const std::string& text, uint32_t style) override {
        boxes.push_back({plat::Cp932ToUtf8(text), style});
        if (answers.empty()) return (style & MSGBOX_YESNO) ? MSGBOX_ANSWER_NO : MSGBOX_ANSWER_CANCEL;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    void SetTimer(uint32_t timerId, uint32_t periodMs) override { timers.emplace_back(timerId, periodMs); }
    void KillTimer(uint32_t timerId) override { timers.emplace_back(timerId, 0u); }
    void UpdateStatusList() override { ++statusReloads; }
    void UpdateFailureList() override { ++failureReloads; }
    CPrintView* ActivePrintView() override { return printView; }
    bool RunCommand(uint32_t id) override { return commands && commands->Run(id); }

    void OnServerConnect() override { calls.push_back("connect"); }
    void OnServerDisconnect() override { calls.push_back("disconnect"); }
    void OnServerReconnect() override { calls.push_back("reconnect"); }
    void OnViewPane(uint32_t id) override { calls.push_back("pane " + std::to_string(id)); }
    bool IsSystemPaneShown() const override { return systemPane; }
    bool IsOutputPaneShown() const override { return outputPane; }
    void ToggleBar(uint32_t id) override { calls.push_back("bar " + std::to_string(id)); }
    bool IsBarShown(uint32_t id) const override { return id == 59392 ? toolBar : statusBar; }
    void ShowAbout() override { calls.push_back("about"); }

    QMainWindow window;
    CVelmoDoc* doc;
    CFrameCommands* commands = nullptr;
    CPrintView* printView = nullptr;
    bool systemPane = true, outputPane = false, toolBar = true, statusBar = false;

    std::vector<Box> boxes;
    std::deque<int> answers;  // when none is left: Cancel, or No for Yes/No boxes
    std::vector<std::pair<uint32_t, uint32_t>> timers;  // (id, period); period 0: killed
    int statusReloads = 0;
    int failureReloads = 0;
    std::vector<std::string> calls;
};

}  // namespace uitest
