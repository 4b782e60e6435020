// The viewer's document logged on as the administrator to a running
// "kelda doexe" that holds the largest tree the collector allows, for the
// viewer benchmarks. The caller writes the collector's user list first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "../tests/collector/server/CollectorProcess.h"
#include "../tests/peers/ViewerHome.h"
#include "../tests/viewer/document/CollectorTree.h"
#include "viewer/document/VelmoDoc.h"

namespace bench {

struct LargestTreeDoc {
    explicit LargestTreeDoc(const std::string& kelda) : kelda(kelda), collector(kelda) {}

    // Prepares the tree (viewUser, when not 0, gets the view right on every
    // group), starts the collector and logs the document on. False, with
    // the reason on stderr, when any of it fails.
    bool Start(uint32_t viewUser = 0) {
        if (!doctest::BuildLargestTree(collector, viewUser)) {
            std::fprintf(stderr, "the tree could not be prepared\n");
            return false;
        }
        if (!collector.Start()) {
            std::fprintf(stderr, "the collector did not start (%s)\n", kelda.c_str());
            return false;
        }
        home.Write("velmo.ini", "[KELDA]\nport=" + std::to_string(collector.Port()) + "\n");
        doc = std::make_unique<CVelmoDoc>(CViewerProfile(home.File("velmo.ini")));
        if (!doc->Login("127.0.0.1", viewer::CollectorProcess::kAdmin, viewer::CollectorProcess::kAdminPassword)) {
            std::fprintf(stderr, "the document could not log on\n");
            return false;
        }
        return true;
    }

    std::string kelda;
    viewer::CollectorProcess collector;
    viewertest::ViewerHome home;
    std::unique_ptr<CVelmoDoc> doc;
};

}  // namespace bench
