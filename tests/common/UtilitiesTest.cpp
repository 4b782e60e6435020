// Version parsing, '|' fields, ".." check, system name and temporary files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <barrier>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "common/Lock.h"
#include "common/Utilities.h"

namespace fs = std::filesystem;

namespace {

// Every test of this program runs with KELDA_HOME in a fresh folder.
class TempHome : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/kelda-common-XXXXXX";
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable array. If
        // it fails, ASSERT_NE leaves SetUp at once and s_root stays empty.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_root = pattern;
        setenv("KELDA_HOME", s_root.c_str(), 1);
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failed removal through ec instead of throwing
        // out of the teardown.
        std::error_code ec;
        fs::remove_all(s_root, ec);
    }
    // Static, so that the free helpers below can build paths without a pointer to the environment
    // object.
    static std::string s_root;
};
std::string TempHome::s_root;
// Registering in a static initializer puts the environment in place before RUN_ALL_TESTS starts.
// GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new TempHome);

// Ends with '/', so a test appends a bare file name to get the full path it expects.
std::string TempFolder() { return TempHome::s_root + "/TEMP/"; }

// Removes the folder itself too; a missing one is no error. Tests that expect exact names start
// with this, because files left by an earlier test would shift the numbers.
void ClearTempFolder() {
    std::error_code ec;
    fs::remove_all(TempFolder(), ec);
}

// The temporary stream is closed at the end of the statement, so the bytes can be seen by the next
// call. It creates no folders: the parent must exist.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Moves both file times into the past. The ASSERT only leaves this helper; the calling test goes
// on.
void SetAge(const std::string& path, long seconds) {
    struct utimbuf times;
    times.actime = times.modtime = std::time(nullptr) - seconds;
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

}  // namespace

// --- Version ------------------------------------------------------------------

TEST(Version, ParseVersionText) {
    struct Case {
        const char* text;
        uint16_t major, minor;
        int result;
    };
    const Case cases[] = {
        {"1, 2, 0, 3", 1, 2, 1},
        {"1.2.0.3", 1, 0, 0},
        {"12,34", 12, 34, 1},
        {"3,", 3, 0, 1},
        {"", 0, 0, 0},
        {"70000, 65537", 70000 & 0xFFFF, 1, 1},  // low 16 bits
    };
    for (const Case& c : cases) {
        // A start value that no row expects shows that both outputs are written even when the
        // result is 0.
        uint16_t major = 0xEEEE, minor = 0xEEEE;
        EXPECT_EQ(ParseVersionText(c.text, major, minor), c.result) << c.text;
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
    }
}

TEST(Version, ProgramVersionIsReadable) {
    uint16_t major = 0, minor = 0;
    EXPECT_EQ(GetProductVersion(major, minor), 1);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 2);
    EXPECT_EQ(GetFileVersion(major, minor), 1);
    EXPECT_EQ(GetModuleVersion(major, minor, "Comments"), 0);
}

// --- System -------------------------------------------------------------------

TEST(System, OsNameNamesTheKernel) {
    std::string name;
    EXPECT_TRUE(GetOSName(name));
    // rfind with position 0 can match only at the start, so this is a prefix test. The prefix has
    // six characters, hence the size check that something follows it.
    EXPECT_EQ(name.rfind("Linux ", 0), 0u) << name;
    EXPECT_GT(name.size(), 6u);
    EXPECT_TRUE(IsWindowsNT());
}

// --- SplitBarField --------------------------------------------------------------

