// Answers the modal dialogs that code under test runs with DoModal, as a
// user would: each step waits for a dialog of its class to become the active
// modal window and then acts on it (typing, choosing, clicking OK or
// Cancel). Dialogs of the classes in `passThrough` (the progress window) are
// left to run; any other dialog that shows with no step left for it is
// cancelled and noted, so a test never hangs on a window it didn't expect.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "DialogTestKit.h"
#include "viewer/dialogs/VelmoDialog.h"

namespace dlgtest {

class ModalAnswers {
public:
    using Action = std::function<void(CVelmoDialog&)>;

    ModalAnswers() {
        passThrough.insert("CProgressDlg");
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }
    ~ModalAnswers() { m_timer.stop(); }

    // The next dialog of that class (its C++ class name, e.g. "CAddGroupDlg").
    void Then(const std::string& className, Action action) { m_steps.push_back({className, std::move(action)}); }

    // Steps not taken yet.
    size_t Pending() const { return m_steps.size(); }

    // The classes of the dialogs answered or cancelled, in order;
    // unexpected ones as "unexpected:<class>".
    std::vector<std::string> seen;
    // The classes of the pass-through dialogs that ran, once per window.
    std::vector<std::string> passed;
    std::set<std::string> passThrough;

private:
    struct Step {
        std::string className;
        Action action;
    };

    void Poll() {
        auto* dialog = qobject_cast<CVelmoDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || m_busy.count(dialog)) return;
        const std::string name = dialog->metaObject()->className();
        if (passThrough.count(name)) {
            if (dialog != m_lastPassed) passed.push_back(name);
            m_lastPassed = dialog;
            return;
        }
        if (m_steps.empty() || m_steps.front().className != name) {
            seen.push_back("unexpected:" + name);
            dialog->reject();
            return;
        }
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        seen.push_back(name);
        m_busy.insert(dialog);
        // The step runs from a timer of its own: Qt doesn't fire this one
        // again while its slot runs, and a step may open a nested dialog.
        QPointer<CVelmoDialog> target = dialog;
        QTimer::singleShot(0, &m_timer, [this, dialog, target, action = std::move(step.action), name] {
            if (target) action(*target);
            // A dialog that refused to close gets no second answer from this step.
            if (target && target->isVisible() && m_steps.empty()) {
                seen.push_back("left open:" + name);
                target->reject();
            }
            m_busy.erase(dialog);
        });
    }

    std::deque<Step> m_steps;
    std::set<const QWidget*> m_busy;  // dialogs whose step runs
    QPointer<CVelmoDialog> m_lastPassed;
    QTimer m_timer;
};

// Clicks OK / Cancel of a dialog.
inline void PressOk(CVelmoDialog& dialog) { Click(dialog, CVelmoDialog::IDOK); }
inline void PressCancel(CVelmoDialog& dialog) { Click(dialog, CVelmoDialog::IDCANCEL); }

}  // namespace dlgtest
