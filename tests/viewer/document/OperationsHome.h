// A collector program folder for the long operations: groups with UPS
// entries whose agents are simulated, a user with the view right only, the
// installation data, and simulated UPSMAN agents on their fixed port. Kept
// apart from the viewer's headers: the collector's model headers and the
// viewer's can't meet in one translation unit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collector/server/CollectorProcess.h"

namespace optest {

// Agents listen where the collector looks for them: UPSMAN agents and the
// command link of kind-2 SNMP agents on this port, scans too.
constexpr int kAgentPort = 5769;

// A user holding only the view right on the first group.
constexpr const char* kWatcher = "watcher";
constexpr const char* kWatcherPassword = "watch1";
constexpr uint32_t kWatcherNumber = 2;

struct UpsSpec {
    std::string name;
    std::string host;
    int32_t kind;  // AGENT_*
    int group;     // index of the group
};

struct OpsTree {
    std::vector<uint32_t> groups;
    std::vector<uint32_t> ups;
};

// Writes UserList.ini (admin and the watcher) and the tree: groupCount
// groups below the root, the UPS entries given. False when the tree manager
// refused something.
bool BuildOpsHome(viewer::CollectorProcess& collector, int groupCount, const std::vector<UpsSpec>& ups,
                  OpsTree& out);

}  // namespace optest
