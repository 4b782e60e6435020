// The collector's viewer users, kept in "UserList.ini" of the program folder.
// User number 1 is the root user (the administrator).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Sync.h"

class UserInfo {
public:
    UserInfo() = default;
    UserInfo(std::string name, std::string password, uint32_t number)
        : m_name(std::move(name)), m_password(std::move(password)), m_number(number) {}

    // Null: E_FAIL; empty: RC_BAD_NAME; 64 bytes or more: RC_TOO_LONG; else 0.
    int32_t SetName(const char* name);
    // Null: E_FAIL; a password a password list can't hold (12 bytes or
    // more): RC_TOO_LONG; else 0.
    int32_t SetPassword(const char* password);
    // Name without regard to ASCII case, password exactly: 0 and the number,
    // else RC_BAD_LOGON.
    int32_t CheckLogin(const char* name, const char* password, uint32_t& number) const;
    void GetInfo(std::string& name, std::string& password, uint32_t& number) const;

    const std::string& GetName() const { return m_name; }
    const std::string& GetPassword() const { return m_password; }
    uint32_t GetNumber() const { return m_number; }

private:
    friend class UserList;
    std::string m_name;
    std::string m_password;  // plain text, in memory only
    uint32_t m_number = 0;
    // The password list text the password was read from, written back
    // unchanged while the password stays the same; empty after SetPassword.
    std::string m_storedList;
};

class UserList {
public:
    static constexpr int MODIFY_NAME = 1;
    static constexpr int MODIFY_PASSWORD = 2;

    UserList();
    ~UserList();
    UserList(const UserList&) = delete;
    UserList& operator=(const UserList&) = delete;

    // The most users that may exist, the root user included.
    void SetMax(uint32_t maxUsers);
    // Reads UserList.ini; the root user exists afterwards in any case.
    // 1 when the file was read, 0 when it is missing.
    int Load();
    // Writes the whole list to UserList.ini (temporary file, renamed over
    // the old one): 0, or E_FAIL with the old file unchanged.
    int32_t Save();

    // A change whose save fails is undone and gives E_FAIL.
    int32_t AddUser(uint32_t actingUser, const char* name, const char* password,
                    uint32_t& newNumber);
    int32_t DeleteUser(uint32_t actingUser, uint32_t number);
    int32_t ModifyUser(uint32_t number, const char* text, int what);
    int32_t Login(const char* name, const char* password, uint32_t& number);
    int32_t GetUserNumbers(uint32_t actingUser, std::vector<uint32_t>& numbers);
    std::optional<std::string> GetUserName(uint32_t number);
    std::optional<std::string> GetPassword(uint32_t number);
    int IsRootUser(uint32_t number);
    static int IsRootNumber(uint32_t number) { return number == 1 ? 1 : 0; }
    // 0 when the user exists, else RC_NO_USER.
    int32_t Exists(uint32_t number);
    // A copy of the user's record, or none.
    std::optional<UserInfo> Find(uint32_t number);

    uint32_t GetNextNumber();
    size_t GetCount();
    // The file's path: <program folder>UserList.ini unless set.
    std::string Path() const;
    void SetPath(const std::string& path) { m_path = path; }

private:
    UserInfo* FindLocked(uint32_t number);
    bool NameTaken(const std::string& name, const UserInfo* except) const;
    std::string BuildFileText() const;

    uint32_t m_nextNumber = 2;
    uint32_t m_maxUsers = 10;
    std::vector<std::unique_ptr<UserInfo>> m_users;
    plat::CriticalSection m_lock;
    std::string m_path;
};

extern UserList g_userList;

// 1 when the text may be a user name (user names also become folder names).
int IsValidUserName(const char* text);

// Service start, step 6: loads the user list and sets its maximum.
int LoadUserList(int maxUsers);
