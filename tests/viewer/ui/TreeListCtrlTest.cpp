// The tree-list control and the tab lists: rows of a hierarchy as the user
// expands and collapses them, colours of message rows, shortened texts,
// export lines and the layout notices of the output pane's lists.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

#include "UiTestKit.h"
#include "platform/Ini.h"
#include "viewer/ui/ListColors.h"
#include "viewer/dialogs/NodeImages.h"
#include "viewer/ui/TabListCtrl.h"
#include "viewer/ui/TreeListCtrl.h"
#include "platform/TempFolder.h"

using namespace uitest;

namespace {

// Builds an item from UTF-8 literals, converted to the Shift_JIS the control holds. Columns
// without a given text are left unset.
CTreeListItem Row(const std::string& utf8, std::vector<std::string> subTexts = {}, bool checked = false,
                  int64_t data = 0) {
    CTreeListItem item(J(utf8), checked, data);
    // Sub texts count from 1 because column 0 is the item's own text: in Row("UPS-1", {"本社",
    // "過負荷"}) the second entry lands in sub text 2.
    for (size_t i = 0; i < subTexts.size(); ++i) item.SetSubText(static_cast<int>(i) + 1, J(subTexts[i]));
    return item;
}

// The shown rows' column-0 texts (UTF-8).
std::vector<std::string> Rows(const CTreeListCtrl& list) {
    // Walks the rows on display, so a child under a collapsed parent is missing from the result;
    // one comparison thus checks order and visibility together.
    std::vector<std::string> rows;
    for (int r = 0; r < list.GetRowCount(); ++r) rows.push_back(plat::Cp932ToUtf8(list.GetRowItem(r)->GetText()));
    return rows;
}

// The failure list as the output pane sets it up.
class FailureList : public ::testing::Test {
protected:
    // Three columns of 140 take 420 of the 500 pixels, so a click in column 2 lands inside the
    // viewport.
    void SetUp() override {
        list.SetCheckBoxes(true);
        list.SetImageList(MakeFailureImageList());
        list.SetTreeMode(true);
        for (const char* title : {"UPS名", "グループ", "故障"}) list.InsertColumn(list.GetColumnCount(), Q(title), 140);
        list.resize(500, 300);
        list.show();
    }

    void ClickBox(int row) {
        const QRect box = list.ExpandBoxRect(row);
        // The fatal assertion leaves just this helper; the calling test runs on with the row
        // unclicked.
        ASSERT_FALSE(box.isEmpty()) << "row " << row << " has no box";
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    }

    CTabListCtrl list{""};
};

}  // namespace

TEST_F(FailureList, HiddenChildrenAppearBelowTheirParentNewestFirst) {
    CTreeListItem* ups1 = list.InsertRootItem(Row("UPS-1", {"本社", "過負荷"}));
    list.InsertRootItem(Row("UPS-2", {"本社", "バッテリ低下"}));
    // With false as the last argument the child is stored but gets no row: the parent reports
    // itself collapsed and the list still counts 2 rows.
    list.InsertChildItem(ups1, Row("", {"", "入力異常"}), false);
    list.InsertChildItem(ups1, Row("", {"", "過負荷"}), false);
    EXPECT_TRUE(ups1->IsCollapsed());
    EXPECT_EQ(list.GetRowCount(), 2);

    ClickBox(0);
    // The 2 roots plus the 2 children; UPS-2 moves from row 1 to row 3.
    ASSERT_EQ(list.GetRowCount(), 4);
    EXPECT_EQ(list.GetRowItem(1)->GetSubText(2), J("過負荷"));
    EXPECT_EQ(list.GetRowItem(2)->GetSubText(2), J("入力異常"));
    EXPECT_EQ(Rows(list)[3], "UPS-2");
    EXPECT_FALSE(ups1->IsCollapsed());
    // Child indexes follow the display order, newest at 0, so the older child 1 stands at row 0 +
    // 1 + 1 = 2.
    EXPECT_EQ(list.GetRowIndex(ups1->GetChild(1)), 2);

    ClickBox(0);
    EXPECT_EQ(list.GetRowCount(), 2);
    // Collapsing takes away the row, not the item: the child can still be fetched from its parent,
    // but its row index is -1.
    EXPECT_EQ(list.GetRowIndex(ups1->GetChild(0)), -1);
    // A click beside the box selects the row and changes nothing else.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, list.visualRect(list.GetModel()->index(1, 2)).center());
    EXPECT_EQ(list.GetSelectedRow(), 1);
    EXPECT_EQ(list.GetRowCount(), 2);
}

