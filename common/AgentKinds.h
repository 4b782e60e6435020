// Agent kinds stored in a UPS entry, and the capability bits a UPS entry gets
// from its agent kind.
#pragma once

#include <cstdint>

constexpr int32_t AGENT_UPSMAN = 1;        // UPSMAN text protocol over TCP
constexpr int32_t AGENT_SNMP_PRIVATE = 2;  // SNMP (UPS-MIB + private objects), UPSMAN link for commands
constexpr int32_t AGENT_SNMP_UPSMIB = 3;   // SNMP, standard UPS-MIB
constexpr int32_t AGENT_SNMP_318 = 4;      // SNMP, enterprise-318 UPS MIB

constexpr uint32_t CAP_MONITOR = 1;    // the external monitor program can be started
constexpr uint32_t CAP_SCHEDULE = 2;   // the agent keeps a schedule file
constexpr uint32_t CAP_SHUTDOWN = 4;   // remote shutdown
constexpr uint32_t CAP_POWER_ON = 8;   // remote wake-up
constexpr uint32_t CAP_PING = 16;      // the host answers ping
constexpr uint32_t CAP_WEB = 64;       // the agent has a web page
