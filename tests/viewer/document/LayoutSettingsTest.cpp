/*
 * Checks how the viewer's column table, window place and pane layout are read from an ini file and
 * written back. Each test makes its own temporary folder and points a CLayoutSettings at a file
 * there; where a window matters, WindowRecorder stands in for it, answering with fixed sizes and
 * keeping the calls made on it as text. Load is judged by its result, the columns held afterwards
 * and the order of those calls, Save by reading single keys back from the file. The settings
 * object removes its file when destroyed, so what was saved must be read or copied while it lives.
 */
#include "viewer/document/LayoutSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Ini.h"
#include "platform/TempFolder.h"

namespace {

// A main window that records what the layout did to it.
class WindowRecorder : public ILayoutWindow {
public:
    // The result is separate from max, so a test can make the placement unreadable while the
    // window still has a maximized state.
    bool GetPlacement(bool& max) override {
        max = maximized;
        return placementReadable;
    }
    bool GetWindowRect(int& l, int& t, int& w, int& h) override {
        l = rect[0];
        t = rect[1];
        w = rect[2];
        h = rect[3];
        return true;
    }
    bool IsMaximized() override { return maximized; }
    void ShowMaximized() override {
        maximized = true;
        calls.push_back("maximize");
    }
    void ShowNormal() override {
        maximized = false;
        calls.push_back("normal");
    }
    // Records the move but leaves rect as it is, so GetWindowRect goes on giving the initial
    // place.
    void MoveWindow(int l, int t, int w, int h) override {
        calls.push_back("move " + std::to_string(l) + "," + std::to_string(t) + " " + std::to_string(w) + "x" +
                        std::to_string(h));
    }
    void GetScreenSize(int& w, int& h) override {
        w = 1024;
        h = 768;
    }
    void GetClientSize(int& w, int& h) override {
        w = 1000;
        h = 700;
    }
    bool IsSystemPaneShown() override { return systemPane; }
    bool IsOutputPaneShown() override { return outputPane; }
    // Flips the state as well as recording the call, so a later IsSystemPaneShown gives the new
    // state.
    void ToggleSystemPane() override {
        systemPane = !systemPane;
        calls.push_back("toggle system");
    }
    void ToggleOutputPane() override {
        outputPane = !outputPane;
        calls.push_back("toggle output");
    }
    void SetSplitterSizes(int x0, int x0min, int y0, int y0min) override {
        calls.push_back("split " + std::to_string(x0) + "," + std::to_string(x0min) + "," + std::to_string(y0) + "," +
                        std::to_string(y0min));
    }
    void GetSplitterSizes(int& x0, int& x0min, int& y0, int& y0min) override {
        x0 = 250;
        x0min = 10;
        y0 = 400;
        y0min = 20;
    }

    bool maximized = false;
    bool placementReadable = true;
    // Left, top, width and height, in the order GetWindowRect hands them out; Save is expected to
    // write them as cx=100, cy=50, width=800 and hight=600.
    int rect[4] = {100, 50, 800, 600};
    bool systemPane = true;
    bool outputPane = true;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

// Compares the first count columns with the default tables. A wrong count ends this helper at
// once, before columns are compared, but the calling test goes on.
void ExpectDefaults(const CLayoutSettings& layout, int count) {
    ASSERT_EQ(layout.GetColumnCount(), count);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(layout.GetColumns()[i].code, DEFAULT_COLUMN_CODES[i]) << i;
        EXPECT_EQ(layout.GetColumns()[i].width, DEFAULT_COLUMN_WIDTHS[i]) << i;
        // The first nine columns are shown by default and the rest hidden: with 20 columns,
        // indexes 9 to 19 expect 0.
        EXPECT_EQ(layout.GetColumns()[i].visible, i < 9 ? 1 : 0) << i;
    }
}

}  // namespace

