// IniFile's absent-key rules and the start-up limits read from UPSdef.ini.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "collector/service/IniFile.h"
#include "collector/service/ServiceLimits.h"
#include "collector/service/ServiceTestSupport.h"

using svctest::ScopedHome;
using svctest::WriteFile;

TEST(ServiceIniFile, PathIsProgramFolderPlusName) {
    // KELDA_HOME has to be set before the IniFile is built, so the object comes first.
    ScopedHome home;
    IniFile ini("UPSdef.ini");
    EXPECT_EQ(ini.Path(), home / "UPSdef.ini");
}

// The word Error as a value can't be told apart from a missing key: both return 0 and clear the
// output. A key with an empty value is present and returns 1, so the result, not the string, tells
// the two apart.
TEST(ServiceIniFile, StringReadsTreatErrorAsAbsent) {
    ScopedHome home;
    WriteFile(home / "UPSdef.ini",
              "[KELDA]\nexplain=Room 3 rack\nliteral=Error\nempty=\n");
    IniFile ini("UPSdef.ini");
    // Set to a known text before each read, to show that the output is overwritten even when the
    // key is absent.
    std::string value = "old";

    EXPECT_EQ(ini.GetString("KELDA", "explain", value), 1);
    EXPECT_EQ(value, "Room 3 rack");

    value = "old";
    EXPECT_EQ(ini.GetString("KELDA", "literal", value), 0);
    EXPECT_EQ(value, "");

    value = "old";
    EXPECT_EQ(ini.GetString("KELDA", "missing", value), 0);
    EXPECT_EQ(value, "");

    value = "old";
    EXPECT_EQ(ini.GetString("KELDA", "empty", value), 1);
    EXPECT_EQ(value, "");
}

// Unlike the string reads, an absent integer leaves the output untouched, so a caller can preload
// its default. The price is that a stored -1 looks absent.
TEST(ServiceIniFile, IntReadsTreatMinusOneAsAbsentAndKeepTheOutput) {
    ScopedHome home;
    WriteFile(home / "UPSdef.ini", "[LOG]\nMAX=0\nminus=-1\nother=-2\n");
    IniFile ini("UPSdef.ini");
    int value = 77;

    EXPECT_EQ(ini.GetInt("LOG", "MAX", value), 1);
    EXPECT_EQ(value, 0);

    value = 77;
    EXPECT_EQ(ini.GetInt("LOG", "minus", value), 0);
    EXPECT_EQ(value, 77);

    EXPECT_EQ(ini.GetInt("LOG", "missing", value), 0);
    EXPECT_EQ(value, 77);

    // -2 is returned as it stands, so -1 is the special value and not negative numbers in general.
    EXPECT_EQ(ini.GetInt("LOG", "other", value), 1);
    EXPECT_EQ(value, -2);
}

