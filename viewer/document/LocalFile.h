// Small helpers for the local files of the viewer's transfers: a descriptor
// closed with its owner, whole writes and reads that go on after EINTR.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// A file descriptor closed with its owner (or earlier, by Close).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    void Close();

private:
    int m_fd;
};

// Writes all length bytes; false on an error.
bool WriteAll(int fd, const uint8_t* data, size_t length);

// Reads up to length bytes (fewer only at the end of the file); -1 on an error.
ssize_t ReadUpTo(int fd, uint8_t* out, size_t length);
