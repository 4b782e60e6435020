// The UPS list view: cells by item code, rows of the current group (nested
// groups under the root too), the column sort, blinking rows, the columns
// from the layout and their widths saved back.
#include "ViewsTestKit.h"

#include <QHeaderView>
#include <QTest>

#include <fstream>

#include "common/AgentCodes.h"
#include "common/StatusBits.h"
#include "platform/Cp932.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/TextLookup.h"
#include "viewer/ui/BlinkListCtrl.h"
#include "viewer/ui/CodList.h"
#include "viewer/ui/ViewLock.h"

using uitest::J;
using uitest::Value;
using viewtest::DocSide;

namespace {

std::string U8(const std::string& cp932) { return plat::Cp932ToUtf8(cp932); }

class CodListTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = side.Root();
        g1 = side.Group(root, 11, "東京");
        g2 = side.Group(root, 12, "大阪");
        g21 = side.Group(g2, 13, "Annex");
        a = side.Ups(g1, 1, "ups-b");
        b = side.Ups(g1, 2, "UPS-a");
        c = side.Ups(g2, 3, "c");
        d = side.Ups(g21, 4, "deep");
    }

    CCodList* MakeList() {
        view = std::make_unique<CCodList>(*side.doc, side.host);
        side.doc->AddView(view.get());
        view->resize(900, 300);
        return view.get();
    }
    void Show(uint32_t groupId) {
        side.doc->SetCurrentGroup(groupId);
        side.doc->NotifyViews(WM_NODE_SELECTED, groupId, 0);
    }
    // The names of the rows in shown order (UTF-8).
    static std::vector<std::string> Names(const CCodList& list) {
        std::vector<std::string> names;
        for (int r = 0; r < list.GetList()->GetRowCount(); ++r) names.push_back(U8(list.GetList()->GetRowItem(r)->GetText()));
        return names;
    }
    static std::string Cell(const CCodList& list, int row, int column) {
        const CTreeListItem* item = list.GetList()->GetRowItem(row);
        if (!item) return "<no row>";
        return U8(column == 0 ? item->GetText() : item->GetSubText(column));
    }
    void TearDown() override {
        if (view) side.doc->RemoveView(view.get());
        view.reset();
    }

    DocSide side;
    std::unique_ptr<CCodList> view;
    CTreeNode* root = nullptr;
    CTreeNode *g1 = nullptr, *g2 = nullptr, *g21 = nullptr;
    CTreeNode *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
};

}  // namespace

TEST_F(CodListTest, CellTextsByItemCode) {
    a->SetModel(J("SIM-1000"));
    a->SetHostName(J("HOST-A"));
    struct Case {
        const char* what;
        uint32_t status;
        Value value;
        int code;
        const char* expected;
    };
    const Case cases[] = {
        {"float voltage with unit", ST_NORMAL, {DATA_INPUT_VOLTAGE, true, 230.0}, DATA_INPUT_VOLTAGE, "230.0V"},
        {"float padded to five", ST_NORMAL, {DATA_INPUT_FREQUENCY, true, 50.0}, DATA_INPUT_FREQUENCY, " 50.0Hz"},
        {"integer minutes", ST_NORMAL, {DATA_BACKUP_TIME, false, 12}, DATA_BACKUP_TIME, "12分"},
        {"temperature", ST_NORMAL, {DATA_BATTERY_TEMPERATURE, true, 31.5}, DATA_BATTERY_TEMPERATURE, " 31.5℃"},
        {"flagged invalid", ST_NORMAL, {DATA_LOAD, true, 35.0, 1}, DATA_LOAD, "--"},
        {"agent lost alone", ST_AGENT_LOST, {DATA_LOAD, true, 35.0}, DATA_LOAD, "-"},
        {"ups lost alone", ST_UPS_LOST, {DATA_LOAD, true, 35.0}, DATA_LOAD, "-"},
        {"agent lost with another bit", ST_AGENT_LOST | ST_ON_BATTERY, {DATA_LOAD, true, 35.0}, DATA_LOAD, " 35.0%"},
        {"no such item", ST_NORMAL, {DATA_LOAD, true, 35.0}, DATA_BATTERY_CAPACITY, ""},
        {"status normal", ST_NORMAL, {DATA_LOAD, true, 35.0}, DATA_STATUS, "正常"},
        {"model", ST_NORMAL, {DATA_LOAD, true, 35.0}, DATA_MODEL, "SIM-1000"},
        {"computer name", ST_NORMAL, {DATA_LOAD, true, 35.0}, DATA_COMPUTER_NAME, "HOST-A"},
        {"name", ST_NORMAL, {DATA_LOAD, true, 35.0}, DATA_NAME, "ups-b"},
    };
    for (const Case& k : cases) {
        side.SetValues(a, k.status, {k.value});
        VitalDataBlock block;
        ASSERT_TRUE(a->GetVitalData(block));
        EXPECT_EQ(U8(CCodList::FormatCell(*a, block, k.code)), k.expected) << k.what;
    }
    VitalDataBlock block;
    ASSERT_TRUE(a->GetVitalData(block));
    a->SetUpdateTime(0);
    EXPECT_EQ(CCodList::FormatCell(*a, block, DATA_UPDATE_TIME), "");  // never polled
    a->SetUpdateTime(86400 * 365);
    EXPECT_EQ(CCodList::FormatCell(*a, block, DATA_UPDATE_TIME).size(), 16u);  // "yyyy/mm/dd hh:mm"
}