TEST(LayoutSettings, EmptyFileKeepsDefaultsAndWindow) {
    TempFolder dir;
    dir.Write("column.ini", "");
    CLayoutSettings layout(dir.File("column.ini"));
    ExpectDefaults(layout, 20);
    WindowRecorder window;
    EXPECT_FALSE(layout.Load(&window));
    ExpectDefaults(layout, 20);
    EXPECT_TRUE(window.calls.empty());
    CLayoutSettings noPath("");
    EXPECT_FALSE(noPath.Load(&window));
}

// A table is taken whole or not at all: one unknown code or missing numN gives the defaults,
// though a usable count is kept (num=3 without num1 leaves three default columns). Within a table
// that is taken, a missing or zero width becomes the default width of that code, and a nonzero val
// counts as 1, as val2=5 shows.
TEST(LayoutSettings, ColumnTables) {
    struct Case {
        const char* name;
        std::string file;
        // Expected result of Load: false means the defaults were used, even where num itself was
        // accepted.
        bool fromFile;
        int count;
        std::vector<LayoutColumn> columns;  // empty: the defaults for count
    } cases[] = {
        {"five columns",
         "[COLUMN]\nnum=5\nnum0=20\nval0=1\nwidth0=70\nnum1=27\nval1=0\nwidth1=90\nnum2=21\nval2=5\n"
         "num3=23\nval3=1\nwidth3=0\nnum4=1\nval4=1\nwidth4=55\n",
         true, 5, {{1, 70, 20}, {0, 90, 27}, {1, 60, 21}, {1, 60, 23}, {1, 55, 1}}},
        {"code not among the first five defaults",
         "[COLUMN]\nnum=5\nnum0=20\nnum1=27\nnum2=2\nnum3=23\nnum4=1\n", false, 5, {}},
        {"a column missing", "[COLUMN]\nnum=3\nnum0=20\nnum2=27\n", false, 3, {}},
        {"count above 19", "[COLUMN]\nnum=25\nnum0=20\n", false, 20, {}},
        {"negative count", "[COLUMN]\nnum=-1\nnum0=20\n", false, 20, {}},
        {"no count: twenty columns",
         [] {
             // Lists the default codes backwards, all visible and without widths. Column 0 gets
             // code 19 of the default table, so the result can't be mistaken for the defaults.
             std::string s = "[COLUMN]\n";
             for (int i = 0; i < 20; ++i)
                 s += "num" + std::to_string(i) + "=" + std::to_string(DEFAULT_COLUMN_CODES[19 - i]) + "\nval" +
                      std::to_string(i) + "=1\n";
             return s;
         }(),
         true, 20, {}},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        dir.Write("column.ini", c.file);
        CLayoutSettings layout(dir.File("column.ini"));
        EXPECT_EQ(layout.Load(), c.fromFile) << c.name;
        ASSERT_EQ(layout.GetColumnCount(), c.count) << c.name;
        // Picked out by its name: its columns list is empty, so if the name changed here or in the
        // table alone, the case would be compared with the defaults and fail.
        if (std::string(c.name) == "no count: twenty columns") {
            for (int i = 0; i < 20; ++i) {
                EXPECT_EQ(layout.GetColumns()[i].code, DEFAULT_COLUMN_CODES[19 - i]);
                EXPECT_EQ(layout.GetColumns()[i].width, DEFAULT_COLUMN_WIDTHS[19 - i]);
                EXPECT_EQ(layout.GetColumns()[i].visible, 1);
            }
        } else if (c.columns.empty()) {
            ExpectDefaults(layout, c.count);
        } else {
            for (int i = 0; i < c.count; ++i) {
                EXPECT_EQ(layout.GetColumns()[i].code, c.columns[i].code) << c.name << " " << i;
                EXPECT_EQ(layout.GetColumns()[i].width, c.columns[i].width) << c.name << " " << i;
                EXPECT_EQ(layout.GetColumns()[i].visible, c.columns[i].visible) << c.name << " " << i;
            }
            EXPECT_EQ(layout.GetColumns()[5].code, 0);  // nothing beyond the count
        }
    }
}

