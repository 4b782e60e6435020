// The local checks of a typed user name shared by the new-user and rename
// dialogs.
#pragma once

#include <cstdint>
#include <string_view>

// 0 when the dialog may take the name, else the string id of the message:
// an empty name, or blanks (space, tab, CR, LF, VT, FF) at its start or end.
uint32_t CheckUserName(std::string_view cp932);
