// The new-UPS dialog: manual entry, the search list filled by a search on
// the dialog's worker, one search per dialog unless it failed, and closing
// while the search runs.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DialogTestKit.h"
#include "FakeDocumentTexts.h"
#include "peers/ViewerHome.h"
#include "platform/Cp932.h"
#include "viewer/dialogs/NewUpsDlg.h"
#include "../document/ScanScript.h"
#include "viewer/document/VelmoDoc.h"
#include "viewer/document/ViewerProfile.h"

using namespace dlgtest;

namespace {

// Text number of the refusal message. ManualEntryNeedsAFullAddress compares the recorded box both
// with the literal wording and with the text looked up under this number, so a changed wording and
// a changed number each fail the test.
constexpr uint32_t kEnterAddress = 62564;

// The literals in this file are UTF-8, while the dialog's string members hold CP932 bytes.
// Expected values for members such as locationName go through here; texts read from widgets are
// compared as UTF-8 and don't.
std::string Sjis(const std::string& utf8) { return plat::Utf8ToCp932(utf8); }

// Fills the result in the order address, host, location, model, kind. The location is the one
// field with Japanese text in these tests, so it alone is converted; the model is the same for
// each result built here.
AgentSearchResult Result(const char* address, const char* host, const char* location, int32_t kind) {
    return {address, host, Sjis(location), "SMART-1500", kind};
}

// The document's search: batches reported from the worker thread, the
// cancel question asked between them; a refusal reports "not started".
class FakeSearch : public UpsSearchSource {
public:
    // Sets `running` first and clears it on both ways out, because WaitSearchEnd polls that flag
    // to learn whether the worker is still inside this method. A new early return has to clear it
    // too, or the close would sit out the full wait.
    void SearchAgents(IAgentSearchWindow& window) override {
        running = true;
        ++searches;
        // Runs are numbered from 1 and the refused one counts. With refuseFirst set, run 1 reports
        // "not started" and run 2 goes on to the batches, which is why the refusal test ends with
        // two searches.
        const int run = searches;
        if (refuseFirst && run == 1) {
            window.SendSearchMessage(AGENT_SEARCH_NOT_STARTED);
            running = false;
            return;
        }
        for (const auto& batch : batches) {
            window.PostSearchResults(batch);
            // The question comes after the batch was posted, so a cancelled search has still
            // delivered the batch before it. A nonzero answer means the dialog wants the search to
            // stop.
            if (window.SendSearchMessage(AGENT_SEARCH_ASK_CANCEL)) {
                cancelled = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A long search: asks until cancelled, 5 seconds at most.
        for (int i = 0; holdUntilCancelled && !cancelled && i < 1000; ++i) {
            // `cancelled` is never reset, so a cancel already seen in the batch loop skips this
            // loop, and so would any later search on the same object.
            if (window.SendSearchMessage(AGENT_SEARCH_ASK_CANCEL)) cancelled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        running = false;
    }
    void WaitSearchEnd() override {
        // The wait is bounded at 1000 rounds of 5 ms, about 5 seconds. A search that never ends
        // then shows up as a failed check on `running` and doesn't hang the test run.
        ++waits;
        for (int i = 0; running && i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void SuspendStatusPoll() override { ++suspends; }
    void ResumeStatusPoll() override { ++resumes; }

    std::vector<std::vector<AgentSearchResult>> batches;
    bool refuseFirst = false;
    bool holdUntilCancelled = false;
    // These are atomic because SearchAgents writes them on the worker while WaitSearchEnd and the
    // test bodies read them from outside it.
    std::atomic<bool> running{false};
    std::atomic<bool> cancelled{false};
    std::atomic<int> searches{0};
    int waits = 0, suspends = 0, resumes = 0;
};

// Reads the top-level rows from top to bottom, so comparing with a vector checks the order of the
// rows as well as their texts.
std::vector<std::string> Column(const CNewUpsDlg& dlg, int column) {
    std::vector<std::string> rows;
    auto* list = dlg.Control<QTreeWidget>(CNewUpsDlg::IDC_LIST);
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows.push_back(list->topLevelItem(i)->text(column).toStdString());
    return rows;
}

// Covers labels and buttons, the latter including the switch button whose caption tells the mode.
// Any other control gives an empty string, so don't use this for edits or lists.
std::string Text(const CNewUpsDlg& dlg, int id) {
    auto* control = Find(dlg, id);
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text().toStdString();
    return {};
}

bool Enabled(const CNewUpsDlg& dlg, int id) { return Find(dlg, id)->isEnabled(); }
// isVisible is true only when the parent window is shown as well, so this says something about a
// single control only after Open.
bool Shown(const CNewUpsDlg& dlg, int id) { return Find(dlg, id)->isVisible(); }

bool WaitForSearchEnd(const CNewUpsDlg& dlg) {
    // qWaitFor keeps the event loop running, which the worker's reports need to reach the dialog.
    // It waits for this exact text: a search that ends with another status, such as one cut short,
    // makes it return false after 5 seconds.
    return QTest::qWaitFor([&] { return Text(dlg, CNewUpsDlg::IDC_STATUS) == "検索完了"; }, 5000);
}

// Leaves the row checked whatever its state was. A click that lands on the box toggles it, and if
// the row isn't checked afterwards, because the click missed or cleared it, the Space key sets it.
void CheckRow(const CNewUpsDlg& dlg, int row) {
    auto* list = Find<QTreeWidget>(dlg, CNewUpsDlg::IDC_LIST);
    QTreeWidgetItem* item = list->topLevelItem(row);
    // The check box sits at the start of the row's first cell.
    const QRect cell = list->visualItemRect(item);
    // visualItemRect is in viewport coordinates, so the click goes to the viewport. Sent to the
    // list itself it would be off by the height of the header.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(cell.left() + 10, cell.center().y()));
    if (item->checkState(0) != Qt::Checked) {
        // Styles differ in where they put the box: the keyboard is sure.
        list->setCurrentItem(item);
        // Key events belong to the list, not to its viewport, and Space toggles the current item,
        // so the row has to be made current first.
        QTest::keyClick(list, Qt::Key_Space);
    }
}

class NewUpsDlgTest : public ::testing::Test {
protected:
    // Two batches with three rows in all, so the order within a batch and between batches can both
    // be checked. Kinds 1 and 3 have a display name and 9 has none. GoogleTest builds a new
    // fixture for each test, so a test may change m_search freely.
    NewUpsDlgTest() {
        m_search.batches = {{Result("10.0.0.1", "h1", "一階", 1), Result("10.0.0.2", "h2", "二階", 3)},
                            {Result("10.0.0.3", "h3", "三階", 9)}};
    }
    // The dialogs get plain pointers to these two. Each dialog is a local of a test body and is
    // gone before the fixture's members are destroyed.
    FakeDocumentTexts m_texts;
    FakeSearch m_search;
};

TEST_F(NewUpsDlgTest, OpensForManualEntry) {
    CNewUpsDlg dlg(&m_search, &m_texts);
    dlg.m_groupName = Sjis("東京本社");
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(dlg.windowTitle().toStdString(), "新しいUPS");
    EXPECT_EQ(Text(dlg, CNewUpsDlg::IDC_GROUP_NAME), "東京本社");
    EXPECT_EQ(Text(dlg, CNewUpsDlg::IDC_SWITCH), "検索一覧から追加(&L)");
    for (int id : {CNewUpsDlg::IDC_ADDRESS, CNewUpsDlg::IDC_NAME, CNewUpsDlg::IDC_KIND, CNewUpsDlg::IDC_KIND_GROUP})
        EXPECT_TRUE(Shown(dlg, id)) << id;
    for (int id : {CNewUpsDlg::IDC_LIST, CNewUpsDlg::IDC_ANIMATION, CNewUpsDlg::IDC_STATUS, CNewUpsDlg::IDC_HIDDEN})
        EXPECT_FALSE(Shown(dlg, id)) << id;
    EXPECT_TRUE(Enabled(dlg, CVelmoDialog::IDOK));
    auto* kinds = Find<QComboBox>(dlg, CNewUpsDlg::IDC_KIND);
    ASSERT_EQ(kinds->count(), 4);
    EXPECT_EQ(kinds->currentText().toStdString(), "UPSMAN");
    // The item data holds the agent kind, here one more than the row index: row 0 is kind 1 and
    // row 3 is kind 4. The manual cases rely on this, as two Down keys from the first row give
    // kind 3.
    EXPECT_EQ(kinds->itemData(3).toInt(), 4);
    auto* list = Find<QTreeWidget>(dlg, CNewUpsDlg::IDC_LIST);
    EXPECT_EQ(list->headerItem()->text(0).toStdString(), "IPアドレス");
    EXPECT_EQ(list->headerItem()->text(4).toStdString(), "UPSｴｰｼﾞｪﾝﾄ");
    EXPECT_EQ(m_search.searches, 0);
}

struct ManualCase {
    const char* address;  // typed into the address control
    const char* name;
    int downKeys;  // in the kind list
    bool refused;
    // Null in the refused cases. It is read only in the accepted branch, so a case marked as
    // accepted must fill it in.
    const char* expectedAddress;
    int32_t kind;
};

TEST_F(NewUpsDlgTest, ManualEntryNeedsAFullAddress) {
    const ManualCase cases[] = {
        {"", "ups", 0, true, nullptr, 0},
        {"192.168.1", "ups", 0, true, nullptr, 0},
        {"192.168.1.", "ups", 0, true, nullptr, 0},
        {"192.168.1.20", "ups", 0, false, "192.168.1.20", 1},
        {"192.168.1.20", "", 2, false, "192.168.1.20", 3},  // an empty name is fine here
        {"10.0.0.0", "名前", 3, false, "10.0.0.0", 4},
    };
    for (const ManualCase& c : cases) {
        // A new recorder for each case, so the expected count of one message is this case's alone.
        RecordingMessageBoxes boxes;
        CNewUpsDlg dlg(&m_search, &m_texts);
        ASSERT_TRUE(dlg.Open());
        TypeAddress(Find<CIpAddressCtrl>(dlg, CNewUpsDlg::IDC_ADDRESS), c.address);
        Type(dlg, CNewUpsDlg::IDC_NAME, c.name);
        for (int i = 0; i < c.downKeys; ++i) QTest::keyClick(Find(dlg, CNewUpsDlg::IDC_KIND), Qt::Key_Down);
        Click(dlg, CVelmoDialog::IDOK);
        if (c.refused) {
            ASSERT_EQ(boxes.texts.size(), 1u) << c.address;
            EXPECT_EQ(boxes.texts[0], "IPｱﾄﾞﾚｽを入力してください。");
            EXPECT_EQ(RecordingMessageBoxes::Text(kEnterAddress), boxes.texts[0]);
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_TRUE(dlg.m_entries.empty());
            EXPECT_EQ(EditText(dlg, CNewUpsDlg::IDC_NAME), c.name);
            EXPECT_FALSE(dlg.CancelRequested());
        } else {
            EXPECT_TRUE(boxes.texts.empty()) << c.address;
            ASSERT_EQ(dlg.result(), QDialog::Accepted) << c.address;
            ASSERT_EQ(dlg.m_entries.size(), 1u);
            const UpsAgentEntry& entry = dlg.m_entries[0];
            EXPECT_EQ(entry.address, c.expectedAddress);
            EXPECT_EQ(entry.upsName, Sjis(c.name));
            EXPECT_EQ(entry.agentKind, c.kind) << c.address;
            EXPECT_TRUE(entry.locationName.empty());
            EXPECT_TRUE(entry.password.empty());
            // Closing with OK raises the cancel request just as Cancel does. The flag therefore
            // tells that the dialog is closing, not that the user gave up; the refused case above
            // leaves it false.
            EXPECT_TRUE(dlg.CancelRequested());
        }
    }
    EXPECT_EQ(m_search.searches, 0);
}

TEST_F(NewUpsDlgTest, TheSearchFillsTheListNewestFirstAndRunsOnce) {
    CNewUpsDlg dlg(&m_search, &m_texts);
    ASSERT_TRUE(dlg.Open());
    Click(dlg, CNewUpsDlg::IDC_SWITCH);
    EXPECT_EQ(Text(dlg, CNewUpsDlg::IDC_SWITCH), "手動設定(&L)");
    EXPECT_TRUE(Shown(dlg, CNewUpsDlg::IDC_LIST));
    EXPECT_FALSE(Shown(dlg, CNewUpsDlg::IDC_ADDRESS));
    EXPECT_FALSE(Enabled(dlg, CVelmoDialog::IDOK));
    EXPECT_FALSE(Enabled(dlg, CNewUpsDlg::IDC_SELECT_ALL));  // while the search runs
    EXPECT_EQ(Text(dlg, CNewUpsDlg::IDC_STATUS), "検索中・・・");
    EXPECT_EQ(m_search.suspends, 1);

    ASSERT_TRUE(WaitForSearchEnd(dlg));
    EXPECT_EQ(m_search.searches, 1);
    EXPECT_EQ(m_search.resumes, 1);
    EXPECT_FALSE(dlg.m_searchRunning);
    // A QProgressBar with a range of 0 to 0 shows the endless busy animation, so a maximum of 1
    // tells that it has ended.
    EXPECT_EQ(Find<QProgressBar>(dlg, CNewUpsDlg::IDC_ANIMATION)->maximum(), 1);  // stopped
    // The second batch stands above the first, each newest first.
    EXPECT_EQ(Column(dlg, 0), (std::vector<std::string>{"10.0.0.3", "10.0.0.2", "10.0.0.1"}));
    EXPECT_EQ(Column(dlg, 1), (std::vector<std::string>{"h3", "h2", "h1"}));
    EXPECT_EQ(Column(dlg, 2), (std::vector<std::string>{"三階", "二階", "一階"}));
    // Kind 9 has no name to show, so its cell is blank, but the number is kept: the entry made
    // from that row below still has agentKind 9.
    EXPECT_EQ(Column(dlg, 4), (std::vector<std::string>{"", "SNMP(標準)", "UPSMAN"}));
    EXPECT_TRUE(Enabled(dlg, CNewUpsDlg::IDC_SELECT_ALL));
    EXPECT_TRUE(Enabled(dlg, CNewUpsDlg::IDC_DESELECT_ALL));

    // OK follows the check boxes.
    EXPECT_FALSE(Enabled(dlg, CVelmoDialog::IDOK));
    Click(dlg, CNewUpsDlg::IDC_SELECT_ALL);
    EXPECT_TRUE(Enabled(dlg, CVelmoDialog::IDOK));
    Click(dlg, CNewUpsDlg::IDC_DESELECT_ALL);
    EXPECT_FALSE(Enabled(dlg, CVelmoDialog::IDOK));

    // Back to manual and to the list again: no second search.
    Click(dlg, CNewUpsDlg::IDC_SWITCH);
    // In manual mode OK is enabled although no row is checked; the address is tested on the click
    // instead.
    EXPECT_TRUE(Enabled(dlg, CVelmoDialog::IDOK));
    EXPECT_FALSE(Enabled(dlg, CNewUpsDlg::IDC_SELECT_ALL));
    Click(dlg, CNewUpsDlg::IDC_SWITCH);
    // Gives a second search time to start and be counted before the check that there was none.
    QTest::qWait(20);
    EXPECT_EQ(m_search.searches, 1);
    EXPECT_EQ(Column(dlg, 0).size(), 3u);

    CheckRow(dlg, 2);
    CheckRow(dlg, 0);
    EXPECT_TRUE(Enabled(dlg, CVelmoDialog::IDOK));
    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(dlg.m_entries.size(), 2u);
    EXPECT_EQ(dlg.m_entries[0].address, "10.0.0.3");
    EXPECT_EQ(dlg.m_entries[0].agentKind, 9);
    EXPECT_EQ(dlg.m_entries[0].locationName, Sjis("三階"));
    EXPECT_EQ(dlg.m_entries[1].address, "10.0.0.1");
    EXPECT_EQ(dlg.m_entries[1].hostName, "h1");
    EXPECT_EQ(dlg.m_entries[1].model, "SMART-1500");
    EXPECT_EQ(dlg.m_entries[1].agentKind, 1);
    EXPECT_TRUE(dlg.m_entries[1].upsName.empty());  // named in the password wizard
    EXPECT_TRUE(dlg.CancelRequested());
    // The close waits for the search once even though it ended long before. Where no search was
    // started, there is no wait at all.
    EXPECT_EQ(m_search.waits, 1);
}

TEST_F(NewUpsDlgTest, LongResultTextsAreCutToTheEntryFields) {
    std::string location;
    for (int i = 0; i < 40; ++i) location += "場";
    m_search.batches = {{{"10.0.0.1", std::string(200, 'h'), Sjis(location), std::string(80, 'm'), 1}}};
    CNewUpsDlg dlg(&m_search, &m_texts);
    ASSERT_TRUE(dlg.Open());
    Click(dlg, CNewUpsDlg::IDC_SWITCH);
    ASSERT_TRUE(WaitForSearchEnd(dlg));
    Click(dlg, CNewUpsDlg::IDC_SELECT_ALL);
    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(dlg.m_entries.size(), 1u);
    EXPECT_EQ(dlg.m_entries[0].hostName, std::string(127, 'h'));
    EXPECT_EQ(dlg.m_entries[0].model, std::string(63, 'm'));
    // Each character takes 3 bytes in UTF-8 but 2 in CP932. The 40 typed ones are 80 bytes in
    // CP932 and 31 of them, 62 bytes, remain; a 63rd byte would be half a character. The substr
    // counts UTF-8 bytes, hence 31 * 3.
    EXPECT_EQ(dlg.m_entries[0].locationName, Sjis(location.substr(0, 31 * 3)));
}

TEST_F(NewUpsDlgTest, ARefusedSearchReturnsToManualEntryAndCanStartAgain) {
    m_search.refuseFirst = true;
    CNewUpsDlg dlg(&m_search, &m_texts);
    ASSERT_TRUE(dlg.Open());
    Click(dlg, CNewUpsDlg::IDC_SWITCH);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.m_mode == CNewUpsDlg::MODE_MANUAL; }, 5000));
    EXPECT_TRUE(dlg.m_searchPending);
    EXPECT_TRUE(Shown(dlg, CNewUpsDlg::IDC_ADDRESS));
    EXPECT_EQ(Text(dlg, CNewUpsDlg::IDC_SWITCH), "検索一覧から追加(&L)");
    // Waited for separately, since the return to manual mode doesn't prove that the poll was
    // resumed too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_search.resumes == 1; }, 5000));

    Click(dlg, CNewUpsDlg::IDC_SWITCH);
    ASSERT_TRUE(WaitForSearchEnd(dlg));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Column(dlg, 0).size() == 3; }, 5000));
    EXPECT_EQ(m_search.searches, 2);
    EXPECT_EQ(dlg.m_mode, CNewUpsDlg::MODE_LIST);
    EXPECT_FALSE(dlg.m_searchRunning);
    Click(dlg, CVelmoDialog::IDCANCEL);
}

