// The main window's commands against a real collector with simulated
// agents: the document logged in as the window logs in, the commands on a
// recording window, and the dialogs they run answered as a user would.
#pragma once

#include "viewer/document/VelmoDoc.h"

#include "viewer/document/OperationsFixture.h"

#include <QAction>
#include <QListWidget>

#include <memory>
#include <string>
#include <vector>

#include "FrameHostRecorder.h"
#include "viewer/dialogs/ModalAnswers.h"
#include "viewer/dialogs/ProgressDlg.h"
#include "viewer/ui/CommandIds.h"
#include "viewer/ui/FrameCommands.h"

namespace uitest {

class Commands : public optest::Operations {
protected:
    void Start(int octet, int agentCount, int groupCount, const std::vector<optest::UpsSpec>& ups,
               const std::string& profile = std::string()) {
        Begin(octet, agentCount, groupCount, ups, profile);
        if (HasFatalFailure()) return;
        host = std::make_unique<FrameHostRecorder>(&Doc());
        commands = std::make_unique<CFrameCommands>(*host);
        host->commands = commands.get();
        commands->SetProfilePath(viewer->home.File("velmo.ini"));
    }

    void TearDown() override {
        // The logout's upload may run under the progress window, whose parent
        // is the recorded window.
        if (viewer && viewer->doc->IsLoggedIn()) viewer->doc->Logout();
        commands.reset();
        if (viewer) viewer->doc->SetFrame(DocumentFrame());
        progressHost.reset();
        host.reset();
        Operations::TearDown();
    }

    // Logs in as the window does (the definition file included).
    bool Connect() {
        return Doc().ConnectAndLoad("127.0.0.1", viewer::CollectorProcess::kAdmin,
                                    viewer::CollectorProcess::kAdminPassword, false);
    }

    // The tree view's selection (which is also the target) and its right
    // click (the target only).
    void Select(uint32_t id) {
        Doc().SetSelectedNode(id);
        Doc().SetTargetNode(id);
    }
    void RightClick(uint32_t id) { Doc().SetTargetNode(id); }

    // Chooses a command as the user does: false when it is disabled.
    bool Trigger(uint32_t id) {
        commands->UpdateEnables();
        QAction* action = commands->Action(id);
        if (!action || !action->isEnabled()) return false;
        action->trigger();
        return true;
    }

    // Long operations under the real progress window from now on.
    void UseProgressWindow() {
        progressHost = std::make_unique<CProgressHost>(&host->window);
        DocumentFrame frame;
        frame.mainWindow = &viewer->recorder;
        frame.timers = &viewer->recorder;
        frame.messageBoxes = &viewer->boxes;
        frame.replies = &viewer->recorder;
        frame.progress = progressHost.get();
        Doc().SetFrame(frame);
    }

    // The hints broadcast since mark.
    std::vector<doctest::Hint> HintsSince(size_t mark) {
        const std::vector<doctest::Hint>& all = viewer->recorder.hints;
        return std::vector<doctest::Hint>(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
    }
    static bool Has(const std::vector<doctest::Hint>& hints, uint32_t message, uint32_t node) {
        for (const doctest::Hint& h : hints)
            if (h.message == message && h.nodeId == node) return true;
        return false;
    }
    static bool HasMessage(const std::vector<doctest::Hint>& hints, uint32_t message) {
        for (const doctest::Hint& h : hints)
            if (h.message == message) return true;
        return false;
    }

    static std::vector<std::string> ListTexts(CVelmoDialog& dialog, int id) {
        std::vector<std::string> texts;
        auto* list = dialog.Control<QListWidget>(id);
        for (int i = 0; list && i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
        return texts;
    }

    dlgtest::RecordingMessageBoxes dialogBoxes;  // the dialogs' own questions
    dlgtest::ModalAnswers modal;
    std::unique_ptr<FrameHostRecorder> host;
    std::unique_ptr<CFrameCommands> commands;
    std::unique_ptr<CProgressHost> progressHost;
};

}  // namespace uitest
