/*
 * Polls the standard UPS-MIB through one table read and turns the answer into a fetch, which is a
 * list of items plus one status word. The object table fixes what is asked for. Each answered
 * binding is mapped to an item id and converted by the rule for that id, and the output source
 * found among the items then decides the word. The result and the fetch are stored together, after
 * a failed read too.
 */
#include "collector/agents/UPSSNMPStdIF.h"

namespace {

// Objects read in one GET, in this order (upsIdentModel,
// upsIdentAttachedDevices, upsEstimatedMinutesRemaining,
// upsEstimatedChargeRemaining, upsBatteryTemperature, input frequency and
// voltage of line 1, upsOutputFrequency, output voltage and load of line 1,
// upsOutputSource).
constexpr SnmpOidRow kObjects[] = {
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 1, 2, 0},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 1, 6, 0},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 2, 3, 0},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 2, 4, 0},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 2, 7, 0},
    {13, 1, 3, 6, 1, 2, 1, 33, 1, 3, 3, 1, 2, 1},
    {13, 1, 3, 6, 1, 2, 1, 33, 1, 3, 3, 1, 3, 1},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 4, 2, 0},
    {13, 1, 3, 6, 1, 2, 1, 33, 1, 4, 4, 1, 2, 1},
    {13, 1, 3, 6, 1, 2, 1, 33, 1, 4, 4, 1, 5, 1},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 4, 1, 0},
};
constexpr int kObjectCount = static_cast<int>(sizeof kObjects / sizeof kObjects[0]);

// The UPS-MIB counts frequencies in units of 0.1 Hz, so these two need their own conversion.
SnmpConversion ConversionOf(int32_t id) {
    switch (id) {
    case DATA_MODEL:
    case DATA_NAME:
        return SnmpConversion::Text;
    case DATA_BACKUP_TIME:
    case DATA_STATUS:
        return SnmpConversion::Int;
    case DATA_INPUT_FREQUENCY:
    case DATA_OUTPUT_FREQUENCY:
        return SnmpConversion::Tenths;
    default:
        return SnmpConversion::AsRead;
    }
}

}  // namespace

// Value 1 (other) and values outside 2 to 7 give ST_NONE, while 2 (none) means the output has no
// source.
uint32_t UPSSNMPStdIF::StatusFromOutputSource(int32_t source) {
    switch (source) {
    case 2: return ST_NO_SOURCE;
    case 3: return ST_NORMAL;
    case 4: return ST_BYPASS;
    case 5: return ST_ON_BATTERY;
    case 6: return ST_BOOST;
    case 7: return ST_BUCK;
    default: return ST_NONE;
    }
}

int UPSSNMPStdIF::getMIBValues(SnmpFetch& fetch) {
    fetch.word = 0;
    SnmpVarBindList list;
    const int result = getTableViaSNMP(list, kObjects, kObjectCount);
    if (result != SNMP_GET_OK) {
        // A failed read leaves no items, only this word.
        fetch.word = ST_AGENT_LOST;
        return result;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const int id = getItemIdFromOID(list, i);
        // A binding that maps to no item is passed over; the rest still count.
        if (id < 0)
            continue;
        buildFromBinding(fetch, list[i], id, ConversionOf(id));
    }
    const int status = findIn(fetch.items, DATA_STATUS);
    // An answer without the output source gives ST_NONE, not a lost agent.
    fetch.word = status >= 0 ? StatusFromOutputSource(fetch.items[status].AsInt()) : ST_NONE;
    return SNMP_GET_OK;
}

int UPSSNMPStdIF::getStatusFromMIB() {
    SnmpFetch fetch;
    const int result = getMIBValues(fetch);
    return storeFetch(result, fetch);
}
