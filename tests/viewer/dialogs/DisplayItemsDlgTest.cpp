// The display items dialog: the user's choice of UPS list columns written to
// the layout settings.
#include <gtest/gtest.h>

#include <QListWidget>

#include <string>
#include <vector>

#include "DialogTestKit.h"
#include "common/AgentCodes.h"
#include "platform/TempFolder.h"
#include "viewer/dialogs/DisplayItemsDlg.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/LayoutSettings.h"
#include "viewer/document/TextLookup.h"

using namespace dlgtest;

namespace {

// Tests a dialog that reorders and ticks list columns and writes the result to the layout settings
// on OK. Position 0 of the layout is the name column and isn't listed, so row r of the dialog
// stands for position r + 1. The fixture's save callback counts its calls and copies the column
// table at that moment, which lets a test prove that saving came before the dialog's own changes.
// Tests prepare the layout first, open the dialog on it, then compare rows or columns.
class DisplayItems : public ::testing::Test {
protected:
    QListWidget* List(const CDisplayItemsDlg& dlg) { return Find<QListWidget>(dlg, CDisplayItemsDlg::IDC_LIST); }

    // Reads the item code kept in each row's user data, so the order can be compared without the
    // titles.
    std::vector<int> RowCodes(const CDisplayItemsDlg& dlg) {
        std::vector<int> codes;
        QListWidget* list = List(dlg);
        for (int r = 0; r < list->count(); ++r) codes.push_back(list->item(r)->data(Qt::UserRole).toInt());
        return codes;
    }

    // The user picks a row and presses the space bar on it.
    void ToggleCheck(const CDisplayItemsDlg& dlg, int row) {
        QListWidget* list = List(dlg);
        // visualItemRect is in viewport coordinates, so the click goes to the viewport, while the
        // key press goes to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->item(row)).center());
        QTest::keyClick(list, Qt::Key_Space);
    }

    TempFolder dir;
    // Has to stay below dir, because members are initialized in the order of declaration and this
    // one takes its path from the folder.
    CLayoutSettings layout{dir.File("column.ini")};
    int saves = 0;
    std::vector<LayoutColumn> tableAtSave;
    std::function<void()> save = [this] {
        ++saves;
        tableAtSave.assign(layout.GetColumns().begin(), layout.GetColumns().end());
    };
};

}  // namespace

TEST_F(DisplayItems, ListsEveryPositionAfterTheName) {
    CDisplayItemsDlg dlg(&layout, save);
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("表示項目"));
    QListWidget* list = List(dlg);
    ASSERT_EQ(list->count(), MAX_LAYOUT_COLUMNS - 1);
    for (int r = 0; r < list->count(); ++r) {
        const int code = DEFAULT_COLUMN_CODES[r + 1];
        std::string title;
        CTextLookup::GetItemTitle(code, title);
        EXPECT_EQ(list->item(r)->text(), QStringFromCp932(title));
        // Row 0 is position 1, so the ticks end one row earlier than DEFAULT_VISIBLE_COLUMNS
        // suggests: its last ticked row is DEFAULT_VISIBLE_COLUMNS - 2.
        EXPECT_EQ(list->item(r)->checkState(), r + 1 < DEFAULT_VISIBLE_COLUMNS ? Qt::Checked : Qt::Unchecked) << r;
    }
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(list->selectedItems().size(), 1);
}

TEST_F(DisplayItems, UpAndDownMoveTheSelectedRowWithinTheList) {
    CDisplayItemsDlg dlg(&layout, save);
    ASSERT_TRUE(dlg.Open());
    const std::vector<int> initial = RowCodes(dlg);
    QListWidget* list = List(dlg);

    Click(dlg, CDisplayItemsDlg::IDC_UP);  // the first row can't go up
    EXPECT_EQ(RowCodes(dlg), initial);
    // Clearing the selection leaves the current row set, so the buttons are pressed here with a
    // current row but no selected one.
    list->clearSelection();
    Click(dlg, CDisplayItemsDlg::IDC_DOWN);
    Click(dlg, CDisplayItemsDlg::IDC_UP);
    EXPECT_EQ(RowCodes(dlg), initial);

    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(2)).center());
    Click(dlg, CDisplayItemsDlg::IDC_DOWN);
    std::vector<int> moved = initial;
    // One press of Down swaps the row with its neighbour. The selection travels along to row 3 and
    // the focus returns to the list, so repeated presses keep moving the same item.
    std::swap(moved[2], moved[3]);
    EXPECT_EQ(RowCodes(dlg), moved);
    EXPECT_EQ(list->currentRow(), 3);
    EXPECT_EQ(dlg.focusWidget(), list);

    list->setCurrentRow(list->count() - 1);
    Click(dlg, CDisplayItemsDlg::IDC_DOWN);  // nor the last one down
    EXPECT_EQ(RowCodes(dlg), moved);
    EXPECT_EQ(saves, 0);
}

