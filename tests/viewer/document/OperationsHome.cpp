/*
 * Prepares the collector's folder before its process starts: first the user list as a text file,
 * then the group and UPS tree through the collector's own tree manager. The manager finds the
 * folder through an environment variable that a scoped guard holds for the length of the build.
 * New node ids go to the caller's vectors, where later steps look groups up by index.
 */
#include "OperationsHome.h"

#include <cstdlib>

#include "collector/model/TreeFileStore.h"
#include "collector/model/UPSTreeManager.h"

namespace optest {

namespace {

// KELDA_HOME names the folder while the tree manager writes there.
class CollectorHome {
public:
    // Overwrites an existing value; the destructor removes the variable altogether.
    explicit CollectorHome(const std::string& home) { ::setenv("KELDA_HOME", home.c_str(), 1); }
    ~CollectorHome() { ::unsetenv("KELDA_HOME"); }
};

}  // namespace

bool BuildOpsHome(viewer::CollectorProcess& collector, int groupCount, const std::vector<UpsSpec>& ups,
                  OpsTree& out) {
    collector.WriteFile("UserList.ini",
                        std::string("[USERNUM]\nNUM=2\nNEXT=3\n[ROOTUSER]\nNAME=") + viewer::CollectorProcess::kAdmin +
                            "\nPASSWORD=" + viewer::PasswordList(viewer::CollectorProcess::kAdminPassword) +
                            "\nACCESSRIGHT=0\n[USER1]\nNAME=" + kWatcher +
                            "\nPASSWORD=" + viewer::PasswordList(kWatcherPassword) + "\nACCESSRIGHT=0\nNUMBER=" +
                            std::to_string(kWatcherNumber) + "\n");
    // Declared before the store and the manager, so it is destroyed after them and the variable
    // stays set for their whole lifetime.
    CollectorHome home(collector.Home());
    TreeFileStore store;
    UPSTreeManager tree(&store);
    tree.SetDuplicateAddressAllowed(true);
    for (int g = 0; g < groupCount; ++g) {
        NodeId id = 0;
        const std::string name = "G" + std::to_string(g + 1);
        if (tree.AddGroup(ROOT_USER_NUMBER, ROOT_GROUP_ID, name.c_str(), "", id) != 0) return false;
        out.groups.push_back(id);
    }
    for (const UpsSpec& spec : ups) {
        NodeId id = 0;
        uint32_t caps = 0;
        const uint32_t port = spec.kind == 1 ? kAgentPort : 161;
        // A group index out of range throws from at() instead of returning false.
        if (tree.AddUPS(ROOT_USER_NUMBER, out.groups.at(static_cast<size_t>(spec.group)), spec.name.c_str(), "",
                        spec.host.c_str(), "upsman", port, static_cast<uint32_t>(spec.kind), caps, id) != 0)
            return false;
        // Ids keep the order of the specs, so out.ups[i] belongs to ups[i].
        out.ups.push_back(id);
    }
    std::vector<int32_t> results;
    // Without groups there is nothing to grant, which counts as success.
    return out.groups.empty() || tree.SetRights(ROOT_USER_NUMBER, kWatcherNumber, {out.groups[0]}, {1}, results) == 0;
}

}  // namespace optest
