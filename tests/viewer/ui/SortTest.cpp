// Sorting the UPS list: the keys' order is a strict weak ordering, rows whose
// node is gone go last, and header clicks sort as a user expects.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

#include "UiTestKit.h"
#include "common/AgentCodes.h"
#include "viewer/ui/BlinkListCtrl.h"
#include "viewer/dialogs/ListSortKey.h"
#include "viewer/ui/ListSortState.h"
#include "viewer/ui/UpsSortKeys.h"

using namespace uitest;

namespace {

// Tests the order in two stages: first the keys and the click state alone, then a list widget
// whose header is clicked with the mouse. The fixture puts six UPS in three groups, fills the list
// with their ids and one id without a node, and sorts by group and name. A click asks the state
// for a direction and sorts again by keys read from the tree at that moment, so values set
// beforehand count. Rows with equal keys keep their places, so the order before a click decides
// ties in the expected lists.
int Sign(int v) { return (v > 0) - (v < 0); }

// Keys picked to upset a careless comparison: NaN twice, both zeros, an infinity, keys that are
// the beginning of longer ones, texts differing in case, numbers against texts, and a key with no
// parts.
std::vector<ListSortKey> MixedKeys() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<ListSortKey> keys;
    for (double n : {2.0, -1.0, nan, 0.0, -0.0, nan, 1e30, -std::numeric_limits<double>::infinity()})
        keys.push_back(ListSortKey().Number(n));
    keys.push_back(ListSortKey().Number(1).Number(nan));
    keys.push_back(ListSortKey().Number(1).Number(5));
    keys.push_back(ListSortKey().Number(1));
    keys.push_back(ListSortKey().Text(J("abc")));
    keys.push_back(ListSortKey().Text(J("ABC")));
    keys.push_back(ListSortKey().Text(J("ab")));
    keys.push_back(ListSortKey().Text(J("アb")));
    // The first parts of these two differ in case alone, so the numbers 3 and 2 behind them come
    // into play.
    keys.push_back(ListSortKey().Text(J("UPS")).Number(3).Text(J("x")));
    keys.push_back(ListSortKey().Text(J("ups")).Number(2).Text(J("y")));
    keys.push_back(ListSortKey());
    return keys;
}

}  // namespace

TEST(ListSortKey, ComparisonIsATotalPreorder) {
    // Antisymmetric and transitive for every pair and triple, NaN included:
    // sorting with it can never meet an inconsistent comparison.
    const std::vector<ListSortKey> keys = MixedKeys();
    for (const auto& a : keys) {
        EXPECT_EQ(CompareSortKeys(a, a), 0);
        for (const auto& b : keys) {
            // The signs are compared because the size of a result has no meaning, just whether it
            // is below, at or above zero.
            EXPECT_EQ(Sign(CompareSortKeys(a, b)), -Sign(CompareSortKeys(b, a)));
            for (const auto& c : keys) {
                // If NaN counted as equal to any number, 2, NaN, -1 would pass both conditions
                // while 2 is greater than -1, and the check below would fail. As the triples come
                // in all orders, ties are covered as well.
                if (CompareSortKeys(a, b) <= 0 && CompareSortKeys(b, c) <= 0) {
                    EXPECT_LE(CompareSortKeys(a, c), 0);
                }
            }
        }
    }
}

TEST(ListSortKey, CaseIsFoldedOnlyInOneByteCharacters) {
    EXPECT_EQ(CompareSortKeys(ListSortKey().Text(J("Tokyo UPS")), ListSortKey().Text(J("tokyo ups"))), 0);
    // The trail byte of "ア" (0x83 0x41) is an 'A' that must stay as it is.
    EXPECT_EQ(FoldCaseCp932(J("アB")), std::string("\x83\x41" "b"));
    // Folding byte by byte would turn the trail byte 0x41 into 0x61 and make these two different
    // characters equal.
    EXPECT_NE(CompareSortKeys(ListSortKey().Text(J("ア")), ListSortKey().Text(std::string("\x83\x61"))), 0);
}

