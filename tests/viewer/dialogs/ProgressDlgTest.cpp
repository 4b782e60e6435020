// The progress window: what the worker's reports show, cancel as a request
// the worker answers, the keys that must not end it, the title that widens
// it, and the host that runs a document's operation in it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include "DialogTestKit.h"
#include "viewer/dialogs/ProgressDlg.h"
#include "viewer/dialogs/WidgetText.h"

using namespace dlgtest;

namespace {

// A gate the worker waits at until the test opens it (bounded).
class Gate {
public:
    // The flag is set under the lock and stays set, so an Open that comes before the worker
    // reaches Wait isn't lost. Two Opens before one Wait count as one.
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // Closes the gate again after passing it, so one gate can stop the worker at several points,
    // each needing its own Open. After 20 seconds it goes on without one, so a failed ASSERT in
    // the test can't block the worker for good.
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_open; });
        m_open = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

QString Text(const CProgressDlg& dlg, int id) { return dlg.Control<QLabel>(id)->text(); }
int Bar(const CProgressDlg& dlg) { return dlg.Control<QProgressBar>(CProgressDlg::IDC_PROGRESS)->value(); }
// qWaitFor runs the event loop meanwhile, which the window needs to handle the worker's last
// report and close.
bool Closes(CProgressDlg& dlg) { return QTest::qWaitFor([&] { return !dlg.isVisible(); }, 20000); }

TEST(ProgressDlg, ShowsTheWorkersReportsAndEndsWithItsResult) {
    Gate gate;
    CProgressDlg dlg;
    // The worker body uses the gate by reference, so the gate is declared before the dialog and
    // outlives it. The same order is kept in the other tests with a gate.
    dlg.m_worker = [&](IProgressSink& sink) {
        sink.PostProgress(PROGRESS_RESET, 0);
        sink.PostProgress(PROGRESS_TEXT_ID, 61532);
        // SendProgress brings back the window's answer: 0 here, as nobody asked to cancel, and 1
        // in the cancel test below.
        EXPECT_EQ(sink.SendProgress(PROGRESS_PERCENT, 40), 0);
        gate.Wait();
        // The search wait reports rounds, which may pass 100.
        sink.SendProgress(PROGRESS_PERCENT, 150);
        gate.Wait();
        sink.PostProgress(PROGRESS_DONE, 7);
    };
    ASSERT_TRUE(dlg.Open());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(dlg, CProgressDlg::IDC_PERCENT) == "40 / 100 %"; }, 20000));
    EXPECT_EQ(Bar(dlg), 40);
    EXPECT_EQ(Text(dlg, CProgressDlg::IDC_STATUS), LoadQString(61532));
    EXPECT_EQ(Text(dlg, CProgressDlg::IDC_TITLE), "");
    auto* cancel = Find<QPushButton>(dlg, CVelmoDialog::IDCANCEL);
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_EQ(cancel->text(), QString::fromUtf8("ｷｬﾝｾﾙ"));
    gate.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(dlg, CProgressDlg::IDC_PERCENT) == "150 / 100 %"; }, 20000));
    // The label shows the reported 150 as it came, while the bar stops at its maximum of 100.
    EXPECT_EQ(Bar(dlg), 100);
    gate.Open();
    ASSERT_TRUE(Closes(dlg));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_result, 7);
}

TEST(ProgressDlg, CancelAsksAndTheWorkerEndsTheWindowAtItsNextReport) {
    Gate gate;
    // Starts at a value the window doesn't answer with, so a worker that never got its answer
    // differs from both 0 and 1. It is read only after the window has closed.
    int64_t answer = -1;
    CProgressDlg dlg;
    dlg.m_worker = [&](IProgressSink& sink) {
        sink.SendProgress(PROGRESS_PERCENT, 10);
        gate.Wait();
        // The click on Cancel ends nothing by itself. The worker learns of it as the answer to
        // this report and then chooses how to end.
        answer = sink.SendProgress(PROGRESS_PERCENT, 20);
        if (answer != 0) {
            sink.SendProgress(PROGRESS_CANCEL_RESET, 20);
            sink.PostProgress(PROGRESS_CANCELLED, 512);
        } else {
            sink.PostProgress(PROGRESS_DONE, 0);
        }
    };
    ASSERT_TRUE(dlg.Open());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(dlg, CProgressDlg::IDC_PERCENT) == "10 / 100 %"; }, 20000));
    Click(dlg, CVelmoDialog::IDCANCEL);
    EXPECT_TRUE(dlg.IsCancelRequested());
    EXPECT_EQ(Text(dlg, CProgressDlg::IDC_STATUS), QString::fromUtf8("取り消し処理中・・・"));
    EXPECT_FALSE(Find<QPushButton>(dlg, CVelmoDialog::IDCANCEL)->isEnabled());
    // The worker is held at the gate and can't answer yet, so the window must still be there after
    // this time.
    QTest::qWait(200);
    EXPECT_TRUE(dlg.isVisible()) << "the window waits for the worker";
    gate.Open();
    ASSERT_TRUE(Closes(dlg));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.m_result, 512);
    // The reset took the display back to 0, although the worker sent 20 with its last two progress
    // reports.
    EXPECT_EQ(Text(dlg, CProgressDlg::IDC_PERCENT), "0 / 100 %");
}

