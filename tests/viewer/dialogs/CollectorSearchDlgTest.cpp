// The collector search dialog: collectors reported from the scan thread
// are listed newest first and once each, a search cut short says so, a
// chosen row becomes the host, and closing the dialog stops the scan before
// the window goes (with the document's scanner, on loopback: its sockets
// closed too).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DialogTestKit.h"
#include "peers/ViewerHome.h"
#include "viewer/dialogs/CollectorSearchDlg.h"
#include "viewer/dialogs/DocCollectorScan.h"
#include "viewer/document/ViewerProfile.h"

using namespace dlgtest;

namespace {

// A scan whose thread reports the given collectors, then its end (unless
// told to keep running until stopped): done, or cut short with an error.
class FakeScan : public CollectorScan {
public:
    // Destroying a thread that is still joinable ends the whole process, so a test that fails
    // early must pass through Stop as well.
    ~FakeScan() override { Stop(); }
    void SetLocalNetwork() override { ++localNetworks; }
    // The call is counted before it can be refused, so a test can wait for starts == 1 even when
    // startWorks is false. The window must outlive the thread, which holds the bare pointer until
    // Stop has joined it.
    bool Start(ICollectorScanWindow* window, int port) override {
        ++starts;
        startedPort = port;
        if (!startWorks) return false;
        m_thread = std::thread([this, window] {
            for (const CollectorFound& found : reports) {
                if (m_stop) return;
                window->PostCollectorFound(found);
                // The pause spreads the reports out, so the dialog can take some while the scan is
                // still running.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            while (keepRunning && !m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // A stopped scan ends silently: it posts neither the done state nor an error.
            if (m_stop) return;
            if (cutShortError != 0)
                window->PostScanCutShort(cutShortError);
            else
                window->PostScanState(SCAN_STATE_DONE);
        });
        return true;
    }
    // The flag must be set before the join, or a scan with keepRunning would never leave its loop
    // and the join would hang. Further calls are harmless, as there is no joinable thread left.
    // The flag is never cleared, so one object serves for one scan.
    void Stop() override {
        ++stops;
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

    // The thread reads these settings without a lock, so set them before the dialog is opened and
    // leave them alone afterwards.
    std::vector<CollectorFound> reports;
    bool startWorks = true;
    bool keepRunning = false;
    int cutShortError = 0;
    // The thread's body does not touch these counters, so plain integers are enough.
    int localNetworks = 0, starts = 0, stops = 0, startedPort = 0;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Texts of one column from the top row down, so the first element belongs to the newest collector.
std::vector<std::string> Column(const CCollectorSearchDlg& dlg, int column) {
    std::vector<std::string> rows;
    auto* list = dlg.Control<QTreeWidget>(CCollectorSearchDlg::IDC_LIST);
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows.push_back(list->topLevelItem(i)->text(column).toStdString());
    return rows;
}

std::string Status(const CCollectorSearchDlg& dlg) {
    return Find<QLabel>(dlg, CCollectorSearchDlg::IDC_STATUS)->text().toStdString();
}

// qWaitFor runs the event loop while it waits, which is what lets the posts of the scan thread
// reach the dialog. Only the normal end matches; a search cut short shows another text and would
// time out here.
bool WaitForDone(const CCollectorSearchDlg& dlg) {
    return QTest::qWaitFor([&] { return !dlg.IsSearching() && Status(dlg) == "検索完了"; }, 5000);
}

TEST(CollectorSearchDlg, ListsEachCollectorOnceNewestFirst) {
    FakeScan scan;
    scan.reports = {
        {"192.168.1.10", "1.2.3", "Linux 6.1.0"},
        {"192.168.1.1", "1.2", ""},
        {"192.168.1.10", "9.9", "again"},  // a second answer of a listed host
        {"10.0.0.100", "2.0", "Linux 5.10"},
    };
    CCollectorSearchDlg dlg(&scan);
    dlg.m_port = 50123;
    ASSERT_TRUE(dlg.Open());
    auto* list = Find<QTreeWidget>(dlg, CCollectorSearchDlg::IDC_LIST);
    EXPECT_EQ(list->headerItem()->text(0).toStdString(), "IPアドレス");
    EXPECT_EQ(list->headerItem()->text(1).toStdString(), "データ収集の版数");
    EXPECT_EQ(list->headerItem()->text(2).toStdString(), "OS");
    // Opening only posts the start, so the event loop has to run before the scan is asked to
    // begin.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scan.starts == 1; }, 5000));
    EXPECT_EQ(scan.localNetworks, 1);
    EXPECT_EQ(scan.startedPort, 50123);
    ASSERT_TRUE(WaitForDone(dlg));
    EXPECT_EQ(Column(dlg, 0), (std::vector<std::string>{"10.0.0.100", "192.168.1.1", "192.168.1.10"}));
    EXPECT_EQ(Column(dlg, 1), (std::vector<std::string>{"2.0", "1.2", "1.2.3"}));
    EXPECT_EQ(Column(dlg, 2), (std::vector<std::string>{"Linux 5.10", "", "Linux 6.1.0"}));
    // A QProgressBar whose range is 0 to 0 shows an endless busy animation, so a maximum of 1
    // means that it has stopped.
    EXPECT_EQ(Find<QProgressBar>(dlg, CCollectorSearchDlg::IDC_ANIMATION)->maximum(), 1);  // stopped
    EXPECT_EQ(scan.starts, 1);
}

TEST(CollectorSearchDlg, TheChosenRowIsTheHostOkReturns) {
    FakeScan scan;
    scan.reports = {{"192.168.1.1", "1.2", ""}, {"192.168.1.10", "1.2", ""}};
    CCollectorSearchDlg dlg(&scan);
    ASSERT_TRUE(dlg.Open());
    ASSERT_TRUE(WaitForDone(dlg));
    auto* list = Find<QTreeWidget>(dlg, CCollectorSearchDlg::IDC_LIST);
    // The item rectangle is in viewport coordinates, so the click must go to the viewport and not
    // to the tree itself. Row 1 is the host reported first.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->topLevelItem(1)).center());
    EXPECT_EQ(EditText(dlg, CCollectorSearchDlg::IDC_HOST), "192.168.1.1");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->topLevelItem(0)).center());
    EXPECT_EQ(EditText(dlg, CCollectorSearchDlg::IDC_HOST), "192.168.1.10");
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_host, "192.168.1.10");
    // The scan had already ended by itself, yet closing still calls Stop, which joins its thread.
    // The dialog still exists here, so the call came from OK and not from the destructor.
    EXPECT_EQ(scan.stops, 1);
}

TEST(CollectorSearchDlg, ATypedHostIsReturnedToo) {
    FakeScan scan;
    CCollectorSearchDlg dlg(&scan);
    ASSERT_TRUE(dlg.Open());
    ASSERT_TRUE(WaitForDone(dlg));
    Type(dlg, CCollectorSearchDlg::IDC_HOST, "kelda-host");
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(dlg.m_host, "kelda-host");
}

TEST(CollectorSearchDlg, CancelWhileSearchingStopsTheScanAndReturnsNothing) {
    FakeScan scan;
    scan.reports = {{"127.0.0.1", "1.2", "Linux"}};
    scan.keepRunning = true;
    CCollectorSearchDlg dlg(&scan);
    ASSERT_TRUE(dlg.Open());
    // With keepRunning the done state never arrives, so the test waits for the row instead of
    // WaitForDone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Column(dlg, 0).size() == 1; }, 5000));
    EXPECT_TRUE(dlg.IsSearching());
    EXPECT_EQ(Status(dlg), "検索中・・・");
    EXPECT_EQ(Find<QProgressBar>(dlg, CCollectorSearchDlg::IDC_ANIMATION)->maximum(), 0);  // busy
    auto* list = Find<QTreeWidget>(dlg, CCollectorSearchDlg::IDC_LIST);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->topLevelItem(0)).center());
    EXPECT_EQ(EditText(dlg, CCollectorSearchDlg::IDC_HOST), "127.0.0.1");
    Click(dlg, CVelmoDialog::IDCANCEL);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(scan.stops, 1);  // the thread has ended by now
    EXPECT_EQ(dlg.m_host, "");
    // Nothing is left to arrive.
    QTest::qWait(20);
    EXPECT_EQ(Column(dlg, 0).size(), 1u);
}

