/*
 * Polls an agent that offers the standard UPS-MIB together with private objects under enterprise
 * number 1356, and passes shutdown and wake-up on to a second connection. A poll reads 22 objects
 * in five small GETs: UPS-MIB answers become items, while private ones are collected in a
 * PrivStatusObjects from which DeriveStatus makes the status word. getStatusFromMIB then adds the
 * battery life, rewrites certain model names and stores the fetch in one go. Shutdown and wake-up
 * run through m_link, which is closed after each operation.
 */
#include "collector/agents/UPSSNMPPrivIF.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// The sizes must add up to the number of rows in kObjects, because getMIBValues walks the table
// with them: the groups start at rows 0, 5, 10, 15 and 20.
constexpr int kRequestSizes[] = {5, 5, 5, 5, 2};

// The 22 objects of a poll, read five at a time in this order: the UPS-MIB
// identification texts, battery and input/output values, then the private
// battery state, output state and six flags.
constexpr SnmpOidRow kObjects[] = {
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 1, 1, 0},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 1, 2, 0},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 1, 3, 0},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 1, 4, 0},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 1, 6, 0},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 2, 3, 0},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 2, 4, 0},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 2, 5, 0},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 2, 7, 0},
    {13, 1, 3, 6, 1, 2, 1, 33, 1, 3, 3, 1, 2, 1},
    {13, 1, 3, 6, 1, 2, 1, 33, 1, 3, 3, 1, 3, 1},
    {11, 1, 3, 6, 1, 2, 1, 33, 1, 4, 2, 0},
    {13, 1, 3, 6, 1, 2, 1, 33, 1, 4, 4, 1, 2, 1},
    {13, 1, 3, 6, 1, 2, 1, 33, 1, 4, 4, 1, 5, 1},
    {11, 1, 3, 6, 1, 4, 1, 1356, 1, 2, 1, 0},
    {11, 1, 3, 6, 1, 4, 1, 1356, 1, 4, 1, 0},
    {11, 1, 3, 6, 1, 4, 1, 1356, 1, 7, 1, 0},
    {11, 1, 3, 6, 1, 4, 1, 1356, 1, 7, 2, 0},
    {11, 1, 3, 6, 1, 4, 1, 1356, 1, 7, 3, 0},
    {11, 1, 3, 6, 1, 4, 1, 1356, 1, 7, 4, 0},
    {11, 1, 3, 6, 1, 4, 1, 1356, 1, 7, 5, 0},
    {11, 1, 3, 6, 1, 4, 1, 1356, 1, 7, 6, 0},
};
constexpr SnmpOidRow kBatteryLife = {11, 1, 3, 6, 1, 4, 1, 1356, 1, 2, 6, 0};

// Packs three numbers into one id, one byte each: 1, 2, 6 gives 0x10010206. With parts below 256
// two different OIDs can't share an id, and the result is never negative, so it can't be taken for
// the -1 of a failed decode.
constexpr int32_t EnterpriseId(int32_t a, int32_t b, int32_t c) {
    return 0x10000000 + a * 65536 + b * 256 + c;
}
constexpr int32_t kBatteryLifeId = EnterpriseId(1, 2, 6);

// Index into PrivStatusObjects of an enterprise identification value, -1
// when it is not one of the status objects.
int StatusObjectIndex(int32_t id) {
    if (id == EnterpriseId(1, 2, 1))
        return 0;
    if (id == EnterpriseId(1, 4, 1))
        return 1;
    // Flags 1 to 6 take indexes 2 to 7, after the two states. DeriveStatus names the same indexes,
    // so the two have to agree.
    for (int flag = 1; flag <= 6; ++flag)
        if (id == EnterpriseId(1, 7, flag))
            return 1 + flag;
    return -1;
}

// Conversion of a UPS-MIB item this kind reads; false for one it does not.
bool ConversionOf(int32_t id, SnmpConversion& conversion) {
    switch (id) {
    case DATA_MANUFACTURER:
    case DATA_MODEL:
    case DATA_UPS_VERSION:
    case DATA_AGENT_VERSION:
    case DATA_NAME:
        conversion = SnmpConversion::Text;
        return true;
    case DATA_BACKUP_TIME:
        // The UPS-MIB already gives this value in minutes, so it isn't divided as time ticks would
        // be.
        conversion = SnmpConversion::Int;
        return true;
    case DATA_BATTERY_VOLTAGE:
    case DATA_INPUT_FREQUENCY:
    case DATA_OUTPUT_FREQUENCY:
        // These arrive in tenths of a volt or hertz: 500 becomes 50.0.
        conversion = SnmpConversion::Tenths;
        return true;
    case DATA_BATTERY_CAPACITY:
    case DATA_BATTERY_TEMPERATURE:
    case DATA_INPUT_VOLTAGE:
    case DATA_OUTPUT_VOLTAGE:
    case DATA_LOAD:
        conversion = SnmpConversion::AsRead;
        return true;
    default:
        return false;
    }
}