TEST(ServiceIniFile, WriteStringCreatesTheFileWithTheChosenMode) {
    ScopedHome home;
    IniFile ini("UserList.ini");
    // Set before the first write, because that write creates the file. 0600 holds no group or
    // other bits, so a usual umask does not change it.
    ini.SetCreateMode(0600);
    ASSERT_TRUE(ini.WriteString("USERNUM", "NUM", "1"));
    struct stat st {};
    ASSERT_EQ(stat((home / "UserList.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    int num = 0;
    EXPECT_EQ(ini.GetInt("USERNUM", "NUM", num), 1);
    EXPECT_EQ(num, 1);
    // A null value removes the key, so the read after it reports absent.
    ASSERT_TRUE(ini.WriteString("USERNUM", "NUM", nullptr));
    EXPECT_EQ(ini.GetInt("USERNUM", "NUM", num), 0);
}

// result is the expected return value of ReadServiceLimits. In the table it is 1 exactly where
// [ERRLOG] SIZE is present and not -1, whether or not the size is accepted.
struct LimitsCase {
    const char* name;
    const char* file;  // nullptr: no UPSdef.ini at all
    ServiceLimits expected;
    int result;
};

// GoogleTest finds this by its name and prints the row's name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const LimitsCase& c, std::ostream* os) { *os << c.name; }

// Builds an expected value from the defaults with a few fields changed, so a row shows just what
// differs. It takes a plain function pointer, so the lambdas passed in can't capture anything.
ServiceLimits With(void (*change)(ServiceLimits&)) {
    ServiceLimits l;
    change(l);
    return l;
}

class ServiceLimitsTable : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(ServiceLimitsTable, KeysDefaultsAndRanges) {
    const LimitsCase& c = GetParam();
    // Each row gets its own empty folder, so the NoFile row really runs without a settings file.
    ScopedHome home;
    if (c.file)
        WriteFile(home / "UPSdef.ini", c.file);

    // Start from values that are neither defaults nor file values, so a field
    // the reader forgets to set shows up.
    ServiceLimits limits{1, 2, 3, 4, 5, 6, 7, 8};
    const int result = ReadServiceLimits(limits);

    // Compared field by field, so a failure names the limit that is wrong.
    EXPECT_EQ(limits.maxUsers, c.expected.maxUsers);
    EXPECT_EQ(limits.maxGroups, c.expected.maxGroups);
    EXPECT_EQ(limits.maxUps, c.expected.maxUps);
    EXPECT_EQ(limits.maxPcPerUps, c.expected.maxPcPerUps);
    EXPECT_EQ(limits.updateRate, c.expected.updateRate);
    EXPECT_EQ(limits.sessionTimeout, c.expected.sessionTimeout);
    EXPECT_EQ(limits.port, c.expected.port);
    EXPECT_EQ(limits.errorLogSize, c.expected.errorLogSize);
    EXPECT_EQ(result, c.result);
}

// The rows sit on the edges of each range. The four maxima can only be lowered, from 1 up to one
// below the defaults 10, 100, 50 and 16; the update rate can only be raised above 5000. A port
// must be 1 to 65535 and is checked before any narrowing: cut to 16 bits, -80 would turn into the
// valid port 65456. Text that is no number reads as 0, which is out of range for the keys tested,
// so the default stays.
const LimitsCase kLimitsCases[] = {
    {"NoFile", nullptr, ServiceLimits{}, 0},
    {"EmptyFile", "", ServiceLimits{}, 0},
    {"AllTaken",
     "[USER]\nMAX=9\n[GROUP]\nMAX=99\n[UPS]\nMAX=49\n[PC]\nMAX=15\n[UPDATE]\nUPDATERATE=8000\n"
     "[TIMEOUT]\nTIMEOUT=50\n[PORT]\nPortNo=50000\n[ERRLOG]\nSIZE=4096\n",
     ServiceLimits{9, 99, 49, 15, 8000, 50, 50000, 4096}, 1},
    {"MaximaAtDefaultIgnored", "[USER]\nMAX=10\n[GROUP]\nMAX=100\n[UPS]\nMAX=50\n[PC]\nMAX=16\n",
     ServiceLimits{}, 0},
    {"MaximaAboveDefaultIgnored", "[USER]\nMAX=11\n[GROUP]\nMAX=500\n[UPS]\nMAX=51\n[PC]\nMAX=99\n",
     ServiceLimits{}, 0},
    {"MaximaZeroOrNegativeIgnored", "[USER]\nMAX=0\n[GROUP]\nMAX=-5\n[UPS]\nMAX=-1\n[PC]\nMAX=0\n",
     ServiceLimits{}, 0},
    {"MaximaOfOneTaken", "[USER]\nMAX=1\n[GROUP]\nMAX=1\n[UPS]\nMAX=1\n[PC]\nMAX=1\n",
     ServiceLimits{1, 1, 1, 1, 5000, 300, 49152, 0x100000}, 0},
    {"UpdateRateAtDefault", "[UPDATE]\nUPDATERATE=5000\n", ServiceLimits{}, 0},
    {"UpdateRateBelowDefault", "[UPDATE]\nUPDATERATE=4000\n", ServiceLimits{}, 0},
    {"UpdateRateJustAbove", "[UPDATE]\nUPDATERATE=5001\n",
     With([](ServiceLimits& l) { l.updateRate = 5001; }), 0},
    {"TimeoutZero", "[TIMEOUT]\nTIMEOUT=0\n", ServiceLimits{}, 0},
    {"TimeoutOne", "[TIMEOUT]\nTIMEOUT=1\n", With([](ServiceLimits& l) { l.sessionTimeout = 1; }), 0},
    {"PortZero", "[PORT]\nPortNo=0\n", ServiceLimits{}, 0},
    {"PortOne", "[PORT]\nPortNo=1\n", With([](ServiceLimits& l) { l.port = 1; }), 0},
    {"PortHighest", "[PORT]\nPortNo=65535\n", With([](ServiceLimits& l) { l.port = 65535; }), 0},
    {"PortAbove16Bits", "[PORT]\nPortNo=65536\n", ServiceLimits{}, 0},
    {"PortFarAbove", "[PORT]\nPortNo=114688\n", ServiceLimits{}, 0},
    {"PortNegative", "[PORT]\nPortNo=-80\n", ServiceLimits{}, 0},
    {"ErrLogSizeZeroIsIgnoredButPresent", "[ERRLOG]\nSIZE=0\n", ServiceLimits{}, 1},
    {"ErrLogSizeMinusOneCountsAsAbsent", "[ERRLOG]\nSIZE=-1\n", ServiceLimits{}, 0},
    {"ErrLogSizeTaken", "[ERRLOG]\nSIZE=1\n", With([](ServiceLimits& l) { l.errorLogSize = 1; }), 1},
    {"SectionsAndKeysAnyCase", "[user]\nmax=3\n[port]\nportno=6000\n",
     With([](ServiceLimits& l) { l.maxUsers = 3; l.port = 6000; }), 0},
    {"NonNumbersReadAsZero", "[USER]\nMAX=abc\n[TIMEOUT]\nTIMEOUT=x\n[PORT]\nPortNo=none\n",
     ServiceLimits{}, 0},
};

// The generator turns the row names into test names, so one row can be run by itself with a
// filter.
INSTANTIATE_TEST_SUITE_P(Keys, ServiceLimitsTable, ::testing::ValuesIn(kLimitsCases),
                         [](const auto& info) { return std::string(info.param.name); });
