/*
 * Hands out fresh files in the temp folder below the viewer's folder. GetViewerTempDir makes or
 * checks the folder, MakeViewerTempFile creates an empty file under the first name it can get, and
 * OpenViewerTempFileForWriting later opens that file by its path. Creating the file at once
 * reserves the name against other processes.
 */
#include "viewer/document/ViewerTempFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "viewer/document/ViewerProfile.h"

namespace {

// Creates path exclusively; true when this call made it.
bool CreateExclusively(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

bool GetViewerTempDir(std::string& out) {
    out.clear();
    const std::string folder = GetViewerFolder();
    if (folder.empty()) return false;
    const std::string temp = folder + "temp";
    if (::mkdir(temp.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat doesn't follow links, so a link named temp is turned down even when it leads to a
    // folder.
    if (::lstat(temp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    out = temp + "/";
    return true;
}

void MakeViewerTempFile(std::string& out, std::string_view base, bool reuse) {
    out.clear();
    std::string folder;
    if (!GetViewerTempDir(folder)) return;
    // Only the name counts: a folder part of base is dropped.
    const size_t slash = base.rfind('/');
    if (slash != std::string_view::npos) base.remove_prefix(slash + 1);
    if (base.empty() || base == "." || base == "..") return;
    const size_t dot = base.rfind('.');
    const std::string name(base.substr(0, dot));
    // Split at the last dot: "a.b.tmp" gives "a.b" and ".tmp", and the second candidate is
    // "a.b1.tmp". Without a dot the number goes at the end.
    const std::string extension(dot == std::string_view::npos ? std::string_view() : base.substr(dot));

    for (int n = 0; n <= VIEWER_TEMP_MAX_INDEX; ++n) {
        const std::string candidate = folder + name + (n == 0 ? std::string() : std::to_string(n)) + extension;
        if (CreateExclusively(candidate)) {
            out = candidate;
            return;
        }
        if (errno != EEXIST || !reuse) continue;
        struct stat st {};
        // Only a regular file of this user may be replaced.
        if (::lstat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
        if (std::time(nullptr) - st.st_mtime <= VIEWER_TEMP_REUSE_SECONDS) continue;
        // Another process can take the name between the two calls; the exclusive create then fails
        // and the next number is tried.
        if (::unlink(candidate.c_str()) == 0 && CreateExclusively(candidate)) {
            out = candidate;
            return;
        }
    }
}

int OpenViewerTempFileForWriting(const std::string& path) {
    if (path.empty()) return -1;
    // There is no O_CREAT, so the file must exist already. The caller closes the descriptor.
    return ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
}
