// Common base of the SNMP agent drivers (agent kinds 2, 3 and 4). It owns the
// manager session of a poll, sends GET requests built from OID tables, keeps
// the values of the last successful poll as a small item table plus five
// identification texts, and serves them through fillDataItems. The kinds
// differ in what they ask for and how the answers become items and a status
// word (getStatusFromMIB). SNMP drivers only read: no SET is ever sent.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collector/agents/UPSAgentIF.h"
#include "platform/Snmp.h"

using SnmpVarBindList = std::vector<plat::SnmpVarBind>;

// One OID table row: the number of sub-identifiers, then up to 31
// sub-identifiers; the remaining words are 0.
using SnmpOidRow = std::array<uint32_t, 32>;

constexpr int SNMP_ITEM_SLOTS = 16;  // entries of the item table
constexpr int SNMP_TEXT_SLOTS = 5;   // identification texts
constexpr int SNMP_TEXT_SIZE = 64;   // bytes of one text slot (63 characters and the zero)
constexpr int SNMP_RETRIES = 2;      // retries of every request

// Results of UPSSNMPIF::getDataViaSNMP.
constexpr int SNMP_GET_OK = 0;
constexpr int SNMP_GET_BAD_OID = -1;       // an OID of the table could not be copied
constexpr int SNMP_GET_LIST_FAILED = -2;   // the binding list could not grow (a vector throws instead)
constexpr int SNMP_GET_REQUEST_FAILED = -3;// no answer, bad host or manager failure
constexpr int SNMP_GET_ERROR_STATUS = -4;  // the agent answered with an error status

// How the value of a binding becomes an item.
enum class SnmpConversion {
    Text,            // octet string into the item's text slot
    AsRead,          // the number as a single-precision float
    Tenths,          // the number divided by 10.0, as a float
    Int,             // the number as a 32-bit integer
    TicksToMinutes,  // time ticks (1/100 s) as whole minutes, integer
};

// What one fetch builds before it replaces the stored values.
struct SnmpFetch {
    DataItem items[SNMP_ITEM_SLOTS] = {};
    char texts[SNMP_TEXT_SLOTS][SNMP_TEXT_SIZE] = {};
    uint32_t word = 0;
    int count = 0;
};

class UPSSNMPIF : public UPSAgentIF {
public:
    UPSSNMPIF();
    ~UPSSNMPIF() override;

    // A new host, port or access string forgets the objects the agent was
    // found to lack.
    int setTarget(const char* host, int port, const char* access, int timeoutMs) override;
    int getDataFromTarget() override;
    // The community of the last session (empty before the first poll).
    // Takes the data lock.
    int getAgentPassword(char* buffer, int length) override;
    bool isConnected() override { return true; }
    bool logonTarget() override;
    // 1 when an open session was closed, else 0.
    int logoffTarget() override;
    int fillDataItems(DataItemList& list, char* textBuffer, int bufferLength) override;

    // DATA_* code of the binding at index in the standard UPS-MIB, -1 when
    // the OID is not one of the objects read (or index is out of range).
    virtual int getItemIdFromOID(const SnmpVarBindList& list, size_t index);
    // The kind's fetch and status derivation; 0 on success. -1 in this class.
    virtual int getStatusFromMIB();

    // 1 when a session is open afterwards.
    int openSocket();
    // One GET of the table's rows in one request; SNMP_GET_* result. With
    // refusedRow, an answer of noSuchName whose error index names one of the
    // rows gives that row (0-based) there and is not logged, since the caller
    // asks again without it; refusedRow is -1 otherwise.
    int getDataViaSNMP(SnmpVarBindList& list, const SnmpOidRow* table, int rows, bool log,
                       int* refusedRow = nullptr);
    // The GET of a kind's whole table (log flag set), leaving out the rows
    // the agent is known to lack. An agent that refuses a row with
    // noSuchName is asked again without it, until it answers or no row is
    // left; the refused rows are remembered, so the next poll is one GET
    // again. At most `rows` requests. The memory goes when the agent is lost
    // (storeFetch) or the target changes (setTarget).
    int getTableViaSNMP(SnmpVarBindList& list, const SnmpOidRow* table, int rows);

    // A number item: flag ITEMFLAG_VALID, size 4, valueBits in the value word.
    static int buildItem(DataItem& item, int32_t id, int32_t type, int32_t valueBits);
    // A text item: the bytes go into slot (SNMP_TEXT_SIZE bytes) with a zero.
    // A text of SNMP_TEXT_SIZE bytes or more leaves slot and item empty and
    // is not counted (0).
    static int buildItem(DataItem& item, int32_t id, char* slot, const std::string& source);

    // Index of the first stored item with this id, -1 when none.
    int findItem(int32_t id) const;
    // The DATA_NAME and DATA_MODEL texts of the last successful poll; true
    // only when both fitted their buffers. Takes the data lock.
    bool getIdentTexts(char* name, int nameLength, char* model, int modelLength);

    // The status word before the last successful poll.
    uint32_t getPreviousStatus() const { return m_prevStatus.load(); }

    // Text slot of an identification item (DATA_NAME, DATA_MODEL,
    // DATA_UPS_VERSION, DATA_AGENT_VERSION, DATA_MANUFACTURER), else -1.
    static int textSlotOf(int32_t id);

protected:
    // Maps the binding to an item of the fetch with the conversion. A
    // binding whose value type does not suit the conversion is skipped, as
    // is one that finds the table full. 1 when an item was counted.
    static int buildFromBinding(SnmpFetch& fetch, const plat::SnmpVarBind& binding, int32_t id,
                                SnmpConversion conversion);
    // True for a binding carrying a 32-bit number (INTEGER, Counter32,
    // Gauge32, TimeTicks).
    static bool isNumber(const plat::SnmpVarBind& binding);
    // Index of the first entry with this id in an item table, -1 when none.
    static int findIn(const DataItem* table, int32_t id);
    // Stores a fetch under the data lock: on failure the word becomes
    // ST_AGENT_LOST and the values stay; on success the fetch replaces them
    // and the restore edges apply. Returns result.
    int storeFetch(int result, const SnmpFetch& fetch);

private:
    // The GET of getDataViaSNMP for the rows' texts; oids null when a row
    // could not be turned into one (SNMP_GET_BAD_OID). rows is the count the
    // log line names.
    int requestOids(SnmpVarBindList& list, const std::vector<std::string>* oids, int rows, bool log,
                    int* refusedRow);

    struct Session {
        std::string host;
        uint32_t timeoutMs = 0;
        int retries = 0;
    };

    std::atomic<uint32_t> m_prevStatus{ST_UNKNOWN};
    char m_texts[SNMP_TEXT_SLOTS][SNMP_TEXT_SIZE] = {};
    DataItem m_items[SNMP_ITEM_SLOTS] = {};
    std::string m_community;  // never logged
    // Rows of the kind's table the agent refused with noSuchName; used and
    // changed only under the command lock.
    std::vector<bool> m_lackingRows;
    std::optional<Session> m_session;
};
