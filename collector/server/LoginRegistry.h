// The login registry: which users are logged on, by which session, with the
// password given at logon (held only in memory). Entries are keyed by the
// user number, so a logon, its logoff and the end of its session always find
// the same entry whatever the letter case the viewer typed the name in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Sync.h"

class LoginRegistry {
public:
    // Whether the user is logged on in some session with this password
    // (passwords compared without regard to ASCII letter case).
    bool IsLoggedOnWith(uint32_t user, const std::string& password);
    // Whether the user is logged on in any session.
    bool IsLoggedOn(uint32_t user);
    // Records the session's logon (replaces the session's earlier entry).
    void Add(uint64_t session, uint32_t user, const std::string& password);
    // Removes the session's entry (logoff, a new logon, the session's end).
    void Remove(uint64_t session);

private:
    struct Entry {
        uint64_t session;
        uint32_t user;
        std::string password;
    };
    plat::CriticalSection m_lock;
    std::vector<Entry> m_entries;
};

extern LoginRegistry g_loginMap;
