/*
 * Fills a collector's folder with ready-made trees by running the collector's tree manager inside
 * the test process. Both builders set KELDA_HOME to the folder first, then create the store and
 * the manager on top of it, and add entries from the top down, since a child is added by its
 * parent's id and that id comes from the parent's own add. The first refused add ends the build
 * with false, and what was added before it isn't taken back here.
 */
#include "CollectorTree.h"

#include <cstdlib>
#include <vector>

#include "collector/model/TreeFileStore.h"
#include "collector/model/UPSTreeManager.h"
#include "common/AgentKinds.h"
#include "peers/ListenPort.h"
#include "platform/Cp932.h"

namespace doctest {

namespace {

// KELDA_HOME names the folder while the tree manager writes there.
class CollectorHome {
public:
    explicit CollectorHome(const std::string& home) { ::setenv("KELDA_HOME", home.c_str(), 1); }
    ~CollectorHome() { ::unsetenv("KELDA_HOME"); }
};

}  // namespace

std::string TokyoName() { return plat::Utf8ToCp932("東京"); }

bool BuildTree(viewer::CollectorProcess& collector, TreeIds& ids) {
    // Declared before the store and the manager, so it is destroyed after them and KELDA_HOME
    // still names the folder when their destructors run.
    CollectorHome home(collector.Home());
    TreeFileStore store;
    UPSTreeManager tree(&store);
    const uint32_t agentPort = testpeers::FreeListenPort();
    const uint32_t user = ROOT_USER_NUMBER;
    const std::string tokyo = TokyoName();
    uint32_t caps = 0;
    // && runs the calls in order and stops at the first that doesn't return 0. The order matters:
    // ids.siteA must be filled by its AddGroup before it serves as the parent of Floor 1, and the
    // same holds for the UPS ids that AddPC takes.
    return tree.AddGroup(user, ROOT_GROUP_ID, "Site A", "first site", ids.siteA) == 0 &&
           tree.AddGroup(user, ids.siteA, "Floor 1", "", ids.floor1) == 0 &&
           tree.AddGroup(user, ids.floor1, "Room 101", "", ids.room101) == 0 &&
           tree.AddGroup(user, ROOT_GROUP_ID, "Site B", "", ids.siteB) == 0 &&
           tree.AddGroup(user, ROOT_GROUP_ID, tokyo.c_str(), "", ids.tokyo) == 0 &&
           tree.AddUPS(user, ids.siteA, "ups-a", "main UPS", "127.0.0.2", "upsman", agentPort, AGENT_UPSMAN, caps,
                       ids.upsA) == 0 &&
           tree.AddUPS(user, ids.room101, "ups-101", "", "127.0.0.4", "upsman", agentPort, AGENT_UPSMAN, caps,
                       ids.ups101) == 0 &&
           tree.AddUPS(user, ids.siteB, "ups-b", "", "127.0.0.3", "upsman", agentPort, AGENT_UPSMAN, caps,
                       ids.upsB) == 0 &&
           tree.AddPC(user, ids.serverA, 1, ids.upsA, "server-a", "file server", caps, "10.0.0.10") == 0 &&
           tree.AddPC(user, ids.pc1, 1, ids.ups101, "pc-1", "", caps, "10.0.1.1") == 0 &&
           tree.AddPC(user, ids.pc2, 2, ids.ups101, "pc-2", "", caps, "") == 0 &&
           tree.SetUPSModel(ids.upsA, "SMART-1500") == 0;
}

bool BuildLargestTree(viewer::CollectorProcess& collector, uint32_t viewUser) {
    CollectorHome home(collector.Home());
    TreeFileStore store;
    UPSTreeManager tree(&store);
    const uint32_t agentPort = testpeers::FreeListenPort();
    const uint32_t user = ROOT_USER_NUMBER;
    // 99 groups: nine chains of eleven, each group below the one before.
    std::vector<NodeId> groups;
    for (int chain = 0; chain < 9; ++chain) {
        NodeId parent = ROOT_GROUP_ID;
        for (int depth = 0; depth < 11; ++depth) {
            NodeId id = 0;
            const std::string name = "group-" + std::to_string(chain) + "-" + std::to_string(depth);
            if (tree.AddGroup(user, parent, name.c_str(), "a group of the largest tree", id) != 0) return false;
            groups.push_back(id);
            // Puts the next group below this one. groups ends up ordered by chain, so chain 2 at
            // depth 3 is at index 2 * 11 + 3 = 25.
            parent = id;
        }
    }
    for (int u = 0; u < 50; ++u) {
        uint32_t caps = 0;
        NodeId ups = 0;
        const std::string name = "ups-" + std::to_string(u);
        const std::string host = "127.0." + std::to_string(1 + u / 200) + "." + std::to_string(2 + u % 200);
        // Every second group gets one entry: u = 49 gives index 98, the last of the 99, so the
        // remainder never wraps and no group gets two.
        if (tree.AddUPS(user, groups[static_cast<size_t>(u * 2 % groups.size())], name.c_str(), "", host.c_str(),
                        "upsman", agentPort, AGENT_UPSMAN, caps, ups) != 0)
            return false;
        tree.SetUPSModel(ups, "MODEL-1500VA");
        tree.SetUPSComputerName(ups, ("host-" + std::to_string(u)).c_str());
        for (int p = 0; p < 16; ++p) {
            NodeId pc = 0;
            const std::string pcName = "pc-" + std::to_string(u) + "-" + std::to_string(p);
            const std::string address = "10.1." + std::to_string(u) + "." + std::to_string(p + 1);
            if (tree.AddPC(user, pc, 1, ups, pcName.c_str(), "", caps, address.c_str()) != 0) return false;
        }
    }
    if (viewUser != 0) {
        // SetRights takes ids and masks side by side, so the root is added before masks is sized:
        // 100 of each.
        std::vector<NodeId> all = groups;
        all.push_back(ROOT_GROUP_ID);
        const std::vector<uint32_t> masks(all.size(), 1);  // the view right
        std::vector<int32_t> results;
        if (tree.SetRights(user, viewUser, all, masks, results) != 0) return false;
    }
    return true;
}

}  // namespace doctest
