/*
 * Fills a collector's folder before the collector is started. The two tree builders point
 * KELDA_HOME at that folder, let the collector's own tree manager create groups, UPS entries and
 * rights there, and stop at the first refusal, leaving what was already made. The user list is
 * written separately as INI text. User numbers have to agree between the two, since rights refer
 * to users by number only.
 */
#include "SimTree.h"

#include <algorithm>
#include <cstdlib>

#include "collector/model/TreeFileStore.h"
#include "collector/model/UPSTreeManager.h"
#include "common/AgentKinds.h"

namespace doctest {

namespace {

// KELDA_HOME names the folder while the tree manager writes there.
class CollectorHome {
public:
    // The variable is process-wide. The destructor removes it and doesn't restore an earlier
    // value, so these guards can't be nested.
    explicit CollectorHome(const std::string& home) { ::setenv("KELDA_HOME", home.c_str(), 1); }
    ~CollectorHome() { ::unsetenv("KELDA_HOME"); }
};

}  // namespace

bool BuildSimTree(viewer::CollectorProcess& collector, const std::vector<SimUps>& entries, int agentPort,
                  const std::vector<SimRight>& rights, SimTree& out) {
    // Declared first and therefore destroyed last, so the variable outlives the store and the
    // tree.
    CollectorHome home(collector.Home());
    TreeFileStore store;
    UPSTreeManager tree(&store);
    const uint32_t user = ROOT_USER_NUMBER;
    if (tree.AddGroup(user, ROOT_GROUP_ID, "G1", "", out.g1) != 0) return false;
    if (tree.AddGroup(user, ROOT_GROUP_ID, "G2", "", out.g2) != 0) return false;
    for (const SimUps& entry : entries) {
        uint32_t caps = 0;
        NodeId id = 0;
        // Group 0 selects G1, and any other value falls to G2.
        if (tree.AddUPS(user, entry.group == 0 ? out.g1 : out.g2, entry.name.c_str(), "", entry.host.c_str(),
                        "upsman", static_cast<uint32_t>(agentPort), AGENT_UPSMAN, caps, id) != 0)
            return false;
        out.ups.push_back(id);
    }
    // Rights come last because they need the group ids made above.
    for (const SimRight& right : rights) {
        std::vector<int32_t> results;
        if (tree.SetRights(user, right.user, {right.group == 0 ? out.g1 : out.g2}, {right.mask}, results) != 0)
            return false;
    }
    return true;
}

bool BuildManyGroups(viewer::CollectorProcess& collector, int count, const std::vector<uint32_t>& users,
                     uint32_t mask, std::vector<uint32_t>& groups) {
    CollectorHome home(collector.Home());
    TreeFileStore store;
    UPSTreeManager tree(&store);
    for (int g = 0; g < count; ++g) {
        // "group-0-" has 8 characters and gets 55 'x', so each name is exactly 63 long while the
        // number keeps it unique.
        std::string name = "group-" + std::to_string(g) + "-";
        name.resize(63, 'x');
        NodeId id = 0;
        if (tree.AddGroup(ROOT_USER_NUMBER, ROOT_GROUP_ID, name.c_str(), "", id) != 0) return false;
        groups.push_back(id);
    }
    const std::vector<NodeId> ids(groups.begin(), groups.end());
    for (uint32_t user : users) {
        std::vector<int32_t> results;
        if (tree.SetRights(ROOT_USER_NUMBER, user, ids, std::vector<uint32_t>(ids.size(), mask), results) != 0)
            return false;
    }
    return true;
}

void WriteUserList(viewer::CollectorProcess& collector, const std::vector<SimUser>& users) {
    uint32_t next = 2;
    // Starts at 2 because the administrator holds number 1. Users 5 and 3 give NEXT=6 and NUM=3.
    for (const SimUser& user : users) next = std::max(next, user.number + 1);
    std::string text = "[USERNUM]\nNUM=" + std::to_string(users.size() + 1) + "\nNEXT=" + std::to_string(next) + "\n";
    text += std::string("[ROOTUSER]\nNAME=") + viewer::CollectorProcess::kAdmin +
            "\nPASSWORD=" + viewer::PasswordList(viewer::CollectorProcess::kAdminPassword) + "\nACCESSRIGHT=0\n";
    int k = 0;
    // Sections are numbered by position from 1, independently of the user's own NUMBER.
    for (const SimUser& user : users)
        text += "[USER" + std::to_string(++k) + "]\nNAME=" + user.name + "\nPASSWORD=" +
                viewer::PasswordList(user.password) + "\nACCESSRIGHT=0\nNUMBER=" + std::to_string(user.number) + "\n";
    collector.WriteFile("UserList.ini", text);
}

}  // namespace doctest
