/*
 * Tests the INI profile functions by reading and editing real files in temporary folders. The read
 * tests run one sample text with both LF and CR LF line ends, and the write table compares the
 * whole file after a single edit, again from both forms. Further tests cover two-byte CP932 names,
 * changes made outside the functions, refused names and values, file modes, failed writes and
 * parallel writers. One test changes the file size limit and a signal handler of the whole process
 * and has to put both back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "TempFolder.h"
#include "platform/Cp932.h"
#include "platform/Ini.h"

using namespace plat;

namespace {

// Expects text with bare LF line ends; a CR already there would be doubled.
std::string WithCrlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The section Main appears twice, the second time as [main] after another section. Lookups have to
// treat both as one section, which the key "late" checks.
const char* kSample =
    "; settings\n"
    "[Main]\n"
    "  Name  =  Value with blanks  \n"
    "quoted=\"  spaced  \"\n"
    "half=\"open\n"
    "Empty=\n"
    "Neg=-1\n"
    "Num=12abc\n"
    "Word=abc\n"
    "Plus=+7\n"
    "Big=99999999999\n"
    "Small=-99999999999\n"
    ";Hidden=1\n"
    "no equals sign\n"
    "[other]\n"
    "name=other section\n"
    "[main]\n"
    "late=second copy of the section\n";

struct StringCase {
    const char* section;
    const char* key;
    const char* expected;
};

struct IntCase {
    const char* section;
    const char* key;
    int expected;
};

// The parameter picks the line ends of the sample: true for CR LF. A CR left on the end of a value
// would make the second run fail.
class IniRead : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::string text = kSample;
        m_dir.Write("UPSdef.ini", GetParam() ? WithCrlf(text) : text);
        m_path = m_dir.File("UPSdef.ini");
    }
    TempFolder m_dir;
    std::string m_path;
};

TEST_P(IniRead, Strings) {
    // "def" is the fallback passed in, so rows expecting it mean "not found". Blanks around names
    // and values are dropped, and a closed pair of quotes is removed while the blanks inside it
    // stay; a lone opening quote is part of the value. A key with an empty value counts as found
    // and gives "". Comment lines and lines without an equals sign give no key.
    const StringCase cases[] = {
        {"Main", "Name", "Value with blanks"},
        {"MAIN", "name", "Value with blanks"},
        {"Main", "quoted", "  spaced  "},
        {"Main", "half", "\"open"},
        {"Main", "Empty", ""},
        {"Main", "missing", "def"},
        {"Main", "Hidden", "def"},
        {"Main", "no equals sign", "def"},
        {"Nope", "Name", "def"},
        {"Other", "NAME", "other section"},
        {"Main", "late", "second copy of the section"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetProfileString(m_path, c.section, c.key, "def"), c.expected)
            << c.section << "/" << c.key;
}

TEST_P(IniRead, Numbers) {
    // Leading digits count and the rest is ignored: "12abc" gives 12, "abc" gives 0. Values
    // outside the int range are clamped, so 99999999999 becomes INT_MAX. Unlike with strings, an
    // empty value gives the fallback, here 55.
    const IntCase cases[] = {
        {"Main", "Neg", -1},          {"Main", "Num", 12},          {"Main", "Word", 0},
        {"Main", "Plus", 7},          {"Main", "Big", INT_MAX},     {"Main", "Small", INT_MIN},
        {"Main", "Empty", 55},        {"Main", "missing", 55},      {"Nope", "Neg", 55},
        {"Main", "Name", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetProfileInt(m_path, c.section, c.key, 55), c.expected)
            << c.section << "/" << c.key;
}

TEST_P(IniRead, SectionAndKeyLists) {
    // The second [main] isn't listed again; the first spelling stands for both.
    EXPECT_EQ(GetProfileSections(m_path), (std::vector<std::string>{"Main", "other"}));
    // Keys come in file order with the file's spelling, and those of the second copy follow at the
    // end.
    EXPECT_EQ(GetProfileKeys(m_path, "MAIN"),
              (std::vector<std::string>{"Name", "quoted", "half", "Empty", "Neg", "Num", "Word",
                                        "Plus", "Big", "Small", "late"}));
    EXPECT_TRUE(GetProfileKeys(m_path, "Nope").empty());
}

// The generated test names end in Lf or Crlf, which shows the failing form.
INSTANTIATE_TEST_SUITE_P(LineEnds, IniRead, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Crlf" : "Lf"; });

TEST(IniReadFile, MissingFileGivesDefaults) {
    TempFolder dir;
    std::string path = dir.File("absent.ini");
    EXPECT_EQ(GetProfileString(path, "A", "k", "Error"), "Error");
    EXPECT_EQ(GetProfileInt(path, "A", "k", -1), -1);
    EXPECT_TRUE(GetProfileSections(path).empty());
    EXPECT_EQ(GetProfileString(dir.Path(), "A", "k", "d"), "d");  // a folder is no file
}

TEST(IniReadFile, TwoByteNamesCompareExactly) {
    TempFolder dir;
    // U+30A2 is 0x83 0x41 in CP932: its second byte is an 'A' that must not
    // match the 'a' of the different character 0x83 0x61.
    std::string a = Utf8ToCp932("ア");
    // The cases below depend on these exact bytes, so a different conversion stops the test here.
    ASSERT_EQ(a, "\x83\x41");
    std::string other = "\x83\x61";
    std::string dash = "\x81\x5D";  // second byte is ']'
    // The second header contains 0x5D as half of a character. A parser that took it for the
    // closing bracket would cut the name short.
    dir.Write("t.ini", "[" + a + "X]\nk=1\n[" + dash + "]\nk=2\n");
    std::string path = dir.File("t.ini");
    // The plain ASCII letters still match without regard to case: X with x, k with K.
    EXPECT_EQ(GetProfileInt(path, a + "x", "K", 0), 1);
    // 0x41 and 0x61 differ just as 'A' and 'a' do, so folding case byte by byte would wrongly find
    // the value 1 here.
    EXPECT_EQ(GetProfileInt(path, other + "x", "K", 0), 0);
    EXPECT_EQ(GetProfileInt(path, dash, "k", 0), 2);
}

TEST(IniReadFile, SeesChangesMadeBehindItsBack) {
    TempFolder dir;
    dir.Write("t.ini", "[A]\nk=1\n");
    std::string path = dir.File("t.ini");
    EXPECT_EQ(GetProfileInt(path, "A", "k", 0), 1);
    // Let the file age so a parsed copy may be kept, then change it in place
    // with the same size: the change must still be seen.
    sleep(3);
    EXPECT_EQ(GetProfileInt(path, "A", "k", 0), 1);
    {
        // Opening with in and out doesn't truncate, so the same inode is overwritten. Old and new
        // text are both 8 bytes long, which leaves the file times as the visible difference.
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out << "[A]\nk=2\n";
    }
    EXPECT_EQ(GetProfileInt(path, "A", "k", 0), 2);
    // A write through the functions themselves must also replace a parsed copy that was kept.
    ASSERT_TRUE(WriteProfileString(path, "A", "k", "3"));
    EXPECT_EQ(GetProfileInt(path, "A", "k", 0), 3);
}

TEST(IniReadFile, SeesQuickSameSizeChanges) {
    TempFolder dir;
    std::string path = dir.File("t.ini");
    dir.Write("t.ini", "[A]\nk=0\n");
    // Changes within one timestamp tick leave size, inode and times alike.
    for (int i = 1; i <= 20; ++i) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
            // The remainder keeps the value at one digit and the size at 8 bytes: change 10 writes
            // 0 after the 9 of change 9.
            out << "[A]\nk=" << i % 10 << "\n";
        }
        // Reading after every change gives a kept copy the chance to go stale before the next one.
        ASSERT_EQ(GetProfileInt(path, "A", "k", -1), i % 10) << "change " << i;
    }
}

// ---- Writes ----

struct WriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    // nullptr deletes the key; with a nullptr key as well, the whole section goes.
    const char* value;
    // Written with LF here; the test converts it before comparing.
    const char* after;
};

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, EditsOnlyWhatItMust) {
    const WriteCase& c = GetParam();
    for (bool crlf : {false, true}) {
        TempFolder dir;
        dir.Write("t.ini", crlf ? WithCrlf(c.before) : c.before);
        ASSERT_TRUE(WriteProfileString(dir.File("t.ini"), c.section, c.key, c.value));
        // A rewritten file has CR LF line ends whatever it had; an edit that
        // changes nothing leaves the file as it was.
        const std::string before = crlf ? WithCrlf(c.before) : std::string(c.before);
        // Compares the texts, so a row with equal before and after expects the input bytes back,
        // LF or CR LF alike.
        const std::string expected = std::string(c.after) == c.before ? before : WithCrlf(c.after);
        EXPECT_EQ(dir.Read("t.ini"), expected) << (crlf ? "CRLF" : "LF");
    }
}

// "key" exists in both sections, so an edit that hits the wrong one shows. The comment, the odd
// line and the blank line must survive edits elsewhere.
const char* kBefore =
    "; top comment\n"
    "[A]\n"
    "Key = 1\n"
    "odd line\n"
    "other=2\n"
    "\n"
    "[B]\n"
    "key=3\n";

// Replacing keeps the file's spelling of the key but drops the blanks around the equals sign: "Key
// = 1" set through "KEY" becomes "Key=9". A new key goes after the section's last filled line,
// before the blank line; a new section goes to the end of the file. An empty value writes "z=" and
// is no deletion. Deleting a section takes everything up to the next header. Deleting a key
// removes it from every copy of the section and leaves the headers.
INSTANTIATE_TEST_SUITE_P(
    Edits, IniWrite,
    ::testing::Values(
        WriteCase{"ReplaceInPlace", kBefore, "a", "KEY", "9",
                  "; top comment\n[A]\nKey=9\nodd line\nother=2\n\n[B]\nkey=3\n"},
        WriteCase{"AppendKeyToSection", kBefore, "A", "new", "x y",
                  "; top comment\n[A]\nKey = 1\nodd line\nother=2\nnew=x y\n\n[B]\nkey=3\n"},
        WriteCase{"AppendSection", kBefore, "C", "z", "",
                  "; top comment\n[A]\nKey = 1\nodd line\nother=2\n\n[B]\nkey=3\n[C]\nz=\n"},
        WriteCase{"DeleteKey", kBefore, "A", "key", nullptr,
                  "; top comment\n[A]\nodd line\nother=2\n\n[B]\nkey=3\n"},
        WriteCase{"DeleteSection", kBefore, "a", nullptr, nullptr,
                  "; top comment\n[B]\nkey=3\n"},
        WriteCase{"DeleteMissingKeyChangesNothing", kBefore, "B", "nope", nullptr, kBefore},
        WriteCase{"LastLineWithoutLineEnd", "[A]\nk=1", "A", "j", "2", "[A]\nk=1\nj=2\n"},
        WriteCase{"DuplicateKeysAllDeleted", "[A]\nk=1\n[B]\n[a]\nK=2\n", "A", "k", nullptr,
                  "[A]\n[B]\n[a]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniWriteFile, ReadsBackWhatItWrote) {
    TempFolder dir;
    std::string path = dir.File("UserList.ini");
    // The functions store bytes as given, so the name is converted to CP932 before writing and
    // compared in that form.
    std::string name = Utf8ToCp932("管理者");
    ASSERT_TRUE(WriteProfileString(path, "USER1", "NAME", name.c_str()));
    ASSERT_TRUE(WriteProfileString(path, "USERNUM", "NUM", "1"));
    EXPECT_EQ(GetProfileString(path, "user1", "name", "Error"), name);
    EXPECT_EQ(GetProfileInt(path, "USERNUM", "NUM", -1), 1);
    // A file that didn't exist yet also gets CR LF line ends, with sections in the order they were
    // first written.
    EXPECT_EQ(dir.Read("UserList.ini"), "[USER1]\r\nNAME=" + name + "\r\n[USERNUM]\r\nNUM=1\r\n");
}

TEST(IniWriteFile, RefusesLineBreaksAndLeavesFileAlone) {
    TempFolder dir;
    dir.Write("t.ini", kBefore);
    std::string path = dir.File("t.ini");
    EXPECT_FALSE(WriteProfileString(path, "A", "k", "two\nlines"));
    EXPECT_FALSE(WriteProfileString(path, "A", "k", "cr\r"));
    // Written as it is, this name would add a second section header.
    EXPECT_FALSE(WriteProfileString(path, "A\n[B]", "k", "v"));
    EXPECT_FALSE(WriteProfileString(path, "A", "k\nx", "v"));
    EXPECT_FALSE(WriteProfileString(path, "A", "k=x", "v"));  // would read back as key "k"
    // The bracket would end the header early, so the section would read back as "A".
    EXPECT_FALSE(WriteProfileString(path, "A]x", "k", "v"));
    // kBefore has LF line ends, so even a rewrite with unchanged entries would show as CR LF.
    EXPECT_EQ(dir.Read("t.ini"), kBefore);
}

TEST(IniWriteFile, NewFileGetsCreateModeExistingKeepsItsMode) {
    TempFolder dir;
    std::string created = dir.File("secret.ini");
    // The mode argument counts for creation only; the second half passes 0600 again, and the
    // existing file stays at 0640.
    ASSERT_TRUE(WriteProfileString(created, "S", "k", "v", 0600));
    struct stat st {};
    ASSERT_EQ(stat(created.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    dir.Write("shared.ini", "[S]\nk=v\n");
    std::string existing = dir.File("shared.ini");
    ASSERT_EQ(chmod(existing.c_str(), 0640), 0);
    ASSERT_TRUE(WriteProfileString(existing, "S", "k", "w", 0600));
    ASSERT_EQ(stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(IniWriteFile, FailedWriteLeavesOldFileIntact) {
    TempFolder dir;
    std::string before = "[A]\nk=1\n";
    dir.Write("t.ini", before);
    std::string path = dir.File("t.ini");

    // A file size limit makes the write of the bigger file fail like a full disk.
    std::string big(4096, 'x');
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // function can handle.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Just the soft limit is lowered, because an unprivileged process can't raise its hard limit
    // again. 1024 bytes are fewer than the 4096 of the new value.
    limited.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool written = WriteProfileString(path, "A", "k", big.c_str());
    // Restored before the checks, since the limit applies to every file the process writes,
    // including a test report.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(dir.Read("t.ini"), before);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"t.ini"});  // no temporary file left
    // A read after the failure must not return the value that never reached the disk.
    EXPECT_EQ(GetProfileInt(path, "A", "k", 0), 1);
}

TEST(IniWriteFile, FailsInReadOnlyFolder) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write into a read-only folder";
    TempFolder dir;
    dir.Write("t.ini", "[A]\nk=1\n");
    // The file keeps its own write permission; the write fails because no new file can be created
    // beside it.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
    EXPECT_FALSE(WriteProfileString(dir.File("t.ini"), "A", "k", "2"));
    EXPECT_EQ(dir.Read("t.ini"), "[A]\nk=1\n");
}

TEST(IniWriteFile, ConcurrentWritersLoseNothing) {
    TempFolder dir;
    std::string path = dir.File("t.ini");
    std::vector<std::thread> threads;
    // Four threads write 20 different keys each, and t % 2 makes two threads share a section. The
    // lambda copies t, as the loop changes it while threads run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
                WriteProfileString(path, "S" + std::to_string(t % 2), key.c_str(), "v");
            }
        });
    for (auto& th : threads)
        th.join();
    // 4 * 20 = 80 keys. If two writers started from the same old content, the later one would drop
    // the other's key and the sum would fall short.
    EXPECT_EQ(GetProfileKeys(path, "S0").size() + GetProfileKeys(path, "S1").size(), 80u);
}

}  // namespace