TEST(ListSortKey, MissingKeysGoLastInEitherDirection) {
    std::vector<ListSortKey> keys;
    keys.push_back(ListSortKey::Missing());
    keys.push_back(ListSortKey().Number(2));
    keys.push_back(ListSortKey().Number(1));
    keys.push_back(ListSortKey::Missing());
    keys.push_back(ListSortKey().Number(2));
    // The result lists indices into keys: the 1 at index 2, the two 2s at 1 and 4, then the
    // missing ones at 0 and 3.
    EXPECT_EQ(SortOrder(keys, true), (std::vector<size_t>{2, 1, 4, 0, 3}));
    // Descending is not the ascending result read backwards: the equal keys 1 and 4 keep their
    // order, and the missing ones stay at the end.
    EXPECT_EQ(SortOrder(keys, false), (std::vector<size_t>{1, 4, 2, 0, 3}));
}

TEST(ListSortState, ClicksAlternateOnOneColumnAndRestartAfterRefill) {
    CListSortState state;
    EXPECT_TRUE(state.OnColumnClick(2));
    EXPECT_FALSE(state.OnColumnClick(2));
    EXPECT_TRUE(state.OnColumnClick(2));
    // Column 2 last answered true, so a flag that was simply flipped would give false here. A
    // change of column starts again with ascending.
    EXPECT_TRUE(state.OnColumnClick(3));
    EXPECT_FALSE(state.OnColumnClick(3));
    state.OnRefill();
    EXPECT_TRUE(state.OnColumnClick(3));
}

namespace {

constexpr uint32_t G_B = 0x01000002;      // "b-group"
constexpr uint32_t G_A = 0x01000003;      // "A-group"
constexpr uint32_t G_B2 = 0x01000004;     // "B-GROUP", the same name as G_B but another group
constexpr uint32_t kGone = 0x020000FF;    // a row whose UPS was deleted meanwhile

// The UPS list of a tree as the view would fill it: column 0 the name, then
// the given item codes; rows keyed by UPS id.
class UpsListFixture : public ::testing::Test {
protected:
    void SetUp() override {
        gB = tree.Group(&tree.root, G_B, "b-group");
        gA = tree.Group(&tree.root, G_A, "A-group");
        gB2 = tree.Group(&tree.root, G_B2, "B-GROUP");
        // Names chosen so that comparing group names only across groups
        // would not be transitive.
        u[0] = tree.Ups(gB, 0x02000001, "ups-2");
        u[1] = tree.Ups(gB, 0x02000002, "UPS-4");
        u[2] = tree.Ups(gB2, 0x02000003, "ups-1");
        u[3] = tree.Ups(gB2, 0x02000004, "ups-3");
        u[4] = tree.Ups(gA, 0x02000005, "Zeta");
        u[5] = tree.Ups(gA, 0x02000006, "alpha");

        // Returns false for a row whose node is gone and leaves flags untouched, so the list is
        // told that there are none.
        list.SetFlagsLookup([this](uint32_t id, uint32_t& flags) {
            const CTreeNode* node = FindTreeNodeById(id);
            if (node) flags = node->GetFlags();
            return node != nullptr;
        });
        list.InsertColumn(0, Q("UPS名"), 100);
        // Column 0 is the name, so codes[c] belongs to column c + 1; the click handler below
        // subtracts the 1 again.
        for (size_t c = 0; c < codes.size(); ++c) list.InsertColumn(static_cast<int>(c) + 1, Q("項目"), 80);
        // The view inserts each row at the top, then sorts by group and name.
        for (int64_t id : {int64_t{0x02000001}, int64_t{kGone}, int64_t{0x02000002}, int64_t{0x02000003},
                           int64_t{0x02000004}, int64_t{0x02000005}, int64_t{0x02000006}}) {
            const CTreeNode* node = FindTreeNodeById(static_cast<uint32_t>(id));
            // The id is kept as the row's data and is its sole link to the tree. A row without a
            // node still gets a text, but its key can no longer be built from a node.
            list.InsertRootItemAt(0, CTreeListItem(node ? node->GetDisplayName() : J("(削除)"), false, id));
        }
        list.SortRows([this](const CTreeListItem& row) { return GroupAndNameSortKey(FindTreeNodeById(Id(row))); }, true);
        // Filling counts as a fresh start, so the first click on a column sorts ascending.
        state.OnRefill();

        QObject::connect(&list, &CTreeListCtrl::columnClicked, &list, [this](int column) {
            const bool ascending = state.OnColumnClick(column);
            const int code = column == 0 ? DATA_NAME : codes[static_cast<size_t>(column) - 1];
            // The key is built from the node looked up now, not from the row's text, so a test can
            // set values after SetUp and see them sorted by the next click.
            list.SortRows([this, code](const CTreeListItem& row) { return ColumnSortKey(FindTreeNodeById(Id(row)), code); },
                          ascending);
        });
        // The columns are inserted with 100 + 4 x 80 = 420 units, less than the 500 given here, so
        // the middle of each header section can be reached by a click.
        list.resize(500, 300);
        list.show();
    }

