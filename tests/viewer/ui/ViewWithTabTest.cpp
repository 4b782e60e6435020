// The output tabs: the failure list (a row per UPS, found by its id, with a
// child per failure, newest first), the message list (newest on top, at most
// 1024 rows, entries from other threads), switching tabs on the strip, the
// strip's scroll bar and the rows printed and exported for each tab.
#include "ViewsTestKit.h"

#include <QScrollBar>
#include <QTest>

#include <thread>

#include "common/StatusBits.h"
#include "platform/Cp932.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/TextLookup.h"
#include "viewer/ui/TabListCtrl.h"
#include "viewer/ui/ViewWithTab.h"
#include "viewer/ui/WndTab.h"

using uitest::J;
using viewtest::DocSide;

namespace {

// ASCII is the same in both encodings, which is why some checks compare names without this
// conversion.
std::string U8(const std::string& cp932) { return plat::Cp932ToUtf8(cp932); }

// Works on a small tree: G1 holds two UPSs both named U1, G2 is empty and U3 hangs directly under
// the root. Tests fill the document before or after MakeView, depending on whether they check the
// first filling or a later change.
class ViewWithTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        g1 = side.Group(side.Root(), 11, "G1");
        g2 = side.Group(side.Root(), 12, "G2");
        u1 = side.Ups(g1, 1, "U1");
        u2 = side.Ups(g1, 2, "U1");  // the same name in the same group
        u3 = side.Ups(side.Root(), 3, "U3");
    }
    // Registers the view with the document, without which NotifyViews would not reach it. The
    // fixture keeps ownership; the returned pointer is valid until TearDown.
    CViewWithTab* MakeView() {
        view = std::make_unique<CViewWithTab>(*side.doc, side.host);
        side.doc->AddView(view.get());
        view->resize(600, 200);
        view->show();
        return view.get();
    }
    void TearDown() override {
        // The document must forget the view before it is destroyed, or it would keep a dangling
        // pointer. A test that made no view has nothing to remove.
        if (view) side.doc->RemoveView(view.get());
        view.reset();
    }
    // Changes the failure map alone; a view that already exists follows with the next
    // WM_FAILURES_CHANGED. The time grows with the sequence, so a higher sequence is also the
    // later failure.
    void AddFailure(uint32_t sequence, uint32_t upsId, uint32_t alarms, uint32_t state = 0, uint32_t ackTime = 0) {
        FailureRecord record;
        record.sequence = sequence;
        record.upsId = upsId;
        record.alarms = alarms;
        record.state = state;
        record.time = 1700000000 + sequence;
        record.ackTime = ackTime;
        record.userName = ackTime ? "admin" : "";
        side.doc->GetFailureMap().Add(record);
    }
    // Expected texts come from the same lookup the program has, in its order, so the tests depend
    // on that order and not on the wording.
    static std::vector<std::string> FailureTexts(uint32_t alarms) {
        std::vector<std::string> texts;
        CTextLookup::GetFailureTexts(alarms, texts);
        return texts;
    }

    DocSide side;
    std::unique_ptr<CViewWithTab> view;
    CTreeNode *g1 = nullptr, *g2 = nullptr, *u1 = nullptr, *u2 = nullptr, *u3 = nullptr;
};

}  // namespace

