/*
 * Holds the fixed data that give a status bit its severity, fault flag and log event, and looks
 * the events up. Severities and events sit in two tables joined by the bit alone, so a new bit
 * needs a row in each. The texts are written in UTF-8 and converted to CP932 at the first lookup
 * that finds a match.
 */
#include "collector/engine/AlarmTable.h"

#include <vector>

#include "collector/agents/StatusBits.h"
#include "collector/service/ServiceLog.h"
#include "platform/Cp932.h"

// The bound comes from the header: with fewer rows the rest would be filled with zeros, giving
// rows of mask 0, and more rows would not compile. ST_UNKNOWN has a severity here but no event in
// kEvents.
const AlarmRow g_alarmTable[ALARM_TABLE_ROWS] = {
    {ST_AGENT_LOST, 0, 100},
    {ST_UPS_LOST, 0, 100},
    {ST_AGENT_RESTART, 0, 100},
    {ST_ON_BATTERY, 0, 50},
    {ST_OVERLOAD, 0, 500},
    {ST_STOPPED, 0, 200},
    {ST_COMM_RESTORED, 0, 10},
    {ST_BATTERY_LOW, 1, 700},
    {ST_SHUTDOWN_DELAY, 0, 700},
    {ST_TEMPERATURE, 1, 700},
    {ST_INPUT_FAULT, 1, 700},
    {ST_OUTPUT_VOLTAGE, 1, 700},
    {ST_BATTERY_VOLTAGE, 1, 700},
    {ST_DC_VOLTAGE, 1, 700},
    {ST_FAN, 1, 700},
    {ST_BATTERY_TEST_FAULT, 0, 300},
    {ST_MAINS_RESTORED, 0, 200},
    {ST_BATTERY_TEST, 0, 50},
    {ST_BATTERY_TEST_NG, 0, 100},
    {ST_BATTERY_TEST_OK, 0, 50},
    {ST_POWER_RESTORED, 0, 50},
    {ST_CARD_FAULT, 1, 900},
    {ST_UNKNOWN, 0, 10},
    {ST_INTERNAL_ERROR, 0, 200},
};

namespace {

struct EventSource {
    uint32_t bit;
    int kind;
    uint32_t code;
    const char* textUtf8;
};

// The event table; the texts are the collector's string-table texts.
constexpr EventSource kEvents[] = {
    {ST_AGENT_LOST, LOG_LOGON, 0x100002, "通信異常(Kelda⇔UPSAgent)"},
    {ST_UPS_LOST, LOG_LOGON, 0x100003, "通信断(UPSAgent⇔UPS)"},
    {ST_AGENT_RESTART, LOG_LOGON, 0x100004, "再起動中"},
    {ST_ON_BATTERY, LOG_LOGON, 0x100005, "ﾊﾞｯｸｱｯﾌﾟ中"},
    {ST_OVERLOAD, LOG_ERROR, 0x300000, "過負荷"},
    {ST_STOPPED, LOG_LOGON, 0x100007, "停止中"},
    {ST_COMM_RESTORED, LOG_LOGON, 0x100008, "通信復旧"},
    {ST_BATTERY_LOW, LOG_ERROR, 0x300001, "バッテリ電圧低下"},
    {ST_SHUTDOWN_DELAY, LOG_WARNING, 0x200000, "シャットダウンディレイ"},
    {ST_TEMPERATURE, LOG_ERROR, 0x300002, "温度異常"},
    {ST_INPUT_FAULT, LOG_ERROR, 0x300003, "起動時入力異常"},
    {ST_OUTPUT_VOLTAGE, LOG_ERROR, 0x300005, "出力電圧異常"},
    {ST_BATTERY_VOLTAGE, LOG_ERROR, 0x300006, "ﾊﾞｯﾃﾘ電圧異常"},
    {ST_DC_VOLTAGE, LOG_ERROR, 0x300004, "中間電圧異常"},
    {ST_FAN, LOG_ERROR, 0x300007, "冷却ファン異常"},
    {ST_BATTERY_TEST_FAULT, LOG_ERROR, 0x300008, "ﾊﾞｯﾃﾘﾃｽﾄ異常"},
    {ST_MAINS_RESTORED, LOG_LOGON, 0x100009, "商用電源復旧"},
    {ST_BATTERY_TEST, LOG_LOGON, 0x10000A, "バッテリテスト"},
    {ST_BATTERY_TEST_NG, LOG_WARNING, 0x200001, "バッテリテストNG"},
    {ST_BATTERY_TEST_OK, LOG_LOGON, 0x10000B, "バッテリテストOK"},
    {ST_POWER_RESTORED, LOG_LOGON, 0x100009, "商用電源復旧"},
    {ST_CARD_FAULT, LOG_ERROR, 0x300009, "故障（Web/SNMPカード）"},
    {ST_INTERNAL_ERROR, LOG_LOGON, 0x30000A, "内部エラー"},
};
constexpr size_t kEventCount = sizeof(kEvents) / sizeof(kEvents[0]);

// The texts in CP932, converted once.
const std::vector<std::string>& EventTexts() {
    // A function-local static is built once even when two threads arrive together. The order
    // follows kEvents, so one index serves both; sorting here would pair codes with the wrong
    // texts.
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> converted;
        converted.reserve(kEventCount);
        for (const EventSource& source : kEvents)
            converted.push_back(plat::Utf8ToCp932(source.textUtf8));
        return converted;
    }();
    return texts;
}

}  // namespace

// Compares the whole value, so a word with two bits set, such as ST_FAN | ST_OVERLOAD, finds
// nothing.
bool FindAlarmEvent(uint32_t bit, AlarmEvent& event) {
    for (size_t i = 0; i < kEventCount; ++i) {
        if (kEvents[i].bit == bit) {
            event.kind = kEvents[i].kind;
            event.code = kEvents[i].code;
            event.text = EventTexts()[i];
            return true;
        }
    }
    // The caller's event is overwritten here too, so one reused in a loop does not keep its
    // previous text.
    event.kind = LOG_LOGON;
    event.code = 0;
    event.text.clear();
    return false;
}

const std::string& AlarmHostLabel() {
    static const std::string label = plat::Utf8ToCp932("IPｱﾄﾞﾚｽ：");
    return label;
}