TEST(SplitBarField, Table) {
    struct Case {
        std::string text;
        // Room in bytes with the closing NUL: "ABC" fits in 4, but with 3 the result is 1 and the
        // output stays as it was, though pos still gives the bar.
        size_t size;
        int result;
        std::string field;  // expected output ("keep" = left as it was)
        size_t pos;
    };
    const std::string keep = "keep";
    const Case cases[] = {
        {"ABC|DEF", 4, 0, "ABC", 3},
        {"ABC|DEF", 3, 1, keep, 3},
        {"ABCDEF", 256, -1, "", 0},
        {"|DEF", 8, 0, "", 0},
        {"A|B|C", 8, 0, "A", 1},
        // 0x83 0x7C is one two-byte character whose trail byte is '|'.
        {"\x83\x7C|X", 8, 0, "\x83\x7C", 2},
        {"\x83\x7C", 8, -1, "", 0},
        {"\x83\x7CZ\x83\x7C|", 8, 0, "\x83\x7CZ\x83\x7C", 5},
        // A lead byte at the very end has no trail byte to skip.
        {"AB\x83", 8, -1, "", 0},
        // A single-byte katakana (0xB1) is not a lead byte.
        {"\xB1|", 8, 0, "\xB1", 1},
    };
    for (const Case& c : cases) {
        std::string out = keep;
        size_t pos = 0;
        EXPECT_EQ(SplitBarField(c.text, out, c.size, pos), c.result) << c.text;
        EXPECT_EQ(out, c.field) << c.text;
        // Without a bar (-1) the position is not compared, so the 0 in those rows carries no
        // meaning.
        if (c.result >= 0) {
            EXPECT_EQ(pos, c.pos) << c.text;
        }

        // The overload for a char buffer must agree with the string one on each row. Filling it
        // with "keep" first makes an untouched buffer visible.
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s", keep.c_str());
        size_t pos2 = 0;
        EXPECT_EQ(SplitBarField(c.text, buf, c.size, pos2), c.result) << c.text;
        EXPECT_EQ(std::string(buf), c.field) << c.text;
        if (c.result >= 0) {
            EXPECT_EQ(pos2, c.pos) << c.text;
        }
    }
}

// --- HasDotDot ------------------------------------------------------------------

