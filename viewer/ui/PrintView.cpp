/*
 * Lays out table rows as printed pages and writes the same rows to a text file. For printing,
 * PreparePrinting stores the metrics, has the rows built with tabs, widens the columns and counts
 * the pages; LayoutPage then turns one page into positioned items, which PrintItems draws.
 * Exporting rebuilds the shared m_rows with commas, so pages can only be laid out after a fresh
 * PreparePrinting. Positions are in units of 0.1 mm, and text stays in code page 932 until it is
 * measured or drawn.
 */
#include "viewer/ui/PrintView.h"

#include "viewer/document/VelmoDoc.h"
#include "viewer/ui/AppPrinter.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include "platform/Cp932.h"
#include "viewer/dialogs/ColumnWidths.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/MessageBox.h"
#include "viewer/document/StringTable.h"
#include "viewer/ui/FrameHost.h"
#include "viewer/ui/TreeListCtrl.h"

namespace {

constexpr uint32_t IDS_EVENT_LOG = 61458;
constexpr uint32_t IDS_PRINT_FONT = 62525;
constexpr uint32_t IDS_EXPORT_FAILED = 63001;
constexpr int kFieldPadding = 4;
// A pixel of the lists' layout font prints as 0.25 mm.
constexpr double kUnitsPerLayoutPixel = 2.5;
// Fractions are cut off: 101 pixels give 252 units.
int LayoutPixelsOnPaper(int pixels) { return static_cast<int>(pixels * kUnitsPerLayoutPixel); }

// One chooser is shared by all views and is created on first use. While it is empty, OnFileSave
// falls back to the standard file dialog.
SaveFileChooser& Chooser() {
    static SaveFileChooser chooser;
    return chooser;
}

QString DefaultChooser(QWidget* parent, const QString& title, const QString& initialName, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, initialName, filter);
}

// The byte offsets at which the characters of a Shift_JIS text end.
std::vector<size_t> CharacterEnds(std::string_view text) {
    std::vector<size_t> ends;
    size_t i = 0;
    while (i < text.size()) {
        // A lead byte that ends the text counts as a character of its own, so no offset passes the
        // end. A one-byte character followed by a two-byte one gives 1 and 3.
        i += plat::IsCp932LeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
        ends.push_back(i);
    }
    return ends;
}

}  // namespace

