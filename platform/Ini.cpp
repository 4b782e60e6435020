/*
 * Reads and edits INI profiles as raw CP932 bytes, with one line classifier serving both sides so
 * that they agree on what is a section and what is a key. Readers go through Load, which hands out
 * an immutable parsed copy from a small cache, or reads the file anew when its stamp differs. A
 * write bypasses the cache: it edits the current text line by line, so that comments and order
 * survive, replaces the file and then drops the cached copy. It takes the write mutex first and
 * the cache mutex inside it.
 */
#include "platform/Ini.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/AtomicFile.h"
#include "platform/Cp932.h"

namespace plat {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive for single-byte characters only: the second byte of a
// two-byte CP932 character may fall in the letter range and is compared as is.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The bytes 83 41 and 83 61 stay different here, although 41 and 61 alone are A and a.
        if (IsCp932LeadByte(static_cast<unsigned char>(a[i])) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1])
                return false;
            ++i;
        } else if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// Position of the single-byte character c in s, skipping two-byte characters.
size_t FindSingleByte(std::string_view s, char c) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == c)
            return i;
        if (IsCp932LeadByte(static_cast<unsigned char>(s[i])))
            ++i;
    }
    return std::string_view::npos;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// What one line of the file is.
struct LineInfo {
    enum Kind { Other, Section, Key } kind = Other;
    std::string_view name;   // section name or key, trimmed
    std::string_view value;  // key lines: the value, trimmed
};

// The returned views point into line, which must outlive them. A line that opens with '[' but has
// no closing ']' is Other, even if it holds a '='.
LineInfo Classify(std::string_view line) {
    LineInfo info;
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';')
        return info;
    if (t.front() == '[') {
        // ']' (0x5D) can also be the second byte of a CP932 character, hence the skipping search.
        // The result counts from after the '[': in "[abc]" it is 3, which is also the length of
        // the name.
        size_t close = FindSingleByte(t.substr(1), ']');
        if (close != std::string_view::npos) {
            info.kind = LineInfo::Section;
            info.name = Trim(t.substr(1, close));
        }
        return info;
    }
    // '=' (0x3D) lies below the range of CP932 second bytes, so a plain search is enough. The
    // first one splits the line: "a=b=c" gives key a and value b=c.
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return info;
    std::string_view key = Trim(t.substr(0, eq));
    if (key.empty())
        return info;
    info.kind = LineInfo::Key;
    info.name = key;
    info.value = Trim(t.substr(eq + 1));
    return info;
}

// Lines of a file without their line ends (LF or CR LF).
std::vector<std::string_view> SplitLines(std::string_view content) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // A final line end opens no further line: "a\r\nb\n" gives just a and b, so a rewrite does not
    // add an empty line at the end.
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        size_t next = end == std::string_view::npos ? content.size() : end + 1;
        if (end == std::string_view::npos)
            end = content.size();
        std::string_view line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

// ---- Parsed files for the readers ----

struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};

struct Parsed {
    std::vector<Section> sections;
};

// Copies names and values out of content, so the result can outlive it. Keys before the first
// section are dropped, and a repeated section becomes a second entry.
std::shared_ptr<const Parsed> Parse(std::string_view content) {
    auto parsed = std::make_shared<Parsed>();
    Section* current = nullptr;
    for (std::string_view line : SplitLines(content)) {
        LineInfo info = Classify(line);
        if (info.kind == LineInfo::Section) {
            parsed->sections.push_back(Section{std::string(info.name), {}});
            // Taken again after each push_back, which may move the sections and leave an older
            // pointer dangling.
            current = &parsed->sections.back();
        } else if (info.kind == LineInfo::Key && current) {
            current->keys.emplace_back(std::string(info.name), std::string(info.value));
        }
    }
    return parsed;
}

// Parsed files are kept by path and reused while the file is unchanged. A file
// counts as unchanged when device, inode, size, mtime and ctime all match, and
// only files whose ctime was already two seconds old when they were read are
// kept, so a change within the same timestamp tick can't go unnoticed.
struct FileStamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    long long mtimeNs;
    long long ctimeNs;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size,
            st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

struct CacheEntry {
    FileStamp stamp;
    std::shared_ptr<const Parsed> parsed;
};