TEST_F(ViewWithTabTest, OneRowPerUpsWithItsFailuresNewestFirst) {
    CViewWithTab* v = MakeView();
    // Three alarm bits in one record, which become three child rows.
    const uint32_t three = ST_ON_BATTERY | ST_BATTERY_LOW | ST_TEMPERATURE;
    AddFailure(1, u1->GetId(), three);
    AddFailure(2, u2->GetId(), ST_OVERLOAD, MON_ACKNOWLEDGED, 1700000100);
    AddFailure(3, u2->GetId(), ST_FAN);
    AddFailure(4, u3->GetId(), ST_ON_BATTERY);
    side.doc->NotifyViews(WM_FAILURES_CHANGED);

    CTabListCtrl* list = v->GetFailureList();
    // Four records but three root rows: the two records of u2 share one.
    ASSERT_EQ(list->GetRootCount(), 3u);
    const std::vector<std::string> texts = FailureTexts(three);
    ASSERT_EQ(texts.size(), 3u);

    const CTreeListItem* first = list->GetRootItem(0);
    EXPECT_EQ(first->GetData(), u1->GetId());
    EXPECT_EQ(first->GetText(), "U1");
    EXPECT_EQ(first->GetSubText(1), "G1");
    // The UPS row repeats its newest failure. Children run backwards through the looked-up texts:
    // child 0 is texts[2], child 2 is texts[0].
    EXPECT_EQ(first->GetSubText(2), texts[2]);  // the last one added
    EXPECT_EQ(first->GetSubText(4), "--");       // not acknowledged
    ASSERT_EQ(first->GetChildCount(), 3u);
    EXPECT_EQ(first->GetChild(0)->GetSubText(2), texts[2]);
    EXPECT_EQ(first->GetChild(2)->GetSubText(2), texts[0]);
    EXPECT_TRUE(first->IsCollapsed());

    // The other UPS of the same name and group keeps its own row with both
    // of its records.
    const CTreeListItem* second = list->GetRootItem(1);
    EXPECT_EQ(second->GetData(), u2->GetId());
    ASSERT_EQ(second->GetChildCount(), 2u);
    EXPECT_EQ(second->GetSubText(2), FailureTexts(ST_FAN)[0]);
    // The mark follows the newest failure, the fan, which nobody has acknowledged, though the
    // older overload below it has been.
    EXPECT_FALSE(second->IsChecked());
    EXPECT_TRUE(second->GetChild(1)->IsChecked());  // the acknowledged overload
    EXPECT_NE(second->GetChild(1)->GetSubText(4), "--");
    EXPECT_EQ(U8(second->GetChild(1)->GetSubText(5)), "admin");

    // A UPS directly under the root shows the root's name as its group.
    EXPECT_EQ(list->GetRootItem(2)->GetSubText(1), side.Root()->GetDisplayName());

    // Rebuilt, not added to, on the next change.
    side.doc->NotifyViews(WM_FAILURES_CHANGED);
    // Nothing changed between the two notices, so a list that was added to would now hold 6 roots.
    EXPECT_EQ(list->GetRootCount(), 3u);
    EXPECT_EQ(list->GetRootItem(0)->GetChildCount(), 3u);
}

TEST_F(ViewWithTabTest, AFailureOfAUpsTheTreeDoesNotHoldYetIsShownWithoutAName) {
    CViewWithTab* v = MakeView();
    // Node ids join the kind bits and the number. The UPS added further down with number 99 gets
    // this same id, and that is how its row finds a name.
    const uint32_t newUps = NODE_KIND_UPS | 99;
    AddFailure(1, u1->GetId(), ST_OVERLOAD);
    AddFailure(2, newUps, ST_ON_BATTERY);
    AddFailure(3, newUps, ST_BATTERY_LOW, MON_ACKNOWLEDGED, 1700000100);
    AddFailure(4, g1->GetId(), ST_FAN);  // a group's id: no UPS of the tree either
    side.doc->NotifyViews(WM_FAILURES_CHANGED);

    CTabListCtrl* list = v->GetFailureList();
    ASSERT_EQ(list->GetRootCount(), 3u);
    const CTreeListItem* unknown = list->GetRootItem(1);
    EXPECT_EQ(unknown->GetData(), newUps);
    EXPECT_EQ(unknown->GetText(), "");
    EXPECT_EQ(unknown->GetSubText(1), "");
    // The row without a name still follows the newest of its records, sequence 3, and keeps both
    // as children.
    EXPECT_EQ(unknown->GetSubText(2), FailureTexts(ST_BATTERY_LOW)[0]);
    ASSERT_EQ(unknown->GetChildCount(), 2u);
    EXPECT_EQ(list->GetRootItem(2)->GetText(), "");
    // The rows print and export like any other.
    v->SetActiveTab(1);
    v->BuildRows(',');
    // Root plus children for u1, the unknown UPS and the group's id: (1 + 1) + (1 + 2) + (1 + 1) =
    // 7. Collapsed children are counted too.
    EXPECT_EQ(v->GetDataRowCount(), 2 + 3 + 2);

    // The tree is loaded again with the new UPS: the next rebuild names it.
    CTreeNode* added = side.Ups(g2, 99, "U99");
    ASSERT_NE(added, nullptr);
    side.doc->NotifyViews(WM_FAILURES_CHANGED);
    ASSERT_EQ(list->GetRootCount(), 3u);
    EXPECT_EQ(list->GetRootItem(1)->GetText(), "U99");
    EXPECT_EQ(list->GetRootItem(1)->GetSubText(1), "G2");
    // Only the name and group are new; the records belong to the id and are still two.
    EXPECT_EQ(list->GetRootItem(1)->GetChildCount(), 2u);
}