// The expected calls are compared in order: window state first, then the move, and pane toggles
// before the splitter sizes. A move needs all four SCREEN values, and the panes are left alone
// unless both tree and list are given. The place 3000,900 lies outside the recorder's 1024x768
// screen and becomes 1,1 with its size kept.
TEST(LayoutSettings, WindowPlacementAndPanes) {
    struct Case {
        const char* name;
        std::string file;
        bool startMaximized;
        Calls calls;
    } cases[] = {
        {"placed off screen", "[WINDOW]\nmax=0\n[SCREEN]\ncx=3000\ncy=900\nwidth=640\nhight=480\n", true,
         {"normal", "move 1,1 640x480"}},
        {"normal at its place", "[WINDOW]\nmax=0\n[SCREEN]\ncx=20\ncy=30\nwidth=640\nhight=480\n", false,
         {"normal", "move 20,30 640x480"}},
        {"a size missing", "[WINDOW]\nmax=0\n[SCREEN]\ncx=20\ncy=30\nwidth=640\n", false, {"normal"}},
        {"maximized", "[WINDOW]\nmax=1\n", false, {"maximize"}},
        {"maximized already", "[WINDOW]\nmax=1\n", true, {}},
        {"output pane hidden, default sizes", "[SPLITWINDOW]\ntree=1\nlist=0\n", false,
         {"toggle output", "split 300,0,280,0"}},
        {"both panes as they are", "[SPLITWINDOW]\ntree=1\nlist=1\nx0=111\nx0min=5\ny0=222\ny0min=6\n", false,
         {"split 111,5,222,6"}},
        {"only one pane flag", "[SPLITWINDOW]\ntree=0\n", false, {}},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        dir.Write("column.ini", c.file);
        CLayoutSettings layout(dir.File("column.ini"));
        WindowRecorder window;
        // Matters for max=1, where an already maximized window gets no call; max=0 calls
        // ShowNormal even on a window that is already normal.
        window.maximized = c.startMaximized;
        layout.Load(&window);
        EXPECT_EQ(window.calls, c.calls) << c.name;
    }
}

TEST(LayoutSettings, SaveWritesTheKeysThatLoadReads) {
    TempFolder dir;
    const std::string path = dir.File("column.ini");
    {
        CLayoutSettings layout(path);
        layout.SetColumnItem(0, 27);
        layout.SetColumnItem(1, 20);
        layout.SetColumnWidth(1, 123);
        layout.SetColumnVisible(2, false);
        layout.SetColumnVisible(15, true);
        // Both indexes lie outside 0 to 19 and must be ignored; the missing num20 below confirms
        // the first.
        layout.SetColumnItem(20, 5);  // no such column
        layout.SetColumnWidth(-1, 5);
        WindowRecorder window;
        ASSERT_TRUE(layout.Save(&window));

        // No count is written, so a later Load takes the file as twenty columns. The fallback
        // values in these reads differ from the expected ones, so a key that wasn't written fails
        // the check, except where its absence is what is expected.
        EXPECT_EQ(plat::GetProfileString(path, "COLUMN", "num", "none"), "none");
        EXPECT_EQ(plat::GetProfileInt(path, "COLUMN", "num0", 0), 27);
        EXPECT_EQ(plat::GetProfileInt(path, "COLUMN", "width1", 0), 123);
        EXPECT_EQ(plat::GetProfileInt(path, "COLUMN", "val2", 9), 0);
        EXPECT_EQ(plat::GetProfileInt(path, "COLUMN", "num19", 0), 31);
        EXPECT_EQ(plat::GetProfileString(path, "COLUMN", "num20", "none"), "none");
        EXPECT_EQ(plat::GetProfileInt(path, "WINDOW", "max", -1), 0);
        EXPECT_EQ(plat::GetProfileInt(path, "SCREEN", "cx", -1), 100);
        EXPECT_EQ(plat::GetProfileInt(path, "SCREEN", "cy", -1), 50);
        EXPECT_EQ(plat::GetProfileInt(path, "SCREEN", "width", -1), 800);
        EXPECT_EQ(plat::GetProfileInt(path, "SCREEN", "hight", -1), 600);
        EXPECT_EQ(plat::GetProfileInt(path, "SPLITWINDOW", "tree", -1), 1);
        EXPECT_EQ(plat::GetProfileInt(path, "SPLITWINDOW", "list", -1), 1);
        EXPECT_EQ(plat::GetProfileInt(path, "SPLITWINDOW", "x0", -1), 250);
        EXPECT_EQ(plat::GetProfileInt(path, "SPLITWINDOW", "y0min", -1), 20);

        // Read back by another viewer.
        CLayoutSettings other(dir.File("copy.ini"));
        // The copy has to be made inside this block, before layout is destroyed and takes its file
        // along.
        std::filesystem::copy_file(path, other.GetPath());
        ASSERT_TRUE(other.Load());
        EXPECT_EQ(other.GetColumns(), layout.GetColumns());
    }
    EXPECT_FALSE(std::filesystem::exists(path));  // the local file goes with the settings
}