TEST_F(DisplayItems, OkWritesCodesAndFlagsWhileWidthsStayWithPositions) {
    // Widths are set before the dialog opens, one on a visible and one on a hidden position,
    // because OK treats the two differently.
    layout.SetColumnWidth(8, 150);  // visible, the user's width
    layout.SetColumnWidth(9, 33);   // hidden
    CDisplayItemsDlg dlg(&layout, save);
    ASSERT_TRUE(dlg.Open());
    // The hidden backup time (position 12) moves up into the visible block.
    ASSERT_EQ(RowCodes(dlg)[11], DATA_BACKUP_TIME);
    QListWidget* list = List(dlg);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(11)).center());
    // Four steps take row 11 to row 7, which is position 8. The items from positions 8 to 11 each
    // slide down one place, with their ticks, to 9 to 12.
    for (int i = 0; i < 4; ++i) Click(dlg, CDisplayItemsDlg::IDC_UP);
    ASSERT_EQ(RowCodes(dlg)[7], DATA_BACKUP_TIME);
    ToggleCheck(dlg, 7);
    // Taken after the moves and the tick but before OK, so equality with the saved copy shows that
    // OK calls save before it writes to the layout.
    const std::vector<LayoutColumn> before(layout.GetColumns().begin(), layout.GetColumns().end());
    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);

    // The list stored its widths before anything changed.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(tableAtSave, before);
    const auto& columns = layout.GetColumns();
    EXPECT_EQ(columns[0], (LayoutColumn{1, 60, DATA_NAME}));
    EXPECT_EQ(columns[8], (LayoutColumn{1, 150, DATA_BACKUP_TIME}));        // the position's width
    // The item from position 8 arrives here still ticked, which turns a hidden position visible;
    // the 33 set above gives way to the item's default of 80.
    EXPECT_EQ(columns[9], (LayoutColumn{1, 80, DATA_BATTERY_CAPACITY}));    // was hidden: its item's default
    EXPECT_EQ(columns[12], (LayoutColumn{0, 80, DATA_BATTERY_TEMPERATURE}));
    EXPECT_EQ(columns[13], before[13]);
}

TEST_F(DisplayItems, DefaultsStayAfterCancelAndTheNameStaysFirst) {
    // Three kinds of departure from the defaults, an item, a flag and a width, so that the
    // comparison further down covers each part of a column.
    layout.SetColumnItem(3, DATA_MANUFACTURER);
    layout.SetColumnVisible(15, true);
    layout.SetColumnWidth(1, 7);
    CDisplayItemsDlg dlg(&layout, save);
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(RowCodes(dlg)[2], DATA_MANUFACTURER);
    // This button resets the layout itself at once, without calling save, so the Cancel that
    // follows has nothing to take back.
    Click(dlg, CDisplayItemsDlg::IDC_DEFAULT);
    EXPECT_EQ(RowCodes(dlg)[2], DEFAULT_COLUMN_CODES[3]);
    Click(dlg, CVelmoDialog::IDCANCEL);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(saves, 0);

    // Settings on an unused file supply the default table to compare with.
    CLayoutSettings defaults(dir.File("defaults.ini"));
    EXPECT_EQ(layout.GetColumns(), defaults.GetColumns());

    CDisplayItemsDlg all(&layout, save);
    ASSERT_TRUE(all.Open());
    Click(all, CDisplayItemsDlg::IDC_SELECT_ALL);
    Click(all, CVelmoDialog::IDOK);
    for (int p = 1; p < MAX_LAYOUT_COLUMNS; ++p) EXPECT_TRUE(layout.GetColumns()[static_cast<size_t>(p)].visible) << p;

    CDisplayItemsDlg none(&layout, save);
    ASSERT_TRUE(none.Open());
    Click(none, CDisplayItemsDlg::IDC_CLEAR_ALL);
    Click(none, CVelmoDialog::IDOK);
    // The loop starts at 1 because the name column isn't in the list: clearing the ticks leaves it
    // visible at position 0.
    for (int p = 1; p < MAX_LAYOUT_COLUMNS; ++p) EXPECT_FALSE(layout.GetColumns()[static_cast<size_t>(p)].visible) << p;
    EXPECT_EQ(layout.GetColumns()[0], (LayoutColumn{1, 60, DATA_NAME}));
}

// With a null layout the dialog still opens and closes with OK, but the list stays empty and save
// isn't called.
TEST_F(DisplayItems, WithoutLayoutNothingIsListedOrWritten) {
    CDisplayItemsDlg dlg(nullptr, save);
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(List(dlg)->count(), 0);
    Click(dlg, CDisplayItemsDlg::IDC_DEFAULT);
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(saves, 0);
}
