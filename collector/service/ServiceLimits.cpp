#include "collector/service/ServiceLimits.h"

#include "collector/service/IniFile.h"

namespace {

// Reads one key into a local that starts at 0 and takes it only when it passes
// the test. Returns the result of the read.
template <typename Accept>
int ReadLimit(const IniFile& ini, const char* section, const char* key, int& out, Accept accept) {
    int value = 0;
    const int found = ini.GetInt(section, key, value);
    if (accept(value))
        out = value;
    return found;
}

// A maximum can only be lowered by the file, never raised.
auto Below(int limit) {
    return [limit](int v) { return v >= 1 && v < limit; };
}

}  // namespace

int ReadServiceLimits(ServiceLimits& limits) {
    const ServiceLimits defaults;
    limits = defaults;

    const IniFile ini("UPSdef.ini");
    ReadLimit(ini, "USER", "MAX", limits.maxUsers, Below(defaults.maxUsers));
    ReadLimit(ini, "GROUP", "MAX", limits.maxGroups, Below(defaults.maxGroups));
    ReadLimit(ini, "UPS", "MAX", limits.maxUps, Below(defaults.maxUps));
    ReadLimit(ini, "PC", "MAX", limits.maxPcPerUps, Below(defaults.maxPcPerUps));
    ReadLimit(ini, "UPDATE", "UPDATERATE", limits.updateRate,
              [&](int v) { return v > defaults.updateRate; });
    ReadLimit(ini, "TIMEOUT", "TIMEOUT", limits.sessionTimeout, [](int v) { return v > 0; });
    // Only a number that is a TCP port is taken; anything else (0, negative,
    // above 65535) would silently wrap to another port, so the default stays.
    ReadLimit(ini, "PORT", "PortNo", limits.port, [](int v) { return v >= 1 && v <= 65535; });
    return ReadLimit(ini, "ERRLOG", "SIZE", limits.errorLogSize, [](int v) { return v > 0; });
}
