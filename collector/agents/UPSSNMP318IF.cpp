/*
 * Polls a UPS agent that answers under enterprise number 318 and turns the answers into items and
 * a status word. kObjects serves both directions: its rows form the request, and its suffixes, ids
 * and conversions are used to read the answer. getStatusFromMIB lets getMIBValues fill a local
 * SnmpFetch with the base class's GET and conversion helpers, then hands it to storeFetch, so the
 * stored values change only after the fetch has ended.
 */
#include "collector/agents/UPSSNMP318IF.h"

#include <cstring>
#include <string_view>

namespace {

constexpr const char* kPrefix = "1.3.6.1.4.1.318.1.1.1.";

struct Object {
    SnmpOidRow row;
    const char* suffix;  // after kPrefix
    int32_t id;
    SnmpConversion conversion;
};

// Objects read in one GET, in this order: model, name, run time remaining
// (time ticks), battery capacity, input frequency, input line voltage,
// output frequency, output voltage, output load, basic output status.
const Object kObjects[] = {
    {{14, 1, 3, 6, 1, 4, 1, 318, 1, 1, 1, 1, 1, 1, 0}, "1.1.1.0", DATA_MODEL, SnmpConversion::Text},
    {{14, 1, 3, 6, 1, 4, 1, 318, 1, 1, 1, 1, 1, 2, 0}, "1.1.2.0", DATA_NAME, SnmpConversion::Text},
    {{14, 1, 3, 6, 1, 4, 1, 318, 1, 1, 1, 2, 2, 3, 0}, "2.2.3.0", DATA_BACKUP_TIME, SnmpConversion::TicksToMinutes},
    {{14, 1, 3, 6, 1, 4, 1, 318, 1, 1, 1, 2, 2, 1, 0}, "2.2.1.0", DATA_BATTERY_CAPACITY, SnmpConversion::AsRead},
    {{14, 1, 3, 6, 1, 4, 1, 318, 1, 1, 1, 3, 2, 4, 0}, "3.2.4.0", DATA_INPUT_FREQUENCY, SnmpConversion::AsRead},
    {{14, 1, 3, 6, 1, 4, 1, 318, 1, 1, 1, 3, 2, 1, 0}, "3.2.1.0", DATA_INPUT_VOLTAGE, SnmpConversion::AsRead},
    {{14, 1, 3, 6, 1, 4, 1, 318, 1, 1, 1, 4, 2, 2, 0}, "4.2.2.0", DATA_OUTPUT_FREQUENCY, SnmpConversion::AsRead},
    {{14, 1, 3, 6, 1, 4, 1, 318, 1, 1, 1, 4, 2, 1, 0}, "4.2.1.0", DATA_OUTPUT_VOLTAGE, SnmpConversion::AsRead},
    {{14, 1, 3, 6, 1, 4, 1, 318, 1, 1, 1, 4, 2, 3, 0}, "4.2.3.0", DATA_LOAD, SnmpConversion::AsRead},
    {{14, 1, 3, 6, 1, 4, 1, 318, 1, 1, 1, 4, 1, 1, 0}, "4.1.1.0", DATA_STATUS, SnmpConversion::Int},
};
constexpr int kObjectCount = static_cast<int>(sizeof kObjects / sizeof kObjects[0]);

// The first match decides the conversion, so an id may stand in kObjects once only.
const Object* FindObject(int32_t id) {
    for (const Object& object : kObjects)
        if (object.id == id)
            return &object;
    return nullptr;
}

}  // namespace

// A value without a case, 1 or 4 for example, gives ST_NONE.
uint32_t UPSSNMP318IF::StatusFromOutputStatus(int32_t status) {
    switch (status) {
    case 2: return ST_NORMAL;
    case 3: return ST_ON_BATTERY;
    case 5:
    case 7:
    case 11: return ST_STOPPED;
    case 6:
    case 9:
    case 10: return ST_BYPASS;
    default: return ST_NONE;
    }
}

int UPSSNMP318IF::getItemIdFromOID(const SnmpVarBindList& list, size_t index) {
    if (index >= list.size())
        return -1;
    const std::string& oid = list[index].oid;
    const size_t prefixLength = std::strlen(kPrefix);
    // An OID shorter than the prefix compares unequal too, so the substr below can't start past
    // its end.
    if (oid.compare(0, prefixLength, kPrefix) != 0)
        return -1;
    const std::string_view suffix = std::string_view(oid).substr(prefixLength);
    for (const Object& object : kObjects)
        if (suffix == object.suffix)
            return object.id;
    return -1;
}

int UPSSNMP318IF::getMIBValues(SnmpFetch& fetch) {
    fetch.word = 0;
    // getTableViaSNMP takes the rows as one contiguous array, so they are copied out of the wider
    // Object entries.
    SnmpOidRow rows[kObjectCount];
    for (int i = 0; i < kObjectCount; ++i)
        rows[i] = kObjects[i].row;
    SnmpVarBindList list;
    const int result = getTableViaSNMP(list, rows, kObjectCount);
    if (result != SNMP_GET_OK) {
        fetch.word = ST_AGENT_LOST;
        return result;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        // Bindings are matched by OID and not by position, because positions shift once
        // getTableViaSNMP leaves out a row.
        const int id = getItemIdFromOID(list, i);
        const Object* object = id < 0 ? nullptr : FindObject(id);
        if (!object)
            continue;
        buildFromBinding(fetch, list[i], id, object->conversion);
    }
    // The status is taken from the finished item, so a binding that was absent or not a number
    // ends as ST_NONE.
    const int status = findIn(fetch.items, DATA_STATUS);
    fetch.word = status >= 0 ? StatusFromOutputStatus(fetch.items[status].AsInt()) : ST_NONE;
    return SNMP_GET_OK;
}

int UPSSNMP318IF::getStatusFromMIB() {
    SnmpFetch fetch;
    const int result = getMIBValues(fetch);
    return storeFetch(result, fetch);
}