// At least one character is kept even when the room is too small or negative, so the result can be
// wider than a very narrow column.
std::string FitPrintText(std::string_view text, int width, int padding, const PrintTextExtent& extent) {
    // The same padding and 2 spare units are added in FitColumns, so a column that grew to its
    // full need prints its text uncut.
    if (text.empty() || extent(text) + padding + 2 <= width) return std::string(text);
    const int room = width - padding - extent("...");
    const std::vector<size_t> ends = CharacterEnds(text);
    // The widths of starts grow with their length: the longest start that
    // fits (shorter than the text, at least one character) by binary search.
    size_t low = 1;
    // The whole text has already failed to fit, so the search stops one character short of it.
    // With room for 81 units, 12 characters of 10 units each are tried at 6, 9, 7 and 8, and 8 are
    // kept.
    size_t high = ends.size() > 1 ? ends.size() - 1 : 1;
    size_t best = 1;
    while (low <= high) {
        const size_t mid = (low + high) / 2;
        if (extent(text.substr(0, ends[mid - 1])) <= room) {
            best = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return std::string(text.substr(0, ends[best - 1])) + "...";
}

// The count leaves out the heading row and rounds up: 41 rows at 20 lines make 3 pages. Without
// data there is still one page.
int PrintPageCount(int dataRows, int linesPerPage) {
    if (linesPerPage <= 0 || dataRows <= 0) return 1;
    return dataRows / linesPerPage + (dataRows % linesPerPage != 0 ? 1 : 0);
}

CPrintView::CPrintView(CVelmoDoc& doc, IFrameHost& host, QWidget* parent) : QWidget(parent), m_doc(doc), m_host(host) {}

long CPrintView::OnChangeHint(uint32_t, uint32_t, long) { return 0; }

// True means the hint was queued for the widget's own thread and the caller must not handle it
// now. OnChangeHint then runs again over there, and its return value is dropped.
bool CPrintView::DeferToOwnThread(uint32_t message, uint32_t nodeId, long value) {
    if (QThread::currentThread() == thread()) return false;
    QMetaObject::invokeMethod(
        this, [this, message, nodeId, value] { OnChangeHint(message, nodeId, value); }, Qt::QueuedConnection);
    return true;
}

bool CPrintView::CanSaveOrPrint() const { return m_doc.IsLoggedIn(); }

// Takes effect for all views at once; passing an empty chooser brings the standard dialog back.
void CPrintView::SetSaveFileChooser(SaveFileChooser chooser) { Chooser() = std::move(chooser); }

// ---- Rows ----

void CPrintView::BuildRows(char) {
    // Row 0 is the heading row, which m_dataRowCount leaves out; here it carries the notice and no
    // data follows.
    m_rows.assign(1, plat::Utf8ToCp932("正しく印刷する情報を設定してください"));
    m_dataRowCount = 0;
    m_boundaries.fill(0);
    m_printRoom.fill(0);
    m_columnCount = 1;
    // Depends on the character width and left margin, which is why PreparePrinting sets them
    // before it builds the rows.
    m_boundaries[1] = 10 * m_avgCharWidth + m_leftMargin;
    // A column lies between two boundaries, so there is one boundary more than there are columns.
    m_boundaryCount = 2;
    m_title = LoadStringCp932(IDS_EVENT_LOG);
}

uint32_t CPrintView::GetTitleId() { return m_titleId; }

QFont CPrintView::PrintFont() {
    QFont font(LoadQString(IDS_PRINT_FONT));
    // The size is given in pixels, not points, so that the painter's scale turns it into tenths of
    // a millimetre.
    font.setPixelSize(PRINT_FONT_HEIGHT);
    return font;
}

double CPrintView::PrintUnitsPerPixel(const CTreeListCtrl& list) {
    // The room to grow is never figured with less than the 2.5 units per pixel used for the kept
    // widths; a wider print font raises it.
    return std::max(kUnitsPerLayoutPixel, CColumnWidths::TextWidthRatio(PrintFont(), list.font()));
}

void CPrintView::SetColumnsFromList(const CTreeListCtrl& list, bool leading, int leadingWidth) {
    m_boundaries.fill(0);
    m_printRoom.fill(0);
    // Kept widths at 0.25 mm per pixel; room to grow up to what the list
    // shows of each column.
    const CColumnWidths widths(list.font());
    const double unitsPerPixel = PrintUnitsPerPixel(list);
    const auto room = [unitsPerPixel](int pixels) { return static_cast<int>(pixels * unitsPerPixel); };
    // A leading column takes place 0 and moves the list's columns up by one. With a leading width
    // of 40 and a kept width of 60 pixels, the boundaries are 0, 100 and 250.
    const int lead = leading ? 1 : 0;
    if (leading) {
        m_boundaries[1] = LayoutPixelsOnPaper(leadingWidth);
        m_printRoom[0] = room(widths.Shown(leadingWidth));
    }
    m_columnCount = list.GetColumnCount();
    // List columns beyond the boundary array get no place, and ForEachField later skips their
    // fields.
    m_boundaryCount = std::min(lead + m_columnCount + 1, MAX_BOUNDARIES);
    for (int i = 0; lead + i + 1 < m_boundaryCount; ++i) {
        const size_t c = static_cast<size_t>(lead + i);
        m_boundaries[c + 1] = m_boundaries[c] + LayoutPixelsOnPaper(widths.Kept(list.GetColumnWidth(i)));
        m_printRoom[c] = room(list.GetColumnWidth(i));
    }
}

// Columns only grow, up to their need or their print room, whichever is less. The extent must
// measure as the one given to LayoutPage does, or fields that were given enough width could still
// be shortened.
void CPrintView::FitColumns(const PrintTextExtent& extent) {
    // What the widest field of each column needs to print whole.
    std::array<int, MAX_BOUNDARIES> need{};
    for (const std::string& row : m_rows)
        ForEachField(row, [&](int c, std::string_view field) {
            need[static_cast<size_t>(c)] = std::max(need[static_cast<size_t>(c)], extent(field) + kFieldPadding + 2);
        });
    int shift = 0;  // how far the columns so far grew
    for (size_t c = 0; c + 1 < static_cast<size_t>(m_boundaryCount); ++c) {
        // The left boundary already includes the growth so far and the right one does not, so the
        // shift is added back. For boundaries 0, 100, 200, needs 130 and 80 and ample room, the
        // first column grows by 30 and the second keeps its 100, giving 0, 130, 230.
        const int width = m_boundaries[c + 1] - m_boundaries[c] + shift;  // boundary c moved already
        shift += std::max(width, std::min(need[c], m_printRoom[c])) - width;
        m_boundaries[c + 1] += shift;
    }
}

// ---- Pages ----

template <class Visit>
void CPrintView::ForEachField(std::string_view row, Visit visit) const {
    // Only tabs separate fields here, so rows built for export would count as a single field.
    // Empty fields are not visited but still use up a column: "a", two tabs and "b" visit columns
    // 0 and 2.
    size_t start = 0;
    for (int c = 0; start <= row.size(); ++c) {
        size_t end = row.find('\t', start);
        if (end == std::string_view::npos) end = row.size();
        // A field past the last boundary has no place on the page.
        if (c + 1 >= m_boundaryCount) break;
        if (end > start) visit(c, row.substr(start, end - start));
        start = end + 1;
    }
}

void CPrintView::PreparePrinting(int lineHeight, int avgCharWidth, int paperWidth, int paperHeight,
                                 const std::string& dateText, const PrintTextExtent& extent) {
    m_dateText = dateText;
    m_lineHeight = std::max(lineHeight, 1);
    m_avgCharWidth = std::max(avgCharWidth, 1);
    // The top margin holds the title, the rule and the heading row repeated on each page; the
    // bottom margin matches the footer's position in LayoutPage.
    m_topMargin = 5 * m_lineHeight;
    m_bottomMargin = 3 * m_lineHeight;
    m_leftMargin = 5 * m_avgCharWidth;
    m_rightMargin = 0;
    m_paperWidth = paperWidth;
    m_paperHeight = paperHeight;
    m_charsPerLine = (m_paperWidth - m_leftMargin - m_rightMargin) / m_avgCharWidth;
    // A page too small for a single line still takes one per page.
    m_linesPerPage = std::max((m_paperHeight - m_topMargin - m_bottomMargin) / m_lineHeight, 1);
    // The order matters: the rows need the metrics above, the fitting needs the rows and their
    // boundaries, and the page count needs the number of data rows.
    BuildRows('\t');
    if (extent) FitColumns(extent);
    m_pageCount = PrintPageCount(m_dataRowCount, m_linesPerPage);
}

std::vector<PrintItem> CPrintView::LayoutPage(int page, int fontHeight, const PrintTextExtent& extent) const {
    std::vector<PrintItem> items;
    // Header: title, date, rule.
    items.push_back({false, false, 0, 50, 0, m_title});
    // For a right-aligned item, x is the right edge; PrintItems subtracts the text's width.
    items.push_back({false, true, m_paperWidth, 50, 0, m_dateText});
    items.push_back({true, false, 0, fontHeight + 60, m_paperWidth, std::string()});
    const int top = fontHeight + 85;

    const auto printRow = [&](const std::string& row, int line) {
        const int y = top + line * m_lineHeight;
        ForEachField(row, [&](int c, std::string_view field) {
            const int width = m_boundaries[static_cast<size_t>(c + 1)] - m_boundaries[static_cast<size_t>(c)];
            items.push_back({false, false, m_boundaries[static_cast<size_t>(c)], y, 0,
                             FitPrintText(field, width, kFieldPadding, extent)});
        });
    };
    if (!m_rows.empty()) printRow(m_rows[0], 0);
    // Pages count from 1, and data starts at row 1 behind the heading. With 59 lines per page,
    // page 3 begins at row 119 and ends at row 177 or the last data row.
    const int first = (page - 1) * m_linesPerPage + 1;
    const int last = std::min(page * m_linesPerPage, m_dataRowCount);
    for (int r = first, line = 1; r <= last && r < static_cast<int>(m_rows.size()); ++r, ++line)
        printRow(m_rows[static_cast<size_t>(r)], line);

    // Footer: rule and page number.
    const int footer = m_paperHeight - 3 * m_lineHeight;
    items.push_back({true, false, 0, footer, m_paperWidth, std::string()});
    char number[48];
    std::snprintf(number, sizeof number, " %d / %d", page, m_pageCount);
    items.push_back({false, true, m_paperWidth, m_paperHeight - 2 * m_lineHeight, 0, number});
    return items;
}

// Returns the number of pages printed, 0 when painting can't begin on the printer.
int CPrintView::PrintTo(QPrinter& printer) {
    QPainter painter;
    if (!painter.begin(&printer)) return 0;
    // One logical unit is 0.1 mm, from the top left of the printable area.
    const double scale = printer.resolution() / 254.0;
    painter.scale(scale, scale);
    const QFont font = PrintFont();
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const QRectF area = printer.pageRect(QPrinter::Millimeter);
    const QString date = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
    const PrintTextExtent extent = [&metrics](std::string_view cp932) {
        return metrics.horizontalAdvance(QStringFromCp932(cp932));
    };
    PreparePrinting(metrics.height() + metrics.leading(), metrics.averageCharWidth(),
                    static_cast<int>(area.width() * 10), static_cast<int>(area.height() * 10),
                    plat::Utf8ToCp932(date.toStdString()), extent);

    // A page number of 0 means that no range was chosen, so the whole document prints. A range
    // starting past the last page prints nothing.
    int from = printer.fromPage() > 0 ? printer.fromPage() : 1;
    int to = printer.toPage() > 0 ? std::min(printer.toPage(), m_pageCount) : m_pageCount;
    int printed = 0;
    for (int page = from; page <= to; ++page) {
        // The painter starts on a first page of its own, so a new one is requested only from the
        // second on.
        if (printed > 0 && !printer.newPage()) break;
        PrintItems(painter, LayoutPage(page, metrics.height(), extent));
        ++printed;
    }
    painter.end();
    return printed;
}

void CPrintView::PrintItems(QPainter& painter, const std::vector<PrintItem>& items) const {
    const QFontMetrics metrics(painter.font());
    painter.setPen(QPen(Qt::black, 1));
    for (const PrintItem& item : items) {
        if (item.rule) {
            painter.drawLine(item.x, item.y, item.x2, item.y);
            continue;
        }
        const QString text = QStringFromCp932(item.text);
        const int x = item.alignRight ? item.x - metrics.horizontalAdvance(text) : item.x;
        // Items give the top of a line while drawText expects the baseline, hence the added
        // ascent.
        painter.drawText(QPoint(x, item.y + metrics.ascent()), text);
    }
}

void CPrintView::OnFilePrint(bool preview) {
    // The program's printer, so what the printer setup chose holds.
    QPrinter& printer = AppPrinter();
    if (preview) {
        QPrintPreviewDialog dialog(&printer, m_host.Window());
        // The preview can ask for painting more than once, and each request builds the rows and
        // pages anew for the printer it passes.
        connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* target) { PrintTo(*target); });
        dialog.exec();
        return;
    }
    QPrintDialog dialog(&printer, m_host.Window());
    if (dialog.exec() != QDialog::Accepted) return;
    PrintTo(printer);
}