void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(UPSSNMPPrivIF::kRequestPauseMs));
}

}  // namespace

// Turns 1.3.6.1.4.1.1356.1.7.4.0 into EnterpriseId(1, 7, 4). The form is checked strictly, so that
// an OID of another shape gives -1 and not the id of some object.
int UPSSNMPPrivIF::decodeEnterpriseOID(const SnmpVarBindList& list, size_t index) {
    if (index >= list.size())
        return -1;
    static constexpr char kPrefix[] = "1.3.6.1.4.1.1356.";
    const std::string& oid = list[index].oid;
    const size_t prefixLength = sizeof kPrefix - 1;
    if (oid.compare(0, prefixLength, kPrefix) != 0)
        return -1;
    // a.b.c.0: three numbers below 256 and a final 0.
    int32_t parts[4] = {};
    int count = 0;
    size_t at = prefixLength;
    // The <= lets an OID that stops right after the prefix or after an early dot enter once more,
    // where the missing digits refuse it.
    while (at <= oid.size() && count < 4) {
        size_t digits = 0;
        int32_t value = 0;
        // Four digits at most keep value below 10000, so it can't overflow before the test against
        // 255.
        while (at < oid.size() && oid[at] >= '0' && oid[at] <= '9' && digits < 4) {
            value = value * 10 + (oid[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 255)
            return -1;
        parts[count++] = value;
        if (at == oid.size())
            break;
        if (oid[at] != '.')
            return -1;
        ++at;
    }
    // A fifth number leaves at short of the end, and an OID with fewer than four leaves count too
    // small.
    if (count != 4 || at != oid.size() || parts[3] != 0)
        return -1;
    return EnterpriseId(parts[0], parts[1], parts[2]);
}

// Builds the word in two layers: one base state, then warning flags added with OR. Output state 3
// together with battery state 3 gives ST_ON_BATTERY and ST_BATTERY_LOW in one word.
uint32_t UPSSNMPPrivIF::DeriveStatus(const PrivStatusObjects& objects) {
    constexpr int kBatteryState = 0, kOutputState = 1, kCardFault = 2, kFlag18 = 3, kFlag19 = 4,
                  kOverload = 5, kTemperature = 6, kFlag22 = 7;
    uint32_t word = 0;
    // A card fault takes the place of the output state, which isn't looked at then; the flags
    // below are still added.
    if (objects.is(kCardFault, 1)) {
        word = ST_CARD_FAULT;
    } else if (objects.present[kOutputState]) {
        switch (objects.value[kOutputState]) {
        case 2: word = ST_NORMAL; break;
        case 3: word = ST_ON_BATTERY; break;
        case 5: word = ST_STOPPED; break;
        default: break;
        }
    }
    if (objects.is(kOverload, 1))
        word |= ST_OVERLOAD;
    if (objects.is(kTemperature, 1))
        word |= ST_TEMPERATURE;
    if (objects.is(kBatteryState, 3))
        word |= ST_BATTERY_LOW;
    // Needs flag 1.7.2 to be 1 while the four flags after it are 0, so one further flag at 1 keeps
    // ST_UPS_LOST out.
    if (objects.is(kFlag18, 1) && objects.is(kFlag19, 0) && objects.is(kOverload, 0) &&
        objects.is(kTemperature, 0) && objects.is(kFlag22, 0))
        word |= ST_UPS_LOST;
    return word;
}

// One failed group ends the poll, and the groups after it are not asked for. What the earlier
// groups put into fetch does no harm, since storeFetch ignores the items of a failed result.
int UPSSNMPPrivIF::getMIBValues(SnmpFetch& fetch) {
    fetch.word = 0;
    PrivStatusObjects objects;
    int first = 0;
    for (int size : kRequestSizes) {
        SnmpVarBindList list;
        // No refusedRow is given, so an object refused with noSuchName fails the whole poll here
        // and is not left out on a second try.
        const int result = getDataViaSNMP(list, kObjects + first, size, true);
        first += size;
        if (result != SNMP_GET_OK) {
            Pause();
            fetch.word = ST_AGENT_LOST;
            return result;
        }
        for (size_t i = 0; i < list.size(); ++i) {
            const int id = getItemIdFromOID(list, i);
            if (id >= 0) {
                SnmpConversion conversion;
                if (ConversionOf(id, conversion))
                    buildFromBinding(fetch, list[i], id, conversion);
                continue;
            }
            // An OID that doesn't decode gives -1, which StatusObjectIndex passes through as -1,
            // so foreign bindings drop out without a test of their own.
            const int index = StatusObjectIndex(decodeEnterpriseOID(list, i));
            if (index >= 0 && isNumber(list[i]))
                objects.set(index, static_cast<int32_t>(list[i].number));
        }
        Pause();
    }
    fetch.word = DeriveStatus(objects);
    return SNMP_GET_OK;
}

// Asked for separately and without logging, so an agent that lacks this object still gives a good
// poll. No item is added then, and fillDataItems reports the battery life as unavailable.
int UPSSNMPPrivIF::getBatteryLife(SnmpFetch& fetch) {
    SnmpVarBindList list;
    if (getDataViaSNMP(list, &kBatteryLife, 1, false) != SNMP_GET_OK)
        return 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (decodeEnterpriseOID(list, i) == kBatteryLifeId)
            return buildFromBinding(fetch, list[i], DATA_BATTERY_LIFE, SnmpConversion::AsRead);
    return 0;
}

// Rewrites a model text that starts with kPrefix: the digits after it times 100 become the VA
// figure, and a part that starts with a dash at index 8 is kept. "Q-RTX100-B" has the number 100,
// so the new text ends in "10000VA-B".
int UPSSNMPPrivIF::renameModel(char* model, size_t size) {
    static constexpr char kPrefix[] = "Q-RTX";
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;
    if (!model || size == 0)
        return 0;
    const size_t length = strnlen(model, size);
    // A length equal to size means there is no zero within the buffer, so the text is left alone.
    if (length == size || length < kPrefixLength || std::strncmp(model, kPrefix, kPrefixLength) != 0)
        return 0;
    // The number from the sixth character on; saturated so a long run of
    // digits can't overflow.
    long long number = 0;
    // Digits are added only while number is below 100000000000, so it stays below 10 to the 12th,
    // and the multiplication by 100 fits as well.
    for (size_t i = kPrefixLength; i < length && model[i] >= '0' && model[i] <= '9'; ++i)
        number = number < 100000000000LL ? number * 10 + (model[i] - '0') : number;
    char renamed[SNMP_TEXT_SIZE * 2];
    int written = std::snprintf(renamed, sizeof renamed, "TavrinProtect %lldVA", number * 100);
    if (written < 0)
        return 0;
    // snprintf returns the length it would have needed, so that is held to what renamed can
    // contain.
    std::string text(renamed, static_cast<size_t>(written) < sizeof renamed ? written : sizeof renamed - 1);
    if (length > 8 && model[8] == '-')
        text.append(model + 8, length - 8);
    // text is a separate copy, so model can be overwritten now. The result is cut to the smaller
    // of slot and buffer, less one byte for the zero.
    const size_t keep = std::min(text.size(), std::min(static_cast<size_t>(SNMP_TEXT_SIZE - 1), size - 1));
    std::memcpy(model, text.data(), keep);
    model[keep] = '\0';
    return 1;
}

int UPSSNMPPrivIF::getStatusFromMIB() {
    SnmpFetch fetch;
    int result = getMIBValues(fetch);
    if (result == SNMP_GET_OK) {
        Pause();
        getBatteryLife(fetch);
        // Done before storeFetch, so readers never see the name as the agent sent it. An empty
        // model slot is left as it is.
        renameModel(fetch.texts[textSlotOf(DATA_MODEL)], SNMP_TEXT_SIZE);
    }
    return storeFetch(result, fetch);
}

// ---------------------------------------------------------------------------
// Shutdown and wake-up over the UPSMAN link

int UPSSNMPPrivIF::setTarget(const char* host, int port, const char* access, int timeoutMs) {
    const int result = UPSSNMPIF::setTarget(host, port, access, timeoutMs);
    // Runs after the base class because getHost gives the host stored there. The link uses its own
    // fixed port, access string and timeout; the ones passed in serve the SNMP side.
    m_link.setTarget(getHost().c_str(), PRIV_LINK_PORT, PRIV_LINK_ACCESS, PRIV_LINK_TIMEOUT_MS);
    return result;
}

int UPSSNMPPrivIF::DoShutdown(ShutdownParams& params) {
    // Held until the link is closed again, so a wake-up can't use the link, or have it closed
    // under it, while a shutdown runs.
    std::lock_guard<std::mutex> operation(m_linkOperation);
    const int result = m_link.DoShutdownGenerex(params);
    m_link.closeTarget();
    return result;
}

int UPSSNMPPrivIF::DoUPSWakeUp() {
    std::lock_guard<std::mutex> operation(m_linkOperation);
    const int result = m_link.DoUPSWakeUpGenerex();
    m_link.closeTarget();
    return result;
}

// Takes no m_linkOperation: DoShutdown holds it for its whole run, and a caller asking for
// progress would wait until the operation is over.
int UPSSNMPPrivIF::getShutdownStatus(AgentOpStatus& out) {
    return m_link.getShutdownStatus(out);
}

int UPSSNMPPrivIF::getWakeUpStatus(AgentOpStatus& out) {
    return m_link.getWakeUpStatus(out);
}

void UPSSNMPPrivIF::prepareShutdown() {
    m_link.prepareShutdown();
}

void UPSSNMPPrivIF::prepareWakeUp() {
    m_link.prepareWakeUp();
}

// The link has to be told as well, since shutdown and wake-up run through it. Waiting for
// m_linkOperation here would delay the stop until a running operation had ended.
void UPSSNMPPrivIF::Discontinuance() {
    UPSSNMPIF::Discontinuance();
    m_link.Discontinuance();
}
