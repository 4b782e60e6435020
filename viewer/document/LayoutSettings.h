// Each user's screen layout, kept in a local column.ini that follows the user
// from viewer to viewer (downloaded at login, uploaded at logout): the
// columns of the UPS list, the main window's place and size, and which panes
// are shown with their splitter sizes.
//
// column.ini (decimal integers):
//   [COLUMN]      num (read only), num<i> item code, val<i> visible, width<i>
//   [WINDOW]      max
//   [SCREEN]      cx, cy, width, hight
//   [SPLITWINDOW] tree, list, x0, x0min, y0, y0min
#pragma once

#include <array>
#include <string>

constexpr int MAX_LAYOUT_COLUMNS = 20;
// The built-in column table: item codes and their widths in pixels; the
// first DEFAULT_VISIBLE_COLUMNS are shown.
extern const int DEFAULT_COLUMN_CODES[MAX_LAYOUT_COLUMNS];
extern const int DEFAULT_COLUMN_WIDTHS[MAX_LAYOUT_COLUMNS];
constexpr int DEFAULT_VISIBLE_COLUMNS = 9;

struct LayoutColumn {
    int visible = 0;
    int width = 0;
    int code = 0;  // DATA_* item code; 30 is the viewer's update-time column
    bool operator==(const LayoutColumn&) const = default;
};

// What the layout needs from the main window (the main frame implements it).
class ILayoutWindow {
public:
    virtual ~ILayoutWindow() = default;
    // False when the placement can't be read.
    virtual bool GetPlacement(bool& maximized) = 0;
    // The window rectangle on the screen; false when it can't be read.
    virtual bool GetWindowRect(int& left, int& top, int& width, int& height) = 0;
    virtual bool IsMaximized() = 0;
    virtual void ShowMaximized() = 0;
    virtual void ShowNormal() = 0;
    virtual void MoveWindow(int left, int top, int width, int height) = 0;
    virtual void GetScreenSize(int& width, int& height) = 0;
    virtual void GetClientSize(int& width, int& height) = 0;
    virtual bool IsSystemPaneShown() = 0;  // the configuration pane (tree and UPS list)
    virtual bool IsOutputPaneShown() = 0;
    virtual void ToggleSystemPane() = 0;   // ID_VIEW_SYSTEM
    virtual void ToggleOutputPane() = 0;   // ID_VIEW_OUTPUT
    virtual void SetSplitterSizes(int x0, int x0min, int y0, int y0min) = 0;
    virtual void GetSplitterSizes(int& x0, int& x0min, int& y0, int& y0min) = 0;
};

class CLayoutSettings {
public:
    // path: the local column.ini (the viewer's temporary file made for it);
    // the table starts as the defaults.
    explicit CLayoutSettings(std::string path);
    // Deletes the local file.
    virtual ~CLayoutSettings();
    CLayoutSettings(const CLayoutSettings&) = delete;
    CLayoutSettings& operator=(const CLayoutSettings&) = delete;

    // Reads the file: true when the column table came from it (else the
    // defaults apply); with a window also its place, size and panes.
    bool Load(ILayoutWindow* window = nullptr);
    // Writes the column table and, with a window, its place, size and panes.
    // False when a write failed.
    bool Save(ILayoutWindow* window = nullptr);
    // Rebuilds the table for the first count columns from the defaults, the
    // first nine visible; returns the count.
    int SetDefaults();
    // The column's width becomes the default width of its code.
    void SetDefaultWidth(int column);
    // The default width of a column of the code (80 for a code not among
    // the first count defaults).
    int DefaultWidthOf(int code) const;

    int GetColumnCount() const { return m_count; }
    const std::array<LayoutColumn, MAX_LAYOUT_COLUMNS>& GetColumns() const { return m_columns; }
    const std::string& GetPath() const { return m_path; }

    // Columns outside 0-19 are ignored.
    void SetColumnItem(int column, int code);
    void SetColumnWidth(int column, int width);
    void SetColumnVisible(int column, bool visible);

private:
    bool IsDefaultCode(int code) const;

    std::string m_path;
    int m_count = MAX_LAYOUT_COLUMNS;
    std::array<LayoutColumn, MAX_LAYOUT_COLUMNS> m_columns{};
};
