// The blinking UPS list: row colours from a prepared profile by the UPS's
// state and the blink phase, as the model reports them and as they are
// painted; and a screenshot for review.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>

#include <map>
#include <string>
#include <vector>

#include "UiTestKit.h"
#include "platform/Ini.h"
#include "platform/TempFolder.h"
#include "viewer/ui/BlinkListCtrl.h"

using namespace uitest;

namespace {

constexpr uint32_t PENDING = 0x02000001;       // event pending, not acknowledged
constexpr uint32_t ACKNOWLEDGED = 0x02000002;  // event pending, acknowledged
constexpr uint32_t OVER = 0x02000003;          // event over, not acknowledged
constexpr uint32_t NORMAL = 0x02000004;        // acknowledged, nothing pending
constexpr uint32_t GONE = 0x02000005;          // no such node

class BlinkList : public ::testing::Test {
protected:
    void SetUp() override {
        profile = dir.File("velmo.ini");
        // The order is text and background of phase 0, then text and background of phase 1. The
        // tests expect no background in phase 1, so 1,1,1 must not turn up anywhere.
        Write("BlinkMode1", "RGB4(255,255,0:128,0,0:0,0,255:1,1,1)");
        // Only three numbers: the first colour; the others are black.
        Write("BlinkMode2", "rgb4(10,20,30)");
        // line1 is for the even rows, counted from 0, and line2 for the odd ones.
        Write("line1", "RGB(240,240,255)");
        Write("line2", "RGB(255,255,240)");
        Write("TextError", "RGB(200,0,0)");
        // OVER is listed with no bits set, which isn't the same as GONE, left out here: for OVER
        // the lookup succeeds and the missing acknowledgement makes the row blink, for GONE it
        // fails and the row looks normal.
        flags = {{PENDING, MON_ABNORMAL}, {ACKNOWLEDGED, MON_ABNORMAL | MON_ACKNOWLEDGED}, {OVER, 0},
                 {NORMAL, MON_ACKNOWLEDGED}};
    }

    void Write(const char* key, const char* value) {
        // A fatal assertion leaves only Write, not the SetUp that called it; the remaining entries
        // are still written and the test counts as failed.
        ASSERT_TRUE(plat::WriteProfileString(profile, "color", key, value, 0600));
    }

    void Fill(CBlinkListCtrl& list) {
        // The lambda reads the fixture's map at each call, so a test can change flags after the
        // list is filled. f is set only when the id is found.
        list.SetFlagsLookup([this](uint32_t id, uint32_t& f) {
            auto it = flags.find(id);
            if (it == flags.end()) return false;
            f = it->second;
            return true;
        });
        list.InsertColumn(0, Q("UPS名"), 120);
        list.InsertColumn(1, Q("状態"), 100, Qt::AlignCenter, 2);
        list.InsertColumn(2, Q("入力電圧"), 80, Qt::AlignCenter, 4);
        // This order fixes the row numbers that the tests use: 0 pending, 1 acknowledged, 2 over,
        // 3 normal, 4 without a node.
        for (uint32_t id : {PENDING, ACKNOWLEDGED, OVER, NORMAL, GONE}) {
            CTreeListItem row(J("UPS-") + std::to_string(id & 0xFF), false, id);
            row.SetSubText(1, J("正常"));
            list.InsertRootItem(row);
        }
        // The columns need 120 + 100 + 80 = 300 pixels, so 400 by 200 should keep every cell that
        // the tests click or sample in view.
        list.resize(400, 200);
        list.show();
    }

    // text and background stay QVariant because an invalid one has a meaning: the row has no
    // colour of its own there.
    struct Look {
        QVariant text;
        QVariant background;
        QColor line;
        bool bold;
    };
    // Asks the model for its roles and looks at no pixels; Painted covers what reaches the screen.
    static Look LookOf(const CBlinkListCtrl& list, int row, int column = 0) {
        const QModelIndex index = list.GetModel()->index(row, column);
        return {index.data(Qt::ForegroundRole), index.data(Qt::BackgroundRole),
                index.data(CTreeListModel::RoleLineBackground).value<QColor>(),
                index.data(CTreeListModel::RoleBold).toBool()};
    }

    // The colour painted in an empty part of a cell.
    static QColor Painted(CBlinkListCtrl& list, int row, int column) {
        // The sample lies three pixels inside the right edge at half height. The tests use it on
        // column 2, which Fill leaves without text, so no letter can get in the way.
        const QRect cell = list.visualRect(list.GetModel()->index(row, column));
        return PixelAt(list.viewport(), QPoint(cell.right() - 3, cell.center().y()));
    }

    TempFolder dir;
    std::string profile;
    std::map<uint32_t, uint32_t> flags;
};

}  // namespace

