// Prepares a program folder in which the collector polls one simulated
// UPSMAN agent, and optionally the profile of a viewer for it:
//
//     make_demo_home <folder> <agent port> <viewer port> [<viewer folder>]
//
// UPSdef.ini gets debug lines switched on ([eventlog] debuglog=1) and the
// viewer port ([PORT] PortNo); the tree file gets the group "demo" with the
// UPS entry "demo-ups" (UPSMAN agent on 127.0.0.2 at the agent port). The
// tree is changed through the collector's own tree manager, so the tree file
// is the one the collector itself writes. Running it again on the same
// folder replaces the earlier "demo-ups" entry (a new port is taken over).
//
// The searches stay on the loopback network, where the demo's collector and
// agent are: scannet.ini (the collector's agent search) and the viewer's
// velmo.ini ([scanAshgroveNet], its collector search) get 127.0.0.0 unless
// they name networks already. The viewer's profile also gets the viewer
// port ([KELDA] port). Only these keys are written; the rest of each file
// stays as it is.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "collector/model/ModelFiles.h"
#include "collector/model/UPSTreeManager.h"
#include "collector/service/IniFile.h"
#include "collector/service/ServiceLimits.h"
#include "platform/Ini.h"

namespace {

constexpr const char* kGroupName = "demo";
constexpr const char* kUPSName = "demo-ups";
constexpr const char* kAgentHost = "127.0.0.2";
// The agent password the simulated agent reports (its default).
constexpr const char* kAgentPassword = "upsman";

bool ParsePort(const char* text, uint32_t& port) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < 1 || value > 65535)
        return false;
    port = static_cast<uint32_t>(value);
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CheckFolder(const std::string& path) {
    if (!path.empty() && IsFolder(path)) return true;
    std::fprintf(stderr, "make_demo_home: %s is not a folder\n", path.c_str());
    return false;
}

// Names are compared as the tree's duplicate rules compare them.
bool NameIs(NodeId id, const char* name) {
    const std::optional<std::string> actual = g_treeManager.GetNodeName(id);
    return actual && EqualIgnoringAsciiCase(*actual, name);
}

// The group with this name directly below the root, or NODE_NONE.
NodeId FindGroupByName(const char* name) {
    std::vector<NodeId> groups;
    g_treeManager.GetGroupList(ROOT_USER_NUMBER, groups);
    for (NodeId id : groups) {
        if (id == ROOT_GROUP_ID || g_treeManager.GetParentGroup(id) != ROOT_GROUP_ID) continue;
        if (NameIs(id, name)) return id;
    }
    return NODE_NONE;
}

NodeId FindUPSByName(NodeId group, const char* name) {
    std::vector<NodeId> entries;
    g_treeManager.GetUPSInGroup(ROOT_USER_NUMBER, group, entries);
    for (NodeId id : entries)
        if (NameIs(id, name)) return id;
    return NODE_NONE;
}

constexpr const char* kLoopbackNetwork = "127.0.0.0";
constexpr mode_t kViewerProfileMode = 0600;  // it can hold a password list

bool WriteSettings(uint32_t viewerPort) {
    IniFile ini("UPSdef.ini");
    const std::string port = std::to_string(viewerPort);
    if (!ini.WriteString("eventlog", "debuglog", "1") || !ini.WriteString("PORT", "PortNo", port.c_str())) {
        std::fprintf(stderr, "make_demo_home: cannot write %s\n", ini.Path().c_str());
        return false;
    }
    return true;
}

// The collector's agent search: the loopback network, unless the file
// names networks.
bool WriteAgentSearch() {
    IniFile ini("scannet.ini");
    int num = 0;
    if (ini.GetInt("SCAN_UPSAGENT_INFO", "num", num) && num > 0) return true;
    if (!ini.WriteString("SCAN_UPSAGENT_INFO", "net1", kLoopbackNetwork) ||
        !ini.WriteString("SCAN_UPSAGENT_INFO", "num", "1")) {
        std::fprintf(stderr, "make_demo_home: cannot write %s\n", ini.Path().c_str());
        return false;
    }
    return true;
}

