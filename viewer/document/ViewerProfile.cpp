/*
 * Finds the viewer's folder, builds the path of its INI file and reads and writes settings in it
 * through the platform's profile functions. A CViewerProfile made without a path takes it once, at
 * construction, so SetViewerProfileName has to be called before that to have an effect on it.
 * Reads fall back to the caller's default, and every write passes through WriteString, which also
 * looks after the file's mode.
 */
#include "viewer/document/ViewerProfile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "common/PasswordScrambler.h"
#include "platform/Ini.h"
#include "platform/ProgramFolder.h"
#include "viewer/document/Cp932Text.h"

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kProfileMode = 0600;

// Guards g_profileName, which is set and read through free functions.
std::mutex g_nameMutex;
std::string g_profileName;

// Makes every missing folder of path (mode 0700); true when path is a folder.
bool MakeFolders(const std::string& path) {
    // Starts at 1 so that a leading '/' isn't taken for a folder of its own. For "/a/b" the loop
    // makes "/a" and then "/a/b"; folders already there are fine.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also reported for a plain file of that name, so the end of the path is checked
    // once more.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

std::string GetViewerFolder() {
    std::string folder;
    const char* velmoHome = std::getenv("VELMO_HOME");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty variable counts as not set, and XDG_CONFIG_HOME is used only when it is an absolute
    // path.
    if (velmoHome && *velmoHome) {
        folder = velmoHome;
    } else if (xdg && *xdg == '/') {
        folder = std::string(xdg) + "/velmo";
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        folder = home + "/.config/velmo";
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!MakeFolders(folder)) return {};
    // Trailing slashes were cut before, so "/opt/v//" comes back as "/opt/v/".
    return folder + "/";
}

void SetViewerProfileName(const std::string& fileName) {
    std::lock_guard<std::mutex> lock(g_nameMutex);
    g_profileName = fileName;
}

std::string GetViewerProfilePath() {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(g_nameMutex);
        // Copied under the lock, so that the folder work below runs without holding it.
        name = g_profileName;
    }
    if (name.empty()) {
        name = plat::GetExecutableName();
        if (name.empty()) name = "velmo";
        name += ".ini";
    }
    const std::string folder = GetViewerFolder();
    return folder.empty() ? std::string() : folder + name;
}

int CViewerProfile::GetInt(const char* section, const char* key, int def) const {
    return plat::GetProfileInt(m_path, section, key, def);
}

std::string CViewerProfile::GetString(const char* section, const char* key, const char* def) const {
    // Strings are read as into a buffer of 256 bytes.
    return CutCp932(plat::GetProfileString(m_path, section, key, def), PROFILE_MAX_STRING);
}

bool CViewerProfile::WriteString(const char* section, const char* key, const std::string& value) const {
    // The path is empty when no viewer folder could be had; nothing can be stored then.
    if (m_path.empty() || !plat::WriteProfileString(m_path, section, key, value.c_str(), kProfileMode)) return false;
    // A profile made by hand with a wider mode is narrowed: it can hold a password list.
    struct stat st {};
    // 0644 & 077 gives 044, so such a file is set to 0600. The value is already written by now, so
    // a failing chmod doesn't change the result.
    if (::stat(m_path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(m_path.c_str(), kProfileMode);
    return true;
}

bool CViewerProfile::WriteInt(const char* section, const char* key, int value) const {
    return WriteString(section, key, std::to_string(value));
}

bool CViewerProfile::GetPingCommands(std::string& cmdNT, std::string& cmd95) const {
    if (GetInt("ping", "ping", 0) == 0) return false;
    cmdNT = GetString("ping", "cmdNT", "");
    cmd95 = GetString("ping", "cmd95", "");
    return !cmdNT.empty() && !cmd95.empty();
}

std::string CViewerProfile::GetVersionText() const {
    return CutCp932(GetString("__SYSTEM_INFO", "version", ""), 64);
}

ProfileLogin CViewerProfile::GetLogin() const {
    ProfileLogin login;
    login.next = GetInt("LOGIN", "next", 0);
    login.host = GetString("LOGIN", "host", "");
    login.user = GetString("LOGIN", "user", "");
    login.password = DecodePasswordText(GetString("LOGIN", "password", ""));
    login.autologin = GetInt("LOGIN", "autologin", 0);
    return login;
}

bool CViewerProfile::WriteLogin(const ProfileLogin& login) const {
    std::string list;
    // Encoded before the first write, so a password that is too long leaves all five keys as they
    // were.
    if (!EncodePasswordText(login.password, list)) return false;
    // The chain stops at the first write that fails; keys written before it keep their new values.
    return WriteInt("LOGIN", "next", login.next) && WriteString("LOGIN", "host", login.host) &&
           WriteString("LOGIN", "user", login.user) && WriteString("LOGIN", "password", list) &&
           WriteInt("LOGIN", "autologin", login.next != 0 ? login.autologin : 0);
}
