// Small helpers shared by both programs.
#include "common/Utilities.h"

#include <cstdarg>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/Version.h"
#include "platform/Cp932.h"
#include "platform/ProgramFolder.h"

// --- Version -----------------------------------------------------------------

namespace {

// The decimal number at the start of text, as the C library reads it
// (leading blanks and a sign allowed, 0 when there is none).
long LeadingNumber(std::string_view text) {
    // strtol needs a terminating NUL, which a string_view doesn't promise, so it reads from a
    // copy. It stops at the first character that isn't part of the number: "1, 2, 0, 0" gives 1.
    std::string copy(text);
    return std::strtol(copy.c_str(), nullptr, 10);
}

}  // namespace

int ParseVersionText(std::string_view text, uint16_t& major, uint16_t& minor) {
    // The cast keeps the low 16 bits, so 65537 would be stored as 1.
    major = static_cast<uint16_t>(LeadingNumber(text));
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        minor = 0;
        return 0;
    }
    // For "1, 2, 0, 0" the rest is " 2, 0, 0"; strtol skips the blank and stops at the next ',',
    // which gives 2.
    minor = static_cast<uint16_t>(LeadingNumber(text.substr(comma + 1)));
    return 1;
}

int GetModuleVersion(uint16_t& major, uint16_t& minor, std::string_view valueName) {
    if (valueName == "FileVersion") return ParseVersionText(version::FILE_VERSION_TEXT, major, minor);
    if (valueName == "ProductVersion") return ParseVersionText(version::PRODUCT_VERSION_TEXT, major, minor);
    major = 0;
    minor = 0;
    return 0;
}

int GetFileVersion(uint16_t& major, uint16_t& minor) {
    return GetModuleVersion(major, minor, "FileVersion");
}

int GetProductVersion(uint16_t& major, uint16_t& minor) {
    return GetModuleVersion(major, minor, "ProductVersion");
}

// --- System --------------------------------------------------------------------

bool GetOSName(std::string& name) {
    struct utsname info {};
    if (uname(&info) != 0) {
        name.clear();
        return true;
    }
    name = std::string(info.sysname) + " " + info.release;
    return true;
}

bool IsWindowsNT() { return true; }

// --- Text ------------------------------------------------------------------------

namespace {

// Position of the first '|' outside two-byte characters, or npos.
size_t FindBar(std::string_view text) {
    // The scan has to begin at the start of the text, because whether a byte is a trail byte
    // depends on the bytes before it. In Shift_JIS a trail byte can have the value 0x7C, the same
    // as '|'. A lead byte at the very end moves i past the size and simply ends the loop.
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (plat::IsCp932LeadByte(c)) {
            ++i;  // skip the trail byte
            continue;
        }
        if (c == '|') return i;
    }
    return std::string_view::npos;
}

}  // namespace

int SplitBarField(std::string_view text, std::string& output, size_t outputSize, size_t& separatorPos) {
    size_t bar = FindBar(text);
    if (bar == std::string_view::npos) {
        output.clear();
        return -1;
    }
    // The position is stored before the size check, so a caller can still step past a field that
    // was too long. With outputSize 4, "abc|" has its bar at 3 and is copied, while "abcd|" has it
    // at 4 and returns 1.
    separatorPos = bar;
    if (bar >= outputSize) return 1;
    output.assign(text.substr(0, bar));
    return 0;
}

int SplitBarField(std::string_view text, char* output, size_t outputSize, size_t& separatorPos) {
    size_t bar = FindBar(text);
    if (bar == std::string_view::npos) {
        // A null or zero-sized buffer is tolerated here, since not even the NUL could be written
        // to it.
        if (output && outputSize > 0) output[0] = '\0';
        return -1;
    }
    separatorPos = bar;
    // Past this check bar is at most outputSize - 1, which leaves room for the NUL after the
    // copied bytes. An outputSize of 0 ends here too, even for an empty field.
    if (!output || bar >= outputSize) return 1;
    std::memcpy(output, text.data(), bar);
    output[bar] = '\0';
    return 0;
}

bool HasDotDot(std::string_view path) {
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (plat::IsCp932LeadByte(c)) {
            ++i;
            continue;
        }
        // The dots need not form a whole path component: "a..b" counts just as "../b" does.
        if (c == '.' && i + 1 < path.size() && path[i + 1] == '.') return true;
    }
    return false;
}

// --- Files -----------------------------------------------------------------------

std::string GetModuleDir() { return plat::GetProgramFolder(); }

namespace {

// Serialises the choice and creation of temporary files within the process;
// O_EXCL keeps other processes from taking the same name.
std::mutex g_tempFileLock;

// The last path component of name ('/' and '\' both separate; a '\' that is
// the trail byte of a two-byte character does not).
std::string_view BaseName(std::string_view name) {
    size_t start = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (plat::IsCp932LeadByte(c)) {
            ++i;
            continue;
        }
        // A name ending in a separator, such as "dir/", leaves start at its size and so yields an
        // empty name, which MakeTempFileName refuses.
        if (c == '/' || c == '\\') start = i + 1;
    }
    return name.substr(start);
}

