// Prepared collector folders for the live-data, editing and user tests: a
// tree written by the collector's own tree manager before the collector
// starts (kept apart from the viewer's headers: both name the node kinds),
// and the user list beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collector/server/CollectorProcess.h"

namespace doctest {

// A UPS entry on a (simulated) agent: its name, the agent's host and the
// group it goes into (0 = G1, 1 = G2).
struct SimUps {
    std::string name;
    std::string host;
    int group = 0;
};

// A right to grant: user number, group (0 = G1, 1 = G2), RIGHT_* mask.
struct SimRight {
    uint32_t user = 0;
    int group = 0;
    uint32_t mask = 0;
};

struct SimTree {
    uint32_t g1 = 0, g2 = 0;
    std::vector<uint32_t> ups;  // in the order given
};

// Groups G1 and G2 below the root and the UPS entries, every agent on
// agentPort; then the rights. False when the tree manager refused something.
bool BuildSimTree(viewer::CollectorProcess& collector, const std::vector<SimUps>& entries, int agentPort,
                  const std::vector<SimRight>& rights, SimTree& tree);

// count groups below the root, each named by a 63-byte name, and every user
// of users given the mask on all of them.
bool BuildManyGroups(viewer::CollectorProcess& collector, int count, const std::vector<uint32_t>& users,
                     uint32_t mask, std::vector<uint32_t>& groups);

// One user of the user list.
struct SimUser {
    uint32_t number = 0;
    std::string name;
    std::string password;
};

// UserList.ini with the administrator (admin / secret1, number 1) and users.
void WriteUserList(viewer::CollectorProcess& collector, const std::vector<SimUser>& users);

}  // namespace doctest
