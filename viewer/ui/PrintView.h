// The base of the two list views that print, preview and save their rows.
// A derived view builds the rows (row 0 the header, then the data rows;
// fields joined by one separator) and the column boundaries; this class lays
// the rows out on pages in 0.1 mm units, prints them and writes them to a
// file. Texts are Shift_JIS, as the document keeps them.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/document/DocumentHooks.h"

class CVelmoDoc;
class IFrameHost;
class CTreeListCtrl;
class QFont;
class QPrinter;
class QPainter;

// The width of a Shift_JIS text in the print font, in 0.1 mm.
using PrintTextExtent = std::function<int(std::string_view cp932)>;

// Fits text into width: unchanged when it is empty or extent + padding + 2
// fits; else its longest start (at least the first character) for which
// padding + extent of the start + extent of "..." fits, with "..." appended.
// A two-byte character is never cut.
std::string FitPrintText(std::string_view text, int width, int padding, const PrintTextExtent& extent);

// The pages of n data rows at linesPerPage: at least 1.
int PrintPageCount(int dataRows, int linesPerPage);

// What one page shows, in 0.1 mm from the top left of the printable area.
struct PrintItem {
    bool rule = false;        // a line from x to x2 at y; else text whose top is at y
    bool alignRight = false;  // the text ends at x
    int x = 0;
    int y = 0;
    int x2 = 0;
    std::string text;  // Shift_JIS
};

// The name chosen in the save dialog (UTF-8 path); empty when cancelled.
// title and initialName are the dialog's title and suggested file name.
using SaveFileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& initialName,
                                              const QString& filter)>;

class CPrintView : public QWidget, public IChangeHintTarget {
    Q_OBJECT
public:
    static constexpr int MAX_BOUNDARIES = 64;
    static constexpr int PRINT_FONT_HEIGHT = 32;  // 0.1 mm

    CPrintView(CVelmoDoc& doc, IFrameHost& host, QWidget* parent = nullptr);

    long OnChangeHint(uint32_t message, uint32_t nodeId, long value) override;
    // ID_FILE_SAVE: the rows as a text file.
    virtual void OnFileSave();
    // ID_FILE_PRINT / ID_FILE_PRINT_PREVIEW.
    virtual void OnFilePrint(bool preview);
    // Whether ID_FILE_SAVE, ID_FILE_PRINT and ID_FILE_PRINT_PREVIEW are enabled.
    virtual bool CanSaveOrPrint() const;

    // Fills the rows, the data row count, the column boundaries and the
    // title; separator '\t' for printing, ',' for export.
    virtual void BuildRows(char separator);
    // The string id of the title (the save dialog's title and file name).
    virtual uint32_t GetTitleId();

    // Every page laid out with the printer's page and font, then printed;
    // the number of pages printed (0 when nothing could be painted).
    int PrintTo(QPrinter& printer);
    // The layout for a printable area of paperWidth x paperHeight (0.1 mm),
    // lines of lineHeight and characters of avgCharWidth: margins, lines per
    // page, rows ('\t'), page count; with the print font's extent also the
    // columns fitted to the rows (FitColumns).
    void PreparePrinting(int lineHeight, int avgCharWidth, int paperWidth, int paperHeight,
                         const std::string& dateText, const PrintTextExtent& extent = {});
    // Page p (from 1): title, date, rule, header row, its data rows, footer.
    std::vector<PrintItem> LayoutPage(int page, int fontHeight, const PrintTextExtent& extent) const;

    // The rows with ',' written to path, each line ending in CR LF; false
    // when the file can't be written.
    bool ExportTo(const std::string& path);

    // The save dialog of every print view (tests put their own in); null
    // brings back the QFileDialog.
    static void SetSaveFileChooser(SaveFileChooser chooser);

    // The font of the printed pages, its sizes in 0.1 mm.
    static QFont PrintFont();
    // The 0.1 mm a pixel of the list needs on paper so that what the list
    // shows whole prints whole: 0.25 mm, or more where the print font's
    // texts are wider against the list's font.
    static double PrintUnitsPerPixel(const CTreeListCtrl& list);

    const std::vector<std::string>& GetRows() const { return m_rows; }
    int GetDataRowCount() const { return m_dataRowCount; }
    int GetLinesPerPage() const { return m_linesPerPage; }
    int GetCharsPerLine() const { return m_charsPerLine; }
    int GetPageCount() const { return m_pageCount; }
    const std::string& GetTitle() const { return m_title; }
    int GetColumnCount() const { return m_columnCount; }
    int GetBoundary(int index) const { return index >= 0 && index < MAX_BOUNDARIES ? m_boundaries[index] : 0; }

protected:
    // Called off the view's thread: the hint is posted to the view's thread
    // (dropped when the view is gone first) and true returned.
    bool DeferToOwnThread(uint32_t message, uint32_t nodeId, long value);
    // Column boundaries from the list's column widths as kept (pixels of the
    // layout font, see CColumnWidths) at 0.25 mm per pixel, after a
    // leading column of leadingWidth such pixels when leading is set. Each
    // column may grow up to its width in the list at PrintUnitsPerPixel.
    void SetColumnsFromList(const CTreeListCtrl& list, bool leading, int leadingWidth);
    // Widens each column, within the room SetColumnsFromList gave it, until
    // its widest field prints whole.
    void FitColumns(const PrintTextExtent& extent);

    CVelmoDoc& m_doc;
    IFrameHost& m_host;

    std::vector<std::string> m_rows;
    int m_dataRowCount = 0;
    int m_columnCount = 0;
    int m_boundaryCount = 0;  // boundaries set: fields 0 .. m_boundaryCount - 2 have a place
    std::array<int, MAX_BOUNDARIES> m_boundaries{};
    std::array<int, MAX_BOUNDARIES> m_printRoom{};  // the widest column c may print at
    std::string m_title;  // Shift_JIS
    uint32_t m_titleId = 0;

private:
    void PrintItems(QPainter& painter, const std::vector<PrintItem>& items) const;
    // visit(c, field) for each non-empty '\t'-separated field of row that
    // has a place on the page.
    template <class Visit>
    void ForEachField(std::string_view row, Visit visit) const;

    std::string m_dateText;
    int m_lineHeight = 0;
    int m_avgCharWidth = 0;
    int m_charsPerLine = 0;
    int m_linesPerPage = 0;
    int m_pageCount = 0;
    int m_paperWidth = 0;
    int m_paperHeight = 0;
    int m_topMargin = 0;
    int m_bottomMargin = 0;
    int m_leftMargin = 0;
    int m_rightMargin = 0;
};
