/*
 * Repeats interrupted and partial system calls until the whole length is transferred, the file
 * ends or an error stops it.
 */
#include "viewer/document/LocalFile.h"

#include <unistd.h>

#include <cerrno>

void FileDescriptor::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // With -1 stored, the destructor can run after an explicit Close without closing a descriptor
    // number that has since been reused.
    m_fd = -1;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t ReadUpTo(int fd, uint8_t* out, size_t length) {
    size_t have = 0;
    while (have < length) {
        const ssize_t n = ::read(fd, out + have, length - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(have);
}
