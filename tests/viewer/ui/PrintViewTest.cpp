// Printing and export of the list views: texts fitted to their columns
// without breaking a two-byte character, pages of a fixed number of lines,
// the page layout, a real print job into a PDF file, and the CSV export with
// quoting and a reported failure.
#include "ViewsTestKit.h"

#include <QFileInfo>
#include <QPrinter>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/Cp932.h"
#include "viewer/document/StringTable.h"
#include "viewer/ui/CodList.h"
#include "viewer/ui/PrintView.h"

using uitest::J;
using viewtest::DocSide;

namespace {

// Checks pages by arithmetic: the layout tests give PreparePrinting a line height, character width
// and page size in plain units, with 10 units a byte as text extent, so expected places can be
// worked out by hand. PreparePrinting comes before LayoutPage and the getters, since it settles
// the rows and the lines per page. Texts reduces a page to its strings in layout order. The views
// hold CP932, so Japanese results are converted before they meet a UTF-8 literal. The export tests
// replace the file dialog with a chooser and read the written file back.
std::string U8(const std::string& cp932) { return plat::Cp932ToUtf8(cp932); }

// Every byte is 10 units wide.
int ByteExtent(std::string_view text) { return static_cast<int>(text.size()) * 10; }

// A print view whose rows are "r<n>\t<n>" in two columns of 300 units.
class RowsView : public CPrintView {
public:
    RowsView(CVelmoDoc& doc, IFrameHost& host, int rows) : CPrintView(doc, host), m_count(rows) {}
    // The separator follows the last field too, so with a tab row 1 is "r1", tab, "1", tab.
    void BuildRows(char separator) override {
        // Assigning drops the rows of an earlier call, so preparing twice does not double them.
        // This first row is the header and stays out of m_dataRowCount: 81 data rows make 82
        // entries.
        m_rows.assign(1, std::string("Name") + separator + "Value" + separator);
        for (int i = 1; i <= m_count; ++i)
            m_rows.push_back("r" + std::to_string(i) + separator + std::to_string(i) + separator);
        m_dataRowCount = m_count;
        m_title = "Rows";
        m_columnCount = 2;
        m_boundaries.fill(0);
        // Two columns need three boundaries, the left edge 0 included: "Value" starts at 300 and
        // ends at 600.
        m_boundaries[1] = 300;
        m_boundaries[2] = 600;
        m_boundaryCount = 3;
    }

private:
    int m_count;
};

// Rules carry no text to compare and are dropped. The rest keep their order, which the tests rely
// on when they pick a text by index.
std::vector<std::string> Texts(const std::vector<PrintItem>& items) {
    std::vector<std::string> texts;
    for (const PrintItem& item : items)
        if (!item.rule) texts.push_back(item.text);
    return texts;
}

// Binary mode keeps the CR of each line end for the test to see. A file that cannot be opened
// gives an empty string, which then fails the line count.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// A text too long for its width gives up 4 units of padding and 30 for the dots, and whole
// characters fill what is left. "ｱあいう" in 60 leaves 26, room for two bytes, but the second would
// be half of "あ", so one character stays.
TEST(PrintFit, LongTextsEndInDotsOnCharacterBoundaries) {
    struct Case {
        const char* text;  // UTF-8
        int width;
        const char* expected;
    };
    const Case cases[] = {
        {"abc", 100, "abc"},                 // fits with padding and 2 to spare
        {"abcdefghij", 80, "abcd..."},       // room 80 - 4 - 30: four bytes
        {"あいうえお", 80, "あい..."},       // two-byte characters: two whole ones
        {"あいうえお", 90, "あい..."},       // room for five bytes: never half of the third
        {"ｱあいう", 60, "ｱ..."},             // one-byte katakana before a two-byte character
        {"あいう", 10, "あ..."},             // at least the first character
        {"", 0, ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(U8(FitPrintText(J(k.text), k.width, 4, ByteExtent)), k.expected) << k.text << " in " << k.width;
}

TEST(PrintFit, PageCounts) {
    // Each case is rows, lines per page and expected pages, rounded up. No rows still make one
    // page, and so do 0 lines per page, where a plain division would fail.
    const int cases[][3] = {{0, 40, 1}, {1, 40, 1}, {40, 40, 1}, {41, 40, 2}, {80, 40, 2}, {81, 40, 3}, {5, 0, 1}};
    for (const auto& k : cases) EXPECT_EQ(PrintPageCount(k[0], k[1]), k[2]) << k[0] << " rows, " << k[1] << " lines";
}

TEST(PrintLayout, EightyOneRowsOnFortyLinePages) {
    DocSide side;
    RowsView view(*side.doc, side.host, 81);
    // 40 lines + 5 top and 3 bottom margin lines of 40 units.
    view.PreparePrinting(40, 20, 2000, 48 * 40, "2026/12/17 10:00");
    EXPECT_EQ(view.GetLinesPerPage(), 40);
    EXPECT_EQ(view.GetCharsPerLine(), (2000 - 100) / 20);
    ASSERT_EQ(view.GetPageCount(), 3);

    // Pages 1 and 2 take rows 1 to 80, so row 81 stands alone here between the repeated title,
    // date and header and the footer.
    const std::vector<PrintItem> last = view.LayoutPage(3, 32, ByteExtent);
    EXPECT_EQ(Texts(last), (std::vector<std::string>{"Rows", "2026/12/17 10:00", "Name", "Value", "r81", "81", " 3 / 3"}));
    const std::vector<std::string> first = Texts(view.LayoutPage(1, 32, ByteExtent));
    // Title and date, two header fields, 40 rows of two fields and the footer make 85 texts. The
    // rows thus begin at index 4, and "r40" is third from the end, before its value and the
    // footer.
    EXPECT_EQ(first.size(), 2u + 2u + 40u * 2u + 1u);
    EXPECT_EQ(first[4], "r1");
    EXPECT_EQ(first[first.size() - 3], "r40");
    EXPECT_EQ(first.back(), " 1 / 3");

    // Places: fields at their boundaries, line k below the header rule.
    for (const PrintItem& item : last) {
        // Row 81 is the first line of its page, so y is 32 + 85 + 40 = 157, counted from the page
        // and not from the list. The comparison of all texts above proves that the three items
        // looked for here exist.
        if (item.text == "r81") {
            EXPECT_EQ(item.x, 0);
            EXPECT_EQ(item.y, 32 + 85 + 40);
        }
        if (item.text == "81") {
            EXPECT_EQ(item.x, 300);
        }
        if (item.text == " 3 / 3") {
            EXPECT_TRUE(item.alignRight);
            // For a right-aligned item x is the right edge, here the page width. The footer's y is
            // 1920 - 80 = 1840, two lines above the bottom.
            EXPECT_EQ(item.x, 2000);
            EXPECT_EQ(item.y, 48 * 40 - 80);
        }
    }
}

TEST(PrintLayout, AnEmptyListPrintsOnePageWithHeaderAndFooter) {
    DocSide side;
    RowsView view(*side.doc, side.host, 0);
    view.PreparePrinting(40, 20, 2000, 48 * 40, "d");
    ASSERT_EQ(view.GetPageCount(), 1);
    const std::vector<PrintItem> items = view.LayoutPage(1, 32, ByteExtent);
    EXPECT_EQ(Texts(items), (std::vector<std::string>{"Rows", "d", "Name", "Value", " 1 / 1"}));
    int rules = 0;
    for (const PrintItem& item : items) rules += item.rule ? 1 : 0;
    // Texts leaves the rules out, so they are counted here: an empty list still gets both.
    EXPECT_EQ(rules, 2);
}

// Three columns of 100 units that may grow to 250, 100 and 150.
class GrowingView : public CPrintView {
public:
    GrowingView(CVelmoDoc& doc, IFrameHost& host) : CPrintView(doc, host) {}
    // Writes tabs whatever separator is asked for, which is enough for the layout, where tabs part
    // the fields.
    void BuildRows(char) override {
        m_rows = {"A\tB\tC\t", "0123456789012345\tbb\t0123456789012345678901234\t"};
        m_dataRowCount = 1;
        m_columnCount = 3;
        m_boundaries.fill(0);
        m_boundaries[1] = 100;
        m_boundaries[2] = 200;
        m_boundaries[3] = 300;
        m_boundaryCount = 4;
        // These are greatest widths by column, not boundaries; the second column has no room
        // beyond its 100.
        m_printRoom = {250, 100, 150};
    }
};

TEST(PrintLayout, ColumnsGrowToTheirWidestFieldWithinTheirRoom) {
    DocSide side;
    GrowingView view(*side.doc, side.host);
    view.PreparePrinting(40, 20, 2000, 48 * 40, "d", ByteExtent);
    // 16 bytes + padding 4 + 2; "bb" fits already; 25 bytes would need more
    // than the room.
    EXPECT_EQ(view.GetBoundary(1), 166);
    // The second column keeps its 100 units and is merely pushed right, 166 + 100. The third would
    // need 250 + 6 = 256 but stops at its room of 150, so it ends at 416.
    EXPECT_EQ(view.GetBoundary(2), 266);
    EXPECT_EQ(view.GetBoundary(3), 416);
    const std::vector<std::string> texts = Texts(view.LayoutPage(1, 32, ByteExtent));
    // The first column grew enough to show its 16 bytes whole. The third leaves 150 - 4 - 30 = 116
    // units for text, so eleven bytes stay before the dots.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "0123456789012345"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "01234567890..."), texts.end());  // cut at 150

    // Without the print font's extent the columns keep their widths.
    view.PreparePrinting(40, 20, 2000, 48 * 40, "d");
    // The same view is prepared twice, so this also shows that widths grown by the first call do
    // not carry over.
    EXPECT_EQ(view.GetBoundary(3), 300);
}

TEST(PrintLayout, TheBaseViewAsksForRows) {
    DocSide side;
    CPrintView view(*side.doc, side.host);
    view.PreparePrinting(40, 20, 2000, 48 * 40, "d");
    EXPECT_EQ(view.GetPageCount(), 1);
    EXPECT_EQ(U8(view.GetTitle()), "イベントログ");
    ASSERT_EQ(view.GetRows().size(), 1u);
    EXPECT_EQ(U8(view.GetRows()[0]), "正しく印刷する情報を設定してください");
    EXPECT_EQ(view.GetBoundary(1), 10 * 20 + 5 * 20);
}

TEST(PrintJob, PrintsEveryPageIntoAPdf) {
    DocSide side;
    RowsView view(*side.doc, side.host, 300);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const std::string path = side.home.File("print.pdf");
    printer.setOutputFileName(QString::fromStdString(path));
    const int pages = view.PrintTo(printer);
    EXPECT_GT(pages, 1);
    EXPECT_EQ(pages, view.GetPageCount());
    // How many lines fit depends on the printer's paper and font, so the expected count is taken
    // from the view after the job instead of a fixed number.
    EXPECT_EQ(pages, PrintPageCount(300, view.GetLinesPerPage()));
    EXPECT_GT(QFileInfo(QString::fromStdString(path)).size(), 0);
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        CTreeNode* g = side.Group(side.Root(), 11, "G");
        side.Ups(g, 1, "a,b");
        side.Ups(g, 2, "say \"hi\"");
        side.Ups(g, 3, "東京");
        view = std::make_unique<CCodList>(*side.doc, side.host);
        // The view has to be registered before the notification below, which makes it fill its
        // list from the chosen group.
        side.doc->AddView(view.get());
        side.doc->SetCurrentGroup(g->GetId());
        side.doc->NotifyViews(WM_NODE_SELECTED);
    }
    void TearDown() override {
        // The view leaves the document before it is destroyed, so the document keeps no pointer to
        // a dead view.
        side.doc->RemoveView(view.get());
        view.reset();
        // The chooser is static and outlives the test, while those set below capture locals or the
        // fixture by reference; one left in place would refer to objects that are gone.
        CPrintView::SetSaveFileChooser(nullptr);
    }
    DocSide side;
    std::unique_ptr<CCodList> view;
};

TEST_F(ExportTest, TheUpsListIsWrittenAsQuotedCsvLines) {
    QString title;
    QString initialName;
    const std::string path = side.home.File("list.csv");
    CPrintView::SetSaveFileChooser([&](QWidget*, const QString& t, const QString& name, const QString&) {
        title = t;
        initialName = name;
        return QString::fromStdString(path);
    });
    view->OnFileSave();
    EXPECT_EQ(title.toStdString(), "UPS一覧情報");
    EXPECT_EQ(initialName.toStdString(), "UPS一覧情報.csv");
    EXPECT_TRUE(side.host.boxes.empty());

    const std::string text = ReadFile(path);
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        // getline removes the LF but leaves the CR. The emptiness check must stop the test first,
        // because back() and pop_back() on an empty string are undefined.
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r');  // CR LF
        line.pop_back();
        lines.push_back(U8(line));
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("名前,", 0), 0u) << lines[0];
    // The last heading has its comma too, so there are as many commas as columns, not one fewer.
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), DEFAULT_VISIBLE_COLUMNS);
    // Sorted by name; every field followed by a comma; quoted where needed.
    EXPECT_EQ(lines[1].rfind("\"a,b\",", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("\"say \"\"hi\"\"\",", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("東京,", 0), 0u) << lines[3];
    EXPECT_EQ(view->GetDataRowCount(), 3);
}

TEST_F(ExportTest, AFileThatCannotBeWrittenIsReported) {
    CPrintView::SetSaveFileChooser([&](QWidget*, const QString&, const QString&, const QString&) {
        return QString::fromStdString(side.home.File("no-such-folder/list.csv"));
    });
    view->OnFileSave();
    ASSERT_EQ(side.host.boxes.size(), 1u);
    EXPECT_EQ(side.host.boxes[0], LoadStringCp932(63001));

    // Cancelled: nothing is written and nothing shown.
    CPrintView::SetSaveFileChooser([](QWidget*, const QString&, const QString&, const QString&) { return QString(); });
    view->OnFileSave();
    // The one box is still that of the failed save above.
    EXPECT_EQ(side.host.boxes.size(), 1u);
}
