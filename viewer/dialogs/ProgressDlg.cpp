/*
 * Runs a job on a worker thread while a modal window shows its progress. The worker talks to the
 * window through a Sink, which moves each call to the window's thread, so widgets are touched only
 * there. The first done or cancelled report sets m_result and ends the dialog; a worker that
 * returns without one is caught by OnWorkerEnded. Cancelling is only a request: it sets m_cancel,
 * and the worker learns of it from the answer to its next percent report.
 */
#include "viewer/dialogs/ProgressDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "viewer/dialogs/WidgetText.h"

namespace {

constexpr uint32_t IDS_CANCELLING = 61531;  // "取り消し処理中・・・"
constexpr int kTitleMargin = 5;
constexpr int kWorkerEndedWithoutResult = -1;

}  // namespace

// The worker's side: every call becomes a queued call on the window.
class CProgressDlg::Sink : public IProgressSink {
public:
    explicit Sink(CProgressDlg* dialog) : m_dialog(dialog) {}

    // Does not wait, so the lambda takes copies: the arguments are gone by the time it runs.
    void PostProgress(uint32_t code, int64_t value) override {
        CProgressDlg* dialog = m_dialog;
        QMetaObject::invokeMethod(dialog, [dialog, code, value] { dialog->OnProgress(code, value); },
                                  Qt::QueuedConnection);
    }
    // Waits for the window's answer, so capturing locals by reference works. Calling it from the
    // window's own thread would deadlock.
    int64_t SendProgress(uint32_t code, int64_t value) override {
        int64_t answer = 0;
        CProgressDlg* dialog = m_dialog;
        QMetaObject::invokeMethod(dialog, [&] { answer = dialog->OnProgress(code, value); },
                                  Qt::BlockingQueuedConnection);
        return answer;
    }
    void SendProgressText(uint32_t code, const std::string& text) override {
        const QString shown = QStringFromCp932(text);
        CProgressDlg* dialog = m_dialog;
        QMetaObject::invokeMethod(dialog, [&] { dialog->OnProgressText(code, shown); },
                                  Qt::BlockingQueuedConnection);
    }
    void SendToWindow(const std::function<void()>& call) override {
        // Returns once call has run on the window's thread, so call may use the worker's locals.
        QMetaObject::invokeMethod(m_dialog, [&] { call(); }, Qt::BlockingQueuedConnection);
    }

private:
    CProgressDlg* m_dialog;
};

CProgressDlg::CProgressDlg(QWidget* parent) : CVelmoDialog(parent) {
    m_title = MakeLabel(QString(), nullptr, IDC_TITLE);
    // The title's text does not size the window: SetTitle widens it.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status = MakeLabel(QString(), nullptr, IDC_STATUS);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(ControlName(IDC_PROGRESS));
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_percent = MakeLabel(QString(), nullptr, IDC_PERCENT);
    m_cancelControl = MakeButton(IDCANCEL, QStringLiteral("ｷｬﾝｾﾙ"));
    connect(m_cancelControl, &QPushButton::clicked, this, &CProgressDlg::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancelControl);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
    layout->addWidget(m_percent);
    layout->addLayout(buttons);
    resize(320, sizeHint().height());
}

// Events are processed while waiting because the worker may be blocked in a call to this window; a
// plain join would then wait forever.
CProgressDlg::~CProgressDlg() {
    // A worker may still be on its way out; its calls are answered until it ends.
    while (m_thread.joinable() && !m_workerEnded)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (m_thread.joinable()) m_thread.join();
}

void CProgressDlg::OnInitDialog() {
    m_title->clear();
    m_cancelControl->setEnabled(m_cancelButton);
    m_cancelControl->setVisible(m_cancelButton);
    SetPercent(0);
    // Without a worker nothing would ever report an end, so the dialog closes at once and no
    // thread starts.
    if (!m_worker) {
        EndDialog(QDialog::Rejected);
        return;
    }
    m_thread = std::thread([this] {
        Sink sink(this);
        m_worker(sink);
        // Queued behind anything the worker has already posted, so a posted PROGRESS_DONE is
        // handled first and OnWorkerEnded then finds m_reported set.
        QMetaObject::invokeMethod(this, [this] { OnWorkerEnded(); }, Qt::QueuedConnection);
        // Set last: it lets the destructor stop processing events and join, so the thread must not
        // call the window after it.
        m_workerEnded = true;
    });
}

