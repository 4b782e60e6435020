// Fuzz target: how the SNMP drivers turn an agent's answers into items and a
// status word. The input is what the agent holds, one binding a line in the
// form of the tests' .snmprec files ("oid|type|value"; a type with "x" takes
// the value in hexadecimal). The manager layer is replaced by this file: a
// GET is answered from those lines as an SNMPv1 agent would (noSuchName for
// a missing object), or with every line as it stands after a line "#raw"
// (an agent answering with other objects than were asked for). "#poll"
// starts the answers of a second poll; "#timeout=<n>" lets request n (from
// 0) go unanswered. Each driver kind (2, 3 and 4) polls twice and hands its
// items out.
#include <time.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collector/agents/UPSSNMP318IF.h"
#include "collector/agents/UPSSNMPPrivIF.h"
#include "collector/agents/UPSSNMPStdIF.h"
#include "fuzz/FuzzFolder.h"
#include "platform/Snmp.h"

namespace {

struct AgentData {
    std::vector<plat::SnmpVarBind> polls[2];
    bool raw = false;
    int timeoutRequest = -1;
};

// The agent of the current run. It lives in the run itself: memory that
// outlives a run makes libFuzzer run the input again to look for a leak.
const AgentData* g_agent = nullptr;
int g_poll = 0;
int g_request = 0;
// Set while a run is on this thread: the drivers' pauses between requests
// are skipped there (the fuzzer's own threads still sleep).
thread_local bool t_inRun = false;

int64_t ParseNumber(std::string_view text) {
    const std::string copy(text);
    return std::strtoll(copy.c_str(), nullptr, 10);
}

std::string FromHex(std::string_view text) {
    std::string out;
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(nibble(text[i]) << 4 | nibble(text[i + 1]));
    return out;
}

// One line "oid|tag|value" as the manager layer would hand the binding over:
// INTEGER within 32 bits, the 32-bit types unsigned.
bool ParseBinding(std::string_view line, plat::SnmpVarBind& binding) {
    const size_t bar1 = line.find('|');
    if (bar1 == std::string_view::npos) return false;
    const size_t bar2 = line.find('|', bar1 + 1);
    if (bar2 == std::string_view::npos) return false;
    binding.oid = std::string(line.substr(0, bar1));
    std::string_view tag = line.substr(bar1 + 1, bar2 - bar1 - 1);
    std::string_view value = line.substr(bar2 + 1);
    std::string bytes(value);
    if (!tag.empty() && tag.back() == 'x') {
        tag.remove_suffix(1);
        bytes = FromHex(value);
    }
    const int64_t number = ParseNumber(bytes);
    switch (ParseNumber(tag)) {
    case 2:
        binding.type = plat::SnmpType::Integer;
        binding.number = static_cast<int32_t>(number);
        break;
    case 4: binding.type = plat::SnmpType::OctetString; binding.bytes = bytes; break;
    case 5: binding.type = plat::SnmpType::Null; break;
    case 6: binding.type = plat::SnmpType::ObjectId; binding.bytes = bytes; break;
    case 64: binding.type = plat::SnmpType::IpAddress; binding.bytes = bytes.substr(0, 4); break;
    case 65: binding.type = plat::SnmpType::Counter32; binding.number = number & 0xFFFFFFFF; break;
    case 66: binding.type = plat::SnmpType::Gauge32; binding.number = number & 0xFFFFFFFF; break;
    case 67: binding.type = plat::SnmpType::TimeTicks; binding.number = number & 0xFFFFFFFF; break;
    case 70: binding.type = plat::SnmpType::Counter64; binding.number = number; break;
    case 128: binding.type = plat::SnmpType::NoSuchObject; break;
    case 129: binding.type = plat::SnmpType::NoSuchInstance; break;
    case 130: binding.type = plat::SnmpType::EndOfMibView; break;
    default: binding.type = plat::SnmpType::Other; break;
    }
    return true;
}

AgentData ParseAgent(std::string_view input) {
    AgentData agent;
    int poll = 0;
    while (!input.empty()) {
        const size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == "#raw") {
            agent.raw = true;
        } else if (line == "#poll") {
            poll = 1;
        } else if (line.substr(0, 9) == "#timeout=") {
            agent.timeoutRequest = static_cast<int>(ParseNumber(line.substr(9)));
        } else {
            plat::SnmpVarBind binding;
            if (ParseBinding(line, binding)) agent.polls[poll].push_back(binding);
        }
    }
    return agent;
}

