/*
 * Replaces files so that a reader finds either the old content or the complete new content, and
 * reads whole files into memory. Writing and copying both go through ReplaceFile, which fills a
 * temporary file beside the target, flushes it and renames it over the target; the callers differ
 * only in the function that supplies the bytes. A failure before the rename removes the temporary
 * file and leaves the target as it was. Results are plain booleans with the reason in errno, so
 * cleanup steps take care to preserve it.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <vector>

namespace plat {

namespace {

// write may accept fewer bytes than asked, so the loop goes on from where it stopped.
bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A zero return sets no errno and could repeat forever, so it is turned into an I/O error.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d".
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: the rename itself has already happened
        ::close(fd);
    }
}

// Replaces path with what write() puts into the temporary file.
bool ReplaceFile(const std::string& path, mode_t mode, FileModeRule rule, const std::function<bool(int)>& write) {
    struct stat old {};
    bool exists = ::stat(path.c_str(), &old) == 0;
    // Only a missing target counts as new; with any other error its mode and owner would be
    // unknown.
    if (!exists && errno != ENOENT)
        return false;
    if (exists && !S_ISREG(old.st_mode)) {
        errno = EISDIR;
        return false;
    }

    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string folder = FolderOf(path);
    // The temporary file must be in the target's folder, because rename can't cross file systems.
    std::string pattern = folder + "/." + base + ".XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable, NUL-terminated buffer.
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');

    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;

    // The temporary file belongs to the writer; only keeping what the old
    // file had needs more.
    const bool keep = exists && rule == FileModeRule::KeepExisting;
    // mkostemp creates the file with mode 0600; fchmod sets the wanted bits without the umask
    // applying.
    bool ok = ::fchmod(fd, keep ? (old.st_mode & 07777) : mode) == 0;
    if (ok && keep && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Keep the owner where we may; an unprivileged writer can't, and that
        // is no reason to fail.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        }
    }
    ok = ok && write(fd);
    // The data must reach the disk before the rename, or a crash could leave the name pointing at
    // incomplete content.
    ok = ok && ::fsync(fd) == 0;
    int savedErrno = errno;
    // close can report a late write error. It counts only if nothing failed earlier, so the first
    // reason is kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(temp.data(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temp.data());
        errno = savedErrno;
        return false;
    }
    SyncFolder(folder);
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode, FileModeRule rule) {
    return ReplaceFile(path, mode, rule, [&](int fd) { return WriteAll(fd, content.data(), content.size()); });
}

bool CopyFileAtomically(const std::string& source, const std::string& target, mode_t createMode) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const bool ok = ReplaceFile(target, createMode, FileModeRule::KeepExisting, [in](int fd) {
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(in, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            // 0 is the end of the source and succeeds; a read error makes ReplaceFile drop the
            // partial copy.
            if (got <= 0)
                return got == 0;
            if (!WriteAll(fd, buffer, static_cast<size_t>(got)))
                return false;
        }
    });
    const int savedErrno = errno;
    ::close(in);
    errno = savedErrno;
    return ok;
}

bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t createMode) {
    return WriteFileAtomically(path, content, createMode, FileModeRule::KeepExisting);
}

bool ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int saved = errno;
            ::close(fd);
            errno = saved;
            // Drops what was read so far, so a failed read doesn't pass for a shorter file.
            content.clear();
            return false;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace plat