TEST_F(FailureList, CollapsingAParentCollapsesItsExpandedChildren) {
    CTreeListItem* top = list.InsertRootItem(Row("A"));
    // Passing true shows the child at once and leaves A expanded; A1 then gets two hidden children
    // and stays collapsed itself.
    CTreeListItem* child = list.InsertChildItem(top, Row("A1"), true);
    list.InsertChildItem(child, Row("A1a"), false);
    list.InsertChildItem(child, Row("A1b"), false);
    list.InsertRootItem(Row("B"));
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"A", "A1", "B"}));
    ClickBox(1);
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"A", "A1", "A1b", "A1a", "B"}));

    ClickBox(0);
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"A", "B"}));
    // The child's own state is reset along with its rows, which is why reopening A below brings
    // back A1 alone and not A1b and A1a.
    EXPECT_TRUE(child->IsCollapsed());
    ClickBox(0);
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"A", "A1", "B"}));
    EXPECT_TRUE(child->IsCollapsed());
    EXPECT_FALSE(list.ExpandBoxRect(1).isEmpty());
}

TEST_F(FailureList, ChildAddedUnderAHiddenParentWaitsForItsExpansion) {
    CTreeListItem* top = list.InsertRootItem(Row("A"));
    CTreeListItem* child = list.InsertChildItem(top, Row("A1"), false);
    // Asked to show a grandchild whose parent has no row: it stays hidden
    // and its parent shows a plus box once it has a row.
    list.InsertChildItem(child, Row("A1a"), true);
    EXPECT_TRUE(child->IsCollapsed());
    // One click opens one level: the first gives A1 a row, the second, on row 1, shows its child.
    ClickBox(0);
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"A", "A1"}));
    ClickBox(1);
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"A", "A1", "A1a"}));
}

TEST_F(FailureList, CheckMarksAreShownButNotChangedByTheUser) {
    CTreeListItem* item = list.InsertRootItem(Row("UPS-1", {"本社"}, true));
    list.InsertRootItem(Row("UPS-2", {"本社"}, false));
    const QModelIndex first = list.GetModel()->index(0, 0);
    EXPECT_EQ(first.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(list.GetModel()->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);

    // The space key acts on the current row of the focused list, and in a plain Qt view it toggles
    // a checkable item.
    list.SelectRow(0);
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Space);
    const QRect cell = list.visualRect(first);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(cell.left() + list.GetIndent() + list.GetIndent() + 4, cell.center().y()));
    EXPECT_TRUE(item->IsChecked());
    // The program may still change the mark, and the model reports the new state at once.
    list.SetItemChecked(item, false);
    EXPECT_EQ(first.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

TEST_F(FailureList, ExportListsParentsAndChildrenQuotingWhereNeeded) {
    std::vector<std::string> lines;
    // The result counts data rows without the header, which is written even for an empty list. The
    // separator follows the last field too, hence the trailing comma.
    EXPECT_EQ(list.ExportRows(lines, ','), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{J("認証,UPS名,グループ,故障,")}));

    CTreeListItem* ups = list.InsertRootItem(Row("UPS,1", {"本社 \"東\"", "過負荷"}, true));
    CTreeListItem* child = list.InsertChildItem(ups, Row("", {"", "行1\r\n行2"}, true), false);
    // A third level, which the export leaves out: "deeper" is in none of the lines expected below.
    list.InsertChildItem(child, Row("deeper", {"", "x"}), false);
    list.InsertRootItem(Row("UPS-2", {"", "停止"}));
    // Two roots and one child, exported although its parent is collapsed. The vector is refilled,
    // not appended to, so it ends with 4 lines and one header.
    EXPECT_EQ(list.ExportRows(lines, ','), 3);
    EXPECT_EQ(lines, (std::vector<std::string>{J("認証,UPS名,グループ,故障,"),
                                               J("済,\"UPS,1\",\"本社 \"\"東\"\"\",過負荷,"),
                                               J("済,,,\"行1\r\n行2\","),
                                               J("未,UPS-2,,停止,")}));
    // Printing joins with tabs and quotes nothing.
    list.ExportRows(lines, '\t');
    EXPECT_EQ(lines[1], J("済\tUPS,1\t本社 \"東\"\t過負荷\t"));
}

