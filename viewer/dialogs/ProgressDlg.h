// The modal progress window of the document's long operations. It starts the
// operation's work on a worker thread of its own; the worker reaches the
// window only through IProgressSink, whose calls arrive here as queued calls
// on the window's thread (the sent ones wait for the window's answer). The
// cancel button only asks: the worker sees the request in the answer to its
// next percent report and ends the window itself.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "viewer/dialogs/VelmoDialog.h"
#include "viewer/document/DocumentHooks.h"

class QLabel;
class QProgressBar;
class QPushButton;

class CProgressDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum { IDD = 172, IDC_PROGRESS = 1085, IDC_STATUS = 1086, IDC_PERCENT = 1087, IDC_TITLE = 1088 };

    explicit CProgressDlg(QWidget* parent = nullptr);
    // Waits for the worker to end (answering its calls meanwhile).
    ~CProgressDlg() override;

    // Set by the launcher before the window runs.
    std::function<void(IProgressSink&)> m_worker;
    uint32_t m_operation = 0;
    bool m_cancelButton = true;
    // What came with PROGRESS_DONE or PROGRESS_CANCELLED; -1 when the worker
    // ended without either.
    int m_result = 0;

    void SetPercent(int64_t percent);
    // Shows text in the title line, widening the window once for a text
    // that doesn't fit; a later narrower text keeps the width.
    void SetTitle(const QString& text);
    bool IsCancelRequested() const { return m_cancel; }

    // The worker's reports (WM_PROGRESS), on the window's thread; the answer
    // of PROGRESS_PERCENT is the cancel flag.
    int64_t OnProgress(uint32_t code, int64_t value);
    void OnProgressText(uint32_t code, const QString& text);

public slots:
    // The cancel button and Esc.
    void reject() override;

protected:
    void OnInitDialog() override;
    // Enter does not end the window.
    bool OnOK() override { return false; }
    void closeEvent(QCloseEvent* event) override;

private:
    class Sink;
    void OnWorkerEnded();

    QLabel* m_title = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_percent = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancelControl = nullptr;
    bool m_cancel = false;
    bool m_reported = false;  // PROGRESS_DONE or PROGRESS_CANCELLED arrived
    std::thread m_thread;
    std::atomic<bool> m_workerEnded{false};
};

// The document's progress host: each long operation in a CProgressDlg.
class CProgressHost : public IProgressHost {
public:
    explicit CProgressHost(QWidget* parent = nullptr) : m_parent(parent) {}
    int RunProgress(const ProgressJob& job) override;

private:
    QWidget* m_parent;
};