// ---- Export ----

bool CPrintView::ExportTo(const std::string& path) {
    BuildRows(',');
    // Binary mode keeps the explicit line ends as written; text mode on Windows would add a second
    // carriage return.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool good = true;
    for (const std::string& row : m_rows) {
        if (std::fwrite(row.data(), 1, row.size(), file) != row.size() || std::fputs("\r\n", file) < 0) {
            good = false;
            break;
        }
    }
    // Buffered data may reach the disk only on closing, so a full disk can first show up here.
    if (std::fclose(file) != 0) good = false;
    return good;
}

void CPrintView::OnFileSave() {
    const uint32_t titleId = GetTitleId();
    const QString title = titleId != 0 ? LoadQString(titleId) : QString();
    const QString initialName = titleId != 0 ? title + QStringLiteral(".csv") : QString();
    const QString filter = QStringLiteral("*.csv (*.csv);;*.txt (*.txt);;*.* (*)");
    const SaveFileChooser& chooser = Chooser();
    const QString name = chooser ? chooser(m_host.Window(), title, initialName, filter)
                                 : DefaultChooser(m_host.Window(), title, initialName, filter);
    // An empty name means the user cancelled, which ends the command without a message.
    if (name.isEmpty()) return;
    if (!ExportTo(QFile::encodeName(name).toStdString()))
        m_host.MessageBoxes().ShowMessageBox(LoadStringCp932(IDS_EXPORT_FAILED), MSGBOX_OK | MSGBOX_ICON_ERROR);
}
