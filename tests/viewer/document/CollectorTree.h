// A prepared tree in a collector's program folder, written by the
// collector's own tree manager before the collector starts. Kept in a file of
// its own: the collector's model headers and the viewer's can't meet in one
// translation unit (both name the node kinds).
#pragma once

#include <cstdint>
#include <string>

#include "collector/server/CollectorProcess.h"

namespace doctest {

// The ids of the prepared tree:
//   root
//   +- Site A                 ups-a (127.0.0.2, model SMART-1500): PC server-a 10.0.0.10
//   |  +- Floor 1
//   |     +- Room 101         ups-101 (127.0.0.4): PCs pc-1 10.0.1.1 (kind 1), pc-2 (kind 2, no address)
//   +- Site B                 ups-b (127.0.0.3)
//   +- 東京 (Tokyo)
struct TreeIds {
    uint32_t siteA = 0, floor1 = 0, room101 = 0, siteB = 0, tokyo = 0;
    uint32_t upsA = 0, ups101 = 0, upsB = 0;
    uint32_t serverA = 0, pc1 = 0, pc2 = 0;
};

// The name of the Tokyo group (Shift_JIS).
std::string TokyoName();

// Writes the tree file of the collector's folder (the agents' port is one
// where nothing listens). False when the tree manager refused an entry.
bool BuildTree(viewer::CollectorProcess& collector, TreeIds& ids);

// The largest tree the collector allows: 100 groups (the root and 99 below
// it, in nine chains of eleven), 50 UPS entries, 16 PCs on each. viewUser,
// when not 0, gets the view right on every group.
bool BuildLargestTree(viewer::CollectorProcess& collector, uint32_t viewUser = 0);

}  // namespace doctest