TEST_F(BlinkList, RowsLookByStateAndPhase) {
    CBlinkListCtrl list(profile);
    Fill(list);
    const QColor yellow(255, 255, 0), maroon(128, 0, 0), blue(0, 0, 255), black(0, 0, 0);
    const QColor error(200, 0, 0), mode2Text(10, 20, 30);
    const QColor line1(240, 240, 255), line2(255, 255, 240);

    struct Expected {
        int row;
        QColor text;        // invalid: the normal colour
        QColor background;  // invalid: none of its own
        bool bold;
    };
    // Row 1 is acknowledged and shows the steady TextError colour, while row 2 takes its colours
    // from BlinkMode2. Rows 3 and 4 have none of their own.
    const std::vector<Expected> phase0 = {
        {0, yellow, maroon, true}, {1, error, {}, true}, {2, mode2Text, black, true}, {3, {}, {}, false}, {4, {}, {}, false}};
    // Only row 0 and row 2 differ from phase 0. The black text of row 2 comes from the numbers
    // missing in BlinkMode2, and both rows lose their background.
    const std::vector<Expected> phase1 = {
        {0, blue, {}, true}, {1, error, {}, true}, {2, black, {}, true}, {3, {}, {}, false}, {4, {}, {}, false}};
    // Goes back to phase 0 at the end, so that anything left over from phase 1 would show.
    for (int phase : {0, 1, 0}) {
        list.SetBlinkPhase(phase);
        for (const Expected& e : phase == 0 ? phase0 : phase1) {
            // The first and the last column must agree, because the colours belong to the row and
            // not to a cell.
            for (int column : {0, 2}) {
                SCOPED_TRACE("phase " + std::to_string(phase) + " row " + std::to_string(e.row) + " column " +
                             std::to_string(column));
                const Look look = LookOf(list, e.row, column);
                EXPECT_EQ(look.text.isValid(), e.text.isValid());
                if (e.text.isValid()) {
                    EXPECT_EQ(look.text.value<QColor>(), e.text);
                }
                EXPECT_EQ(look.background.isValid(), e.background.isValid());
                if (e.background.isValid()) {
                    EXPECT_EQ(look.background.value<QColor>(), e.background);
                }
                EXPECT_EQ(look.bold, e.bold);
                // The line colour is reported in both phases and for all states, even where a
                // blink background covers it.
                EXPECT_EQ(look.line, e.row % 2 == 0 ? line1 : line2);
            }
        }
    }

    // Acknowledging the event stops the blinking; the row stays bold.
    flags[PENDING] = MON_ABNORMAL | MON_ACKNOWLEDGED;
    for (int phase : {0, 1}) {
        list.SetBlinkPhase(phase);
        const Look look = LookOf(list, 0);
        EXPECT_EQ(look.text.value<QColor>(), error);
        EXPECT_FALSE(look.background.isValid());
        EXPECT_TRUE(look.bold);
    }
}

TEST_F(BlinkList, PaintedBackgroundsFollowThePhaseAndTheSelection) {
    CBlinkListCtrl list(profile);
    Fill(list);
    list.SetBlinkPhase(0);
    EXPECT_EQ(Painted(list, 0, 2), QColor(128, 0, 0));
    EXPECT_EQ(Painted(list, 2, 2), QColor(0, 0, 0));
    // Rows without a blink background show their line colour: row 3 is odd and gets line2, row 4
    // is even and gets line1.
    EXPECT_EQ(Painted(list, 3, 2), QColor(255, 255, 240));
    EXPECT_EQ(Painted(list, 4, 2), QColor(240, 240, 255));
    list.SetBlinkPhase(1);
    EXPECT_EQ(Painted(list, 0, 2), QColor(240, 240, 255));

    // A selected row shows the highlight, unless its blink phase gives a background.
    const QColor highlight = list.palette().color(QPalette::Active, QPalette::Highlight);
    // The click goes to column 1 and the pixel is read in column 2, so the highlight has to cover
    // the row and not just the clicked cell.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                      list.visualRect(list.GetModel()->index(3, 1)).center());
    ASSERT_EQ(list.GetSelectedRow(), 3);
    EXPECT_EQ(Painted(list, 3, 2), highlight);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                      list.visualRect(list.GetModel()->index(0, 1)).center());
    // The list is still in phase 1, where row 0 has no background, so the highlight shows. Back in
    // phase 0 the maroon has to win over the selection, or a selected alarm would seem to stop
    // blinking.
    EXPECT_EQ(Painted(list, 0, 2), highlight);
    list.SetBlinkPhase(0);
    EXPECT_EQ(Painted(list, 0, 2), QColor(128, 0, 0));
}

