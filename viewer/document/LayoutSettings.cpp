/*
 * Moves a user's layout between column.ini, an in-memory column table and the main window. The
 * table starts as the defaults; Load replaces it from the file, or falls back to the defaults as a
 * whole, and then applies the window part if it was given a window. Save writes the same keys
 * back, apart from the column count. The object owns the local file and deletes it when destroyed,
 * so whoever needs the saved file must take it before then.
 */
#include "viewer/document/LayoutSettings.h"

#include <unistd.h>

#include "common/Utilities.h"
#include "platform/Ini.h"

// This table and the widths below are parallel: a width belongs to the code at the same index, so
// both must be changed together. Code 9, for example, is at index 12 and has the width 120. The
// order also decides which columns are visible by default.
const int DEFAULT_COLUMN_CODES[MAX_LAYOUT_COLUMNS] = {20, 27, 21, 23, 1, 2, 3, 5, 8, 4,
                                                      6,  7,  9,  10, 11, 22, 29, 25, 30, 31};
const int DEFAULT_COLUMN_WIDTHS[MAX_LAYOUT_COLUMNS] = {60, 80, 60, 60, 60, 60, 80, 60, 80, 80,
                                                       80, 80, 120, 90, 80, 80, 80, 80, 100, 100};

namespace {

constexpr const char kColumn[] = "COLUMN";
constexpr const char kWindow[] = "WINDOW";
constexpr const char kScreen[] = "SCREEN";
constexpr const char kSplit[] = "SPLITWINDOW";
constexpr int kFallbackWidth = 80;
// Read and write for the owner only.
constexpr mode_t kFileMode = 0600;

bool WriteInt(const std::string& path, const char* section, const std::string& key, int value) {
    const std::string text = FormatText("%d", value);
    return plat::WriteProfileString(path, section, key.c_str(), text.c_str(), kFileMode);
}

}  // namespace

// m_count already has its initial value of 20 here, so the whole table is filled.
CLayoutSettings::CLayoutSettings(std::string path) : m_path(std::move(path)) { SetDefaults(); }

CLayoutSettings::~CLayoutSettings() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
}

// Only the first m_count defaults are searched, so which codes are accepted depends on the count
// that Load has just set.
bool CLayoutSettings::IsDefaultCode(int code) const {
    for (int i = 0; i < m_count; ++i)
        if (DEFAULT_COLUMN_CODES[i] == code) return true;
    return false;
}

int CLayoutSettings::DefaultWidthOf(int code) const {
    for (int i = 0; i < m_count; ++i)
        if (DEFAULT_COLUMN_CODES[i] == code) return DEFAULT_COLUMN_WIDTHS[i];
    return kFallbackWidth;
}

int CLayoutSettings::SetDefaults() {
    // Clearing the whole array first leaves no old values in the columns from m_count on.
    m_columns = {};
    for (int i = 0; i < m_count; ++i) {
        m_columns[i].code = DEFAULT_COLUMN_CODES[i];
        m_columns[i].width = DEFAULT_COLUMN_WIDTHS[i];
        m_columns[i].visible = i < DEFAULT_VISIBLE_COLUMNS ? 1 : 0;
    }
    return m_count;
}

void CLayoutSettings::SetDefaultWidth(int column) {
    if (column < 0 || column >= MAX_LAYOUT_COLUMNS) return;
    m_columns[column].width = DefaultWidthOf(m_columns[column].code);
}

void CLayoutSettings::SetColumnItem(int column, int code) {
    if (column >= 0 && column < MAX_LAYOUT_COLUMNS) m_columns[column].code = code;
}

void CLayoutSettings::SetColumnWidth(int column, int width) {
    if (column >= 0 && column < MAX_LAYOUT_COLUMNS) m_columns[column].width = width;
}

void CLayoutSettings::SetColumnVisible(int column, bool visible) {
    if (column >= 0 && column < MAX_LAYOUT_COLUMNS) m_columns[column].visible = visible ? 1 : 0;
}

