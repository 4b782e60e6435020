/*
 * Settles the typed password in two stages, a cache lookup and, only when that finds nothing, a
 * single probe, then compares it with whatever was learned.
 */
#include "collector/server/AgentPasswordCheck.h"

#include <climits>

#include "collector/agents/AgentKinds.h"
#include "collector/agents/AgentPasswordCache.h"
#include "common/Protocol.h"

namespace {

// The buffer the learned password is read into.
constexpr int kPasswordBuffer = 128;

}  // namespace

int32_t CheckAgentPassword(AgentPasswordCache& cache, uint32_t agentKind, const std::string& host,
                           uint32_t port, const std::string& password) {
    // A value above INT_MAX becomes 0 instead of a negative int; 4294967295, for example, is
    // passed on as 0.
    const int kind = agentKind <= INT_MAX ? static_cast<int>(agentKind) : 0;
    const int agentPort = port <= INT_MAX ? static_cast<int>(port) : 0;
    char learned[kPasswordBuffer] = {};
    bool known = cache.Lookup(kind, host.c_str(), learned, sizeof learned);
    if (!known) known = cache.Probe(kind, host.c_str(), agentPort, password.c_str(), learned, sizeof learned);
    if (!known) return kind == AGENT_SNMP_PRIVATE ? proto::RC_AGENT_PASSWORD : proto::RC_AGENT_UNREACHABLE;
    return password == learned ? proto::RC_OK : proto::RC_AGENT_PASSWORD;
}