TEST_F(BlinkList, WithoutProfileEntriesTheDefaultsApply) {
    // none.ini is never written, so every colour comes from the defaults. The states are still
    // those of SetUp.
    CBlinkListCtrl list(dir.File("none.ini"));
    Fill(list);
    const QColor window = QApplication::palette().color(QPalette::Active, QPalette::Base);
    EXPECT_EQ(LookOf(list, 0).line, window);
    EXPECT_EQ(LookOf(list, 1).line, window);
    // SetBlinkPhase hasn't been called, so this is the phase a new list starts in, the one with
    // backgrounds.
    EXPECT_EQ(LookOf(list, 0).text.value<QColor>(), QColor(255, 255, 255));
    EXPECT_EQ(LookOf(list, 0).background.value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(LookOf(list, 2).background.value<QColor>(), QColor(0x40, 0xFF, 0x40));
    EXPECT_EQ(LookOf(list, 1).text.value<QColor>(), QColor(255, 0, 0));
    // Without a way to ask for node states every row is normal.
    CBlinkListCtrl bare(dir.File("none.ini"));
    bare.InsertColumn(0, Q("UPS名"), 100);
    // With a lookup this id would blink, so the normal look here is due to the missing lookup
    // alone.
    bare.InsertRootItem(CTreeListItem(J("UPS"), false, PENDING));
    EXPECT_FALSE(LookOf(bare, 0).text.isValid());
    EXPECT_FALSE(LookOf(bare, 0).bold);
}

// Checks only that the picture can be saved. The colours are left to the eye, with texts of
// realistic length in all the columns.
TEST_F(BlinkList, ScreenshotWithJapaneseTexts) {
    // The default blink colours with the two line colours set.
    const std::string shotProfile = dir.File("shot.ini");
    ASSERT_TRUE(plat::WriteProfileString(shotProfile, "color", "line1", "RGB(255,255,255)", 0600));
    ASSERT_TRUE(plat::WriteProfileString(shotProfile, "color", "line2", "RGB(236,242,255)", 0600));
    CBlinkListCtrl list(shotProfile);
    list.SetFlagsLookup([this](uint32_t id, uint32_t& f) {
        auto it = flags.find(id);
        if (it == flags.end()) return false;
        f = it->second;
        return true;
    });
    const char* titles[] = {"UPS名", "コンピュータ名", "状態", "型式", "入力電圧", "出力電圧", "負荷率"};
    const int widths[] = {130, 110, 110, 90, 70, 70, 60};
    // The 7 must match the length of both arrays and of the text rows below.
    for (int c = 0; c < 7; ++c) list.InsertColumn(c, Q(titles[c]), widths[c], Qt::AlignCenter, c);
    const std::vector<std::vector<std::string>> rows = {
        {"東京本社 サーバ室UPS", "tokyo-srv01", "バックアップ運転", "KX-1500", "  0.0V", "100.2V", "45.0%"},
        {"大阪支社UPS", "osaka-fs", "過負荷", "KX-3000", "101.0V", "100.8V", "112.5%"},
        {"名古屋営業所UPS", "nagoya-pc", "通信異常", "KX-700", "-", "-", "-"},
        {"福岡データセンター第二電源室UPS", "fukuoka-dc2", "正常", "KX-5000", " 99.8V", "100.0V", "30.1%"},
        {"札幌UPS", "sapporo", "正常", "KX-700", "100.4V", "100.1V", "12.0%"}};
    // NORMAL appears twice because only the state behind the id matters here; the fifth row is one
    // more normal one, to be selected.
    const uint32_t ids[] = {PENDING, ACKNOWLEDGED, OVER, NORMAL, NORMAL};
    for (size_t r = 0; r < rows.size(); ++r) {
        CTreeListItem row(J(rows[r][0]), false, ids[r]);
        // Starts at 1 because the text of column 0 already went in through the constructor.
        for (size_t c = 1; c < rows[r].size(); ++c) row.SetSubText(static_cast<int>(c), J(rows[r][c]));
        list.InsertRootItem(row);
    }
    // The seven columns add up to 640 pixels, so 660 shows them all with 20 to spare.
    list.resize(660, 140);
    list.show();
    // Row 4 doesn't blink, so its highlight is seen in both phases beside the blinking rows.
    list.SelectRow(4);

    list.SetBlinkPhase(0);
    // grab takes a picture of the moment, so each phase needs its own before the next one is set.
    const QPixmap phase0 = list.grab();
    list.SetBlinkPhase(1);
    const QPixmap phase1 = list.grab();
    // Room for both pictures, one above the other, with a gap of 4 pixels that keeps the dark grey
    // fill: a height of 140 gives 284.
    QPixmap shot(phase0.width(), phase0.height() * 2 + 4);
    shot.fill(Qt::darkGray);
    {
        // The block ends the painter before the picture is saved; a pixmap shouldn't be used
        // elsewhere while a painter is still active on it.
        QPainter painter(&shot);
        painter.drawPixmap(0, 0, phase0);
        painter.drawPixmap(0, phase0.height() + 4, phase1);
    }
    // KELDA_UI_SHOTS has to be a string literal set at build time, as QStringLiteral takes nothing
    // else. QPixmap::save doesn't create folders, so the folder must exist or the assertion below
    // fails.
    const QString path = QDir(QStringLiteral(KELDA_UI_SHOTS)).filePath(QStringLiteral("blinklist.png"));
    ASSERT_TRUE(shot.save(path, "PNG")) << path.toStdString();
    std::printf("screenshot: %s\n", path.toLocal8Bit().constData());
}
