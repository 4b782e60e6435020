#include "viewer/dialogs/UserNameRules.h"

namespace {

constexpr uint32_t IDS_ENTER_USER_NAME = 62446;
constexpr uint32_t IDS_NAME_EDGE_BLANK = 62593;

// The second byte of a CP932 character is never below 0x40, so a blank byte
// at either end is a blank character.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

uint32_t CheckUserName(std::string_view cp932) {
    if (cp932.empty()) return IDS_ENTER_USER_NAME;
    if (IsBlank(cp932.front()) || IsBlank(cp932.back())) return IDS_NAME_EDGE_BLANK;
    return 0;
}