[[noreturn]] void Fail(const char* what, int kind) {
    std::fprintf(stderr, "%s (agent kind %d)\n", what, kind);
    std::abort();
}

// Hands out every item; text items must lie inside the buffer, terminated,
// with their size.
void CheckItems(UPSSNMPIF& driver, int kind, size_t bufferLength) {
    std::array<DataItem, 33> items{};
    for (int32_t id = 0; id <= 32; ++id) items[static_cast<size_t>(id)].id = id;
    DataItemList list;
    list.count = static_cast<int32_t>(items.size());
    list.items = items.data();
    std::vector<char> buffer(bufferLength);
    driver.fillDataItems(list, buffer.data(), static_cast<int>(buffer.size()));
    for (const DataItem& item : items) {
        if (item.type != proto::ITEM_STRING || !item.text) continue;
        if (item.text < buffer.data() || item.text >= buffer.data() + buffer.size())
            Fail("a text item points outside the buffer", kind);
        const size_t room = static_cast<size_t>(buffer.data() + buffer.size() - item.text);
        const size_t length = strnlen(item.text, room);
        if (length == room) Fail("a text item is not terminated", kind);
        if (item.flag == ITEMFLAG_VALID && static_cast<size_t>(item.size) != length + 1)
            Fail("a text item's size is not its length", kind);
    }
    char name[64], model[32], password[64];
    driver.getIdentTexts(name, sizeof name, model, sizeof model);
    driver.getAgentPassword(password, sizeof password);
}

template <class Driver>
void Poll(int kind, size_t bufferLength) {
    auto driver = std::make_shared<Driver>();
    driver->setTarget("127.0.0.1", 161, "public", 1000);
    for (g_poll = 0; g_poll < 2; ++g_poll) {
        driver->getDataFromTarget();
        CheckItems(*driver, kind, bufferLength);
    }
}

}  // namespace

// The manager layer of this target: answers from the input.
namespace plat {

SnmpStatus SnmpGet(const std::string&, const std::string&, const std::vector<std::string>& oids, uint32_t, int,
                   std::vector<SnmpVarBind>& result, int* errorIndex) {
    result.clear();
    if (errorIndex) *errorIndex = 0;
    if (g_request++ == g_agent->timeoutRequest) return SnmpStatus::Timeout;
    const std::vector<SnmpVarBind>& held = g_agent->polls[g_poll];
    if (g_agent->raw) {
        result = held;
        return SnmpStatus::Ok;
    }
    result.reserve(oids.size());
    for (size_t i = 0; i < oids.size(); ++i) {
        const SnmpVarBind* found = nullptr;
        for (const SnmpVarBind& binding : held)
            if (binding.oid == oids[i]) {
                found = &binding;
                break;
            }
        if (!found) {
            result.clear();
            if (errorIndex) *errorIndex = static_cast<int>(i + 1);
            return SnmpStatus::NoSuchName;
        }
        result.push_back(*found);
    }
    return SnmpStatus::Ok;
}

}  // namespace plat

// The drivers pause between the requests of a poll; not in a run.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
    if (t_inRun) return 0;
    return static_cast<int>(::syscall(SYS_nanosleep, request, remaining));
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The drivers look for kelda.dat in the program folder: an empty one.
    static fuzz::FuzzFolder home("snmp");
    ::setenv("KELDA_HOME", home.Path().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const AgentData agent = ParseAgent(std::string_view(reinterpret_cast<const char*>(data), size));
    g_agent = &agent;
    const size_t bufferLength = 1 + size % 200;
    t_inRun = true;
    g_request = 0;
    Poll<UPSSNMPPrivIF>(AGENT_SNMP_PRIVATE, bufferLength);
    g_request = 0;
    Poll<UPSSNMPStdIF>(AGENT_SNMP_UPSMIB, bufferLength);
    g_request = 0;
    Poll<UPSSNMP318IF>(AGENT_SNMP_318, bufferLength);
    t_inRun = false;
    g_agent = nullptr;
    return 0;
}
