/*
 * Turns user and file names into paths below the program folder and works out how many bytes an
 * upload there may bring. Both path builders check the names first, then make and resolve the
 * folders, and append the file name last, so a refused name creates nothing on disk. NamedFileRoom
 * takes such a finished path and measures the folder it lies in.
 */
#include "collector/server/FileStore.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>

#include "collector/service/IniFile.h"
#include "platform/Cp932.h"
#include "platform/ProgramFolder.h"

namespace {

// The canonical form of an existing folder, with a trailing '/'; empty when
// it can't be had.
std::string RealFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved)) return {};
    std::string text(resolved);
    // The closing '/' makes the prefix test in MakeStoreFolder end at a whole component:
    // "/opt/app/" is no prefix of "/opt/app2/".
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

bool MakeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0755) == 0) return true;
    // EEXIST only says that the name is taken; stat then tells a folder, or a link to one, from a
    // file.
    if (errno != EEXIST) return false;
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes the folders below the program folder one by one and gives the last
// one's canonical path, provided it lies inside the program folder.
bool MakeStoreFolder(std::initializer_list<std::string_view> parts, std::string& folder) {
    folder.clear();
    const std::string base = plat::GetProgramFolder();
    if (base.empty()) return false;
    const std::string realBase = RealFolder(base);
    if (realBase.empty()) return false;
    // Parts are appended directly, so the base must already end in '/'.
    std::string path = base;
    for (std::string_view part : parts) {
        path.append(part);
        if (!MakeFolder(path)) return false;
        path += '/';
    }
    const std::string real = RealFolder(path);
    // Links are resolved by now. With base "/opt/app/", "/opt/app/User/ann/" passes, "/srv/ann/"
    // fails the comparison, and a link back to "/opt/app/" itself fails on size.
    if (real.empty() || real.size() <= realBase.size() || real.compare(0, realBase.size(), realBase) != 0)
        return false;
    folder = real;
    return true;
}

}  // namespace

bool IsPlainStoreName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '\0' || c == '/') return false;
        if (plat::IsCp932LeadByte(c) && i + 1 < name.size()) {
            // The second byte belongs to the character (it may be 0x5C).
            // '/' can't be a second byte; should it appear, it still counts.
            if (name[i + 1] == '/' || name[i + 1] == '\0') return false;
            ++i;
            continue;
        }
        if (c == '\\') return false;
    }
    return true;
}

bool MakeUserFilePath(const std::string& userName, const std::string& fileName, std::string& path) {
    path.clear();
    if (!IsPlainStoreName(userName) || !IsPlainStoreName(fileName)) return false;
    std::string folder;
    if (!MakeStoreFolder({"User", userName}, folder)) return false;
    path = folder + fileName;
    return true;
}

bool MakeSystemFilePath(const std::string& fileName, std::string& path) {
    path.clear();
    if (!IsPlainStoreName(fileName)) return false;
    std::string folder;
    if (!MakeStoreFolder({"System"}, folder)) return false;
    path = folder + fileName;
    return true;
}

NamedFileLimits ReadNamedFileLimits() {
    NamedFileLimits limits;
    IniFile ini("UPSdef.ini");
    int value = 0;
    // A negative value must not reach the cast, where -1 would become an enormous limit.
    if (ini.GetInt("FILE", "MaxFileSize", value) && value > 0) limits.file = static_cast<uint64_t>(value);
    value = 0;
    if (ini.GetInt("FILE", "MaxFolderSize", value) && value > 0) limits.folder = static_cast<uint64_t>(value);
    return limits;
}

uint64_t NamedFileRoom(const std::string& path, const NamedFileLimits& limits) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return 0;
    const std::string folder = path.substr(0, slash + 1);
    const std::string own = path.substr(slash + 1);
    uint64_t used = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name == own) continue;
            struct stat info {};
            // lstat doesn't follow links, so links and subfolders add nothing to the sum.
            if (::lstat((folder + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
                used += static_cast<uint64_t>(info.st_size);
        }
        ::closedir(dir);
    }
    // Comparing first keeps the unsigned subtraction from wrapping. With a 16 MiB folder limit, 17
    // MiB used leaves 0, and 15.5 MiB leaves 0.5 MiB, which then undercuts a 1 MiB file limit.
    const uint64_t left = limits.folder > used ? limits.folder - used : 0;
    return std::min(limits.file, left);
}