// The viewer's profile: the collector's port, and its collector search on
// the loopback network unless it names networks.
bool WriteViewerProfile(const std::string& folder, uint32_t viewerPort) {
    const std::string path = folder + "/velmo.ini";
    const std::string port = std::to_string(viewerPort);
    bool ok = plat::WriteProfileString(path, "KELDA", "port", port.c_str(), kViewerProfileMode);
    if (ok && plat::GetProfileInt(path, "scanAshgroveNet", "num", 0) <= 0)
        ok = plat::WriteProfileString(path, "scanAshgroveNet", "scannet1", kLoopbackNetwork, kViewerProfileMode) &&
             plat::WriteProfileString(path, "scanAshgroveNet", "num", "1", kViewerProfileMode);
    if (!ok) std::fprintf(stderr, "make_demo_home: cannot write %s\n", path.c_str());
    return ok;
}

bool AddDemoEntries(uint32_t agentPort) {
    ServiceLimits limits;
    ReadServiceLimits(limits);
    if (!LoadTreeModel(limits)) {
        std::fprintf(stderr,
                     "make_demo_home: the tree file upssys.krd of this folder is not readable; "
                     "use an empty folder\n");
        return false;
    }

    NodeId group = FindGroupByName(kGroupName);
    if (group == NODE_NONE) {
        const int32_t rc = g_treeManager.AddGroup(ROOT_USER_NUMBER, ROOT_GROUP_ID, kGroupName, "", group);
        if (rc != MODEL_OK) {
            std::fprintf(stderr, "make_demo_home: adding the group \"%s\" failed (0x%08x)\n", kGroupName,
                         static_cast<unsigned>(rc));
            return false;
        }
    }

    const NodeId earlier = FindUPSByName(group, kUPSName);
    if (earlier != NODE_NONE) {
        const int32_t rc = g_treeManager.DeleteNode(ROOT_USER_NUMBER, earlier);
        if (rc != MODEL_OK) {
            std::fprintf(stderr, "make_demo_home: replacing the entry \"%s\" failed (0x%08x)\n", kUPSName,
                         static_cast<unsigned>(rc));
            return false;
        }
    }

    uint32_t capabilities = 0;
    NodeId ups = NODE_NONE;
    const int32_t rc = g_treeManager.AddUPS(ROOT_USER_NUMBER, group, kUPSName, "simulated agent", kAgentHost,
                                            kAgentPassword, agentPort, static_cast<uint32_t>(AGENT_UPSMAN),
                                            capabilities, ups);
    if (rc != MODEL_OK) {
        std::fprintf(stderr, "make_demo_home: adding the entry \"%s\" failed (0x%08x)%s\n", kUPSName,
                     static_cast<unsigned>(rc),
                     rc == proto::RC_DUPLICATE_IP ? ": another entry already uses 127.0.0.2" : "");
        return false;
    }
    std::printf("group \"%s\" 0x%08x, UPS entry \"%s\" 0x%08x: UPSMAN agent %s port %u\n", kGroupName,
                static_cast<unsigned>(group), kUPSName, static_cast<unsigned>(ups), kAgentHost, agentPort);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t agentPort = 0;
    uint32_t viewerPort = 0;
    if ((argc != 4 && argc != 5) || !ParsePort(argv[2], agentPort) || !ParsePort(argv[3], viewerPort)) {
        std::fprintf(stderr, "usage: make_demo_home <folder> <agent port> <viewer port> [<viewer folder>]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string viewerFolder = argc == 5 ? argv[4] : "";
    if (!CheckFolder(folder) || (argc == 5 && !CheckFolder(viewerFolder))) return 2;
    // Every file of the model is found through the program folder.
    if (::setenv("KELDA_HOME", folder.c_str(), 1) != 0) {
        std::fprintf(stderr, "make_demo_home: setenv: %s\n", std::strerror(errno));
        return 1;
    }
    if (!WriteSettings(viewerPort) || !WriteAgentSearch() || !AddDemoEntries(agentPort)) return 1;
    if (!viewerFolder.empty() && !WriteViewerProfile(viewerFolder, viewerPort)) return 1;
    return 0;
}