TEST_F(CodListTest, ColumnsFollowTheLayoutTable) {
    CCodList* list = MakeList();
    CBlinkListCtrl* ctrl = list->GetList();
    ASSERT_EQ(ctrl->GetColumnCount(), DEFAULT_VISIBLE_COLUMNS);
    std::string title;
    CTextLookup::GetItemTitle(DATA_STATUS, title);
    EXPECT_EQ(ctrl->GetColumnTitle(2), QStringFromCp932(title));

    // Hide the computer name (position 1), show the backup time (position 12).
    CLayoutSettings& layout = side.doc->GetLayoutSettings();
    layout.SetColumnVisible(1, false);
    layout.SetColumnVisible(12, true);
    side.doc->NotifyViews(WM_RESET_COLUMNS);
    ASSERT_EQ(ctrl->GetColumnCount(), DEFAULT_VISIBLE_COLUMNS);
    EXPECT_EQ(ctrl->GetColumnSubItem(1), 2);
    EXPECT_EQ(ctrl->GetColumnSubItem(DEFAULT_VISIBLE_COLUMNS - 1), 12);
}

// column.ini keeps widths in pixels of the small dialog font the lists were
// laid out in: they show scaled to the list's font, at least as wide as
// kept, and go back as they came; a default width shows as wide as its
// texts need and goes back as the default.
TEST_F(CodListTest, KeptWidthsShowScaledAndGoBackUnchanged) {
    CLayoutSettings& layout = side.doc->GetLayoutSettings();
    const int statusDefault = DEFAULT_COLUMN_WIDTHS[2];
    ASSERT_EQ(DEFAULT_COLUMN_CODES[2], DATA_STATUS);
    {
        std::ofstream ini(layout.GetPath());
        ini << "[COLUMN]\nnum=4\nnum0=20\nval0=1\nwidth0=" << DEFAULT_COLUMN_WIDTHS[0]  // the name, at its default
            << "\nnum1=21\nval1=1\nwidth1=50"           // the status, set narrow
            << "\nnum2=23\nval2=1\nwidth2=100"          // the model, set wide
            << "\nnum3=27\nval3=1\nwidth3=333\n";       // the computer name, set wider
    }
    ASSERT_TRUE(layout.Load());
    CCodList* list = MakeList();
    CBlinkListCtrl* ctrl = list->GetList();
    ASSERT_EQ(ctrl->GetColumnCount(), 4);
    const double scale = ctrl->GetColumnWidth(3) / 333.0;
    EXPECT_GE(scale, 1.0);
    EXPECT_NEAR(ctrl->GetColumnWidth(1), 50 * scale, 1.0);  // a width the user set wins,
    EXPECT_NEAR(ctrl->GetColumnWidth(2), 100 * scale, 1.0);  // also where it cuts texts
    EXPECT_GE(ctrl->GetColumnWidth(0), DEFAULT_COLUMN_WIDTHS[0] * scale - 1);

    side.doc->NotifyViews(WM_SAVE_LAYOUT);
    CLayoutSettings reread(layout.GetPath());
    ASSERT_TRUE(reread.Load());
    const auto widths = [](const CLayoutSettings& l) {
        std::vector<int> w;
        for (int i = 0; i < 4; ++i) w.push_back(l.GetColumns()[static_cast<size_t>(i)].width);
        return w;
    };
    EXPECT_EQ(widths(reread), (std::vector<int>{DEFAULT_COLUMN_WIDTHS[0], 50, 100, 333}));

    // Widths the user drags are kept in the file's pixels, also the status
    // column dragged from its default.
    layout.SetColumnWidth(1, statusDefault);
    side.doc->NotifyViews(WM_RESET_COLUMNS);
    const int statusShown = ctrl->GetColumnWidth(1);
    const int nameShown = 2 * ctrl->GetColumnWidth(0);
    ctrl->SetColumnWidth(0, nameShown);
    ctrl->SetColumnWidth(3, ctrl->GetColumnWidth(3) / 3);
    ctrl->SetColumnWidth(1, statusShown + 1);
    side.doc->NotifyViews(WM_SAVE_LAYOUT);
    ASSERT_TRUE(reread.Load());
    const std::vector<int> saved = widths(reread);
    EXPECT_NEAR(saved[0], nameShown / scale, 1.0);
    EXPECT_NEAR(saved[1], (statusShown + 1) / scale, 1.0);
    EXPECT_NE(saved[1], statusDefault);
    EXPECT_NEAR(saved[3], 111, 1.0);
}

