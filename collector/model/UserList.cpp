/*
 * Keeps the accounts that can log on, one UserInfo each in a list owned by UserList, and mirrors
 * that list in UserList.ini. Load fills the list with the root user first and the numbered
 * sections after it. Adding, deleting or modifying a user edits the list, calls Save, and puts the
 * old list back if the change can't be written. BuildFileText produces the same layout that Load
 * reads. Save takes the list's lock again while its callers hold it, so that lock has to be
 * re-entrant. LoadUserList has to run before the rest, since not even the root user exists until
 * then.
 */
#include "collector/model/UserList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sys/stat.h>

#include "collector/model/ModelFiles.h"
#include "collector/model/ModelLog.h"
#include "collector/model/TreeTypes.h"
#include "collector/service/ServiceLog.h"
#include "common/PasswordScrambler.h"
#include "platform/AtomicFile.h"
#include "platform/Cp932.h"
#include "platform/Ini.h"
#include "platform/ProgramFolder.h"

UserList g_userList;

namespace {

constexpr const char kFileName[] = "UserList.ini";
constexpr size_t kMaxNameBytes = 63;   // a user name holds at most 63 bytes
constexpr size_t kMaxReadBytes = 255;  // what the reader takes of a stored value
// The default that tells a missing key from any stored value: a profile
// value can't hold a line break.
const std::string kAbsent = "\n";

// Parses a plain decimal number (digits only, no sign, no leading zero).
bool ParseNumber(const std::string& text, uint32_t& value) {
    // Ten digits are at most 9999999999, so the 64-bit sum can't overflow, and the range test
    // after the loop refuses 4294967296 and above. "0" passes but "007" doesn't. On refusal value
    // keeps what it had.
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// The k of a section named USER<k> (any case), or 0.
uint32_t UserSectionIndex(const std::string& section) {
    // USER12 gives 12. USER0 and USER01 both give 0, and so does USERNUM, which shares the prefix
    // but has no digits after it.
    if (section.size() < 5) return 0;
    std::string head = section.substr(0, 4);
    for (char& c : head) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    uint32_t k = 0;
    if (head != "USER" || !ParseNumber(section.substr(4), k)) return 0;
    return k;
}

// A value as written to the file: the reader strips one pair of enclosing
// double quotes, so a value that has them gets one more pair.
std::string ProfileValue(const std::string& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return '"' + value + '"';
    return value;
}

std::string Cut(std::string text, size_t maxLen) {
    if (text.size() > maxLen) text.resize(maxLen);
    return text;
}

}  // namespace

// ---------------------------------------------------------------- UserInfo

int32_t UserInfo::SetName(const char* name) {
    // Tests length and emptiness only; AddUser and ModifyUser run IsValidUserName first for the
    // characters. A name of 63 bytes fits, 64 gives RC_TOO_LONG, and a refused name leaves the old
    // one in place.
    if (!name) return MODEL_E_FAIL;
    if (!*name) return proto::RC_BAD_NAME;
    if (std::strlen(name) > kMaxNameBytes) return proto::RC_TOO_LONG;
    m_name = name;
    return MODEL_OK;
}

int32_t UserInfo::SetPassword(const char* password) {
    if (!password) return MODEL_E_FAIL;
    // Passwords rest as password lists, which hold at most 11 characters.
    if (std::strlen(password) > MAX_STORED_PASSWORD) return proto::RC_TOO_LONG;
    m_password = password;
    // The stored list belongs to the old password. BuildFileText prefers a stored list to
    // encoding, so without this clearing the old password would go back into the file.
    m_storedList.clear();
    return MODEL_OK;
}

int32_t UserInfo::CheckLogin(const char* name, const char* password, uint32_t& number) const {
    // The name is compared without regard to ASCII case, the password exactly. number is written
    // only on a match.
    if (name && password && EqualIgnoringAsciiCase(m_name, name) && m_password == password) {
        number = m_number;
        return MODEL_OK;
    }
    return proto::RC_BAD_LOGON;
}

void UserInfo::GetInfo(std::string& name, std::string& password, uint32_t& number) const {
    name = m_name;
    password = m_password;
    number = m_number;
}

// ----------------------------------------------------------- IsValidUserName

int IsValidUserName(const char* text) {
    if (!text || !*text) return 0;
    const std::string name(text);
    if (name == "." || name == "..") return 0;  // user names become folder names
    if (name.front() == ' ' || name.back() == ' ') return 0;
    static const char kRefused[] = "\\/:,;*?<>|\"";
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // In code page 932 the second byte of a character can equal a refused one: 0x83 0x5C is a
        // single katakana whose second byte is the backslash code. Skipping the pair keeps such
        // names valid.
        if (plat::IsCp932LeadByte(c) && i + 1 < name.size()) {
            ++i;  // the second byte of a double-byte character never counts
            continue;
        }
        if (c < 0x20 || c == 0x7F) return 0;
        if (std::strchr(kRefused, c)) return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- UserList

UserList::UserList() = default;
UserList::~UserList() = default;

std::string UserList::Path() const {
    // Folder and file name are joined as they are, so the folder text has to end with its
    // separator.
    return m_path.empty() ? plat::GetProgramFolder() + kFileName : m_path;
}

void UserList::SetMax(uint32_t maxUsers) {
    plat::ScopedLock lock(m_lock);
    m_maxUsers = maxUsers;
}

uint32_t UserList::GetNextNumber() {
    plat::ScopedLock lock(m_lock);
    // Only tells the number; AddUser is what uses it up.
    return m_nextNumber;
}

size_t UserList::GetCount() {
    plat::ScopedLock lock(m_lock);
    return m_users.size();
}

// Rebuilds the whole list and returns 1, or 0 when there is no file and only the root user was
// made. Clearing the list ends the life of every UserInfo that FindLocked has handed out. Numbers
// assigned here reach the file with the next Save.
int UserList::Load() {
    plat::ScopedLock lock(m_lock);
    const std::string path = Path();
    m_users.clear();
    m_nextNumber = 2;

    auto raw = [&path](const std::string& section, const char* key) {
        return plat::GetProfileString(path, section, key, kAbsent);
    };
    auto value = [&raw](const std::string& section, const char* key) {
        std::string v = raw(section, key);
        return v == kAbsent ? std::string() : Cut(std::move(v), kMaxReadBytes);
    };
    // Keeps the password list as read next to the decoded password, so that saving an unchanged
    // user writes its list back instead of encoding it anew.
    auto makeUser = [&value](const std::string& section, uint32_t number) {
        auto user = std::make_unique<UserInfo>();
        user->m_name = value(section, "NAME");
        std::string list = value(section, "PASSWORD");
        user->m_password = DecodePasswordText(list);
        user->m_storedList = list;
        user->m_number = number;
        return user;
    };

    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;

    // The root user exists even without a file or a [ROOTUSER] section.
    m_users.push_back(makeUser("ROOTUSER", ROOT_USER_NUMBER));
    if (!exists) {
        WriteLog(LOG_DEBUG, MODEL_LOG_CODE_LOADED, "UserList::Load users=1 (no file)");
        return 0;
    }

    // A negative NUM becomes 0 before the cast, which would otherwise turn it into a huge bound.
    // NUM counts the root user too, so NUM=3 admits USER1 and USER2.
    const uint32_t num =
        static_cast<uint32_t>(std::max(0, plat::GetProfileInt(path, "USERNUM", "NUM", 0)));

    // Sections [USER1] .. [USER<NUM-1>] that the file holds, in order of k.
    std::set<uint32_t> indexes;
    // Walking the sections in the file, not counting up to NUM, ties the work to the file's size.
    // The set puts them in order of k and drops repeats.
    for (const std::string& section : plat::GetProfileSections(path)) {
        uint32_t k = UserSectionIndex(section);
        if (k >= 1 && k < num) indexes.insert(k);
    }

    // Users whose section names their number keep it; users of files
    // without numbers are numbered 2, 3, ... in section order, after any
    // stored number.
    std::set<uint32_t> used{ROOT_USER_NUMBER};
    std::vector<std::unique_ptr<UserInfo>> loaded;
    uint32_t highest = ROOT_USER_NUMBER;
    for (uint32_t k : indexes) {
        const std::string section = "USER" + std::to_string(k);
        if (raw(section, "NAME") == kAbsent) continue;  // a section without NAME is passed over
        uint32_t number = 0;
        // A number is entered in used only after it has parsed and lies above the root's. With
        // USER1 holding 5, USER2 none and USER3 again 5, USER1 keeps 5 and the other two stay 0
        // for now.
        if (!ParseNumber(raw(section, "NUMBER"), number) || number <= ROOT_USER_NUMBER ||
            !used.insert(number).second)
            number = 0;  // numbered below
        highest = std::max(highest, number);
        loaded.push_back(makeUser(section, number));
    }
    // Numbers are handed out only after all sections have been seen, so a new one can't collide
    // with one stored further down. In the example above USER2 gets 6, USER3 gets 7, and next ends
    // at 8.
    uint32_t next = highest + 1;
    for (auto& user : loaded) {
        if (user->m_number == 0) user->m_number = next++;
        m_users.push_back(std::move(user));
    }
    // Numbers of deleted users are never given out again.
    uint32_t storedNext = 0;
    // The larger value wins: NEXT=12 stands over a computed 8, while a NEXT that is too low or
    // missing can't bring back a number in use.
    if (ParseNumber(raw("USERNUM", "NEXT"), storedNext)) next = std::max(next, storedNext);
    m_nextNumber = std::max<uint32_t>(next, 2);

    char line[96];
    std::snprintf(line, sizeof line, "UserList::Load users=%zu", m_users.size());
    WriteLog(LOG_DEBUG, MODEL_LOG_CODE_LOADED, line);
    return 1;
}

// An empty result means that a password could not be encoded; a good text is never empty, as it
// starts with [USERNUM].
std::string UserList::BuildFileText() const {
    std::string out;
    out += "[USERNUM]\r\n";
    out += "NUM=" + std::to_string(m_users.size()) + "\r\n";
    out += "NEXT=" + std::to_string(m_nextNumber) + "\r\n";
    uint32_t k = 0;
    for (const auto& user : m_users) {
        std::string list = user->m_storedList;
        if (list.empty() && !EncodePasswordText(user->m_password, list)) return std::string();
        if (user->m_number == ROOT_USER_NUMBER) {
            out += "[ROOTUSER]\r\n";
        } else {
            // Sections are counted afresh on each save, while NUMBER carries the user's identity.
            // With the root and users 2 and 5, NUM is 3, USER1 holds NUMBER=2 and USER2 holds
            // NUMBER=5, which leaves no gap below Load's bound.
            out += "[USER" + std::to_string(++k) + "]\r\n";
        }
        out += "NAME=" + ProfileValue(user->m_name) + "\r\n";
        out += "PASSWORD=" + list + "\r\n";
        out += "ACCESSRIGHT=0\r\n";
        if (user->m_number != ROOT_USER_NUMBER)
            out += "NUMBER=" + std::to_string(user->m_number) + "\r\n";
    }
    return out;
}

int32_t UserList::Save() {
    plat::ScopedLock lock(m_lock);
    const std::string text = BuildFileText();
    if (text.empty()) return MODEL_E_FAIL;  // a password that can't be stored
    const std::string path = Path();
    // Mode 0600 lets only the file's owner read or write it, as it holds the password lists.
    if (!plat::WriteFileAtomically(path, text, 0600, plat::FileModeRule::Force)) {
        std::string line = "UserList::Save " + path + " not written: " + std::strerror(errno);
        WriteLog(LOG_ERROR, MODEL_LOG_CODE_USER_LIST, line.c_str());
        return MODEL_E_FAIL;
    }
    return MODEL_OK;
}

// The caller must hold the lock, and the pointer is good only while it does. List entries are
// separate heap objects, so growth of the vector doesn't move them.
UserInfo* UserList::FindLocked(uint32_t number) {
    for (auto& user : m_users)
        if (user->m_number == number) return user.get();
    return nullptr;
}

bool UserList::NameTaken(const std::string& name, const UserInfo* except) const {
    for (const auto& user : m_users)
        if (user.get() != except && EqualIgnoringAsciiCase(user->m_name, name)) return true;
    return false;
}

int32_t UserList::AddUser(uint32_t actingUser, const char* name, const char* password,
                          uint32_t& newNumber) {
    plat::ScopedLock lock(m_lock);
    // An unknown acting user is turned away here without the rewrite that the other refusals
    // cause.
    if (!FindLocked(actingUser)) return proto::RC_NO_USER;
    int32_t rc = MODEL_OK;
    auto user = std::make_unique<UserInfo>();
    // The order of the tests decides the answer: a full list gives RC_LIMIT even for a bad name.
    // IsValidUserName also has to precede NameTaken, because it refuses null, from which
    // NameTaken's string could not be built.
    if (actingUser != ROOT_USER_NUMBER)
        rc = proto::RC_NO_RIGHT;
    else if (m_users.size() >= m_maxUsers)
        rc = proto::RC_LIMIT;
    else if (!IsValidUserName(name))
        rc = proto::RC_BAD_NAME;
    else if (NameTaken(name, nullptr))
        rc = proto::RC_DUPLICATE_NAME;
    else if ((rc = user->SetName(name)) == MODEL_OK)
        rc = user->SetPassword(password);

    if (rc != MODEL_OK) {
        Save();  // the file is rewritten whatever the result
        return rc;
    }
    // Counted up before the save so that NEXT in the file is already past this number. If number 7
    // fails to save, the next attempt gets 8.
    user->m_number = m_nextNumber++;
    UserInfo* added = user.get();
    m_users.push_back(std::move(user));
    if (Save() != MODEL_OK) {
        m_users.pop_back();  // the number stays used
        return MODEL_E_FAIL;
    }
    newNumber = added->m_number;
    return MODEL_OK;
}

int32_t UserList::DeleteUser(uint32_t actingUser, uint32_t number) {
    plat::ScopedLock lock(m_lock);
    // Refusing this first means the root user can't leave the list, whoever asks.
    if (number == ROOT_USER_NUMBER) return proto::RC_ROOT_USER;
    int32_t rc = MODEL_OK;
    if (!FindLocked(actingUser))
        rc = proto::RC_NO_USER;
    else if (actingUser != ROOT_USER_NUMBER)
        rc = proto::RC_NO_RIGHT;
    auto it = std::find_if(m_users.begin(), m_users.end(),
                           [number](const auto& u) { return u->m_number == number; });
    if (rc == MODEL_OK && it == m_users.end()) rc = MODEL_E_FAIL;
    if (rc != MODEL_OK) {
        Save();
        return rc;
    }
    // The position is kept so that a failed save puts the same object back where it was, with
    // order and section numbers unchanged.
    const size_t at = static_cast<size_t>(it - m_users.begin());
    std::unique_ptr<UserInfo> removed = std::move(*it);
    m_users.erase(it);
    if (Save() != MODEL_OK) {
        m_users.insert(m_users.begin() + static_cast<long>(at), std::move(removed));
        return MODEL_E_FAIL;
    }
    return MODEL_OK;
}

int32_t UserList::ModifyUser(uint32_t number, const char* text, int what) {
    plat::ScopedLock lock(m_lock);
    UserInfo* user = FindLocked(number);
    if (!user) {
        Save();
        return proto::RC_BAD_HANDLE;
    }
    // The copy includes the stored password list, so undoing a password change restores the list
    // along with the password.
    const UserInfo before = *user;
    int32_t rc = MODEL_OK;
    bool changed = false;
    if (what == MODIFY_NAME) {
        if (!IsValidUserName(text))
            rc = proto::RC_BAD_NAME;
        else if (NameTaken(text, nullptr))  // the user itself included
            rc = proto::RC_DUPLICATE_NAME;
        else
            rc = user->SetName(text);
        changed = rc == MODEL_OK;
    } else if (what == MODIFY_PASSWORD) {
        rc = user->SetPassword(text);
        changed = rc == MODEL_OK;
    }
    // Save runs in every case, but its failure replaces the answer only when there is a change to
    // undo; otherwise the earlier result stands. A what that is neither name nor password just
    // rewrites the file.
    if (Save() != MODEL_OK && changed) {
        *user = before;
        return MODEL_E_FAIL;
    }
    return rc;
}

int32_t UserList::Login(const char* name, const char* password, uint32_t& number) {
    plat::ScopedLock lock(m_lock);
    for (const auto& user : m_users)
        if (user->CheckLogin(name, password, number) == MODEL_OK) return MODEL_OK;
    // CheckLogin leaves number alone on a mismatch, so it is set to 0 here for the caller.
    number = 0;
    return proto::RC_BAD_LOGON;
}

int32_t UserList::GetUserNumbers(uint32_t actingUser, std::vector<uint32_t>& numbers) {
    plat::ScopedLock lock(m_lock);
    // Cleared before the tests, so a refused caller gets an empty list and not its old contents.
    numbers.clear();
    if (!FindLocked(actingUser)) return proto::RC_NO_USER;
    if (actingUser != ROOT_USER_NUMBER) return proto::RC_NO_RIGHT;
    for (const auto& user : m_users) numbers.push_back(user->m_number);
    return MODEL_OK;
}

std::optional<std::string> UserList::GetUserName(uint32_t number) {
    plat::ScopedLock lock(m_lock);
    UserInfo* user = FindLocked(number);
    if (!user) return std::nullopt;
    return user->m_name;
}

std::optional<std::string> UserList::GetPassword(uint32_t number) {
    plat::ScopedLock lock(m_lock);
    UserInfo* user = FindLocked(number);
    if (!user) return std::nullopt;
    return user->m_password;
}

int UserList::IsRootUser(uint32_t number) {
    plat::ScopedLock lock(m_lock);
    return number == ROOT_USER_NUMBER && FindLocked(number) ? 1 : 0;
}

int32_t UserList::Exists(uint32_t number) {
    plat::ScopedLock lock(m_lock);
    return FindLocked(number) ? MODEL_OK : proto::RC_NO_USER;
}

std::optional<UserInfo> UserList::Find(uint32_t number) {
    plat::ScopedLock lock(m_lock);
    UserInfo* user = FindLocked(number);
    if (!user) return std::nullopt;
    // Hands out a copy, which stays usable after the lock is released but doesn't follow later
    // changes.
    return *user;
}

int LoadUserList(int maxUsers) {
    int rc = g_userList.Load();
    // Load doesn't look at the limit, so a file with more users than allowed is still loaded
    // whole, and only AddUser is then refused. A negative limit becomes 0 and not a huge unsigned
    // value; with 0 no user can be added.
    g_userList.SetMax(maxUsers > 0 ? static_cast<uint32_t>(maxUsers) : 0u);
    return rc;
}
