/*
 * Turns data item codes and status words into texts by finding string ids in fixed tables and
 * loading them in Shift_JIS, and answers capability questions about tree nodes. The status and
 * failure lookups differ only in the text for the normal bit; both then hand over to
 * AppendAlarmTexts. These functions add to the caller's list and never clear it.
 */
#include "viewer/document/TextLookup.h"

#include "common/AgentCodes.h"
#include "common/StatusBits.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/TreeNode.h"

namespace {

struct IdText {
    uint32_t key;
    uint32_t stringId;
};

constexpr IdText kItemTitles[] = {
    {DATA_INPUT_VOLTAGE, 61460},     {DATA_OUTPUT_VOLTAGE, 61461},     {DATA_INPUT_FREQUENCY, 61462},
    {DATA_OUTPUT_FREQUENCY, 61463},  {DATA_LOAD, 61464},               {DATA_BATTERY_VOLTAGE, 61465},
    {DATA_BATTERY_TEMPERATURE, 61466}, {DATA_BATTERY_CAPACITY, 61467}, {DATA_BACKUP_TIME, 61468},
    {DATA_AVERAGE_DAYS, 61469},      {DATA_AMBIENT_AVERAGE, 61470},    {DATA_NAME, 61471},
    {DATA_STATUS, 62472},            {DATA_BATTERY_LIFE, 61550},       {DATA_MODEL, 62509},
    {DATA_AGENT_VERSION, 62562},     {DATA_COMPUTER_NAME, 62508},      {DATA_UPS_VERSION, 62561},
    {DATA_UPDATE_TIME, 62563},       {DATA_MANUFACTURER, 62609},
};

// Alarm bits in the order their texts are listed.
constexpr IdText kAlarmTexts[] = {
    {ST_UPS_LOST, 62475},          {ST_ON_BATTERY, 62476},        {ST_OVERLOAD, 61477},
    {ST_STOPPED, 61478},           {ST_COMM_RESTORED, 61479},     {ST_BATTERY_LOW, 61480},
    {ST_SHUTDOWN_DELAY, 61481},    {ST_TEMPERATURE, 61482},       {ST_INPUT_FAULT, 61483},
    {ST_OUTPUT_VOLTAGE, 61484},    {ST_BATTERY_VOLTAGE, 61485},   {ST_DC_VOLTAGE, 61486},
    {ST_FAN, 61487},               {ST_BATTERY_TEST_FAULT, 61488}, {ST_MAINS_RESTORED, 61489},
    {ST_BATTERY_TEST, 61490},      {ST_BATTERY_TEST_NG, 61491},   {ST_BATTERY_TEST_OK, 61492},
    {ST_POWER_RESTORED, 61493},    {ST_AGENT_LOST, 62510},        {ST_UNKNOWN, 61530},
    {ST_INTERNAL_ERROR, 62519},    {ST_BYPASS, 62610},            {ST_NO_SOURCE, 62611},
    {ST_BOOST, 62612},             {ST_BUCK, 62613},              {ST_AGENT_RESTART, 62614},
};

// Texts chosen by explicit tests in the functions below, not by a row of kAlarmTexts.
constexpr uint32_t IDS_NORMAL = 62473;          // "正常"
constexpr uint32_t IDS_NORMAL_RESTORED = 62478; // "正常復帰"
constexpr uint32_t IDS_UNSPECIFIED = 62477;     // "特定できないエラー"
constexpr uint32_t IDS_CARD_FAULT = 62565;      // "故障"

}  // namespace

bool CTextLookup::GetItemTitle(int32_t code, std::string& text) {
    for (const IdText& entry : kItemTitles) {
        // Codes arrive signed while the table keys are unsigned, so the key is converted to
        // compare like with like.
        if (static_cast<int32_t>(entry.key) == code) {
            text = LoadStringCp932(entry.stringId);
            return true;
        }
    }
    text.clear();
    return false;
}

bool CTextLookup::GetStatusTexts(uint32_t status, std::vector<std::string>& texts) {
    if (status & ST_NORMAL) texts.push_back(LoadStringCp932(IDS_NORMAL));
    return AppendAlarmTexts(status, texts);
}

// A word with only ST_NORMAL set gives just the one text, since no test in AppendAlarmTexts
// matches it.
bool CTextLookup::GetFailureTexts(uint32_t status, std::vector<std::string>& texts) {
    if (status & ST_NORMAL) texts.push_back(LoadStringCp932(IDS_NORMAL_RESTORED));
    return AppendAlarmTexts(status, texts);
}

bool CTextLookup::AppendAlarmTexts(uint32_t status, std::vector<std::string>& texts) {
    // One word can carry several alarms, so the loop runs through the whole table, and the table's
    // order, not the bit positions, decides the order of the texts.
    for (const IdText& entry : kAlarmTexts)
        if (status & entry.key) texts.push_back(LoadStringCp932(entry.stringId));
    if (status == ST_NONE) texts.push_back(LoadStringCp932(IDS_UNSPECIFIED));
    // This compares the whole word, unlike the bit tests above: if any other bit is set too, the
    // card fault text is not added.
    if (status == ST_CARD_FAULT) texts.push_back(LoadStringCp932(IDS_CARD_FAULT));
    return true;
}

// One shared bit is enough, so a caller that needs several capabilities together must ask for each
// separately. With bits 0 the answer is false.
bool HasCapability(const CTreeNode* node, uint32_t bits) {
    if (!node) return false;
    if (!node->IsGroup()) return (node->GetCapabilities() & bits) != 0;
    // Only the children's own masks count; the search doesn't go down into a child group.
    for (size_t i = 0; i < node->GetChildCount(); ++i)
        if (node->GetChild(i)->GetCapabilities() & bits) return true;
    return false;
}