TEST_F(FailureList, SpaceAndCheckBoxesAndFindRootItem) {
    list.InsertRootItem(Row("UPS-1", {"本社"}, false, 0x02000001));
    CTreeListItem* second = list.InsertRootItem(Row("UPS-1", {"支社"}, false, 0x02000002));
    EXPECT_EQ(list.FindRootItem(J("UPS-1"), J("支社"), false), second);
    // With true a matching name is enough: no root has the group "x", yet the first UPS-1 is
    // returned. With false both texts must match, and case counts.
    EXPECT_EQ(list.FindRootItem(J("UPS-1"), J("x"), true), list.GetRootItem(0));
    EXPECT_EQ(list.FindRootItem(J("ups-1"), J("本社"), false), nullptr);
    EXPECT_EQ(list.FindRootItemByData(0x02000002), second);
    EXPECT_EQ(list.FindRootItemByData(0x02000003), nullptr);
    list.DeleteAllRows();
    EXPECT_EQ(list.GetRowCount(), 0);
    EXPECT_EQ(list.GetRootCount(), 0u);
}

TEST(TreeListCtrl, MessageRowsAreColouredFromTheThirdColumnOn) {
    TempFolder dir;
    const std::string profile = dir.File("velmo.ini");
    // Lower-case prefix, no closing parenthesis: still a colour.
    ASSERT_TRUE(plat::WriteProfileString(profile, "color", "TextError", "rgb(0,128,255", 0600));
    ASSERT_TRUE(plat::WriteProfileString(profile, "color", "TextWarning", "RGB(1,2,3)", 0600));
    // The profile has to be written before the list that takes its colours from it.
    CTabListCtrl list(profile);
    for (int c = 0; c < 5; ++c) list.InsertColumn(c, Q("列"), 60);
    // The message list puts each new entry on top.
    list.InsertRootItemAt(0, Row("2024/01/02", {"10:00", "情報", "UPS-1", "通知"}, false, 0));
    list.InsertRootItemAt(0, Row("2024/01/02", {"10:01", "警告", "UPS-1", "注意"}, false, 1));
    list.InsertRootItemAt(0, Row("2024/01/02", {"10:02", "エラー", "UPS-1", "停止"}, false, 10));
    EXPECT_EQ(list.GetRowItem(0)->GetSubText(1), J("10:02"));

    // A COLORREF holds blue above green above red: 0, 128, 255 are 00, 80, FF and give 0xFF8000.
    const QColor error = ToQColor(0xFF8000);
    const QColor warning = ToQColor(MakeColorRef(1, 2, 3));
    EXPECT_EQ(list.GetColors().errorText, error);
    // An invalid variant means that the model sets no colour and the view paints with its default.
    const auto colour = [&list](int row, int column) {
        return list.GetModel()->index(row, column).data(Qt::ForegroundRole);
    };
    EXPECT_FALSE(colour(0, 0).isValid());
    EXPECT_FALSE(colour(0, 1).isValid());
    EXPECT_EQ(colour(0, 2).value<QColor>(), error);
    EXPECT_EQ(colour(0, 4).value<QColor>(), error);
    EXPECT_EQ(colour(1, 3).value<QColor>(), warning);
    EXPECT_FALSE(colour(2, 3).isValid());

    // The oldest row goes when the list is full.
    list.DeleteRootItem(list.GetRowItem(list.GetRowCount() - 1));
    EXPECT_EQ(list.GetRowCount(), 2);
    EXPECT_EQ(list.GetRowItem(1)->GetSubText(1), J("10:01"));
}

