// The texts the windows show for codes: column titles of the data items and
// the status and failure texts of a UPS status word; and which commands a
// node supports from its capability bits. Texts are Shift_JIS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CTreeNode;

class CTextLookup {
public:
    // The column title of a data item code; false (empty text) for a code
    // without one.
    static bool GetItemTitle(int32_t code, std::string& text);
    // "正常" when ST_NORMAL is set, then the alarm texts. Always true.
    static bool GetStatusTexts(uint32_t status, std::vector<std::string>& texts);
    // "正常復帰" when ST_NORMAL is set, then the alarm texts. Always true.
    static bool GetFailureTexts(uint32_t status, std::vector<std::string>& texts);
    // The text of every alarm bit set, in the fixed order of the alarm
    // table; "特定できないエラー" for the word 0 and "故障" for the card
    // fault alone. Always true.
    static bool AppendAlarmTexts(uint32_t status, std::vector<std::string>& texts);
};

// A UPS or PC: whether its capability mask has any of bits. A group: whether
// any direct child's has.
bool HasCapability(const CTreeNode* node, uint32_t bits);
