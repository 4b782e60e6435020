// The SNMP drivers' pure mappings: OIDs to items, agent values to status
// words, the model rename, and building items into the table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "collector/agents/UPSSNMP318IF.h"
#include "collector/agents/UPSSNMPPrivIF.h"
#include "collector/agents/UPSSNMPStdIF.h"
#include "common/Protocol.h"

namespace {

// Feeds fixed inputs to the drivers' mapping functions and compares the results with tables; no
// socket or agent takes part. The OID lookups take a binding list and an index, so One wraps an
// OID in a list with a single Integer binding. The status, rename and item-building functions are
// called directly, and the last two tests cover the factory and a driver that has not polled yet.
SnmpVarBindList One(const std::string& oid) {
    plat::SnmpVarBind binding;
    binding.oid = oid;
    binding.type = plat::SnmpType::Integer;
    return {binding};
}

TEST(SnmpMapping, UpsMibMapsOnlyExactObjects) {
    UPSSNMPStdIF driver;
    const struct {
        const char* oid;
        int id;
    } cases[] = {
        {"1.3.6.1.2.1.33.1.1.1.0", DATA_MANUFACTURER},
        {"1.3.6.1.2.1.33.1.1.2.0", DATA_MODEL},
        {"1.3.6.1.2.1.33.1.1.3.0", DATA_UPS_VERSION},
        {"1.3.6.1.2.1.33.1.1.4.0", DATA_AGENT_VERSION},
        {"1.3.6.1.2.1.33.1.1.6.0", DATA_NAME},
        {"1.3.6.1.2.1.33.1.2.3.0", DATA_BACKUP_TIME},
        {"1.3.6.1.2.1.33.1.2.4.0", DATA_BATTERY_CAPACITY},
        {"1.3.6.1.2.1.33.1.2.5.0", DATA_BATTERY_VOLTAGE},
        {"1.3.6.1.2.1.33.1.2.7.0", DATA_BATTERY_TEMPERATURE},
        {"1.3.6.1.2.1.33.1.3.3.1.2.1", DATA_INPUT_FREQUENCY},
        {"1.3.6.1.2.1.33.1.3.3.1.3.1", DATA_INPUT_VOLTAGE},
        {"1.3.6.1.2.1.33.1.4.1.0", DATA_STATUS},
        {"1.3.6.1.2.1.33.1.4.2.0", DATA_OUTPUT_FREQUENCY},
        {"1.3.6.1.2.1.33.1.4.4.1.2.1", DATA_OUTPUT_VOLTAGE},
        {"1.3.6.1.2.1.33.1.4.4.1.5.1", DATA_LOAD},
        // Not exact: other instances, longer or shorter OIDs, other prefixes.
        {"1.3.6.1.2.1.33.1.1.2", -1},
        {"1.3.6.1.2.1.33.1.1.2.0.0", -1},
        {"1.3.6.1.2.1.33.1.1.2.1", -1},
        {"1.3.6.1.2.1.33.1.3.3.1.3.2", -1},
        {"1.3.6.1.2.1.33.1.1.5.0", -1},
        {"1.3.6.1.2.1.33.2.1.2.0", -1},
        {"1.3.6.1.4.1.318.1.1.1.1.1.1.0", -1},
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(driver.getItemIdFromOID(One(c.oid), 0), c.id) << c.oid;
    EXPECT_EQ(driver.getItemIdFromOID(One("1.3.6.1.2.1.33.1.1.2.0"), 1), -1);  // index past the list
}

TEST(SnmpMapping, Enterprise318MapsOnlyItsObjects) {
    UPSSNMP318IF driver;
    const struct {
        const char* oid;
        int id;
    } cases[] = {
        {"1.3.6.1.4.1.318.1.1.1.1.1.1.0", DATA_MODEL},
        {"1.3.6.1.4.1.318.1.1.1.1.1.2.0", DATA_NAME},
        {"1.3.6.1.4.1.318.1.1.1.2.2.3.0", DATA_BACKUP_TIME},
        {"1.3.6.1.4.1.318.1.1.1.2.2.1.0", DATA_BATTERY_CAPACITY},
        {"1.3.6.1.4.1.318.1.1.1.3.2.4.0", DATA_INPUT_FREQUENCY},
        {"1.3.6.1.4.1.318.1.1.1.3.2.1.0", DATA_INPUT_VOLTAGE},
        {"1.3.6.1.4.1.318.1.1.1.4.2.2.0", DATA_OUTPUT_FREQUENCY},
        {"1.3.6.1.4.1.318.1.1.1.4.2.1.0", DATA_OUTPUT_VOLTAGE},
        {"1.3.6.1.4.1.318.1.1.1.4.2.3.0", DATA_LOAD},
        {"1.3.6.1.4.1.318.1.1.1.4.1.1.0", DATA_STATUS},
        {"1.3.6.1.4.1.318.1.1.1.4.1.1", -1},
        {"1.3.6.1.4.1.318.1.1.1.4.1.1.0.0", -1},
        {"1.3.6.1.4.1.318.1.1.1.2.2.2.0", -1},
        {"1.3.6.1.2.1.33.1.1.2.0", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(driver.getItemIdFromOID(One(c.oid), 0), c.id) << c.oid;
}

TEST(SnmpMapping, EnterpriseIdentificationValue) {
    UPSSNMPPrivIF driver;
    const struct {
        const char* oid;
        int value;
    } cases[] = {
        {"1.3.6.1.4.1.1356.1.2.1.0", 0x10010201},
        {"1.3.6.1.4.1.1356.1.4.1.0", 0x10010401},
        {"1.3.6.1.4.1.1356.1.2.6.0", 0x10010206},
        {"1.3.6.1.4.1.1356.1.7.6.0", 0x10010706},
        {"1.3.6.1.4.1.1356.1.7.6", -1},      // 10 sub-identifiers
        {"1.3.6.1.4.1.1356.1.7.6.0.0", -1},  // 12
        {"1.3.6.1.4.1.1356.1.7.6.1", -1},    // instance not 0
        {"1.3.6.1.4.1.1356.1.256.1.0", -1},  // would collide with 2.0.1
        {"1.3.6.1.4.1.1357.1.7.6.0", -1},
        {"1.3.6.1.4.1.1356.1..6.0", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(driver.decodeEnterpriseOID(One(c.oid), 0), c.value) << c.oid;
}

// Sources 2 to 7 have a status word each. Value 1 and the values tried outside the range (8, 0 and
// -3) give ST_NONE, so an unexpected answer does not pass for normal.
TEST(SnmpMapping, StandardOutputSourceToStatus) {
    const struct {
        int32_t source;
        uint32_t word;
    } cases[] = {
        {1, ST_NONE},         {2, ST_NO_SOURCE}, {3, ST_NORMAL}, {4, ST_BYPASS},
        {5, ST_ON_BATTERY},   {6, ST_BOOST},     {7, ST_BUCK},   {8, ST_NONE},
        {0, ST_NONE},         {-3, ST_NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UPSSNMPStdIF::StatusFromOutputSource(c.source), c.word) << c.source;
}

// Several agent values share a word: 5, 7 and 11 give ST_STOPPED, 6, 9 and 10 give ST_BYPASS. The
// numbering is not that of the standard output source: normal is 2 here and 3 there.
TEST(SnmpMapping, Enterprise318OutputStatusToStatus) {
    const struct {
        int32_t status;
        uint32_t word;
    } cases[] = {
        {1, ST_NONE},    {2, ST_NORMAL}, {3, ST_ON_BATTERY}, {4, ST_NONE},   {5, ST_STOPPED},
        {6, ST_BYPASS},  {7, ST_STOPPED}, {8, ST_NONE},      {9, ST_BYPASS}, {10, ST_BYPASS},
        {11, ST_STOPPED}, {12, ST_NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UPSSNMP318IF::StatusFromOutputStatus(c.status), c.word) << c.status;
}

// Objects 15 to 22 by number; -1 leaves an object out of the answer.
PrivStatusObjects Objects(std::initializer_list<int32_t> values) {
    PrivStatusObjects objects;
    int index = 0;
    for (int32_t v : values) {
        if (v >= 0)
            objects.set(index, v);
        // The index advances for a left-out value too, so later values keep their object number:
        // in {2, -1, 0} the 0 still lands at index 2, object 17, and object 16 stays missing.
        ++index;
    }
    return objects;
}

// Object 16 gives the base word (2 normal, 3 on battery, 5 stopped) and the others add to it: 15
// at 3 battery low, 20 overload, 21 temperature. A card fault in 17 replaces ST_NORMAL but leaves
// the overload bit. ST_UPS_LOST needs 18 set with 19, 20 and 22 at 0, and a missing 22 does not
// count as 0.
TEST(SnmpMapping, PrivateObjectsToStatus) {
    const struct {
        const char* what;
        PrivStatusObjects objects;
        uint32_t word;
    } cases[] = {
        {"normal", Objects({2, 2, 0, 0, 0, 0, 0, 0}), ST_NORMAL},
        {"on battery", Objects({2, 3, 0, 0, 0, 0, 0, 0}), ST_ON_BATTERY},
        {"stopped", Objects({2, 5, 0, 0, 0, 0, 0, 0}), ST_STOPPED},
        {"unknown output state", Objects({2, 4, 0, 0, 0, 0, 0, 0}), ST_NONE},
        {"no output state", Objects({2, -1, 0, 0, 0, 0, 0, 0}), ST_NONE},
        {"low battery on battery", Objects({3, 3, 0, 0, 0, 0, 0, 0}), ST_ON_BATTERY | ST_BATTERY_LOW},
        {"card fault hides normal", Objects({2, 2, 1, 0, 0, 0, 0, 0}), ST_CARD_FAULT},
        {"card fault with overload", Objects({2, 2, 1, 0, 0, 1, 0, 0}), ST_CARD_FAULT | ST_OVERLOAD},
        {"overload", Objects({2, 2, 0, 0, 0, 1, 0, 0}), ST_NORMAL | ST_OVERLOAD},
        {"temperature", Objects({2, 2, 0, 0, 0, 0, 1, 0}), ST_NORMAL | ST_TEMPERATURE},
        {"ups lost", Objects({2, 2, 0, 1, 0, 0, 0, 0}), ST_NORMAL | ST_UPS_LOST},
        {"ups lost needs flag 22", Objects({2, 2, 0, 1, 0, 0, 0, -1}), ST_NORMAL},
        {"ups lost needs flag 19 at 0", Objects({2, 2, 0, 1, 1, 0, 0, 0}), ST_NORMAL},
        {"ups lost not with overload", Objects({2, 2, 0, 1, 0, 1, 0, 0}), ST_NORMAL | ST_OVERLOAD},
        {"nothing present", Objects({-1, -1, -1, -1, -1, -1, -1, -1}), ST_NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UPSSNMPPrivIF::DeriveStatus(c.objects), c.word) << c.what;
}

// The number after Q-RTX is multiplied by 100: 150 gives 15000VA. The tail is kept in the rows
// where its dash is the ninth character and dropped in Q-RTX15-A, where it is the eighth. In the
// long row the new text takes 22 characters up to the dash, which leaves 41 of the 49 digits
// within the limit of 63.
TEST(SnmpMapping, ModelRename) {
    const struct {
        const char* model;
        const char* renamed;
        int result;
    } cases[] = {
        {"Q-RTX150-A", "TavrinProtect 15000VA-A", 1},
        {"Q-RTX15-A", "TavrinProtect 1500VA", 1},
        {"Q-RTX7", "TavrinProtect 700VA", 1},
        {"Q-RTX", "TavrinProtect 0VA", 1},
        {"Q-RTXabc-long", "TavrinProtect 0VA-long", 1},  // no number: 0
        {"Q-RTX100-" "0123456789012345678901234567890123456789012345678",
         "TavrinProtect 10000VA-" "01234567890123456789012345678901234567890", 1},  // cut to 63
        {"Q-RTX99999999999999999999", nullptr, 1},  // no overflow, still renamed
        {"UPS-1500R", "UPS-1500R", 0},
        {"q-rtx150-A", "q-rtx150-A", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        char slot[SNMP_TEXT_SIZE] = {};
        std::strncpy(slot, c.model, sizeof slot - 1);
        EXPECT_EQ(UPSSNMPPrivIF::renameModel(slot, sizeof slot), c.result) << c.model;
        EXPECT_LE(std::strlen(slot), 63u);
        // A null expected text marks the row whose number is too large to pin down; there only the
        // start of the text is checked, which is what rfind from position 0 does.
        if (c.renamed)
            EXPECT_STREQ(slot, c.renamed) << c.model;
        else
            EXPECT_EQ(std::string(slot).rfind("TavrinProtect ", 0), 0u) << c.model;
    }
}

TEST(SnmpMapping, TextItemsUpTo63Bytes) {
    char slot[SNMP_TEXT_SIZE];
    DataItem item;
    // Filling with x makes the text comparison fail unless buildItem writes the terminating zero
    // itself.
    std::memset(slot, 'x', sizeof slot);
    EXPECT_EQ(UPSSNMPIF::buildItem(item, DATA_MODEL, slot, std::string(63, 'M')), 1);
    EXPECT_EQ(item.id, DATA_MODEL);
    EXPECT_EQ(item.type, static_cast<int32_t>(proto::ITEM_STRING));
    EXPECT_EQ(item.flag, ITEMFLAG_VALID);
    EXPECT_EQ(item.size, SNMP_TEXT_SIZE);
    EXPECT_EQ(std::string(slot), std::string(63, 'M'));

    std::memset(slot, 'x', sizeof slot);
    // A leftover id shows that a refused text resets the entry.
    item.id = 99;
    EXPECT_EQ(UPSSNMPIF::buildItem(item, DATA_MODEL, slot, std::string(64, 'M')), 0);
    EXPECT_EQ(item.id, 0);  // the entry stays free for the next item
    EXPECT_EQ(slot[0], '\0');
}

// The cast yields null for a driver of another class, which ties each kind constant to its class.
// The pointer is only compared, so the driver need not outlive the statement.
TEST(SnmpMapping, FactoryMakesTheSnmpDrivers) {
    EXPECT_NE(dynamic_cast<UPSSNMPPrivIF*>(CreateUPSAgent(AGENT_SNMP_PRIVATE).get()), nullptr);
    EXPECT_NE(dynamic_cast<UPSSNMPStdIF*>(CreateUPSAgent(AGENT_SNMP_UPSMIB).get()), nullptr);
    EXPECT_NE(dynamic_cast<UPSSNMP318IF*>(CreateUPSAgent(AGENT_SNMP_318).get()), nullptr);
}

TEST(SnmpMapping, FreshDriverServesNothing) {
    UPSSNMPStdIF driver;
    EXPECT_EQ(driver.getStatus(), ST_UNKNOWN);
    EXPECT_TRUE(driver.isConnected());

    char password[16] = "junk";
    EXPECT_EQ(driver.getAgentPassword(password, sizeof password), 1);  // community still empty
    EXPECT_STREQ(password, "");

    DataItem items[3];
    items[0].id = DATA_INPUT_VOLTAGE;
    items[1].id = DATA_MODEL;
    items[2].id = DATA_AVERAGE_DAYS;
    DataItemList list{3, 0, items};
    char text[64];
    // The call succeeds though no value exists yet: the lack shows in each item's flag, while a
    // result of 0 is for a null or empty buffer, as below.
    EXPECT_EQ(driver.getDataItems(list, text, sizeof text), 1);
    EXPECT_EQ(list.status, ST_UNKNOWN);
    for (const DataItem& item : items)
        EXPECT_EQ(item.flag, ITEMFLAG_UNAVAILABLE) << item.id;
    EXPECT_EQ(driver.getDataItems(list, nullptr, 64), 0);
    EXPECT_EQ(driver.getDataItems(list, text, 0), 0);

    EXPECT_EQ(driver.getScheduleFile("/tmp/none"), 0);
    EXPECT_EQ(driver.getTransferState().state, TRANSFER_UNSUPPORTED);
    ShutdownParams params;
    EXPECT_EQ(driver.DoShutdown(params), AGENT_NOT_SUPPORTED);
}

}  // namespace