    static uint32_t Id(const CTreeListItem& row) { return static_cast<uint32_t>(row.GetData()); }
    // Returns null for an id that is not in the tree, such as kGone; the key functions are handed
    // that null and the row goes last.
    CTreeNode* FindTreeNodeById(uint32_t id) { return tree.root.FindNode(id); }

    std::vector<uint32_t> RowIds() const {
        std::vector<uint32_t> ids;
        for (int r = 0; r < list.GetRowCount(); ++r) ids.push_back(static_cast<uint32_t>(list.GetRowItem(r)->GetData()));
        return ids;
    }

    void ClickHeader(int column) {
        QHeaderView* header = list.header();
        // The middle of the section is hit, since a press near its edge would start resizing the
        // column instead of sorting.
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        // The click goes to the viewport because that widget receives the mouse events of a Qt
        // item view.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    // Declared before list and so destroyed after it: the list's flags lookup searches this tree.
    NodeTree tree;
    CTreeNode* gA;
    CTreeNode* gB;
    CTreeNode* gB2;
    CTreeNode* u[6];
    std::vector<int> codes{DATA_INPUT_VOLTAGE, DATA_MODEL, DATA_BATTERY_TEMPERATURE, DATA_STATUS};
    CBlinkListCtrl list{""};
    CListSortState state;
};

}  // namespace

TEST_F(UpsListFixture, DefaultOrderIsGroupThenNameWithMissingLast) {
    // "alpha" stands before "Zeta" although 'Z' is the smaller byte, so case is folded. b-group
    // and B-GROUP have equal folded names yet their UPS are not mixed, which would have put ups-1
    // before ups-2.
    EXPECT_EQ(RowIds(), (std::vector<uint32_t>{0x02000006, 0x02000005,    // A-group: alpha, Zeta
                                               0x02000001, 0x02000002,    // b-group: ups-2, UPS-4
                                               0x02000003, 0x02000004,    // B-GROUP: ups-1, ups-3
                                               kGone}));
}

TEST_F(UpsListFixture, NumericColumnSortsValidValuesFirstAndReversesOnTheNextClick) {
    tree.SetValues(u[0], ST_NORMAL, {{DATA_INPUT_VOLTAGE, true, 101.5}});
    tree.SetValues(u[1], ST_NORMAL, {{DATA_INPUT_VOLTAGE, true, 99.0}});
    tree.SetValues(u[2], ST_NORMAL, {{DATA_INPUT_VOLTAGE, true, 50.0, 1}});   // flagged invalid
    tree.SetValues(u[3], ST_ON_BATTERY, {{DATA_INPUT_VOLTAGE, true, 10.0}});  // not exactly normal
    tree.SetValues(u[4], ST_NORMAL, {{DATA_INPUT_VOLTAGE, true, 99.0}});      // equal to u[1]
    tree.SetValues(u[5], ST_NORMAL, {{DATA_LOAD, true, 20.0}});               // no such value

    // The valid values come first: 99 twice, then 101.5. The two that do not count as valid
    // follow, 10 before 50 by their numbers, then the row without this value.
    ClickHeader(1);
    // Equal values keep the order they had (Zeta before UPS-4).
    const std::vector<uint32_t> ascending{0x02000005, 0x02000002, 0x02000001, 0x02000004, 0x02000003, 0x02000006, kGone};
    EXPECT_EQ(RowIds(), ascending);
    ClickHeader(1);
    // Descending turns these groups round as well, so the row without a value now leads. The two
    // 99s keep Zeta before UPS-4, and the missing row stays last.
    EXPECT_EQ(RowIds(), (std::vector<uint32_t>{0x02000006, 0x02000003, 0x02000004, 0x02000001, 0x02000005, 0x02000002,
                                               kGone}));
    ClickHeader(1);
    EXPECT_EQ(RowIds(), ascending);
}

TEST_F(UpsListFixture, TextColumnsIgnoreCaseAndNumbersCompareAsNumbers) {
    u[0]->SetModel(J("abc"));
    u[1]->SetModel(J("ABD"));
    u[2]->SetModel(J("Abb"));
    u[3]->SetModel(J("abc"));
    u[4]->SetModel(J("型式Z"));
    u[5]->SetModel(J(""));
    ClickHeader(2);
    // Folded, the models read "", "abb", "abc", "abc", "abd" and "型式z". The two equal ones keep
    // their default order, ups-2 before ups-3.
    EXPECT_EQ(RowIds(), (std::vector<uint32_t>{0x02000006, 0x02000003, 0x02000001, 0x02000004, 0x02000002, 0x02000005,
                                               kGone}));

    // Temperatures below zero come before positive ones.
    tree.SetValues(u[0], ST_NORMAL, {{DATA_BATTERY_TEMPERATURE, true, 3.0}});
    tree.SetValues(u[1], ST_NORMAL, {{DATA_BATTERY_TEMPERATURE, true, -5.0}});
    tree.SetValues(u[2], ST_NORMAL, {{DATA_BATTERY_TEMPERATURE, true, 0.5}});
    tree.SetValues(u[3], ST_NORMAL, {{DATA_BATTERY_TEMPERATURE, true, -0.5}});
    // This value is an integer among floats and must still compare by size. As texts, "-0.5" would
    // come before "-12".
    tree.SetValues(u[4], ST_NORMAL, {{DATA_BATTERY_TEMPERATURE, false, -12}});
    tree.SetValues(u[5], ST_NORMAL, {{DATA_BATTERY_TEMPERATURE, true, 40.0}});
    ClickHeader(3);
    EXPECT_EQ(RowIds(), (std::vector<uint32_t>{0x02000005, 0x02000002, 0x02000004, 0x02000003, 0x02000001, 0x02000006,
                                               kGone}));
}

TEST_F(UpsListFixture, StatusColumnAndRowsWithoutData) {
    tree.SetValues(u[0], ST_ON_BATTERY, {});
    tree.SetValues(u[1], ST_NORMAL, {});
    tree.SetValues(u[2], ST_AGENT_LOST, {});
    // u[3..5] were never polled: ST_UNKNOWN.
    ClickHeader(4);
    // The three UPS with unknown status tie and keep the default order, alpha, Zeta, ups-3, behind
    // the polled ones.
    EXPECT_EQ(RowIds(), (std::vector<uint32_t>{0x02000002, 0x02000003, 0x02000001, 0x02000006, 0x02000005, 0x02000004,
                                               kGone}));
}

TEST_F(UpsListFixture, SelectionStaysOnItsRowAndAnyClickSequenceKeepsEveryRow) {
    list.SelectRow(2);
    // The id is remembered because the row number changes with each sort. Row 2 is ups-2, which
    // also gets the NaN below.
    const int64_t selected = list.GetRowItem(2)->GetData();
    tree.SetValues(u[0], ST_NORMAL, {{DATA_INPUT_VOLTAGE, true, std::nan("")}});
    tree.SetValues(u[1], ST_NORMAL, {{DATA_INPUT_VOLTAGE, true, 1.0}});
    // The repeated 1 and 3 sort those columns in both directions, and the return to 1 at the end
    // starts ascending again.
    for (int column : {1, 1, 2, 0, 3, 3, 4, 1}) {
        ClickHeader(column);
        // Stops the test if a row was lost or doubled, before rows are fetched by index.
        ASSERT_EQ(list.GetRowCount(), 7);
        EXPECT_EQ(list.GetRowItem(list.GetSelectedRow())->GetData(), selected);
        EXPECT_EQ(RowIds().back(), kGone);
    }
}
