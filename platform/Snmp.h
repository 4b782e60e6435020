// SNMP manager layer over net-snmp's single-session API: SNMPv1 GET only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Value type of one variable binding.
enum class SnmpType { Null, Integer, OctetString, ObjectId, IpAddress, Counter32, Gauge32,
                      TimeTicks, Counter64, NoSuchObject, NoSuchInstance, EndOfMibView, Other };

struct SnmpVarBind {
    std::string oid;            // dotted numbers, "1.3.6.1.2.1.33.1.2.4.0"
    SnmpType type = SnmpType::Null;
    int64_t number = 0;         // Integer, Counter32, Gauge32, TimeTicks, Counter64
    std::string bytes;          // OctetString, IpAddress (raw), ObjectId (dotted)
};

// Result of a request.
enum class SnmpStatus { Ok, NoSuchName, Timeout, BadHost, Error };

// Must be called once per process before any thread uses the layer. When the
// environment variable KELDA_SNMP_PORT holds a number 1..65535, it becomes the
// agent port (tests point a running collector at a simulator); any other text
// leaves the port as it is.
void SnmpInitialize();

// Agent port used by the layer (default 161); tests point it at a simulator.
void SnmpSetAgentPort(uint16_t port);
uint16_t SnmpAgentPort();

// One GET of all oids in one PDU. host must be an IPv4 address or a plain host
// name (validated; never a transport specifier). timeoutMs and retries as given.
// errorIndex is the 1-based index of the failing binding for NoSuchName.
SnmpStatus SnmpGet(const std::string& host, const std::string& community,
                   const std::vector<std::string>& oids, uint32_t timeoutMs, int retries,
                   std::vector<SnmpVarBind>& result, int* errorIndex = nullptr);

}  // namespace plat