constexpr size_t kCacheLimit = 32;
// Guards g_cache. It is not held while a file is read or parsed, so two threads may load the same
// file at once and the later one's entry stays.
std::mutex g_cacheMutex;
std::unordered_map<std::string, CacheEntry> g_cache;

void ForgetCached(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cache.erase(path);
}

// Returns null for a missing, unreadable or non-regular file alike. The caller's shared_ptr keeps
// the parsed data alive even if the cache entry is replaced or cleared meanwhile.
std::shared_ptr<const Parsed> Load(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = g_cache.find(path);
        if (it != g_cache.end() && it->second.stamp == StampOf(st))
            return it->second.parsed;
    }

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::string content;
    // The path may name another file since the stat above, so the stamp is taken again from the
    // open file. Taken before reading, it will not match later if the file changes during the
    // read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[8192];
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok)
        return nullptr;

    auto parsed = Parse(content);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A file changed at second 100 and read at 101 is parsed but not kept; read at 102, it is. A
    // ctime in the future also keeps it out of the cache.
    if (now.tv_sec - st.st_ctim.tv_sec >= 2) {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        // A full cache is emptied as a whole; files still in use are simply parsed again at their
        // next read.
        if (g_cache.size() >= kCacheLimit)
            g_cache.clear();
        g_cache[path] = CacheEntry{StampOf(st), parsed};
    }
    return parsed;
}

// Searches every section of that name, so a key missing in the first may be found in a repeated
// one. The first copy of a key wins. The pointer is valid only while parsed lives.
const std::string* FindValue(const Parsed& parsed, const std::string& section, const std::string& key) {
    for (const Section& s : parsed.sections) {
        if (!EqualNoCase(s.name, section))
            continue;
        for (const auto& [k, v] : s.keys)
            if (EqualNoCase(k, key))
                return &v;
    }
    return nullptr;
}

void AddUnique(std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (EqualNoCase(n, name))
            return;
    names.push_back(name);
}

// ---- Editing for the writer ----

// Applies one write to the lines of a file. Returns false when nothing changed.
bool EditLines(std::vector<std::string>& lines, const std::string& section, const char* key,
               const char* value) {
    // [begin, end) line ranges of every occurrence of the section.
    std::vector<std::pair<size_t, size_t>> ranges;
    for (size_t i = 0; i < lines.size(); ++i) {
        LineInfo info = Classify(lines[i]);
        if (info.kind != LineInfo::Section)
            continue;
        // A range stays open, its end at lines.size(), until the next heading of any name closes
        // it. With headings at 0 and 4 in 9 lines, the first range becomes [0, 4).
        if (!ranges.empty() && ranges.back().second == lines.size())
            ranges.back().second = i;
        if (EqualNoCase(info.name, section))
            ranges.emplace_back(i, lines.size());
    }

    if (key == nullptr) {  // delete the section
        // Last range first, so that erasing one leaves the positions of the earlier ones valid.
        // Comments and blank lines inside the section go with it.
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
            lines.erase(lines.begin() + static_cast<long>(it->first),
                        lines.begin() + static_cast<long>(it->second));
        return !ranges.empty();
    }

    if (value == nullptr) {  // delete the key, every copy of it
        bool changed = false;
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
            // Runs backwards so that an erase does not shift lines still to be checked, and stops
            // short of the heading: for the range [2, 5) it visits 4 and 3.
            for (size_t i = it->second; i-- > it->first + 1;) {
                LineInfo info = Classify(lines[i]);
                if (info.kind == LineInfo::Key && EqualNoCase(info.name, key)) {
                    lines.erase(lines.begin() + static_cast<long>(i));
                    changed = true;
                }
            }
        }
        return changed;
    }

    // Changes the first copy in file order, the same one FindValue returns; later copies stay.
    for (const auto& [begin, end] : ranges) {  // replace in place
        for (size_t i = begin + 1; i < end; ++i) {
            LineInfo info = Classify(lines[i]);
            if (info.kind == LineInfo::Key && EqualNoCase(info.name, key)) {
                // Keeps the file's spelling of the key but not the blanks around '=': setting Port
                // to 80 turns "Port = 80" into "Port=80".
                std::string replaced = std::string(info.name) + "=" + value;
                if (replaced == lines[i])
                    return false;
                lines[i] = std::move(replaced);
                return true;
            }
        }
    }

    std::string newLine = std::string(key) + "=" + value;
    if (!ranges.empty()) {  // append at the end of the section's keys
        // Finds the place after the last key, ahead of trailing blanks and comments. With the
        // heading at 3, keys at 4 and 5 and an empty line at 6, the new line goes in at 6. Without
        // keys it follows the heading.
        size_t at = ranges.front().first + 1;
        for (size_t i = at; i < ranges.front().second; ++i)
            if (Classify(lines[i]).kind == LineInfo::Key)
                at = i + 1;
        lines.insert(lines.begin() + static_cast<long>(at), std::move(newLine));
        return true;
    }
    lines.push_back("[" + section + "]");
    lines.push_back(std::move(newLine));
    return true;
}