TEST(HasDotDot, Table) {
    struct Case {
        std::string path;
        bool expected;
    };
    // Two adjacent dots count anywhere, not only as a whole path component: "a..b" is refused just
    // like "../x".
    const Case cases[] = {
        {"a..b", true},        {"..a", true},        {"a.b.c", false},   {"", false},
        {"a.", false},         {"ab..", true},       {"../x", true},     {"x/./y", false},
        // A two-byte character followed by two dots still counts.
        {"\x95\x5C..", true},
        // The trail byte of a two-byte character is never taken for a '.'
        // start; here the lead byte takes the first dot.
        {"\x83.." "x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HasDotDot(c.path), c.expected) << c.path;
}

// --- Locks ------------------------------------------------------------------------

TEST(Lock, ScopedLockIsReentrant) {
    // Should the lock stop being reentrant, the second ScopedLock would typically hang the test
    // rather than fail an EXPECT.
    CriticalSection cs;
    ScopedLock outer(cs);
    ScopedLock inner(&cs);  // the same thread may take it again
    SUCCEED();
}

// --- Temporary files -----------------------------------------------------------

TEST(MakeTempFileName, CreatesFilesInTempFolderWithNumberedNames) {
    ClearTempFolder();
    EXPECT_EQ(GetModuleDir(), TempHome::s_root + "/");
    std::string a, b, c;
    ASSERT_TRUE(MakeTempFileName(a, "temp.tmp"));
    // The first call has already created temp.tmp, and that file is what reserves the name, so the
    // same request now gets number 1.
    ASSERT_TRUE(MakeTempFileName(b, "temp.tmp"));
    ASSERT_TRUE(MakeTempFileName(c, "noext"));
    EXPECT_EQ(a, TempFolder() + "temp.tmp");
    EXPECT_EQ(b, TempFolder() + "temp1.tmp");
    EXPECT_EQ(c, TempFolder() + "noext");
    struct stat st {};
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(MakeTempFileName, KeepsOnlyTheBaseName) {
    ClearTempFolder();
    std::string path;
    ASSERT_TRUE(MakeTempFileName(path, "../../etc/x.tmp"));
    EXPECT_EQ(path, TempFolder() + "x.tmp");
    ASSERT_TRUE(MakeTempFileName(path, "..\\..\\y.tmp"));
    EXPECT_EQ(path, TempFolder() + "y.tmp");
    // 0x95 0x5C is one two-byte character: its trail byte is not a '\'.
    ASSERT_TRUE(MakeTempFileName(path, "\x95\x5C.tmp"));
    // Were 0x5C taken for a separator, only ".tmp" would be left of this name.
    EXPECT_EQ(path, TempFolder() + "\x95\x5C.tmp");
    // Each of these leaves an empty, "." or ".." base name once the folders are cut off. The path
    // still holds the previous result, so the check also proves that a failure clears it.
    for (const char* bad : {"", "..", ".", "dir/", "a\\.."}) {
        EXPECT_FALSE(MakeTempFileName(path, bad)) << bad;
        EXPECT_TRUE(path.empty()) << bad;
    }
}

TEST(MakeTempFileName, StaleFileIsReplacedFreshOneSkipped) {
    ClearTempFolder();
    std::string first;
    ASSERT_TRUE(MakeTempFileName(first, "old.tmp"));
    // Eight bytes of content tell the two outcomes apart below: size 8 means the file was kept, 0
    // that it was taken over.
    WriteFile(first, "leftover");

    // Fresh (30 minutes old): kept, the next name is used.
    SetAge(first, 1800);
    std::string second;
    ASSERT_TRUE(MakeTempFileName(second, "old.tmp"));
    EXPECT_EQ(second, TempFolder() + "old1.tmp");
    EXPECT_EQ(fs::file_size(first), 8u);

    // Older than an hour: the name is reused and the file starts empty.
    SetAge(first, 3700);
    std::string third;
    ASSERT_TRUE(MakeTempFileName(third, "old.tmp"));
    EXPECT_EQ(third, first);
    EXPECT_EQ(fs::file_size(third), 0u);

    // A stale directory of that name is never taken.
    ClearTempFolder();
    fs::create_directories(TempFolder() + "dir.tmp");
    // The age is set after the folder is made, since creating it stamps the current time. Two
    // hours is past the limit, so only its being a directory protects it.
    SetAge(TempFolder() + "dir.tmp", 7200);
    std::string fourth;
    ASSERT_TRUE(MakeTempFileName(fourth, "dir.tmp"));
    EXPECT_EQ(fourth, TempFolder() + "dir1.tmp");
}

TEST(MakeTempFileName, FailsWhenEveryNameIsTaken) {
    ClearTempFolder();
    fs::create_directories(TempFolder());
    WriteFile(TempFolder() + "full.tmp", "");
    // Together with the unnumbered name this takes TEMP_FILE_MAX_INDEX + 1 names. All are freshly
    // written, so none is old enough to be reused.
    for (int n = 1; n <= TEMP_FILE_MAX_INDEX; ++n) WriteFile(TempFolder() + "full" + std::to_string(n) + ".tmp", "");
    std::string path = "unchanged";
    EXPECT_FALSE(MakeTempFileName(path, "full.tmp"));
    EXPECT_TRUE(path.empty());
    // Another base name is still free.
    EXPECT_TRUE(MakeTempFileName(path, "other.tmp"));
    ClearTempFolder();
}

TEST(MakeTempFileName, ThreadsNeverGetTheSameName) {
    ClearTempFolder();
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    // Sized before the threads start, and each thread appends only to its own list, so no lock is
    // needed.
    std::vector<std::vector<std::string>> names(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it; the rest is captured by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Holds every thread until all eight have arrived, so that their calls really overlap.
            start.arrive_and_wait();
            for (int i = 0; i < kEach; ++i) {
                std::string path;
                if (MakeTempFileName(path, "race.tmp")) names[t].push_back(path);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    size_t count = 0;
    for (const auto& list : names) {
        count += list.size();
        all.insert(list.begin(), list.end());
    }
    // 8 * 25 = 200 names: the full count shows that no call failed, the equal set size that no
    // name was given twice. TEMP_FILE_MAX_INDEX must therefore be at least 199.
    EXPECT_EQ(count, size_t(kThreads * kEach));
    EXPECT_EQ(all.size(), count);
    for (const auto& p : all) EXPECT_TRUE(fs::is_regular_file(p)) << p;
}

TEST(FormatText, FormatsTextsOfAnyLength) {
    EXPECT_EQ(FormatText("UserID[0x%0X] Err[0x%X]", 0x2Au, 0xC0040001u), "UserID[0x2A] Err[0xC0040001]");
    EXPECT_EQ(FormatText("%s", ""), "");
    const std::string path(3000, 'p');
    const std::string text = FormatText("tmpFileName[%s]", path.c_str());
    // "tmpFileName[" has 12 characters and "]" one, so 3000 becomes 3013. The ending is checked
    // next to show that the tail was not cut.
    EXPECT_EQ(text.size(), path.size() + 13);
    EXPECT_EQ(text.substr(text.size() - 2), "p]");
}