// Every column a layout can show, at its default width, shows its header
// and its usual texts whole in the list's font: names and models like the
// demo's, every status text, dates and times, values with their units; and
// prints them whole.
TEST_F(CodListTest, DefaultColumnsShowHeadersAndUsualTextsWhole) {
    CTreeNode* ups = side.Ups(g1, 5, "demo-ups");
    ups->SetModel(J("SIM-UPS 1500"));
    ups->SetHostName(J("SIMHOST-2"));
    ups->SetAgentVersion(J("upsman 2.10"));
    ups->SetUpsVersion(J("simups 1.00"));
    ups->SetManufacturer(J("SIM POWER"));
    ups->SetUpdateTime(viewtest::LocalTime(2026, 12, 18, 2, 15));
    const std::vector<Value> values = {
        {DATA_INPUT_VOLTAGE, true, 100.0},      {DATA_OUTPUT_VOLTAGE, true, 101.0},
        {DATA_INPUT_FREQUENCY, true, 50.0},     {DATA_OUTPUT_FREQUENCY, true, 60.0},
        {DATA_LOAD, true, 25.0},                {DATA_BATTERY_VOLTAGE, true, 27.3},
        {DATA_BATTERY_TEMPERATURE, true, 36.0}, {DATA_BATTERY_CAPACITY, true, 100.0},
        {DATA_BACKUP_TIME, false, 120},         {DATA_AVERAGE_DAYS, false, 365},
        {DATA_AMBIENT_AVERAGE, true, 24.5},     {DATA_BATTERY_LIFE, true, 36.0},
    };

    for (const bool all : {false, true}) {
        CLayoutSettings& layout = side.doc->GetLayoutSettings();
        for (int i = 0; i < MAX_LAYOUT_COLUMNS; ++i) layout.SetColumnVisible(i, all || i < DEFAULT_VISIBLE_COLUMNS);
        CCodList* list = MakeList();
        Show(g1->GetId());
        ASSERT_EQ(list->GetList()->GetColumnCount(), all ? MAX_LAYOUT_COLUMNS : DEFAULT_VISIBLE_COLUMNS);
        // Every status the list can show: each bit alone, and none.
        for (int bit = -1; bit < 32; ++bit) {
            const uint32_t status = bit < 0 ? 0u : 1u << bit;
            side.SetValues(ups, status, values);
            side.doc->NotifyViews(WM_UPDATE_VALUES);
            const std::string what = std::string(all ? "all columns" : "default columns") + ", status " + std::to_string(status);
            EXPECT_EQ(viewtest::CutTexts(*list->GetList()), std::vector<std::string>{}) << what;
            EXPECT_EQ(viewtest::CutPrintFields(*list), std::vector<std::string>{}) << what;
        }
        EXPECT_EQ(Cell(*list, 0, 0), "demo-ups");
        TearDown();  // the next round makes a list of its own
    }
}

TEST_F(CodListTest, RootListsEveryUpsOfEveryGroupByGroupThenName) {
    CCodList* list = MakeList();
    Show(ROOT_GROUP_ID);
    // Groups by name (Annex < 大阪 < 東京 in Shift_JIS), names without case.
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"deep", "c", "UPS-a", "ups-b"}));
    EXPECT_EQ(list->GetShownGroup(), ROOT_GROUP_ID);

    Show(g1->GetId());
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"UPS-a", "ups-b"}));
}

TEST_F(CodListTest, RootRefreshesValuesOfNestedGroups) {
    CCodList* list = MakeList();
    Show(ROOT_GROUP_ID);
    side.SetValues(d, ST_NORMAL, {{DATA_INPUT_VOLTAGE, true, 101.0}});
    side.SetValues(a, ST_NORMAL, {{DATA_INPUT_VOLTAGE, true, 230.0}});
    side.doc->NotifyViews(WM_UPDATE_VALUES);
    // Column 4 is the input voltage; row 0 is "deep" two levels down.
    EXPECT_EQ(Cell(*list, 0, 4), "101.0V");
    EXPECT_EQ(Cell(*list, 3, 4), "230.0V");
    EXPECT_EQ(Cell(*list, 0, 2), "正常");
    EXPECT_EQ(Cell(*list, 1, 4), "");  // c: nothing collected
}