// The default columns show their headers and usual texts whole, on the
// screen in the list's font and in print.
TEST_F(ViewWithTabTest, MessageColumnsShowHeadersAndUsualTextsWhole) {
    CTreeNode* demo = side.Group(side.Root(), 13, "demo");
    CTreeNode* ups = side.Ups(demo, 4, "demo-ups");
    // One message per level, the first two with an address as source and the last with a UPS name.
    // They are added before the view exists, which picks them up when it is made.
    side.doc->AddMessage(MSG_LEVEL_INFO, J("ログインしました"), 0, J("127.0.0.1"));
    side.doc->AddMessage(MSG_LEVEL_WARNING, LoadStringCp932(62547), 0, J("192.168.100.200"));
    side.doc->AddMessage(MSG_LEVEL_ERROR, LoadStringCp932(62548), ups->GetId(), std::string());
    CViewWithTab* v = MakeView();
    ASSERT_EQ(v->GetMessageList()->GetRowCount(), 3);
    // An empty result means that no text was found cut; a comparison with an empty list names the
    // offending texts when it fails.
    EXPECT_EQ(viewtest::CutTexts(*v->GetMessageList()), std::vector<std::string>{});
    EXPECT_EQ(viewtest::CutPrintFields(*v), std::vector<std::string>{});
}

TEST_F(ViewWithTabTest, FailureColumnsShowHeadersAndUsualTextsWhole) {
    CTreeNode* demo = side.Group(side.Root(), 13, "demo");
    CTreeNode* ups = side.Ups(demo, 4, "demo-ups");
    const uint32_t time = viewtest::LocalTime(2026, 12, 18, 2, 15);
    // Every failure text: all bits at once, no bit, the card fault alone;
    // acknowledged and not.
    const uint32_t alarms[] = {0xFFFFFFFFu, ST_NONE, ST_CARD_FAULT};
    uint32_t sequence = 1;
    for (const uint32_t bits : alarms) {
        FailureRecord record;
        record.sequence = sequence++;
        record.upsId = ups->GetId();
        record.alarms = bits;
        record.time = time;
        // The record without a bit stays unacknowledged, the other two are acknowledged a minute
        // later; state and user name are derived from this so that they agree.
        record.ackTime = bits == ST_NONE ? 0 : time + 60;
        record.state = record.ackTime ? MON_ACKNOWLEDGED : 0;
        record.userName = record.ackTime ? "admin" : "";
        side.doc->GetFailureMap().Add(record);
    }
    CViewWithTab* v = MakeView();
    side.doc->NotifyViews(WM_FAILURES_CHANGED);
    CTabListCtrl* list = v->GetFailureList();
    ASSERT_EQ(list->GetRootCount(), 1u);
    // Collapsed children have no rows, so their texts could not be measured without expanding
    // first.
    ASSERT_TRUE(list->ExpandItem(list->GetRootItem(0)));
    // Makes sure that there is plenty to measure; with few rows the check for cut texts would
    // prove little.
    ASSERT_GT(list->GetRowCount(), 30);
    EXPECT_EQ(viewtest::CutTexts(*list), std::vector<std::string>{});
    // The printed fields are those of the active tab, and a new view starts on the messages.
    v->SetActiveTab(1);
    EXPECT_EQ(viewtest::CutPrintFields(*v), std::vector<std::string>{});
}