bool CLayoutSettings::Load(ILayoutWindow* window) {
    if (m_path.empty()) return false;

    // Any count above 19, a negative one included, is the full table.
    const int num = plat::GetProfileInt(m_path, kColumn, "num", MAX_LAYOUT_COLUMNS);
    // The cast turns a negative num into a very large number, so one comparison covers both ends:
    // -1 and 25 both become 20, while 5 stays 5. A num of 0 gives an empty table that still counts
    // as read from the file.
    m_count = static_cast<unsigned>(num) > MAX_LAYOUT_COLUMNS - 1 ? MAX_LAYOUT_COLUMNS : num;
    m_columns = {};
    bool fromFile = true;
    for (int j = 0; j < m_count; ++j) {
        const int code = plat::GetProfileInt(m_path, kColumn, FormatText("num%d", j), -1);
        // One missing or unknown code discards the columns read so far as well, so the table is
        // never a mixture of file and defaults. With num 3 only the codes 20, 27 and 21 pass; a 23
        // resets all three columns.
        if (code == -1 || !IsDefaultCode(code)) {
            SetDefaults();
            fromFile = false;
            break;
        }
        const int width = plat::GetProfileInt(m_path, kColumn, FormatText("width%d", j), 0);
        m_columns[j].code = code;
        m_columns[j].visible = plat::GetProfileInt(m_path, kColumn, FormatText("val%d", j), 0) != 0 ? 1 : 0;
        // A missing width reads as 0 and is replaced too, so a column from the file doesn't end up
        // with no width.
        m_columns[j].width = width != 0 ? width : DefaultWidthOf(code);
    }
    if (!window) return fromFile;

    // Here and below, -1 stands for a missing key; without "max" the window keeps its present
    // place and state.
    const int maximized = plat::GetProfileInt(m_path, kWindow, "max", -1);
    if (maximized == 0) {
        int cx = plat::GetProfileInt(m_path, kScreen, "cx", -1);
        int cy = plat::GetProfileInt(m_path, kScreen, "cy", -1);
        const int width = plat::GetProfileInt(m_path, kScreen, "width", -1);
        // The key is spelled "hight" in the file; Save uses the same spelling, and the two must
        // stay equal.
        const int height = plat::GetProfileInt(m_path, kScreen, "hight", -1);
        int screenWidth = 0;
        int screenHeight = 0;
        window->GetScreenSize(screenWidth, screenHeight);
        // A window placed off the screen (a larger screen elsewhere) comes back.
        if (cx >= screenWidth) cx = 1;
        // The value 1 still passes the test for positive coordinates below, so the window is moved
        // and keeps its stored size.
        if (cy >= screenHeight) cy = 1;
        window->ShowNormal();
        if (cx > 0 && cy > 0 && width > 0 && height > 0) window->MoveWindow(cx, cy, width, height);
    } else if (maximized != -1) {
        if (!window->IsMaximized()) window->ShowMaximized();
    }

    const int tree = plat::GetProfileInt(m_path, kSplit, "tree", -1);
    const int list = plat::GetProfileInt(m_path, kSplit, "list", -1);
    if (tree != -1 && list != -1) {
        // The window offers only toggles, so each is called just when the shown state differs from
        // the stored one; an unconditional call would hide a pane that should be visible.
        if (window->IsSystemPaneShown() != (tree != 0)) window->ToggleSystemPane();
        if (window->IsOutputPaneShown() != (list != 0)) window->ToggleOutputPane();
        int clientWidth = 0;
        int clientHeight = 0;
        window->GetClientSize(clientWidth, clientHeight);
        // Without a stored size the pane gets three tenths of the client width, for example 300 of
        // 1000 pixels; y0 takes four tenths of the height in the same way.
        const int x0 = plat::GetProfileInt(m_path, kSplit, "x0", clientWidth * 3 / 10);
        const int x0min = plat::GetProfileInt(m_path, kSplit, "x0min", 0);
        const int y0 = plat::GetProfileInt(m_path, kSplit, "y0", clientHeight * 4 / 10);
        const int y0min = plat::GetProfileInt(m_path, kSplit, "y0min", 0);
        window->SetSplitterSizes(x0, x0min, y0, y0min);
    }
    return fromFile;
}

bool CLayoutSettings::Save(ILayoutWindow* window) {
    bool ok = true;
    for (int i = 0; i < m_count; ++i) {
        // The write stands before "&& ok" so that it still runs after an earlier one has failed;
        // ok only collects the results.
        ok = WriteInt(m_path, kColumn, FormatText("num%d", i), m_columns[i].code) && ok;
        ok = WriteInt(m_path, kColumn, FormatText("val%d", i), m_columns[i].visible) && ok;
        ok = WriteInt(m_path, kColumn, FormatText("width%d", i), m_columns[i].width) && ok;
    }
    if (!window) return ok;

    bool maximized = false;
    if (window->GetPlacement(maximized)) {
        ok = WriteInt(m_path, kWindow, "max", maximized ? 1 : 0) && ok;
        int left = 0;
        int top = 0;
        int width = 0;
        int height = 0;
        // While the window is maximized its rectangle isn't written, so the full-screen size
        // doesn't replace the normal place and size stored earlier.
        if (!maximized && window->GetWindowRect(left, top, width, height)) {
            ok = WriteInt(m_path, kScreen, "cx", left) && ok;
            ok = WriteInt(m_path, kScreen, "cy", top) && ok;
            ok = WriteInt(m_path, kScreen, "width", width) && ok;
            ok = WriteInt(m_path, kScreen, "hight", height) && ok;
        }
    }
    ok = WriteInt(m_path, kSplit, "tree", window->IsSystemPaneShown() ? 1 : 0) && ok;
    ok = WriteInt(m_path, kSplit, "list", window->IsOutputPaneShown() ? 1 : 0) && ok;
    int x0 = 0;
    int x0min = 0;
    int y0 = 0;
    int y0min = 0;
    // The sizes are written even for a hidden pane, since Load sets them whatever the two pane
    // flags say.
    window->GetSplitterSizes(x0, x0min, y0, y0min);
    ok = WriteInt(m_path, kSplit, "x0", x0) && ok;
    ok = WriteInt(m_path, kSplit, "x0min", x0min) && ok;
    ok = WriteInt(m_path, kSplit, "y0", y0) && ok;
    ok = WriteInt(m_path, kSplit, "y0min", y0min) && ok;
    return ok;
}
