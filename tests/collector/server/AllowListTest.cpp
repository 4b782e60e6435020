// The allow list's match rule, read from a sec.ini file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <ostream>
#include <string>

#include "collector/server/IPAllowList.h"

namespace {

// Checks which viewer addresses an IPAllowList lets in for a given sec.ini. Each table row holds
// the file's text, a viewer address and the expected answer; the fixture supplies a temporary
// folder, and the test writes the file before it builds the list from it. Addresses go to
// IsAllowed in network byte order, as inet_addr returns them. A separate test checks the default
// path of the global list.
uint32_t Address(const char* text) { return inet_addr(text); }

struct AllowCase {
    // Also becomes the test's name through CaseName, so it must stay unique once spaces and
    // punctuation have turned into underscores.
    const char* what;
    const char* file;  // nullptr: no sec.ini at all
    const char* viewer;
    bool allowed;
};

// GoogleTest finds this by its name and prints the text instead of the struct's raw bytes.
void PrintTo(const AllowCase& c, std::ostream* out) { *out << c.what; }

const AllowCase kCases[] = {
    {"no file", nullptr, "10.1.2.3", true},
    {"no allallow key", "[VELMO_IP_LIST]\nnum=1\nip1=10.9.9.9\n", "10.1.2.3", true},
    {"allallow 1 ignores entries", "[VELMO_IP_LIST]\nallallow=1\nnum=1\nip1=10.9.9.9\n", "10.1.2.3", true},
    {"no entries: other address", "[VELMO_IP_LIST]\nallallow=0\nnum=0\n", "10.1.2.3", false},
    {"no entries: local machine", "[VELMO_IP_LIST]\nallallow=0\nnum=0\n", "127.0.0.1", true},
    {"no entries: other loopback", "[VELMO_IP_LIST]\nallallow=0\nnum=0\n", "127.0.0.2", false},
    {"network entry, first host", "[VELMO_IP_LIST]\nallallow=0\nnum=1\nip1=192.168.1.0\nipm1=255.255.255.0\n", "192.168.1.1", true},
    {"network entry, last host", "[VELMO_IP_LIST]\nallallow=0\nnum=1\nip1=192.168.1.0\nipm1=255.255.255.0\n", "192.168.1.255", true},
    {"network entry, other net", "[VELMO_IP_LIST]\nallallow=0\nnum=1\nip1=192.168.1.0\nipm1=255.255.255.0\n", "192.168.2.1", false},
    {"host bits outside the mask", "[VELMO_IP_LIST]\nallallow=0\nnum=1\nip1=192.168.1.5\nipm1=255.255.255.0\n", "192.168.1.5", false},
    {"no mask: exact address", "[VELMO_IP_LIST]\nallallow=0\nnum=1\nip1=10.0.0.7\n", "10.0.0.7", true},
    {"no mask: neighbour", "[VELMO_IP_LIST]\nallallow=0\nnum=1\nip1=10.0.0.7\n", "10.0.0.8", false},
    {"short entry skipped", "[VELMO_IP_LIST]\nallallow=0\nnum=1\nip1=0.0\nipm1=0.0.0.0\n", "10.0.0.8", false},
    {"entry beyond num", "[VELMO_IP_LIST]\nallallow=0\nnum=1\nip2=10.0.0.8\n", "10.0.0.8", false},
    {"second entry matches", "[VELMO_IP_LIST]\nallallow=0\nnum=2\nip1=10.0.0.7\nip2=10.0.0.8\n", "10.0.0.8", true},
    {"invalid text matches nobody", "[VELMO_IP_LIST]\nallallow=0\nnum=1\nip1=not-an-address\n", "10.0.0.8", false},
    {"keys in other case", "[velmo_ip_list]\nALLALLOW=0\nNUM=1\nIP1=10.0.0.9\n", "10.0.0.9", true},
    {"huge num is harmless", "[VELMO_IP_LIST]\nallallow=0\nnum=2000000000\nip1=10.0.0.9\n", "10.0.0.9", true},
};

class AllowListTest : public ::testing::TestWithParam<AllowCase> {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the folder's real name in place of the X's.
        char pattern[] = "/tmp/kelda-allow-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/sec.ini";
    }
    // The file goes first, as rmdir removes only an empty folder. In the case without a file,
    // unlink just fails.
    void TearDown() override {
        ::unlink(m_path.c_str());
        ::rmdir(m_dir.c_str());
    }
    std::string m_dir, m_path;
};

TEST_P(AllowListTest, MatchRule) {
    const AllowCase& c = GetParam();
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before the list is built.
    if (c.file) std::ofstream(m_path) << c.file;
    IPAllowList list(m_path);
    EXPECT_EQ(list.IsAllowed(Address(c.viewer)), c.allowed) << c.what;
}

std::string CaseName(const ::testing::TestParamInfo<AllowCase>& info) {
    std::string name;
    // Test names may hold only letters, digits and underscores. The cast is needed because isalnum
    // is undefined for negative char values.
    for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, AllowListTest, ::testing::ValuesIn(kCases), CaseName);

TEST(AllowListPath, LivesInTheSystemFolderOfTheProgramFolder) {
    ::setenv("KELDA_HOME", "/tmp/kelda-home-for-path/", 1);
    // The slash at the end of KELDA_HOME must not show up twice in the path.
    EXPECT_EQ(g_ipAllowList.Path(), "/tmp/kelda-home-for-path/System/sec.ini");
}

}  // namespace