TEST(CollectorSearchDlg, ASearchCutShortSaysSoWithTheErrorAndKeepsWhatItFound) {
    // The number in brackets is the errno value, which on Linux is 24 for EMFILE and 13 for
    // EACCES.
    const std::pair<int, const char*> cases[] = {
        {EMFILE, "socket()関数で失敗したため、検索を中断しました [24]"},
        {EACCES, "socket()関数で失敗したため、検索を中断しました [13]"},
    };
    for (const auto& [error, text] : cases) {
        FakeScan scan;
        scan.reports = {{"192.168.1.10", "1.2.3", "Linux 6.1.0"}};
        scan.cutShortError = error;
        CCollectorSearchDlg dlg(&scan);
        ASSERT_TRUE(dlg.Open());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Status(dlg) == text; }, 5000)) << Status(dlg);
        EXPECT_FALSE(dlg.IsSearching());
        EXPECT_EQ(Find<QProgressBar>(dlg, CCollectorSearchDlg::IDC_ANIMATION)->maximum(), 1);  // stopped
        // What was found before can still be chosen.
        auto* list = Find<QTreeWidget>(dlg, CCollectorSearchDlg::IDC_LIST);
        ASSERT_EQ(list->topLevelItemCount(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->topLevelItem(0)).center());
        Click(dlg, CVelmoDialog::IDOK);
        EXPECT_EQ(dlg.m_host, "192.168.1.10");
    }
}

