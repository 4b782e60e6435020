// Replacing a whole file safely: the new content goes to a temporary file in
// the same folder, is flushed to disk and renamed over the old file, so a
// crash or a full disk never leaves a half-written file.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace plat {

// Writes content to path. A new file gets createMode; an existing one keeps its
// mode (and, where allowed, its owner). Returns false on any failure, the old
// file then being left as it was; errno tells why.
bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t createMode);

// How the written file gets its mode.
enum class FileModeRule {
    KeepExisting,  // as above: the given mode only for a new file
    Force,         // always exactly the given mode, the writer owning the file
                   // (an existing file loses a wider mode and its other owner)
};

// Writes content to path as above, the mode chosen by rule.
bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode, FileModeRule rule);

// Replaces target with a copy of source, in the same safe way (streamed, so
// the file need not fit in memory). A new target gets createMode, an existing
// one keeps its mode. False, with the old target left as it was, on any failure.
bool CopyFileAtomically(const std::string& source, const std::string& target, mode_t createMode);

// Reads a whole file into content. False (errno set, ENOENT for a missing file)
// when it can't be read.
bool ReadWholeFile(const std::string& path, std::string& content);

}  // namespace plat