// Held over the whole read, edit and replace; otherwise two threads could start from the same text
// and the later one would undo the other's change.
std::mutex g_writeMutex;

}  // namespace

std::string GetProfileString(const std::string& path, const std::string& section,
                             const std::string& key, const std::string& def) {
    auto parsed = Load(path);
    const std::string* value = parsed ? FindValue(*parsed, section, key) : nullptr;
    if (!value)
        return def;
    // Quotes protect blanks that trimming would remove. Only the outer pair goes, and a lone quote
    // character stays as it is. The default is returned without this stripping.
    std::string_view v = *value;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

int GetProfileInt(const std::string& path, const std::string& section, const std::string& key,
                  int def) {
    static const std::string kMissing;
    std::string text = GetProfileString(path, section, key, kMissing);
    if (text.empty())
        return def;  // missing key, or one with an empty value
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    // Capped at INT_MAX + 1, one more than fits a positive int, so that -2147483648 can still be
    // reached. "99999999999" gives 2147483647 and "-99999999999" gives -2147483648.
    long long number = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        number = number * 10 + (text[i] - '0');
        if (number > static_cast<long long>(INT_MAX) + 1)
            number = static_cast<long long>(INT_MAX) + 1;  // saturate, never overflow
    }
    if (negative)
        return static_cast<int>(-number);
    return number > INT_MAX ? INT_MAX : static_cast<int>(number);
}

bool WriteProfileString(const std::string& path, const std::string& section, const char* key,
                        const char* value, mode_t createMode) {
    // A ']' in the name would end the heading early when read back; as the second byte of a CP932
    // character it is accepted. Likewise a '=' in the key would move its end into the value.
    if (HasLineBreak(section) || FindSingleByte(section, ']') != std::string_view::npos)
        return false;
    if (key && (HasLineBreak(key) || std::string_view(key).find('=') != std::string_view::npos))
        return false;
    if (key && value && HasLineBreak(value))
        return false;

    std::lock_guard<std::mutex> lock(g_writeMutex);
    std::string content;
    // A missing file counts as empty, so a write creates it, while a deletion finds nothing to do
    // and creates none. Other read errors stop here, before the content could be replaced by an
    // almost empty file.
    if (!ReadWholeFile(path, content) && errno != ENOENT)
        return false;

    // Lines are written with CR LF, the line end of every profile the
    // programs read, whatever the file had before.
    constexpr std::string_view eol = "\r\n";

    std::vector<std::string> lines;
    for (std::string_view line : SplitLines(content))
        lines.emplace_back(line);
    if (!EditLines(lines, section, key, value))
        return true;  // nothing to change: the file stays untouched

    std::string out;
    out.reserve(content.size() + 64);
    for (const std::string& line : lines) {
        out += line;
        out += eol;
    }
    bool ok = WriteFileAtomically(path, out, createMode);
    ForgetCached(path);
    return ok;
}

std::vector<std::string> GetProfileSections(const std::string& path) {
    std::vector<std::string> names;
    if (auto parsed = Load(path))
        for (const Section& s : parsed->sections)
            AddUnique(names, s.name);
    return names;
}

// Merges the keys of repeated sections, as FindValue does, and lists each name once in the
// spelling met first.
std::vector<std::string> GetProfileKeys(const std::string& path, const std::string& section) {
    std::vector<std::string> names;
    if (auto parsed = Load(path))
        for (const Section& s : parsed->sections)
            if (EqualNoCase(s.name, section))
                for (const auto& kv : s.keys)
                    AddUnique(names, kv.first);
    return names;
}

}  // namespace plat