TEST(CollectorSearchDlg, AScanThatCannotStartShowsTheSearchDone) {
    FakeScan scan;
    scan.startWorks = false;
    CCollectorSearchDlg dlg(&scan);
    ASSERT_TRUE(dlg.Open());
    // The start is taken on this thread inside the event loop, so when the wait returns the dialog
    // has already dealt with the refusal. No thread exists to post an end, so the dialog must
    // finish the search by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scan.starts == 1; }, 5000));
    EXPECT_FALSE(dlg.IsSearching());
    EXPECT_EQ(Status(dlg), "検索完了");
}

TEST(CollectorSearchDlg, ADialogClosedBeforeTheScanStartsStartsNone) {
    FakeScan scan;
    {
        CCollectorSearchDlg dlg(&scan);
        ASSERT_TRUE(dlg.Open());
        dlg.reject();  // before the posted start is taken
        // Running the event loop gives the posted start its chance, which the closed dialog must
        // let pass.
        QTest::qWait(10);
    }
    EXPECT_EQ(scan.starts, 0);
    // Checked after the dialog is destroyed, so neither closing nor the destructor stops a scan
    // that never began.
    EXPECT_EQ(scan.stops, 0);
}

// A listener on 127.0.0.1 that takes connections and never answers.
class SilentListener {
public:
    SilentListener() {
        // The accepting and reading happen on the thread that also runs the dialog's event loop,
        // so a blocking socket would freeze the dialog under test.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // The port stays 0, which makes the kernel pick a free one; getsockname then reads it back
        // into addr.
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_fd, 4) == 0 &&
               ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
        m_port = ntohs(addr.sin_port);
    }
    ~SilentListener() {
        if (m_peer >= 0) ::close(m_peer);
        ::close(m_fd);
    }
    bool Ok() const { return m_ok; }
    int Port() const { return m_port; }
    // Waits (running the event loop) for a connection and its first bytes.
    size_t AcceptProbe() {
        // The condition is tried again and again: first until a connection is accepted, then until
        // bytes arrive. It ends with the first successful read, so the result is what that read
        // delivered, or 0 after 10 seconds without data.
        const bool arrived = QTest::qWaitFor([&] {
            if (m_peer < 0) m_peer = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            return m_peer >= 0 && Read() > 0;
        }, 10000);
        return arrived ? m_received : 0;
    }
    // Waits for the other side to close the connection.
    bool PeerClosed() {
        // Read gives -1 while the connection is open and quiet, which keeps the wait going; only
        // 0, the end of the stream, counts as closed.
        return m_peer >= 0 && QTest::qWaitFor([&] { return Read() == 0; }, 5000);
    }

private:
    // What has arrived so far: -1 while nothing more, 0 at the end.
    ssize_t Read() {
        char buffer[256];
        const ssize_t n = ::recv(m_peer, buffer, sizeof buffer, 0);
        if (n > 0) m_received += static_cast<size_t>(n);
        return n;
    }
    int m_fd = -1;
    int m_peer = -1;
    int m_port = 0;
    bool m_ok = false;
    size_t m_received = 0;
};

TEST(CollectorSearchDlg, ClosingTheDialogStopsTheDocumentsScanAndClosesItsSockets) {
    viewertest::ViewerHome home;
    // Loopback only: 127.0.0.1, where nothing answers the probe, then a
    // whole loopback network where nothing listens, which keeps the scan busy.
    home.Write("velmo.ini", "[scanAshgroveNet]\nnum=2\nscannet1=127.0.0.0\nscannet2=127.0.147.0\n");
    SilentListener silent;
    ASSERT_TRUE(silent.Ok());
    CDocCollectorScan scan{CViewerProfile(home.File("velmo.ini"))};
    CCollectorSearchDlg dlg(&scan);
    dlg.m_port = silent.Port();
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(silent.AcceptProbe(), 40u);
    // The listener has accepted but not answered, and the second network is there to keep the scan
    // occupied, so Cancel meets a search in progress.
    EXPECT_TRUE(dlg.IsSearching());

    Click(dlg, CVelmoDialog::IDCANCEL);

    EXPECT_FALSE(dlg.IsSearching());
    EXPECT_EQ(Status(dlg), "検索完了");
    // Both the dialog and the scan are still alive here, so the connection was closed by
    // cancelling and not by a destructor.
    EXPECT_TRUE(silent.PeerClosed());
    EXPECT_EQ(dlg.m_host, "");
}

}  // namespace
