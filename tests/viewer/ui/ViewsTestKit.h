// What the view tests share: the main window as the views see it (a
// recorder of commands, timers and message boxes), a document in a viewer
// folder of its own, and nodes put into the document's tree by hand.
#pragma once

#include "viewer/document/VelmoDoc.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "NullFrameHost.h"
#include "UiTestKit.h"
#include "peers/ViewerHome.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/ui/PrintView.h"
#include "viewer/ui/TreeListCtrl.h"

namespace viewtest {

class HostRecorder : public NullFrameHost {
public:
    explicit HostRecorder(CVelmoDoc* doc = nullptr) : doc(doc) {}

    CVelmoDoc* Document() override { return doc; }
    int ShowMessageBox(const std::string& text, uint32_t style) override {
        boxes.push_back(text);
        (void)style;
        return MSGBOX_ANSWER_OK;
    }
    void SetTimer(uint32_t id, uint32_t ms) override { timers.emplace_back(id, ms); }
    void KillTimer(uint32_t id) override { timers.emplace_back(id, 0u); }
    bool RunCommand(uint32_t id) override {
        // The node the command acts on is the document's target at this moment.
        commands.emplace_back(id, doc ? doc->GetTargetNodeId() : 0u);
        return true;
    }

    CVelmoDoc* doc;
    std::vector<std::string> boxes;                         // Shift_JIS
    std::vector<std::pair<uint32_t, uint32_t>> timers;      // (id, period); period 0: killed
    std::vector<std::pair<uint32_t, uint32_t>> commands;    // (command, target node)
};

// A document (not logged in) whose tree the test builds by hand.
class DocSide {
public:
    DocSide() : doc(std::make_unique<CVelmoDoc>(CViewerProfile(home.File("velmo.ini")))), host(doc.get()) {}
    ~DocSide() { doc.reset(); }

    CTreeNode* Root() { return doc->GetRootNode(); }
    // n > 1: group 1 is the root.
    CTreeNode* Group(CTreeNode* parent, uint32_t n, const std::string& utf8Name) {
        return Add(parent, new CGroupNode(NODE_KIND_GROUP | n, 0, 0), utf8Name);
    }
    CTreeNode* Ups(CTreeNode* parent, uint32_t n, const std::string& utf8Name) {
        CTreeNode* node = Add(parent, new CUpsNode(0, NODE_KIND_UPS | n, 0), utf8Name);
        if (node) node->SetKind(AGENT_UPSMAN);
        return node;
    }
    // The UPS's live status word and values, as a poll reply delivers them.
    void SetValues(CTreeNode* ups, uint32_t status, const std::vector<uitest::Value>& values) {
        const std::vector<uint8_t> bytes = uitest::ValueBytes(values);
        size_t words = 0;
        ASSERT_NE(ups->GetVitalDataObject(), nullptr);
        ASSERT_TRUE(ups->GetVitalDataObject()->Parse(bytes.data(), bytes.size(), static_cast<uint32_t>(values.size()),
                                                     status, ups->GetUpsId(), 1000, Root(), words));
    }

    viewertest::ViewerHome home;
    std::unique_ptr<CVelmoDoc> doc;
    HostRecorder host;

private:
    CTreeNode* Add(CTreeNode* parent, CTreeNode* node, const std::string& utf8Name) {
        node->SetDisplayName(uitest::J(utf8Name));
        if (!parent->AddChild(node)) {
            delete node;
            ADD_FAILURE() << "node not added";
            return nullptr;
        }
        return node;
    }
};

// Seconds since 1970 of a local date and time.
inline uint32_t LocalTime(int year, int month, int day, int hour, int minute) {
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    return static_cast<uint32_t>(std::mktime(&local));
}

// What a list shows cut, each as "<column title>: <text>" (UTF-8): header
// titles that don't fit their section between the style's header margins,
// and cell texts that don't fit as the list draws them (shortened with
// "..." when text + 4 + 2 exceeds the cell; rows can be bold; column 0 of a
// tree list starts right of a row's icon, and of its check mark).
inline std::vector<std::string> CutTexts(const CTreeListCtrl& list) {
    std::vector<std::string> cut;
    const auto note = [&](int column, const QString& text) {
        cut.push_back((list.GetColumnTitle(column) + QStringLiteral(": ") + text).toStdString());
    };
    const int headerMargin = list.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, list.header());
    for (int c = 0; c < list.GetColumnCount(); ++c)
        if (list.header()->fontMetrics().horizontalAdvance(list.GetColumnTitle(c)) + 2 * headerMargin >
            list.GetColumnWidth(c))
            note(c, QStringLiteral("(header)"));
    QFont bold = list.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    for (int r = 0; r < list.GetRowCount(); ++r) {
        const CTreeListItem* item = list.GetRowItem(r);
        for (int c = 0; c < list.GetColumnCount(); ++c) {
            const QString text = QStringFromCp932(c == 0 ? item->GetText() : item->GetSubText(c));
            int width = list.GetColumnWidth(c);
            if (list.IsTreeMode() && c == 0)
                width -= 2 + (item->GetLevel() + 1 + (list.GetModel()->HasCheckBoxes() ? 1 : 0)) * list.GetIndent();
            if (FitText(metrics, text, width, 4) != text) note(c, text);
        }
    }
    return cut;
}

// The fields a print of the view shows cut ("..." at their end; UTF-8), in
// the print font on a page of paperWidth by 2770 (0.1 mm).
inline std::vector<std::string> CutPrintFields(CPrintView& view, int paperWidth = 2000) {
    const QFontMetrics metrics(CPrintView::PrintFont());
    const PrintTextExtent extent = [&metrics](std::string_view cp932) {
        return metrics.horizontalAdvance(QStringFromCp932(cp932));
    };
    view.PreparePrinting(metrics.height() + metrics.leading(), metrics.averageCharWidth(), paperWidth, 2770,
                         "2026/12/28 22:58", extent);
    std::vector<std::string> cut;
    for (int page = 1; page <= view.GetPageCount(); ++page)
        for (const PrintItem& item : view.LayoutPage(page, metrics.height(), extent))
            if (!item.rule && item.text.ends_with("...")) cut.push_back(plat::Cp932ToUtf8(item.text));
    return cut;
}

// Runs the event loop until probe holds or boundMs passed.
template <class Probe>
bool WaitFor(Probe probe, int boundMs = 5000) {
    for (int waited = 0; waited < boundMs; waited += 10) {
        QApplication::processEvents();
        if (probe()) return true;
        QTest::qWait(10);
    }
    return probe();
}

}  // namespace viewtest
