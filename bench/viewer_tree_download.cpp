// The viewer's configuration download against a running "kelda doexe" that
// holds the largest tree it allows (100 groups, 50 UPS entries, 16 PCs on
// each: 800 PCs): the document's LoadConfiguration (the block download
// through the client thread, then the parse into nodes) side by side with a
// raw block transfer of the same bytes by a plain test client in this thread
// (the floor: what the collector and the socket take). Prints the median and
// mean of each, the blob size and the ratio, and for reference the
// document's transfer alone (the same download without the parse).
//
// Usage: viewer_tree_download [rounds] [path of kelda]
// (default 50 rounds; kelda next to this program).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../tests/collector/server_config/ConfigClient.h"
#include "BenchKit.h"
#include "LargestTreeDoc.h"
#include "viewer/document/VelmoDoc.h"

using namespace bench;

namespace {

size_t CountNodes(const CTreeNode* node, size_t& groups, size_t& ups, size_t& pcs) {
    if (node->IsGroup()) ++groups;
    if (node->IsUps()) ++ups;
    if (node->IsPc()) ++pcs;
    for (size_t i = 0; i < node->GetChildCount(); ++i) CountNodes(node->GetChild(i), groups, ups, pcs);
    return groups + ups + pcs;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = CountArg(argc, argv, 1, 50);
    const std::string kelda = KeldaPath(argc, argv, 2);

    // Two users: the document logs on as the administrator, the raw client
    // as a user with the view right on every group (one user holds one logon).
    LargestTreeDoc side(kelda);
    viewer::CollectorProcess& collector = side.collector;
    collector.WriteFile("UserList.ini", std::string("[USERNUM]\nNUM=2\n[ROOTUSER]\nNAME=admin\nPASSWORD=") +
                                            viewer::PasswordList("secret1") +
                                            "\nACCESSRIGHT=0\n[USER1]\nNAME=raw\nPASSWORD=" +
                                            viewer::PasswordList("secret2") + "\nACCESSRIGHT=0\n");
    if (!side.Start(2)) return 1;
    CVelmoDoc& doc = *side.doc;

    // Rounds alternate between the raw floor (the same block download by a
    // plain client in this thread, nothing parsed) and the document, so both
    // see the same load on the machine.
    config::Session raw;
    if (!raw.Connect(collector.Port()) || raw.Logon("raw", "secret2") != 0) {
        std::fprintf(stderr, "the raw client could not log on\n");
        return 1;
    }

    std::vector<double> rawMs, docMs, transferMs;
    size_t blobBytes = 0, rawGroups = 0, rawUps = 0;
    int dataFrames = 0;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        config::Download d = raw.GetTree(viewer::ROOT_GROUP, 4024);
        rawMs.push_back(Since(start));
        if (d.result != 0 || !d.ended || d.blob.size() != d.announced) {
            std::fprintf(stderr, "raw download failed in round %d\n", i);
            return 1;
        }
        if (i == 0) {
            const auto tree = config::ParseTree(d.blob);
            if (!tree) {
                std::fprintf(stderr, "the raw download does not parse\n");
                return 1;
            }
            rawGroups = tree->groups.size();
            for (const auto& g : tree->groups) rawUps += g.ups.size();
        }
        blobBytes = d.blob.size();
        dataFrames = d.dataFrames;

        start = Clock::now();
        const bool loaded = doc.LoadConfiguration();
        docMs.push_back(Since(start));
        if (!loaded) {
            std::fprintf(stderr, "the document's download failed in round %d\n", i);
            return 1;
        }
        // The document's block transfer alone (a download it doesn't parse).
        start = Clock::now();
        doc.GetTree(2, ROOT_GROUP_ID);
        transferMs.push_back(Since(start));
    }
    size_t groups = 0, ups = 0, pcs = 0;
    CountNodes(doc.GetRootNode(), groups, ups, pcs);
    doc.Logout();

    const Figures r = Summarise(rawMs);
    const Figures v = Summarise(docMs);
    const Figures t = Summarise(transferMs);
    std::printf("largest tree: %zu groups, %zu UPS entries, %zu PCs; blob %zu bytes in %d data frames\n", groups, ups,
                pcs, blobBytes, dataFrames);
    std::printf("  (the raw client's blob holds %zu groups and %zu UPS entries)\n", rawGroups, rawUps);
    std::printf("%d rounds each\n", rounds);
    std::printf("  raw block transfer (floor)    : median %8.3f ms, mean %8.3f ms\n", r.median, r.mean);
    std::printf("  document download and parse   : median %8.3f ms, mean %8.3f ms\n", v.median, v.mean);
    std::printf("  ratio document / raw (median) : %8.2f\n", r.median > 0 ? v.median / r.median : 0.0);
    std::printf("  (the document's transfer alone, not parsed: median %.3f ms, mean %.3f ms)\n", t.median, t.mean);
    return 0;
}