// Creates path exclusively; true when this call made the file.
bool CreateExclusive(const std::string& path) {
    // O_EXCL makes the existence check and the creation a single step. When open fails nothing
    // else is called, so MakeTempFileName can read the reason from errno.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// True when path is a regular file last modified more than the stale age ago.
bool IsStaleFile(const std::string& path) {
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link doesn't count as a regular file and isn't
    // replaced. A file that has vanished meanwhile counts as not stale.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // An age of exactly 3600 s is not yet stale, and a modification time in the future gives a
    // negative age, which isn't either.
    return std::time(nullptr) - st.st_mtime > TEMP_FILE_STALE_SECONDS;
}

}  // namespace

bool MakeTempFileName(std::string& path, std::string_view fileName) {
    path.clear();
    std::string_view base = BaseName(fileName);
    // A NUL inside the name would end the path early in c_str(), so the file created would differ
    // from the path returned.
    if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string_view::npos) return false;

    std::string folder = GetModuleDir();
    if (folder.empty()) return false;
    folder += "TEMP/";

    // The last dot splits the name, so the number goes before the final extension: "a.tar.gz" is
    // followed by "a.tar1.gz". Without a dot the number goes at the end.
    size_t dot = base.rfind('.');
    std::string_view stem = dot == std::string_view::npos ? base : base.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : base.substr(dot);

    std::lock_guard<std::mutex> guard(g_tempFileLock);
    // EEXIST is the usual result once the folder has been made. It also comes back when something
    // other than a folder has that name; creating the first candidate then fails with another
    // error and ends the search.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;

    for (int n = 0; n <= TEMP_FILE_MAX_INDEX; ++n) {
        std::string candidate = folder;
        candidate += stem;
        if (n > 0) candidate += std::to_string(n);
        candidate += ext;
        if (CreateExclusive(candidate)) {
            path = candidate;
            return true;
        }
        // Only a taken name makes another number worth trying.
        if (errno != EEXIST) return false;  // the folder itself is unusable
        // An old leftover is replaced: removed, then created anew exclusively,
        // so a racing process that got there first keeps its file.
        if (IsStaleFile(candidate) && ::unlink(candidate.c_str()) == 0 && CreateExclusive(candidate)) {
            path = candidate;
            return true;
        }
    }
    // Every number up to TEMP_FILE_MAX_INDEX was taken and could not be replaced; path is still
    // empty from the start of the call.
    return false;
}

// --- ItemRecord ---------------------------------------------------------------------

namespace {

// Expects room for 16 + length bytes at p and given no larger than length; both AppendItem forms
// ensure this before the call.
void WriteItem(uint8_t* p, uint32_t id, uint32_t type, uint32_t flag, uint32_t given, uint32_t length,
               const void* data) {
    // Storing byte by byte gives little-endian words whatever the host's order, and p needs no
    // alignment: 0x1002 becomes 02 10 00 00.
    auto put = [](uint8_t* q, uint32_t v) {
        q[0] = static_cast<uint8_t>(v);
        q[1] = static_cast<uint8_t>(v >> 8);
        q[2] = static_cast<uint8_t>(v >> 16);
        q[3] = static_cast<uint8_t>(v >> 24);
    };
    put(p, id);
    put(p + 4, type);
    put(p + 8, flag);
    // The header carries the raised length, so a reader that steps by it also passes the zero
    // bytes.
    put(p + 12, length);
    if (given > 0 && data) std::memcpy(p + 16, data, given);
    if (length > given) std::memset(p + 16 + given, 0, length - given);
}

constexpr uint32_t ITEM_HEADER = 16;
constexpr uint32_t ITEM_MIN_LENGTH = 4;

}  // namespace

size_t AppendItem(uint8_t* buffer, size_t capacity, size_t position, uint32_t id, uint32_t type,
                  uint32_t flag, uint32_t& length, const void* data) {
    // With null data the length still counts: a length of 10 then writes ten zero bytes.
    uint32_t given = data ? length : 0;
    uint32_t raised = length < ITEM_MIN_LENGTH ? ITEM_MIN_LENGTH : length;
    // The order of these tests keeps the unsigned subtractions from going below zero. With
    // capacity 20, position 0 and length 2, raised is 4 and exactly 4 bytes remain after the
    // header, so the item fits and 20 is returned.
    if (!buffer || position > capacity || capacity - position < ITEM_HEADER ||
        capacity - position - ITEM_HEADER < raised)
        return 0;
    WriteItem(buffer + position, id, type, flag, given, raised, data);
    length = raised;
    return position + ITEM_HEADER + raised;
}

void AppendItem(std::vector<uint8_t>& out, uint32_t id, uint32_t type, uint32_t flag, uint32_t& length,
                const void* data) {
    uint32_t given = data ? length : 0;
    uint32_t raised = length < ITEM_MIN_LENGTH ? ITEM_MIN_LENGTH : length;
    // The offset is kept rather than a pointer because resize may move the storage. For the same
    // reason data must not point into out.
    size_t at = out.size();
    out.resize(at + ITEM_HEADER + raised);
    WriteItem(out.data() + at, id, type, flag, given, raised, data);
    length = raised;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy, taken beforehand.
    va_copy(again, args);
    // This pass only measures. The result excludes the NUL, and a negative one (a formatting
    // error) leaves the text empty.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        // One extra byte takes the NUL that vsnprintf writes and is cut off afterwards: "abc"
        // needs 4 bytes, then shrinks to 3.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}