TEST(TreeListCtrl, LongTextsEndInDotsWithoutCuttingACharacter) {
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    const QString dots = QStringLiteral("...");
    // Full-width, ASCII and emoji texts; an emoji takes two QChar units, so a cut counted in units
    // could split one.
    for (const QString& text : {Q("ＵＰＳサーバ室東京本社第一"), Q("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), Q("😀😀😀😀😀😀😀😀")}) {
        SCOPED_TRACE(text.toStdString());
        const QString fitted = FitText(metrics, text, 60, 4);
        ASSERT_TRUE(fitted.endsWith(dots));
        const QString kept = fitted.chopped(3);
        EXPECT_TRUE(text.startsWith(kept));
        EXPECT_FALSE(kept.isEmpty());
        EXPECT_FALSE(kept.back().isHighSurrogate());
        // One character is kept however narrow the column is, so a single one may exceed the width
        // and is not measured.
        if (kept.size() > 1) {
            EXPECT_LE(metrics.horizontalAdvance(kept) + 4 + metrics.horizontalAdvance(dots), 60);
        }
        // One more character would not have fitted.
        const qsizetype next = kept.size() + (text.at(kept.size()).isHighSurrogate() ? 2 : 1);
        // If the next character is the last, the rival is the whole text without dots, and the sum
        // below does not apply.
        if (next < text.size()) {
            EXPECT_GT(metrics.horizontalAdvance(text.left(next)) + 4 + metrics.horizontalAdvance(dots), 60);
        }
    }
    EXPECT_EQ(FitText(metrics, Q("UPS"), 60, 4), Q("UPS"));
    // Width 5 less the margin of 4 leaves 1 pixel; the first character and the dots are returned
    // all the same.
    EXPECT_EQ(FitText(metrics, Q("東京本社"), 5, 4), Q("東..."));
}

TEST(TreeListCtrl, HeaderClicksAreReportedWithTheirColumn) {
    CTreeListCtrl list("");
    for (int c = 0; c < 3; ++c) list.InsertColumn(c, Q("列"), 80);
    list.resize(400, 200);
    list.show();
    QSignalSpy clicks(&list, &CTreeListCtrl::columnClicked);
    QHeaderView* header = list.header();
    // Half of the 80 pixel section, well away from the dividers, where a press would start a
    // resize.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(2) + 40, header->height() / 2));
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 2);
    EXPECT_EQ(list.GetTotalColumnWidth(), 240);
}

TEST(TabListCtrl, DividerDragsAndArrowKeysPostOneLayoutNoticeEach) {
    CTabListCtrl list("");
    for (int c = 0; c < 3; ++c) list.InsertColumn(c, Q("列"), 80);
    list.InsertRootItem(Row("x"));
    list.resize(200, 150);
    list.show();
    EXPECT_EQ(list.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The columns need 3 * 80 = 240 pixels and the list is 200 wide.
    EXPECT_TRUE(list.NeedsHorizontalScroll());
    QSignalSpy notices(&list, &CTabListCtrl::tabListLayout);

    QWidget* header = list.header()->viewport();
    // The last pixel of column 0, 79 while nothing is scrolled, close enough to the divider to
    // grab it.
    const int divider = list.header()->sectionViewportPosition(1) - 1;
    const int y = list.header()->height() / 2;
    QTest::mousePress(header, Qt::LeftButton, Qt::NoModifier, QPoint(divider, y));
    for (int dx = 5; dx <= 30; dx += 5) {
        // Built by hand so that the event carries the left button as held, without which the
        // header would not treat the move as a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(divider + dx, y), header->mapToGlobal(QPointF(divider + dx, y)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(header, &move);
    }
    QTest::mouseRelease(header, Qt::LeftButton, Qt::NoModifier, QPoint(divider + 30, y));
    EXPECT_EQ(list.GetColumnWidth(0), 110);
    EXPECT_EQ(notices.size(), 0);  // posted, not sent
    QCoreApplication::processEvents();
    // Six moves changed the width from 80 to 110, yet one notice arrives: changes made before the
    // event loop runs are merged.
    EXPECT_EQ(notices.size(), 1);

    // A plain header click is no layout change.
    QTest::mouseClick(header, Qt::LeftButton, Qt::NoModifier, QPoint(divider + 60, y));
    // The click fell at 79 + 60 = 139, inside column 1, which now covers 110 to 189, and so on no
    // divider.
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.size(), 1);

    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Right);
    QTest::keyClick(&list, Qt::Key_Left);
    QTest::keyClick(&list, Qt::Key_Down);
    QCoreApplication::processEvents();
    // The drag's notice plus two more: the sideways keys count, Down does not.
    EXPECT_EQ(notices.size(), 3);

    list.resize(400, 150);
    // After the drag the columns take 110 + 80 + 80 = 270 pixels, which fit into 400.
    EXPECT_FALSE(list.NeedsHorizontalScroll());
}