TEST_F(CodListTest, HeaderClicksSortAscendingThenReverse) {
    side.Ups(g1, 5, "m");
    CCodList* list = MakeList();
    list->show();
    Show(g1->GetId());
    side.SetValues(a, ST_NORMAL, {{DATA_INPUT_VOLTAGE, true, 230.0}});
    side.SetValues(b, ST_NORMAL, {{DATA_INPUT_VOLTAGE, true, 100.0}});
    CTreeNode* m = side.doc->FindNodeById(NODE_KIND_UPS | 5);
    side.SetValues(m, ST_NORMAL, {{DATA_INPUT_VOLTAGE, true, 200.0}});
    side.doc->NotifyViews(WM_UPDATE_VALUES);

    QHeaderView* header = list->GetList()->header();
    const auto clickColumn = [&](int column) {
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
    };
    clickColumn(0);
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"m", "UPS-a", "ups-b"}));
    clickColumn(0);
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"ups-b", "UPS-a", "m"}));
    clickColumn(0);
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"m", "UPS-a", "ups-b"}));
    clickColumn(4);  // another column: ascending
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"UPS-a", "m", "ups-b"}));

    // A UPS not exactly normal, or with an invalid value, goes after the
    // others when ascending.
    side.SetValues(b, ST_NORMAL | ST_ON_BATTERY, {{DATA_INPUT_VOLTAGE, true, 100.0}});
    side.SetValues(m, ST_NORMAL, {{DATA_INPUT_VOLTAGE, true, 200.0, 1}});
    clickColumn(4);  // descending
    clickColumn(4);  // ascending again
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"ups-b", "UPS-a", "m"}));

    // After a refill the next click on the same column sorts ascending.
    Show(g1->GetId());
    clickColumn(0);
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"m", "UPS-a", "ups-b"}));
}

TEST_F(CodListTest, RowOfARemovedUpsSortsLast) {
    CCodList* list = MakeList();
    Show(ROOT_GROUP_ID);
    ASSERT_TRUE(g1->RemoveChildById(b->GetId()));  // the row stays until the next refill
    list->OnColumnClick(0);
    EXPECT_EQ(Names(*list).back(), "UPS-a");
    list->OnColumnClick(0);
    EXPECT_EQ(Names(*list).back(), "UPS-a");
}

TEST_F(CodListTest, UnacknowledgedRowsBlinkUntilAcknowledged) {
    CCodList* list = MakeList();
    Show(g1->GetId());
    CBlinkListCtrl* ctrl = list->GetList();
    a->SetFlags(MON_ABNORMAL);  // pending, not acknowledged
    int row = 0;
    while (ctrl->GetRowItem(row)->GetData() != a->GetId()) ++row;
    const CTreeListItem& item = *ctrl->GetRowItem(row);

    std::vector<QColor> texts;
    for (int tick = 0; tick < 4; ++tick) {
        side.doc->NotifyViews(WM_BLINK);
        const TreeListRowStyle style = ctrl->RowStyle(item, row, 1);
        EXPECT_TRUE(style.bold);
        texts.push_back(style.text);
    }
    EXPECT_NE(texts[0], texts[1]);
    EXPECT_EQ(texts[0], texts[2]);
    EXPECT_EQ(texts[1], texts[3]);
    // The other row stays plain.
    EXPECT_FALSE(ctrl->RowStyle(*ctrl->GetRowItem(1 - row), 1 - row, 1).bold);

    a->SetFlags(MON_ACKNOWLEDGED);  // acknowledged and over
    for (int tick = 0; tick < 2; ++tick) {
        side.doc->NotifyViews(WM_BLINK);
        const TreeListRowStyle style = ctrl->RowStyle(item, row, 1);
        EXPECT_FALSE(style.bold);
        EXPECT_FALSE(style.text.isValid());
    }
}

TEST_F(CodListTest, LoggedOutWithoutGroupEmptiesTheListAndItsFileCommands) {
    CCodList* list = MakeList();
    Show(g1->GetId());
    ASSERT_EQ(list->GetList()->GetRowCount(), 2);
    side.doc->SetCurrentGroup(0);
    side.doc->NotifyViews(WM_NODE_SELECTED);
    EXPECT_EQ(list->GetList()->GetRowCount(), 0);
    EXPECT_EQ(list->GetShownGroup(), 0u);
    EXPECT_FALSE(list->CanSaveOrPrint());
    side.doc->NotifyViews(WM_UPDATE_VALUES);  // nothing shown: nothing happens
    EXPECT_EQ(list->GetList()->GetRowCount(), 0);
}

TEST_F(CodListTest, SortsAndBuildsRowsWhileTheSameThreadHoldsTheViewLock) {
    // A reply applied under the lock can show a modal box, whose event loop
    // lets the user sort the list on the same thread.
    CCodList* list = MakeList();
    Show(g1->GetId());
    std::lock_guard<std::recursive_mutex> lock(ViewLock());
    list->OnColumnClick(0);
    list->BuildRows(',');
    EXPECT_EQ(list->GetDataRowCount(), 2);
}