TEST_F(NewUpsDlgTest, ClosingWhileTheSearchRunsWaitsForItsEnd) {
    m_search.holdUntilCancelled = true;
    {
        CNewUpsDlg dlg(&m_search, &m_texts);
        ASSERT_TRUE(dlg.Open());
        Click(dlg, CNewUpsDlg::IDC_SWITCH);
        // Three rows mean that both batches have arrived, so the close that follows meets a search
        // that ends only when it is cancelled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Column(dlg, 0).size() == 3; }, 5000));
        EXPECT_TRUE(dlg.m_searchRunning);
        Click(dlg, CVelmoDialog::IDCANCEL);
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        // The search saw the cancel and ended before the window went.
        EXPECT_TRUE(m_search.cancelled);
        EXPECT_FALSE(m_search.running);
        EXPECT_EQ(m_search.waits, 1);
        EXPECT_TRUE(dlg.m_entries.empty());
    }
    // The status poll runs again although the worker's end came after the close.
    EXPECT_EQ(m_search.resumes, 1);
    // Lets any event still queued from the worker arrive. It must not resume the poll a second
    // time.
    QTest::qWait(20);
    EXPECT_EQ(m_search.resumes, 1);
}

// The dialog's search run by a real document, as the main window hands it
// over, the status poll counted.
class DocumentSearch : public UpsSearchSource {
public:
    explicit DocumentSearch(CVelmoDoc& doc) : m_doc(doc) {}
    void SearchAgents(IAgentSearchWindow& window) override { m_doc.SearchAgents(window); }
    void WaitSearchEnd() override { m_doc.RunWaitSearch(); }
    void SuspendStatusPoll() override { ++suspends; }
    void ResumeStatusPoll() override { ++resumes; }
    int suspends = 0, resumes = 0;

private:
    // Borrowed: the document has to outlive this object and any search running through it.
    CVelmoDoc& m_doc;
};

