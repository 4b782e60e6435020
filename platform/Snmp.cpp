/*
 * Sends one SNMPv1 GET for a list of numeric OIDs through net-snmp and turns the answer into plain
 * SnmpVarBind values. SnmpGet checks the host, makes sure the one-time library setup has run,
 * builds the request PDU, opens a session for this call alone, waits for the response and closes
 * the session again. As no session is shared, calls can wait for their agents in parallel. The
 * agent port is an atomic common to all calls and is read anew for each request.
 */
#include "platform/Snmp.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "platform/Socket.h"

namespace plat {

namespace {

std::once_flag g_initOnce;
std::atomic<uint16_t> g_agentPort{161};
// Opening and closing sessions touch the library's shared transport code;
// requests on open sessions run in parallel.
std::mutex g_sessionMutex;

// The agent port from KELDA_SNMP_PORT: decimal digits only, 1..65535.
bool PortFromEnvironment(uint16_t& port) {
    const char* text = std::getenv("KELDA_SNMP_PORT");
    if (!text || !*text)
        return false;
    uint32_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(*c - '0');
        // Checked after each digit, so value never passes 655359 and can't overflow however long
        // the text is; "65536" fails at its last digit.
        if (value > 65535)
            return false;
    }
    if (value == 0)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// Runs once, under call_once. The environment and the library switches must be set before
// init_snmp, which acts on them. A valid port from the environment replaces one given to
// SnmpSetAgentPort before this ran.
void InitializeOnce() {
    uint16_t port = 0;
    if (PortFromEnvironment(port))
        g_agentPort = port;
    // No MIB files, no configuration or persistent files (nothing from ~/.snmp):
    // OIDs are numeric and the layer keeps no state between requests.
    setenv("MIBS", "", 1);
    setenv("MIBDIRS", "", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
    snmp_disable_log();  // callers log failures themselves
    init_snmp("kelda");
}

// An IPv4 address or a plain host name: letters, digits, dots and hyphens,
// so the text can never select another transport or carry a port.
bool IsValidHost(const std::string& host) {
    uint32_t address = 0;
    if (ParseIPv4(host, address))
        return true;
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.')
        return false;
    for (char c : host) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// "1.3.6.1.2.1.1.1.0" (a leading dot is allowed) into sub-identifiers.
bool ParseOid(const std::string& text, oid* out, size_t& length) {
    // out must have room for MAX_OID_LEN entries; out and length hold a usable OID only when the
    // result is true.
    length = 0;
    size_t i = (!text.empty() && text[0] == '.') ? 1 : 0;
    if (i >= text.size())
        return false;
    // i may equal the size here, so a text that ends in a dot gets one more pass, finds no digit
    // and fails: "1.3." is refused.
    while (i <= text.size()) {
        if (length >= MAX_OID_LEN)
            return false;
        uint64_t value = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
            // A sub-identifier has 32 bits in SNMP, though oid may be wider. Testing after each
            // digit also keeps the 64-bit value from wrapping.
            if (value > 0xFFFFFFFFu)
                return false;
            ++i;
            ++digits;
        }
        if (digits == 0)
            return false;
        out[length++] = static_cast<oid>(value);
        // The wire format packs the first two numbers into one, so a single number such as "1" is
        // no usable OID.
        if (i == text.size())
            return length >= 2;
        if (text[i] != '.')
            return false;
        ++i;
    }
    return false;
}

std::string FormatOid(const oid* name, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        if (i)
            text += '.';
        text += std::to_string(name[i]);
    }
    return text;
}

// Copies everything out of the variable, so the result stays valid after SnmpGet frees the
// response. A missing value leaves number at 0 or bytes empty.
SnmpVarBind ToVarBind(const netsnmp_variable_list* var) {
    SnmpVarBind vb;
    vb.oid = FormatOid(var->name, var->name_length);
    switch (var->type) {
    case ASN_INTEGER:
        vb.type = SnmpType::Integer;
        vb.number = var->val.integer ? *var->val.integer : 0;
        break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
        vb.type = var->type == ASN_COUNTER ? SnmpType::Counter32
                  : var->type == ASN_GAUGE ? SnmpType::Gauge32
                                           : SnmpType::TimeTicks;
        // The library holds these unsigned 32-bit values in a signed long; the mask undoes a sign
        // extension, so a stored -1 reads as 4294967295.
        vb.number = var->val.integer ? static_cast<int64_t>(*var->val.integer & 0xFFFFFFFFul) : 0;
        break;
    case ASN_COUNTER64:
        vb.type = SnmpType::Counter64;
        // The value comes as two 32-bit halves: high 1 and low 5 give 4294967301.
        if (var->val.counter64)
            vb.number = static_cast<int64_t>((static_cast<uint64_t>(var->val.counter64->high) << 32) |
                                             (var->val.counter64->low & 0xFFFFFFFFul));
        break;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
        vb.type = var->type == ASN_OCTET_STR ? SnmpType::OctetString : SnmpType::IpAddress;
        if (var->val.string)
            vb.bytes.assign(reinterpret_cast<const char*>(var->val.string), var->val_len);
        break;
    case ASN_OBJECT_ID:
        vb.type = SnmpType::ObjectId;
        // val_len counts bytes, not sub-identifiers: with an 8-byte oid, 80 bytes are 10 numbers.
        if (var->val.objid)
            vb.bytes = FormatOid(var->val.objid, var->val_len / sizeof(oid));
        break;
    case ASN_NULL:
        vb.type = SnmpType::Null;
        break;
    case SNMP_NOSUCHOBJECT:
        vb.type = SnmpType::NoSuchObject;
        break;
    case SNMP_NOSUCHINSTANCE:
        vb.type = SnmpType::NoSuchInstance;
        break;
    case SNMP_ENDOFMIBVIEW:
        vb.type = SnmpType::EndOfMibView;
        break;
    default:
        vb.type = SnmpType::Other;
        if (var->val.string)
            vb.bytes.assign(reinterpret_cast<const char*>(var->val.string), var->val_len);
        break;
    }
    return vb;
}

}  // namespace

void SnmpInitialize() { std::call_once(g_initOnce, InitializeOnce); }

void SnmpSetAgentPort(uint16_t port) { g_agentPort = port; }

uint16_t SnmpAgentPort() { return g_agentPort; }

SnmpStatus SnmpGet(const std::string& host, const std::string& community,
                   const std::vector<std::string>& oids, uint32_t timeoutMs, int retries,
                   std::vector<SnmpVarBind>& result, int* errorIndex) {
    result.clear();
    if (errorIndex)
        *errorIndex = 0;
    if (!IsValidHost(host))
        return SnmpStatus::BadHost;
    if (oids.empty())
        return SnmpStatus::Error;
    SnmpInitialize();

    // The PDU belongs to this function until snmp_sess_synch_response takes it, so each return
    // before that has to free it.
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    if (!pdu)
        return SnmpStatus::Error;
    for (const std::string& text : oids) {
        oid name[MAX_OID_LEN];
        size_t length = 0;
        // A GET carries names with null values. One malformed OID gives up the whole request
        // before anything is sent.
        if (!ParseOid(text, name, length) || !snmp_add_null_var(pdu, name, length)) {
            snmp_free_pdu(pdu);
            return SnmpStatus::Error;
        }
    }

    std::string peer = "udp:" + host + ":" + std::to_string(SnmpAgentPort());
    std::string communityCopy = community;
    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_1;
    settings.peername = peer.data();
    settings.community = reinterpret_cast<u_char*>(communityCopy.data());
    settings.community_len = communityCopy.size();
    // net-snmp counts in microseconds, so 2000 ms become 2000000. The time holds for each try, so
    // retries lengthen the total wait. A negative retry count is raised to 0, as -1 would select
    // the library's default.
    settings.timeout = static_cast<long>(timeoutMs == 0 ? 1 : timeoutMs) * 1000L;
    settings.retries = retries < 0 ? 0 : retries;

    void* session = nullptr;
    {
        // Held only while opening, not while waiting for the answer, so a silent agent doesn't
        // block the other callers.
        std::lock_guard<std::mutex> lock(g_sessionMutex);
        session = snmp_sess_open(&settings);
    }
    if (!session) {
        snmp_free_pdu(pdu);
        return SnmpStatus::Error;
    }

    netsnmp_pdu* response = nullptr;
    int rc = snmp_sess_synch_response(session, pdu, &response);  // takes the request PDU
    SnmpStatus status = SnmpStatus::Error;
    if (rc == STAT_TIMEOUT) {
        status = SnmpStatus::Timeout;
    } else if (rc == STAT_SUCCESS && response) {
        // An SNMPv1 error applies to the request as a whole: no binding is taken over and result
        // stays empty.
        if (response->errstat == SNMP_ERR_NOERROR) {
            for (netsnmp_variable_list* var = response->variables; var; var = var->next_variable)
                result.push_back(ToVarBind(var));
            status = SnmpStatus::Ok;
        } else {
            if (errorIndex)
                *errorIndex = static_cast<int>(response->errindex);
            status = response->errstat == SNMP_ERR_NOSUCHNAME ? SnmpStatus::NoSuchName
                                                              : SnmpStatus::Error;
        }
    }
    if (response)
        snmp_free_pdu(response);
    {
        std::lock_guard<std::mutex> lock(g_sessionMutex);
        snmp_sess_close(session);
    }
    return status;
}

}  // namespace plat