TEST_F(ViewWithTabTest, MessagesNewestOnTopAndAtMost1024) {
    side.doc->AddMessage(MSG_LEVEL_INFO, J("before the view"), 0, J("10.0.0.1"));
    CViewWithTab* v = MakeView();
    CTabListCtrl* list = v->GetMessageList();
    ASSERT_EQ(list->GetRowCount(), 1);
    EXPECT_EQ(U8(list->GetRowItem(0)->GetSubText(3)), "10.0.0.1");  // no UPS: the second text

    side.doc->AddMessage(MSG_LEVEL_ERROR, J("about U1"), u1->GetId(), std::string());
    // Added on the view's own thread, the message has its row as soon as AddMessage returns, with
    // no waiting.
    ASSERT_EQ(list->GetRowCount(), 2);
    EXPECT_EQ(U8(list->GetRowItem(0)->GetSubText(4)), "about U1");
    // With a UPS id the source column shows the UPS's name; with id 0, as above, it shows the
    // second text.
    EXPECT_EQ(list->GetRowItem(0)->GetSubText(3), "U1");
    EXPECT_EQ(list->GetRowItem(0)->GetData(), MSG_LEVEL_ERROR);
    EXPECT_EQ(list->GetRowItem(0)->GetSubText(2), LoadStringCp932(61455));
    // The newest row is also selected, so the selection moves up with each new message checked
    // here.
    EXPECT_EQ(list->GetSelectedRow(), 0);

    // 2 + 1023 = 1025 messages, one more than fits, so exactly one row has to go.
    for (int i = 0; i < 1023; ++i) side.doc->AddMessage(MSG_LEVEL_INFO, J("m" + std::to_string(i)), 0, std::string());
    ASSERT_EQ(list->GetRowCount(), CViewWithTab::MAX_MESSAGE_ROWS);
    EXPECT_EQ(U8(list->GetRowItem(0)->GetSubText(4)), "m1022");
    // The first message went; the second is now the oldest row.
    EXPECT_EQ(U8(list->GetRowItem(1023)->GetSubText(4)), "about U1");
}

TEST_F(ViewWithTabTest, AMessageFromAnotherThreadArrivesWithItsOwnText) {
    CViewWithTab* v = MakeView();
    std::thread worker([&] {
        side.doc->AddMessage(MSG_LEVEL_WARNING, J("first from worker"), 0, std::string());
        side.doc->AddMessage(MSG_LEVEL_WARNING, J("second from worker"), 0, std::string());
    });
    // Joined before any check, since the lambda holds references to the test's objects.
    worker.join();
    CTabListCtrl* list = v->GetMessageList();
    // Rows for messages from another thread may appear later than the join, so the count is
    // awaited, not read once.
    ASSERT_TRUE(viewtest::WaitFor([&] { return list->GetRowCount() == 2; }));
    EXPECT_EQ(U8(list->GetRowItem(0)->GetSubText(4)), "second from worker");
    EXPECT_EQ(U8(list->GetRowItem(1)->GetSubText(4)), "first from worker");
}

