/*
 * Runs one SNMP poll of a UPS agent and keeps the result for readers. getDataFromTarget holds the
 * command lock, opens a session, lets the derived kind's getStatusFromMIB do the fetching and
 * closes the session again. The kinds send their GETs through getDataViaSNMP or getTableViaSNMP,
 * which both end in requestOids, and turn bindings into items of a local SnmpFetch with
 * buildFromBinding. storeFetch then replaces the stored items, texts and status under the data
 * lock, and fillDataItems and getIdentTexts serve from them.
 */
#include "collector/agents/UPSSNMPIF.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "collector/service/ServiceLog.h"
#include "common/Protocol.h"

namespace {

constexpr uint32_t kLogCodeSnmp = 0x40000;
constexpr const char* kUpsMibPrefix = "1.3.6.1.2.1.33.1.";

// An IPv4 address or a plain host name (letters, digits, dots, hyphens), so a
// configured host can never select another transport or carry a port.
bool IsValidAgentHost(const std::string& host) {
    uint32_t address = 0;
    if (plat::ParseIPv4(host, address))
        return true;
    // 253 characters is the longest host name DNS allows in text form. empty() has to be tested
    // before front() is called.
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.')
        return false;
    for (char c : host) {
        // Written as ASCII ranges because isalnum would depend on the locale. A colon, slash or
        // underscore fails here.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// "1.3.6..." of a table row; empty when the row's count is not 1 to 31.
std::string RowToText(const SnmpOidRow& row) {
    // The row {3, 1, 3, 6} gives "1.3.6". A count of 32 would read past the row, whose last index
    // is 31.
    const uint32_t count = row[0];
    if (count == 0 || count >= row.size())
        return {};
    // At most 31 numbers of 10 digits and their dots: built on the stack,
    // one allocation for the result.
    char text[31 * 11];
    char* at = text;
    char* const end = text + sizeof text;
    for (uint32_t i = 1; i <= count; ++i) {
        if (i > 1)
            *at++ = '.';
        // The buffer can't run out: 31 numbers of 10 digits and 30 dots take 340 of its 341 bytes,
        // so the error code of to_chars needs no check.
        at = std::to_chars(at, end, row[i]).ptr;
    }
    return std::string(text, at);
}

// The texts of a table's rows; false (and nothing in oids) when a row's
// count is out of range.
bool RowsToTexts(const SnmpOidRow* table, int rows, std::vector<std::string>& oids) {
    oids.clear();
    oids.reserve(rows > 0 ? static_cast<size_t>(rows) : 0);
    // A null table gives an empty list and true; requestOids then answers SNMP_GET_REQUEST_FAILED
    // for the empty list.
    for (int i = 0; i < rows && table; ++i) {
        std::string text = RowToText(table[i]);
        if (text.empty()) {
            oids.clear();
            return false;
        }
        oids.push_back(std::move(text));
    }
    return true;
}

// memcpy takes over the bit pattern without breaking the aliasing rules; 1.0f gives 0x3F800000.
// The bits travel in the item's integer value word, and the type ITEM_FLOAT tells a reader what
// they are.
int32_t FloatBits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// suffix is compared as a whole, so it has to include the instance number at its end: 0 for a
// single object, 1 for the first line of the input or output table.
struct MibEntry {
    const char* suffix;
    int32_t id;
};

// The UPS-MIB objects the drivers know, after 1.3.6.1.2.1.33.1.
constexpr MibEntry kUpsMib[] = {
    {"1.1.0", DATA_MANUFACTURER},      {"1.2.0", DATA_MODEL},
    {"1.3.0", DATA_UPS_VERSION},       {"1.4.0", DATA_AGENT_VERSION},
    {"1.6.0", DATA_NAME},              {"2.3.0", DATA_BACKUP_TIME},
    {"2.4.0", DATA_BATTERY_CAPACITY},  {"2.5.0", DATA_BATTERY_VOLTAGE},
    {"2.7.0", DATA_BATTERY_TEMPERATURE}, {"3.3.1.2.1", DATA_INPUT_FREQUENCY},
    {"3.3.1.3.1", DATA_INPUT_VOLTAGE}, {"4.1.0", DATA_STATUS},
    {"4.2.0", DATA_OUTPUT_FREQUENCY},  {"4.4.1.2.1", DATA_OUTPUT_VOLTAGE},
    {"4.4.1.5.1", DATA_LOAD},
};

}  // namespace

UPSSNMPIF::UPSSNMPIF() = default;

UPSSNMPIF::~UPSSNMPIF() {
    m_session.reset();
}

// The old values are saved before the base class runs, and the members are compared afterwards, so
// what counts is what was really stored and not the raw arguments. A changed timeout alone keeps
// m_lackingRows, since the agent is still the same one.
int UPSSNMPIF::setTarget(const char* host, int port, const char* access, int timeoutMs) {
    CommandLock lock(*this);
    const std::string oldHost = m_host;
    const int oldPort = m_port;
    const std::string oldAccess = m_access;
    const int result = UPSAgentIF::setTarget(host, port, access, timeoutMs);
    if (m_host != oldHost || m_port != oldPort || m_access != oldAccess)
        m_lackingRows.clear();
    return result;
}

// Sends nothing to the agent: a session is just the host, timeout and retry count that requestOids
// hands to SnmpGet. An open session therefore doesn't show that the agent answers.
int UPSSNMPIF::openSocket() {
    {
        // getAgentPassword reads the community from other threads.
        DataLock lock(*this);
        if (m_community != m_access)
            m_community = m_access;
    }
    if (!IsValidAgentHost(m_host)) {
        char line[400];
        std::snprintf(line, sizeof line, "UPSSNMPIF::openSocket() SnmpMgrOpen GetLastError[%d] Host[%s]",
                      COMM_BAD_HOST, m_host.c_str());
        WriteLog(LOG_SOCKET, kLogCodeSnmp, line);
        // An earlier session must not survive a refused host, because requestOids would go on
        // asking the old one.
        m_session.reset();
        return 0;
    }
    Session session;
    session.host = m_host;
    // Half of m_timeout, but at least 1: 3000 gives 1500, while 1, 0 or a negative value gives 1
    // and can't wrap in the unsigned field.
    session.timeoutMs = m_timeout > 1 ? static_cast<uint32_t>(m_timeout / 2) : 1;
    session.retries = SNMP_RETRIES;
    m_session = session;
    return 1;
}

bool UPSSNMPIF::logonTarget() {
    return openSocket() == 1 && m_session.has_value();
}

int UPSSNMPIF::logoffTarget() {
    if (!m_session)
        return 0;
    m_session.reset();
    return 1;
}

// A row that can't be turned into text is passed on as a null oids pointer, so that requestOids
// alone resets the outputs, picks the result and writes the log line.
int UPSSNMPIF::getDataViaSNMP(SnmpVarBindList& list, const SnmpOidRow* table, int rows, bool log,
                              int* refusedRow) {
    std::vector<std::string> oids;
    const bool good = RowsToTexts(table, rows, oids);
    return requestOids(list, good ? &oids : nullptr, rows, log, refusedRow);
}

// Maps the outcomes of the manager layer to SNMP_GET_* results. On anything but SNMP_GET_OK the
// list comes back empty, so callers need not look at it.
int UPSSNMPIF::requestOids(SnmpVarBindList& list, const std::vector<std::string>* oids, int rows, bool log,
                           int* refusedRow) {
    list.clear();
    if (refusedRow)
        *refusedRow = -1;
    int result = oids ? SNMP_GET_OK : SNMP_GET_BAD_OID;
    int detail = 0;
    // The test of result comes first because oids is null after SNMP_GET_BAD_OID. An empty list or
    // a missing session fails here without a request.
    if (result == SNMP_GET_OK && (oids->empty() || !m_session))
        result = SNMP_GET_REQUEST_FAILED;

    if (result == SNMP_GET_OK) {
        int errorIndex = 0;
        const plat::SnmpStatus status = plat::SnmpGet(m_session->host, m_community, *oids, m_session->timeoutMs,
                                                      m_session->retries, list, &errorIndex);
        switch (status) {
        case plat::SnmpStatus::Ok:
            break;
        case plat::SnmpStatus::NoSuchName:
            result = SNMP_GET_ERROR_STATUS;
            detail = 2;  // noSuchName
            // The error index counts from 1 and refusedRow from 0, so index 4 gives row 3. An
            // index of 0 or past the list names no row; the refusal then stays an ordinary failure
            // and is logged.
            if (refusedRow && errorIndex >= 1 && errorIndex <= static_cast<int>(oids->size())) {
                *refusedRow = errorIndex - 1;
                log = false;  // the caller asks again without that object
            }
            break;
        case plat::SnmpStatus::Timeout:
            result = SNMP_GET_REQUEST_FAILED;
            detail = ETIMEDOUT;
            break;
        case plat::SnmpStatus::BadHost:
            result = SNMP_GET_REQUEST_FAILED;
            detail = EINVAL;
            break;
        case plat::SnmpStatus::Error:
            // An error index means the agent answered with an error status
            // the manager layer does not name; detail 0 then.
            result = errorIndex > 0 ? SNMP_GET_ERROR_STATUS : SNMP_GET_REQUEST_FAILED;
            detail = errorIndex > 0 ? 0 : EIO;
            break;
        }
        // Bindings that came along with an error must not be read as values.
        if (result != SNMP_GET_OK)
            list.clear();
    }

    // While ST_AGENT_LOST is set, further failures stay silent. storeFetch sets it on a failed
    // poll, so an agent that stays away doesn't fill the log with one line per poll.
    if (result != SNMP_GET_OK && log && (m_status.load() & ST_AGENT_LOST) == 0) {
        char line[400];
        std::snprintf(line, sizeof line, "UPSSNMPIF::getDataViaSNMP() nRet[%d] ErrorInfo[%d] ListNum[%d] Host[%s]",
                      result, detail, rows, m_host.c_str());
        WriteLog(LOG_SOCKET, kLogCodeSnmp, line);
    }
    return result;
}

// Asks for the rows not marked in m_lackingRows and repeats the request as long as the agent names
// a row it refuses. The last remaining row is never marked, so a later poll has at least one row
// to ask for.
int UPSSNMPIF::getTableViaSNMP(SnmpVarBindList& list, const SnmpOidRow* table, int rows) {
    if (!table || rows <= 0)
        return getDataViaSNMP(list, table, rows, true);
    // A size that doesn't match means the memory was cleared or belongs to a table of another
    // length, so the search starts again with all rows.
    if (m_lackingRows.size() != static_cast<size_t>(rows))
        m_lackingRows.assign(static_cast<size_t>(rows), false);
    // The rows asked for, as texts once per poll; a refused row leaves both
    // lists.
    std::vector<SnmpOidRow> asked;
    // Needed because positions shift. If row 3 of ten is refused, the next request holds rows 0,
    // 1, 2, 4 and so on; a refusal at position 3 then means table row 4.
    std::vector<int> rowOf;  // table row of each row asked
    asked.reserve(static_cast<size_t>(rows));
    rowOf.reserve(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        if (!m_lackingRows[static_cast<size_t>(i)]) {
            asked.push_back(table[i]);
            rowOf.push_back(i);
        }
    }
    std::vector<std::string> oids;
    const bool good = RowsToTexts(asked.data(), static_cast<int>(asked.size()), oids);
    // Each refusal takes one row away, so there are at most `rows` requests.
    for (;;) {
        // With a single row left a refusal ends the poll like any other
        // failed GET (and is logged as one).
        int refused = -1;
        const int result = requestOids(list, good ? &oids : nullptr, static_cast<int>(rowOf.size()), true,
                                       rowOf.size() > 1 ? &refused : nullptr);
        // Ends on success, on any other failure and on a refusal that names no row. BAD_OID ends
        // here too, so the erase calls below work on two lists of equal length.
        if (result != SNMP_GET_ERROR_STATUS || refused < 0)
            return result;
        // Marked before the erase, which would make rowOf[refused] another row.
        m_lackingRows[static_cast<size_t>(rowOf[static_cast<size_t>(refused)])] = true;
        rowOf.erase(rowOf.begin() + refused);
        oids.erase(oids.begin() + refused);
        if (m_discontinued.load())
            return result;  // the service stops: no further request
    }
}

// Returns 1 only when the kind's getStatusFromMIB gives 0. The command lock is held for the whole
// poll, so setTarget can't change the host or m_lackingRows between two requests.
int UPSSNMPIF::getDataFromTarget() {
    CommandLock lock(*this);
    // Closes a session that an earlier logonTarget call may have left open, so the poll starts
    // from the current target.
    logoffTarget();
    if (m_discontinued.load())
        return 0;
    int ok = 0;
    if (logonTarget()) {
        ok = getStatusFromMIB() == 0 ? 1 : 0;
        logoffTarget();
    }
    return ok;
}

// With -1, getDataFromTarget reports failure for a kind that doesn't override this.
int UPSSNMPIF::getStatusFromMIB() {
    return -1;
}

// Cuts the common prefix off and looks the rest up: 1.3.6.1.2.1.33.1.2.4.0 leaves "2.4.0", which
// is DATA_BATTERY_CAPACITY. Kinds that read other objects override this or decode the OIDs
// themselves.
int UPSSNMPIF::getItemIdFromOID(const SnmpVarBindList& list, size_t index) {
    if (index >= list.size())
        return -1;
    const std::string& oid = list[index].oid;
    const size_t prefixLength = std::strlen(kUpsMibPrefix);
    if (oid.compare(0, prefixLength, kUpsMibPrefix) != 0)
        return -1;
    const std::string_view suffix = std::string_view(oid).substr(prefixLength);
    for (const MibEntry& entry : kUpsMib)
        if (suffix == entry.suffix)
            return entry.id;
    return -1;
}

int UPSSNMPIF::buildItem(DataItem& item, int32_t id, int32_t type, int32_t valueBits) {
    item = DataItem{};
    item.id = id;
    item.type = type;
    item.flag = ITEMFLAG_VALID;
    item.size = 4;
    item.value = valueBits;
    return 1;
}

// Slot and item are emptied before the length is tested, so a refused text leaves nothing of an
// earlier one behind.
int UPSSNMPIF::buildItem(DataItem& item, int32_t id, char* slot, const std::string& source) {
    item = DataItem{};
    if (!slot)
        return 0;
    slot[0] = '\0';
    // 63 bytes is the longest text that still leaves room for the zero; a longer one is dropped
    // and not cut.
    if (source.size() >= static_cast<size_t>(SNMP_TEXT_SIZE))
        return 0;
    std::memcpy(slot, source.data(), source.size());
    slot[source.size()] = '\0';
    item.id = id;
    item.type = proto::ITEM_STRING;
    item.flag = ITEMFLAG_VALID;
    item.size = SNMP_TEXT_SIZE;
    return 1;
}

// The numbers index m_texts and SnmpFetch::texts, so they have to stay distinct and below
// SNMP_TEXT_SLOTS.
int UPSSNMPIF::textSlotOf(int32_t id) {
    switch (id) {
    case DATA_NAME: return 0;
    case DATA_MODEL: return 1;
    case DATA_UPS_VERSION: return 2;
    case DATA_AGENT_VERSION: return 3;
    case DATA_MANUFACTURER: return 4;
    default: return -1;
    }
}

int UPSSNMPIF::buildFromBinding(SnmpFetch& fetch, const plat::SnmpVarBind& binding, int32_t id,
                                SnmpConversion conversion) {
    if (fetch.count < 0 || fetch.count >= SNMP_ITEM_SLOTS)
        return 0;
    // The next free slot is written in place but belongs to the table only after ++fetch.count
    // below. A failed build is simply overwritten by the next binding.
    DataItem& item = fetch.items[fetch.count];
    int counted = 0;
    if (conversion == SnmpConversion::Text) {
        const int slot = textSlotOf(id);
        if (slot < 0 || binding.type != plat::SnmpType::OctetString)
            return 0;
        counted = buildItem(item, id, fetch.texts[slot], binding.bytes);
    } else {
        if (!isNumber(binding))
            return 0;
        const int64_t number = binding.number;
        switch (conversion) {
        case SnmpConversion::AsRead:
            counted = buildItem(item, id, proto::ITEM_FLOAT, FloatBits(static_cast<float>(number)));
            break;
        case SnmpConversion::Tenths:
            // Divided in double and narrowed afterwards: 2345 becomes 234.5.
            counted = buildItem(item, id, proto::ITEM_FLOAT,
                                FloatBits(static_cast<float>(static_cast<double>(number) / 10.0)));
            break;
        case SnmpConversion::Int:
            counted = buildItem(item, id, proto::ITEM_INT, static_cast<int32_t>(number));
            break;
        case SnmpConversion::TicksToMinutes:
            // 100 ticks a second times 60 seconds make 6000 ticks a minute. The division drops the
            // rest, so 360000 gives 60 and 5999 gives 0.
            counted = buildItem(item, id, proto::ITEM_INT, static_cast<int32_t>(number / 6000));
            break;
        // Handled in the branch above; the case is here so that the switch names each conversion.
        case SnmpConversion::Text:
            break;
        }
    }
    if (counted)
        ++fetch.count;
    return counted;
}

bool UPSSNMPIF::isNumber(const plat::SnmpVarBind& binding) {
    const plat::SnmpType type = binding.type;
    return type == plat::SnmpType::Integer || type == plat::SnmpType::Counter32 ||
           type == plat::SnmpType::Gauge32 || type == plat::SnmpType::TimeTicks;
}

// Scans all slots, used or not, because the stored table carries no count. The id looked for must
// therefore differ from the id of an empty item.
int UPSSNMPIF::findIn(const DataItem* table, int32_t id) {
    for (int i = 0; i < SNMP_ITEM_SLOTS; ++i)
        if (table[i].id == id)
            return i;
    return -1;
}

int UPSSNMPIF::findItem(int32_t id) const {
    return findIn(m_items, id);
}

// The last step of a poll. A failed fetch changes only the status word and the row memory, so its
// partly filled items never replace good ones.
int UPSSNMPIF::storeFetch(int result, const SnmpFetch& fetch) {
    DataLock lock(*this);
    if (result != 0) {
        m_status = ST_AGENT_LOST;
        // A lost agent is asked for every object again once it answers.
        m_lackingRows.clear();
        return result;
    }
    // Read before m_status is overwritten, since the restore edges below compare the old word with
    // the new one.
    const uint32_t previous = m_status.load();
    m_prevStatus = previous;
    std::memcpy(m_items, fetch.items, sizeof m_items);
    std::memcpy(m_texts, fetch.texts, sizeof m_texts);
    // Readers depend on a zero within each slot, so the last byte is forced whatever the fetch
    // held.
    for (auto& slot : m_texts)
        slot[SNMP_TEXT_SIZE - 1] = '\0';
    uint32_t word = fetch.word;
    // The restored words mark a change and not a state: if the following poll reads ST_NORMAL
    // again, previous is ST_POWER_RESTORED or ST_COMM_RESTORED, neither test matches and the word
    // becomes ST_NORMAL.
    if (previous == ST_ON_BATTERY && word == ST_NORMAL)
        word = ST_POWER_RESTORED;
    else if (previous == ST_AGENT_LOST && word == ST_NORMAL)
        word = ST_COMM_RESTORED;
    m_status = word;
    return result;
}

int UPSSNMPIF::fillDataItems(DataItemList& list, char* textBuffer, int bufferLength) {
    if (!textBuffer || bufferLength <= 0)
        return 0;
    // This first byte stays an empty string for the whole call; items whose text finds no room
    // point to it.
    textBuffer[0] = '\0';
    size_t used = 0;  // text bytes written after the buffer's first byte
    list.status = m_status.load();

    for (int32_t i = 0; i < list.count && list.items; ++i) {
        DataItem& item = list.items[i];
        item.text = nullptr;
        const int index = findItem(item.id);
        switch (item.id) {
        case DATA_INPUT_VOLTAGE:
        case DATA_OUTPUT_VOLTAGE:
        case DATA_INPUT_FREQUENCY:
        case DATA_OUTPUT_FREQUENCY:
        case DATA_LOAD:
        case DATA_BATTERY_VOLTAGE:
        case DATA_BATTERY_TEMPERATURE:
        case DATA_BATTERY_CAPACITY:
        case DATA_BACKUP_TIME:
        case DATA_AMBIENT_AVERAGE:
        case DATA_BATTERY_LIFE:
            if (index >= 0) {
                const DataItem& stored = m_items[index];
                item.id = stored.id;
                item.type = stored.type;
                item.flag = stored.flag;
                item.size = stored.size;
                item.value = stored.value;
            } else {
                item.flag = ITEMFLAG_UNAVAILABLE;
            }
            break;
        case DATA_MODEL:
        case DATA_AGENT_VERSION:
        case DATA_UPS_VERSION:
        case DATA_MANUFACTURER: {
            const int slot = textSlotOf(item.id);
            if (index < 0 || slot < 0) {
                item.flag = ITEMFLAG_UNAVAILABLE;
                item.value = 0;
                break;
            }
            item.type = m_items[index].type;
            item.flag = m_items[index].flag;
            item.value = 0;
            const char* text = m_texts[slot];
            // Counts the closing zero, so "ABC" needs 4 bytes.
            const size_t needed = strnlen(text, SNMP_TEXT_SIZE - 1) + 1;
            // Strictly less, because of the reserved first byte. With a buffer of 16 and 4 bytes
            // used, a text may need up to 11: 1 + 4 + 11 fills it exactly.
            if (needed + used < static_cast<size_t>(bufferLength)) {
                char* at = textBuffer + 1 + used;
                std::memcpy(at, text, needed - 1);
                at[needed - 1] = '\0';
                used += needed;
                item.size = static_cast<int32_t>(needed);
                item.text = at;
            } else {
                // used stays as it is, so a shorter text later in the list can still fit.
                item.size = 0;
                item.text = textBuffer;
                item.flag = ITEMFLAG_NO_ROOM;
            }
            break;
        }
        // DATA_STATUS and DATA_NAME end here as well: the status travels in list.status, and the
        // name is handed out by getIdentTexts.
        default:
            item.flag = ITEMFLAG_UNAVAILABLE;
            item.value = 0;
            break;
        }
    }
    return 1;
}

// Copies the community whole or not at all; on 0 the buffer is left untouched.
int UPSSNMPIF::getAgentPassword(char* buffer, int length) {
    if (!buffer || length <= 0)
        return 0;
    DataLock lock(*this);
    // A community of 6 characters needs a length of at least 7 for the closing zero.
    if (m_status.load() == ST_AGENT_LOST || m_community.size() >= static_cast<size_t>(length))
        return 0;
    std::memcpy(buffer, m_community.c_str(), m_community.size() + 1);
    return 1;
}

bool UPSSNMPIF::getIdentTexts(char* name, int nameLength, char* model, int modelLength) {
    DataLock lock(*this);
    const auto copy = [](char* out, int length, const char* text) {
        if (!out || length <= 0)
            return false;
        const size_t size = strnlen(text, SNMP_TEXT_SIZE - 1);
        // A text that doesn't fit gives an empty string and not a cut one, so a caller never takes
        // a shortened name for the real one.
        if (size >= static_cast<size_t>(length)) {
            out[0] = '\0';
            return false;
        }
        std::memcpy(out, text, size);
        out[size] = '\0';
        return true;
    };
    // Both copies run before the results are joined, so a name that is too long doesn't keep the
    // model from being filled in.
    const bool nameFits = copy(name, nameLength, m_texts[textSlotOf(DATA_NAME)]);
    const bool modelFits = copy(model, modelLength, m_texts[textSlotOf(DATA_MODEL)]);
    return nameFits && modelFits;
}
