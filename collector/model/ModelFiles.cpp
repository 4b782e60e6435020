/*
 * Loads a model file into memory under a size limit and compares code page 932 texts.
 */
#include "collector/model/ModelFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Cp932.h"

// Unless the result is Ok, data comes back empty, so no caller sees a half-read file.
ReadFileResult ReadModelFile(const std::string& path, std::vector<uint8_t>& data, size_t maxSize) {
    data.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadFileResult::Missing : ReadFileResult::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadFileResult::Failed;
    }
    if (static_cast<uint64_t>(st.st_size) > maxSize) {
        ::close(fd);
        return ReadFileResult::TooBig;
    }
    // Read to the end (the size is only a hint), bounded by maxSize.
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any byte came, so it is simply repeated.
            if (errno == EINTR) continue;
            ::close(fd);
            data.clear();
            return ReadFileResult::Failed;
        }
        if (n == 0) break;
        // Checked before the insert, so data never grows past maxSize even when the file grows
        // while it is read.
        if (data.size() + static_cast<size_t>(n) > maxSize) {
            ::close(fd);
            data.clear();
            return ReadFileResult::TooBig;
        }
        data.insert(data.end(), buf, buf + n);
    }
    ::close(fd);
    return ReadFileResult::Ok;
}

static unsigned char FoldAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    size_t i = 0;
    while (i < a.size()) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        // A trail byte may have the value of an ASCII letter, and folding it would make two
        // different characters equal. The pair is therefore compared raw and skipped whole.
        if (plat::IsCp932LeadByte(ca) && i + 1 < a.size()) {
            // Both texts must hold the same double-byte character here.
            if (ca != cb || a[i + 1] != b[i + 1]) return false;
            i += 2;
            continue;
        }
        if (FoldAscii(ca) != FoldAscii(cb)) return false;
        ++i;
    }
    return true;
}