// While maximized, Save writes max=1 but no SCREEN values, so the maximized rectangle isn't stored
// as the normal place.
TEST(LayoutSettings, MaximizedWindowKeepsItsNormalPlace) {
    TempFolder dir;
    const std::string path = dir.File("column.ini");
    CLayoutSettings layout(path);
    WindowRecorder window;
    window.maximized = true;
    ASSERT_TRUE(layout.Save(&window));
    EXPECT_EQ(plat::GetProfileInt(path, "WINDOW", "max", -1), 1);
    EXPECT_EQ(plat::GetProfileInt(path, "SCREEN", "cx", -1), -1);
    window.placementReadable = false;
    // Empties the file first, or the max=1 of the previous Save would still be there and hide
    // whether this one wrote it. With the placement unreadable, max is left out but the splitter
    // sizes are still saved.
    dir.Write("column.ini", "");
    ASSERT_TRUE(layout.Save(&window));
    EXPECT_EQ(plat::GetProfileInt(path, "WINDOW", "max", -1), -1);
    EXPECT_EQ(plat::GetProfileInt(path, "SPLITWINDOW", "x0", -1), 250);
}

// The default width goes by the column's code, not its position, and is looked up among as many
// defaults as there are columns. With twenty columns code 9 gives 120; with five it isn't found
// and gets 80, the same as the unknown code 99.
TEST(LayoutSettings, DefaultWidths) {
    TempFolder dir;
    dir.Write("column.ini", "[COLUMN]\nnum=5\nnum0=20\n");
    CLayoutSettings layout(dir.File("column.ini"));
    layout.SetColumnItem(3, 9);
    layout.SetDefaultWidth(3);
    EXPECT_EQ(layout.GetColumns()[3].width, 120);
    layout.SetColumnItem(3, 99);
    layout.SetDefaultWidth(3);
    EXPECT_EQ(layout.GetColumns()[3].width, 80);
    // The file has no num1, so its table is refused, but its count of five stays in force.
    layout.Load();  // five columns now: code 9 is no longer among the defaults
    layout.SetColumnItem(3, 9);
    layout.SetDefaultWidth(3);
    EXPECT_EQ(layout.GetColumns()[3].width, 80);
    layout.SetColumnItem(3, 23);
    layout.SetDefaultWidth(3);
    EXPECT_EQ(layout.GetColumns()[3].width, 60);
    // Going back to the defaults keeps the current count of five rather than returning to twenty.
    EXPECT_EQ(layout.SetDefaults(), 5);
}
