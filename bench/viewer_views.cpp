// The main window's views at work, each step side by side with the bare
// model update of the same rows (the floor: the cells or items a model holds
// after the step, set directly in a plain item model, nothing formatted,
// sorted or painted):
//   1. one blink tick of a UPS list of 50 rows (the rows' colours flip and
//      the list is painted) against setting the 50 rows' text colours;
//   2. one value refresh of the same list (every cell formatted from the
//      live data, the list painted) against setting the 50 x 9 cell texts;
//   3. the full refresh after a configuration reload of the largest tree the
//      collector allows (the tree filled, the root's UPS list filled, sorted
//      and formatted, the failure list rebuilt) against filling a plain tree
//      model with one item per node and a plain list model with the 50 rows.
// Prints medians and means and the ratios, and for reference the time the
// list takes to paint its rows alone (most of steps 1 and 2).
//
// Usage: viewer_views [rounds] [path of kelda]
// (default 200 rounds; kelda next to this program).
#include "viewer/document/VelmoDoc.h"

#include <QApplication>
#include <QStandardItemModel>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../tests/peers/ViewerHome.h"
#include "../tests/viewer/ui/NullFrameHost.h"
#include "../tests/viewer/ui/PollValues.h"
#include "BenchKit.h"
#include "LargestTreeDoc.h"
#include "common/AgentCodes.h"
#include "common/StatusBits.h"
#include "viewer/ui/BlinkListCtrl.h"
#include "viewer/ui/CodList.h"
#include "viewer/ui/Comptree.h"
#include "viewer/ui/UpsTreeCtrl.h"
#include "viewer/ui/ViewWithTab.h"

using namespace bench;

namespace {

double Time(const std::function<void()>& step) {
    const auto start = Clock::now();
    step();
    return Since(start);
}

void Report(const char* what, const std::vector<double>& floorMs, const std::vector<double>& viewMs) {
    const Figures f = Summarise(floorMs);
    const Figures v = Summarise(viewMs);
    std::printf("%s\n", what);
    std::printf("  bare model update (floor) : median %8.3f ms, mean %8.3f ms\n", f.median, f.mean);
    std::printf("  view                      : median %8.3f ms, mean %8.3f ms\n", v.median, v.mean);
    std::printf("  ratio view / floor (median): %8.2f\n", f.median > 0 ? v.median / f.median : 0.0);
}

// The live values of a UPS as a poll reply carries them: the default
// columns' five measured items.
void SetValues(CTreeNode* ups, CTreeNode* root, float base) {
    const int32_t codes[] = {DATA_INPUT_VOLTAGE, DATA_OUTPUT_VOLTAGE, DATA_INPUT_FREQUENCY, DATA_LOAD,
                             DATA_BATTERY_CAPACITY};
    std::vector<uitest::Value> values;
    for (size_t i = 0; i < std::size(codes); ++i) values.push_back({codes[i], true, base + static_cast<float>(i)});
    const std::vector<uint8_t> bytes = uitest::ValueBytes(values);
    size_t words = 0;
    ups->GetVitalDataObject()->Parse(bytes.data(), bytes.size(), std::size(codes), ST_NORMAL, ups->GetUpsId(), 1000,
                                     root, words);
}

// Steps 1 and 2: a hand-made tree of 5 groups with 10 UPS each.
void BenchList(int rounds) {
    viewertest::ViewerHome home;
    CVelmoDoc doc{CViewerProfile(home.File("velmo.ini"))};
    CTreeNode* root = doc.GetRootNode();
    for (uint32_t g = 0; g < 5; ++g) {
        auto* group = new CGroupNode(NODE_KIND_GROUP | (10 + g), 0, 0);
        group->SetDisplayName("group-" + std::to_string(g));
        root->AddChild(group);
        for (uint32_t u = 0; u < 10; ++u) {
            auto* ups = new CUpsNode(0, NODE_KIND_UPS | (g * 10 + u + 1), 0);
            ups->SetDisplayName("ups-" + std::to_string(g * 10 + u));
            ups->SetModel("SIM-UPS 1000");
            ups->SetHostName("HOST-" + std::to_string(u));
            group->AddChild(ups);
            SetValues(ups, root, 100.0f + static_cast<float>(u));
            if (u % 3 == 0) ups->SetFlags(MON_ABNORMAL);  // unacknowledged: blinks
        }
    }
    viewtest::NullFrameHost host;
    CCodList list(doc, host);
    doc.AddView(&list);
    list.resize(900, 1200);  // every row in view
    list.show();
    doc.SetCurrentGroup(ROOT_GROUP_ID);
    doc.NotifyViews(WM_NODE_SELECTED, ROOT_GROUP_ID, 0);
    QApplication::processEvents();
    const int rows = list.GetList()->GetRowCount();
    const int columns = list.GetList()->GetColumnCount();

    // The floor's model: the same rows and columns, texts already made.
    QStandardItemModel model(rows, columns);
    std::vector<QString> texts;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) texts.push_back(list.GetList()->GetModel()->data(list.GetList()->GetModel()->index(r, c), Qt::DisplayRole).toString());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) model.setItem(r, c, new QStandardItem());

    std::vector<double> blinkFloor, blinkView, valueFloor, valueView, paintOnly;
    for (int i = 0; i < rounds; ++i) {
        const QColor colour = (i % 2) ? QColor(Qt::red) : QColor(Qt::black);
        blinkFloor.push_back(Time([&] {
            for (int r = 0; r < rows; ++r)
                if (r % 3 == 0) model.item(r, 0)->setForeground(colour);
        }));
        blinkView.push_back(Time([&] {
            doc.NotifyViews(WM_BLINK, 0, 0);
            list.GetList()->viewport()->repaint();
        }));
        valueFloor.push_back(Time([&] {
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c) model.item(r, c)->setText(texts[static_cast<size_t>(r * columns + c)]);
        }));
        valueView.push_back(Time([&] { doc.NotifyViews(WM_UPDATE_VALUES, 0, 0); }));
        paintOnly.push_back(Time([&] { list.GetList()->viewport()->repaint(); }));
    }
    doc.RemoveView(&list);
    std::printf("UPS list of %d rows x %d columns, %d rounds each\n", rows, columns, rounds);
    Report("1. one blink tick", blinkFloor, blinkView);
    Report("2. one value refresh", valueFloor, valueView);
    const Figures paint = Summarise(paintOnly);
    std::printf("  (for reference, painting the list alone: median %.3f ms, mean %.3f ms)\n", paint.median, paint.mean);
}