TEST(ProgressDlg, WithoutACancelButtonNoKeyEndsOrCancelsIt) {
    Gate gate;
    int64_t answer = -1;
    CProgressDlg dlg;
    dlg.m_cancelButton = false;
    dlg.m_worker = [&](IProgressSink& sink) {
        sink.PostProgress(PROGRESS_RESET, 0);
        gate.Wait();
        answer = sink.SendProgress(PROGRESS_PERCENT, 50);
        sink.PostProgress(PROGRESS_DONE, 0);
    };
    ASSERT_TRUE(dlg.Open());
    auto* cancel = Find<QPushButton>(dlg, CVelmoDialog::IDCANCEL);
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_FALSE(cancel->isEnabled());
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(&dlg, key);
    // Closing the window from outside is ignored as well, not just the keys. Neither may leave a
    // cancel request, so the worker's next report is answered with 0.
    dlg.close();
    QTest::qWait(100);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.IsCancelRequested());
    gate.Open();
    ASSERT_TRUE(Closes(dlg));
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(ProgressDlg, AWideTitleWidensTheWindowOnce) {
    Gate gate;
    const QString wide = QString::fromUtf8("とても長い名前のUPSエージェント ") + QString(60, QChar('W'));
    CProgressDlg dlg;
    dlg.m_worker = [&](IProgressSink& sink) {
        // The title comes as a copy of the worker's Shift_JIS text.
        sink.SendProgressText(PROGRESS_TITLE, Cp932FromQString(wide));
        gate.Wait();
        sink.PostProgress(PROGRESS_DONE, 0);
    };
    const int before = dlg.width();
    ASSERT_TRUE(dlg.Open());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(dlg, CProgressDlg::IDC_TITLE) == wide; }, 20000));
    // Lets the pending layout work finish, so the widths read next are the final ones.
    QApplication::processEvents();
    auto* title = dlg.Control<QLabel>(CProgressDlg::IDC_TITLE);
    const int widened = dlg.width();
    EXPECT_GT(widened, before);
    EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(wide));
    EXPECT_GT(dlg.Control<QProgressBar>(CProgressDlg::IDC_PROGRESS)->width(), before - 40);
    // A narrower title keeps the width; the same title widens no more.
    dlg.SetTitle(QStringLiteral("UPS-1"));
    // The wide title is set a second time: the needed width has to be compared with the present
    // one, not added to it.
    dlg.SetTitle(wide);
    QApplication::processEvents();
    EXPECT_EQ(dlg.width(), widened);
    gate.Open();
    ASSERT_TRUE(Closes(dlg));
}

TEST(ProgressHost, RunsTheJobModallyAndCallsTheWindowOnItsThread) {
    CProgressHost host;
    bool onWindowThread = false;
    ProgressJob job;
    job.operation = OP_REGISTER_UPS;
    job.cancelButton = false;
    job.work = [&](IProgressSink& sink) {
        sink.PostProgress(PROGRESS_RESET, 0);
        // The callable runs on the thread that owns the QApplication, where widgets may be
        // touched. The worker itself runs elsewhere and must go through this call for anything to
        // do with the window.
        sink.SendToWindow([&] { onWindowThread = QThread::currentThread() == QApplication::instance()->thread(); });
        sink.PostProgress(PROGRESS_PERCENT, 100);
        sink.PostProgress(PROGRESS_DONE, 100);
    };
    // RunProgress returns the value sent with PROGRESS_DONE. Below, -1 stands for a worker that
    // ended without one and 0 for a job without work.
    EXPECT_EQ(host.RunProgress(job), 100);
    EXPECT_TRUE(onWindowThread);

    // A worker that ends without a result doesn't leave the window open.
    ProgressJob silent;
    silent.work = [](IProgressSink& sink) { sink.PostProgress(PROGRESS_RESET, 0); };
    EXPECT_EQ(host.RunProgress(silent), -1);
    // Without work the window ends at once.
    EXPECT_EQ(host.RunProgress(ProgressJob()), 0);
}

}  // namespace
