// The collector's file store under the program folder: one folder per user
// name ("User/<user>/<file>") and one shared by all users ("System/<file>").
// Names come from the viewer (file names) and from the user list (user
// names); each must be one plain path component, so no path built here can
// leave the store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/Protocol.h"

// File ids of the named-file requests.
using proto::FILE_USER;
using proto::FILE_SYSTEM;

// The longest file name item a named-file request may carry (text and NUL).
constexpr uint32_t NAMED_FILE_ITEM_MAX = 259;

// True when name can stand as one file or folder name of the store: not
// empty, not "." or "..", and no separator. '/' is refused wherever it
// appears (no byte of a two-byte character can be 0x2F); '\' is refused
// as a character of its own, while a 0x5C that is the second byte of a
// two-byte Shift_JIS character is part of that character and allowed.
bool IsPlainStoreName(std::string_view name);

// The path of a user's named file; the folders "User" and "User/<user>" are
// made when missing. False (and an empty path) when a name is refused, a
// folder can't be made, or the folder resolves outside the program folder.
bool MakeUserFilePath(const std::string& userName, const std::string& fileName, std::string& path);

// The path of a system file; the folder "System" is made when missing.
bool MakeSystemFilePath(const std::string& fileName, std::string& path);

// Size limits of named-file uploads, read from UPSdef.ini at every upload:
// [FILE] MaxFileSize, the bytes one named file may hold, and
// [FILE] MaxFolderSize, the bytes all named files of one store folder (a
// user's folder, or "System") may hold together. Values below 1 are not
// taken.
constexpr int NAMED_FILE_MAX_DEFAULT = 1 << 20;
constexpr int NAMED_FOLDER_MAX_DEFAULT = 16 << 20;
struct NamedFileLimits {
    uint64_t file = NAMED_FILE_MAX_DEFAULT;
    uint64_t folder = NAMED_FOLDER_MAX_DEFAULT;
};
NamedFileLimits ReadNamedFileLimits();

// The most bytes an upload to the store file at path may bring: the file
// limit, or what the folder limit leaves beside the folder's other files
// (the file itself is replaced, so its old size does not count).
uint64_t NamedFileRoom(const std::string& path, const NamedFileLimits& limits);