TEST_F(ViewWithTabTest, ClickingATabSwitchesTheLists) {
    CViewWithTab* v = MakeView();
    CwndTab* strip = v->GetTabStrip();
    const QRect place = v->GetMessageList()->geometry();
    ASSERT_TRUE(v->GetMessageList()->isVisible());
    ASSERT_FALSE(v->GetFailureList()->isVisible());
    // The slanted edge takes up about half the strip's height in width; adding it to a tab's left
    // end gives a point inside that tab.
    const int half = (CwndTab::STRIP_HEIGHT - 1) / 2;
    const int x1 = strip->TabX(1);

    // The slanted edge between the tabs belongs to neither.
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(x1 + 3, 7));
    EXPECT_EQ(v->GetActiveTab(), 0);

    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(x1 + half + 5, 7));
    EXPECT_EQ(v->GetActiveTab(), 1);
    EXPECT_FALSE(v->GetMessageList()->isVisible());
    EXPECT_TRUE(v->GetFailureList()->isVisible());
    // Both lists share one place: the shown one must cover exactly the area of the one it
    // replaced.
    EXPECT_EQ(v->GetFailureList()->geometry(), place);
    EXPECT_EQ(v->GetTitleId(), CViewWithTab::IDS_FAILURES);

    // The active tab again: nothing changes.
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(x1 + half + 5, 7));
    EXPECT_EQ(v->GetActiveTab(), 1);
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(strip->TabX(0) + half + 2, 7));
    EXPECT_EQ(v->GetActiveTab(), 0);
    EXPECT_EQ(v->GetTitleId(), CViewWithTab::IDS_MESSAGES);
}

TEST_F(ViewWithTabTest, TheScrollBarShowsOnlyWhileTheColumnsAreWider) {
    CViewWithTab* v = MakeView();
    QScrollBar* bar = v->GetTabStrip()->GetScrollBar();
    v->resize(300, 200);
    // The lists post their layout notices, so the bar is up to date only after pending events have
    // run.
    QApplication::processEvents();
    EXPECT_FALSE(bar->isHidden());
    EXPECT_GT(bar->maximum(), 0);
    // The bar has to leave room for the tabs at the left of the strip.
    EXPECT_GE(bar->x(), CwndTab::LEFT_OFFSET + 20);
    v->resize(1200, 200);
    QApplication::processEvents();
    EXPECT_TRUE(bar->isHidden());
}

TEST_F(ViewWithTabTest, RowsOfEachTabForPrintAndExport) {
    // No notice is needed here: the view made afterwards already reads the failures in the map.
    AddFailure(1, u1->GetId(), ST_ON_BATTERY | ST_BATTERY_LOW);
    side.doc->AddMessage(MSG_LEVEL_INFO, J("hello, world"), 0, J("host"));
    CViewWithTab* v = MakeView();

    v->BuildRows(',');
    EXPECT_EQ(U8(v->GetTitle()), "ﾒｯｾｰｼﾞ");
    // The header line and one message; GetDataRowCount leaves the header out.
    ASSERT_EQ(v->GetRows().size(), 2u);
    EXPECT_EQ(v->GetDataRowCount(), 1);
    // The text contains a comma, so it is quoted, while the plain host name is not.
    EXPECT_NE(v->GetRows()[1].find(",host,\"hello, world\","), std::string::npos) << U8(v->GetRows()[1]);
    EXPECT_EQ(v->GetColumnCount(), 5);
    // Print boundaries are the column widths times 2.5: 80 becomes 200.
    EXPECT_EQ(v->GetBoundary(1), 80 * 25 / 10);

    v->SetActiveTab(1);
    v->BuildRows('\t');
    EXPECT_EQ(U8(v->GetTitle()), "故障情報");
    // Both failures count although their UPS row is collapsed.
    EXPECT_EQ(v->GetDataRowCount(), 3);  // the UPS row and its two failures
    ASSERT_EQ(v->GetRows().size(), 4u);
    EXPECT_EQ(v->GetColumnCount(), 6);
    EXPECT_EQ(v->GetBoundary(1), 35 * 25 / 10);  // the check column
    // Boundaries add up from the left in whole numbers: 35 gives 87 and 35 + 140 = 175 gives 437,
    // the fraction being dropped.
    EXPECT_EQ(v->GetBoundary(2), (35 + 140) * 25 / 10);
}