size_t CountNodes(const CTreeNode* node) {
    size_t n = 1;
    for (size_t i = 0; i < node->GetChildCount(); ++i) n += CountNodes(node->GetChild(i));
    return n;
}

void FillPlainTree(QStandardItem* parent, const CTreeNode& node) {
    auto* item = new QStandardItem(QString::fromLatin1(node.GetDisplayName().c_str()));
    parent->appendRow(item);
    for (size_t i = 0; i < node.GetChildCount(); ++i) FillPlainTree(item, *node.GetChild(i));
}

void CollectUps(const CTreeNode& node, std::vector<const CTreeNode*>& out) {
    if (node.IsUps()) out.push_back(&node);
    for (size_t i = 0; i < node.GetChildCount(); ++i) CollectUps(*node.GetChild(i), out);
}

// Step 3: the largest tree on a running collector.
int BenchReload(int rounds, const std::string& kelda) {
    LargestTreeDoc side(kelda);
    side.collector.WriteFile("UserList.ini", std::string("[USERNUM]\nNUM=1\n[ROOTUSER]\nNAME=admin\nPASSWORD=") +
                                                 viewer::PasswordList("secret1") + "\nACCESSRIGHT=0\n");
    if (!side.Start()) return 1;
    CVelmoDoc& doc = *side.doc;
    viewtest::NullFrameHost host;
    CComptree tree(doc, host);
    CCodList list(doc, host);
    CViewWithTab tabs(doc, host);
    for (IChangeHintTarget* view : std::initializer_list<IChangeHintTarget*>{&tree, &list, &tabs}) doc.AddView(view);
    tree.resize(300, 800);
    list.resize(900, 800);
    tabs.resize(900, 200);
    tree.show();
    list.show();
    tabs.show();

    std::vector<double> floorMs, viewMs;
    size_t nodes = 0;
    size_t rows = 0;
    for (int i = 0; i < rounds; ++i) {
        if (!doc.LoadConfiguration()) {
            std::fprintf(stderr, "the reload failed in round %d\n", i);
            return 1;
        }
        const CTreeNode* root = doc.GetRootNode();
        std::vector<const CTreeNode*> ups;
        CollectUps(*root, ups);
        floorMs.push_back(Time([&] {
            QStandardItemModel treeModel;
            FillPlainTree(treeModel.invisibleRootItem(), *root);
            QStandardItemModel listModel(static_cast<int>(ups.size()), 9);
            for (size_t r = 0; r < ups.size(); ++r)
                for (int c = 0; c < 9; ++c)
                    listModel.setItem(static_cast<int>(r), c,
                                      new QStandardItem(QString::fromLatin1(ups[r]->GetDisplayName().c_str())));
        }));
        viewMs.push_back(Time([&] {
            doc.NotifyViews(WM_CONFIG_LOADED, 0, 0);
            doc.NotifyViews(WM_FAILURES_CHANGED, 0, 0);
            QApplication::processEvents();
        }));
        nodes = CountNodes(root);
        rows = static_cast<size_t>(list.GetList()->GetRowCount());
    }
    for (IChangeHintTarget* view : std::initializer_list<IChangeHintTarget*>{&tree, &list, &tabs}) doc.RemoveView(view);
    doc.Logout();
    std::printf("largest tree: %zu nodes, %zu UPS rows in the root's list, %d rounds each\n", nodes, rows, rounds);
    Report("3. full refresh after a configuration reload", floorMs, viewMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int rounds = CountArg(argc, argv, 1, 200);
    const std::string kelda = KeldaPath(argc, argv, 2);
    BenchList(rounds);
    return BenchReload(std::max(1, rounds / 10), kelda);
}