void CProgressDlg::OnWorkerEnded() {
    if (m_reported) return;
    // The worker gave no result: the window must not wait for one.
    m_reported = true;
    m_result = kWorkerEndedWithoutResult;
    EndDialog(QDialog::Rejected);
}

// Also reached by the Escape key, hence the check of the button. The base class is not called, so
// the window stays open until the worker reports.
void CProgressDlg::reject() {
    // Only the cancel button asks to cancel; the worker ends the window.
    if (!m_cancelControl->isVisible() || !m_cancelControl->isEnabled()) return;
    m_cancel = true;
    m_status->setText(LoadQString(IDS_CANCELLING));
    // A second request then stops at the check above.
    m_cancelControl->setEnabled(false);
}

void CProgressDlg::closeEvent(QCloseEvent* event) {
    // The window closes when the worker has ended it, not before.
    if (!m_reported) {
        event->ignore();
        return;
    }
    CVelmoDialog::closeEvent(event);
}

void CProgressDlg::SetPercent(int64_t percent) {
    // QProgressBar ignores values outside its range, so 120 is brought to 100 to fill the bar. The
    // text shows the number as given.
    m_bar->setValue(static_cast<int>(std::clamp<int64_t>(percent, 0, 100)));
    m_percent->setText(QStringLiteral("%1 / 100 %").arg(percent));
}

// Widens the window when the text does not fit and never narrows it. A text 400 pixels wide needs
// 405; with a 300 pixel label the window grows by 105.
void CProgressDlg::SetTitle(const QString& text) {
    const int needed = QFontMetrics(m_title->font()).horizontalAdvance(text) + kTitleMargin;
    const int growth = needed - m_title->width();
    if (growth > 0) {
        // The title, the bar and the percent text span the window: they
        // widen with it.
        const QPoint place = pos();
        resize(width() + growth, height());
        move(place);
    }
    m_title->setText(text);
}

// The return value reaches the worker only through SendProgress. PROGRESS_PERCENT is the one code
// that answers 1 after a cancel request, so a worker that only posts its percentages does not
// notice it.
int64_t CProgressDlg::OnProgress(uint32_t code, int64_t value) {
    switch (code) {
    case PROGRESS_RESET:
    case PROGRESS_CANCEL_RESET:
    case PROGRESS_CLEAR:
        SetPercent(0);
        return 0;
    case PROGRESS_PERCENT:
        SetPercent(value);
        return m_cancel ? 1 : 0;
    case PROGRESS_DONE:
        // The first report counts; a later done or cancelled report changes neither the result nor
        // the dialog's outcome.
        if (!m_reported) {
            m_reported = true;
            m_result = static_cast<int>(value);
            EndDialog(QDialog::Accepted);
        }
        return 0;
    case PROGRESS_CANCELLED:
        if (!m_reported) {
            m_reported = true;
            // A cancelled job hands back its own value too; only the dialog code differs from a
            // finished one.
            m_result = static_cast<int>(value);
            EndDialog(QDialog::Rejected);
        }
        return 0;
    case PROGRESS_TEXT_ID:
        // For this code and the title one below, value is a string table id and not a number to
        // show.
        m_status->setText(LoadQString(static_cast<uint32_t>(value)));
        return 0;
    case PROGRESS_TITLE_ID:
        SetTitle(LoadQString(static_cast<uint32_t>(value)));
        return 0;
    default:
        return 0;
    }
}

// Handles the two codes that carry text and ignores others.
void CProgressDlg::OnProgressText(uint32_t code, const QString& text) {
    if (code == PROGRESS_TEXT)
        m_status->setText(text);
    else if (code == PROGRESS_TITLE)
        SetTitle(text);
}

int CProgressHost::RunProgress(const ProgressJob& job) {
    CProgressDlg dialog(m_parent);
    // Set before DoModal, since OnInitDialog reads the worker and the cancel setting when the
    // window opens.
    dialog.m_worker = job.work;
    dialog.m_operation = job.operation;
    dialog.m_cancelButton = job.cancelButton;
    dialog.DoModal();
    // The dialog's destructor joins the worker on the way out, so the job has ended when the
    // caller gets the result.
    return dialog.m_result;
}
