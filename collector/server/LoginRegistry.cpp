/*
 * Keeps one entry per session, holding its user and password, and answers whether a user is logged
 * on. Add overwrites the entry of a session that already has one, so Remove needs to know nothing
 * but the session, while one user may have entries under several sessions. Each method holds the
 * lock for its whole walk of the list, so it sees no half-written entry.
 */
#include "collector/server/LoginRegistry.h"

#include <algorithm>

namespace {

// Folds just A to Z, by byte value and whatever the locale: 'P' (80) becomes 80 - 65 + 97 = 112,
// 'p'. Bytes above 127 must match exactly.
bool EqualsIgnoreAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

LoginRegistry g_loginMap;

bool LoginRegistry::IsLoggedOnWith(uint32_t user, const std::string& password) {
    plat::ScopedLock guard(m_lock);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.user == user && EqualsIgnoreAsciiCase(e.password, password);
    });
}

bool LoginRegistry::IsLoggedOn(uint32_t user) {
    plat::ScopedLock guard(m_lock);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.user == user; });
}

void LoginRegistry::Add(uint64_t session, uint32_t user, const std::string& password) {
    plat::ScopedLock guard(m_lock);
    for (Entry& e : m_entries) {
        if (e.session == session) {
            e.user = user;
            e.password = password;
            return;
        }
    }
    m_entries.push_back(Entry{session, user, password});
}

void LoginRegistry::Remove(uint64_t session) {
    plat::ScopedLock guard(m_lock);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& e) { return e.session == session; }),
                    m_entries.end());
}