// The connection to the collector drops in the middle of the search: the
// agent found before stays listed and can be chosen, and the status says the
// search was cut short, never that it is done.
TEST_F(NewUpsDlgTest, ASearchCutByTheNetworkKeepsItsRowsAndSaysItDidNotFinish) {
    const scantest::PollAnswer first = [](const std::vector<uint8_t>& r) {
        return scantest::PollReply(r, scantest::kScanRunning, {scantest::AgentEntry("10.1.2.3", "M-1")});
    };
    const scantest::PollAnswer dropped = [](const std::vector<uint8_t>&) { return std::vector<uint8_t>(); };
    testpeers::FakeCollector fake({scantest::ScanCollector({first, dropped}, std::make_shared<scantest::SeenFrames>())});
    viewertest::ViewerHome home;
    // The port is known only once the fake collector is up, and the profile is read when the
    // document is built, so the order is collector, file, document.
    home.Write("velmo.ini", "[KELDA]\nport=" + std::to_string(fake.Port()) + "\n[COMM]\ntimeout=10\n");
    CVelmoDoc doc{CViewerProfile(home.File("velmo.ini"))};
    ASSERT_TRUE(doc.Login("127.0.0.1", "admin", "secret1"));
    DocumentSearch search(doc);

    CNewUpsDlg dlg(&search, &m_texts);
    ASSERT_TRUE(dlg.Open());
    Click(dlg, CNewUpsDlg::IDC_SWITCH);
    // Waits for the flag and not with WaitForSearchEnd, because this search must never show the
    // "done" text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.m_searchRunning; }, 30000));

    EXPECT_EQ(Text(dlg, CNewUpsDlg::IDC_STATUS), "検索を中断しました [受信エラー]");
    EXPECT_EQ(Column(dlg, 0), (std::vector<std::string>{"10.1.2.3"}));
    EXPECT_EQ(Find<QProgressBar>(dlg, CNewUpsDlg::IDC_ANIMATION)->maximum(), 1);  // stopped
    EXPECT_TRUE(Enabled(dlg, CNewUpsDlg::IDC_SELECT_ALL));
    EXPECT_EQ(search.resumes, 1);
    // The message log has the same line.
    CMessageLog& log = doc.GetMessageLog();
    // Has to stop the test on an empty log: GetCount() - 1 would wrap around at zero.
    ASSERT_GT(log.GetCount(), 0u);
    MessageLogEntry last;
    ASSERT_TRUE(log.GetAt(log.GetCount() - 1, last));
    EXPECT_EQ(plat::Cp932ToUtf8(last.text), "検索を中断しました [受信エラー]");

    // What was found can still be registered.
    Click(dlg, CNewUpsDlg::IDC_SELECT_ALL);
    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(dlg.m_entries.size(), 1u);
    EXPECT_EQ(dlg.m_entries[0].address, "10.1.2.3");
}

TEST_F(NewUpsDlgTest, ClosingWithoutASearchWaitsForNothing) {
    CNewUpsDlg dlg(&m_search, &m_texts);
    ASSERT_TRUE(dlg.Open());
    Click(dlg, CVelmoDialog::IDCANCEL);
    EXPECT_TRUE(dlg.CancelRequested());
    EXPECT_EQ(m_search.waits, 0);
    // The poll is suspended by the switch to the list, not by opening the dialog. Without a
    // suspend there must be no resume either, or the two would no longer balance.
    EXPECT_EQ(m_search.suspends, 0);
    EXPECT_EQ(m_search.resumes, 0);
}

}  // namespace
