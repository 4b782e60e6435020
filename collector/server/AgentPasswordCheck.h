// The check a new UPS entry's agent password passes before the entry is
// added: the password the session's cache knows for the agent, else the one
// the agent reports when it is polled once with the typed password.
#pragma once

#include <cstdint>
#include <string>

class AgentPasswordCache;

// 0 when the typed password equals the agent's (exact comparison);
// RC_AGENT_PASSWORD when it differs; when nothing could be learned,
// RC_AGENT_PASSWORD for agent kind 2 (an SNMP agent that ignores a wrong
// community looks the same as one that is not there) and
// RC_AGENT_UNREACHABLE for the other kinds. Nothing is logged.
int32_t CheckAgentPassword(AgentPasswordCache& cache, uint32_t agentKind, const std::string& host,
                           uint32_t port, const std::string& password);
