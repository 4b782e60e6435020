// Fuzz target: reading UPSMAN replies. The input is one reply as an agent
// sends it: it is split into fields, every field read as an integer and as a
// real number (each checked against the C library's reading of the same
// text), the reply code taken and the texts of an information reply copied.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "collector/agents/ScanUPSInfo.h"
#include "collector/agents/UPSMANIF.h"
#include "collector/agents/UpsmanReply.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s: [%s]\n", what, text.c_str());
    std::abort();
}

// atoi's reading, saturated to the int32 range.
int32_t ReferenceInt(const std::string& text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void CheckNumbers(const std::string& field) {
    // The C library stops at a NUL; so does every caller's text.
    const std::string text = field.substr(0, field.find('\0'));
    if (ParseUpsmanInt(text) != ReferenceInt(text)) Fail("integer differs from atoi", text);

    const double value = ParseUpsmanDouble(text);
    ToSinglePrecision(value);
    // strtod also reads hexadecimal numbers, which the agents never send.
    if (text.find_first_of("xX") == std::string::npos) {
        const double reference = std::strtod(text.c_str(), nullptr);
        const bool same = (std::isnan(value) && std::isnan(reference)) || value == reference;
        if (!same) {
            std::fprintf(stderr, "%.17g vs %.17g\n", value, reference);
            Fail("real number differs from strtod", text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> fields = SplitUpsmanFields(reply);
    for (const std::string& field : fields) {
        if (field.size() >= UPSMAN_FIELD_MAX + 1) Fail("field too long", field);
        CheckNumbers(field);
    }
    if (fields.empty()) CheckNumbers(reply.substr(0, 64));

    // The drivers see a reply up to its terminating zero.
    const std::string text = reply.substr(0, reply.find('\0'));
    UPSMANIF::ReplyCode(text.c_str(), text.size());
    ScanAgentInfo info {};
    ParseAgentInfoReply(text.c_str(), info);
    if (strnlen(info.computerName, sizeof info.computerName) == sizeof info.computerName ||
        strnlen(info.name, sizeof info.name) == sizeof info.name ||
        strnlen(info.model, sizeof info.model) == sizeof info.model ||
        strnlen(info.password, sizeof info.password) == sizeof info.password)
        Fail("an information text is not terminated", text);
    UPSMANIF::AgentFileBaseName(reply);
    return 0;
}
