// The users the viewer knows: what the user list download (or the login
// user's own record) brought, for the user dialogs to read and update. Ten
// entries; only the first count are valid. Texts are Shift_JIS.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Rights on a group (RIGHT_* bits).
constexpr uint32_t RIGHT_VIEW = 1;
constexpr uint32_t RIGHT_CHANGE = 2;
constexpr uint32_t RIGHT_CONTROL = 4;

class CUserInfo {
public:
    CUserInfo() = default;
    virtual ~CUserInfo() = default;
    CUserInfo(const CUserInfo&) = default;
    CUserInfo& operator=(const CUserInfo&) = default;

    std::string name;
    std::string password;                  // plain text
    uint32_t number = 0;                   // 1 = the administrator
    std::map<uint32_t, std::string> groups;  // group id -> group name
    std::map<uint32_t, uint32_t> rights;     // group id -> RIGHT_* mask
};

struct CUserTable {
    static constexpr size_t MAX_USERS = 10;
    std::array<CUserInfo, MAX_USERS> entries;
    size_t count = 0;
};

// Which parts of a user CVelmoDoc::ModifyUser changes (a mask) and which of
// them the collector took.
constexpr uint32_t MODIFY_USER_NAME = 1;
constexpr uint32_t MODIFY_USER_PASSWORD = 2;
constexpr uint32_t MODIFY_USER_RIGHTS = 4;

struct ModifyAccepted {
    bool name = true;
    bool password = true;
    bool rights = true;
};
