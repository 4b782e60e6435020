// The collector log: line format, the debug gate and the size rotation.
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "collector/service/ServiceLog.h"
#include "collector/service/ServiceTestSupport.h"
#include "peers/FileSizeLimit.h"

using svctest::Exists;
using svctest::ReadFile;
using svctest::ReadLines;
using svctest::ScopedHome;
using svctest::WriteFile;

namespace {

// Writes lines through a ServiceLog into a log file in the home folder of the test, then reads the
// files back and checks the exact text, the result of Write and the copies left by rotation. The
// fixture holds the home folder and the log; a test puts its settings into UPSdef.ini, opens the
// log and writes. Body cuts off the time stamp, so the expected lines do not depend on the clock.
// The last test goes through the global log instead.
const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2},\d{2}:\d{2}:\d{2},)");

// The line without its time stamp; fails the test when the stamp is malformed.
std::string Body(const std::string& line) {
    std::smatch m;
    if (!std::regex_search(line, m, kStamp)) {
        // ADD_FAILURE records the failure and goes on; the ASSERT macros would not compile in a
        // function that returns a value.
        ADD_FAILURE() << "no time stamp in: " << line;
        return line;
    }
    // The pattern is anchored at the start, so the length of the match is where the rest begins:
    // 20 characters for "2024/01/01,00:00:00,".
    return line.substr(m.length(0));
}

class ServiceLogTest : public ::testing::Test {
protected:
    std::string LogPath() const { return home / "kelda.log"; }
    // The default limit of 1 MiB is far above what the tests write, so rotation needs a smaller
    // limit from the test.
    void OpenLog(int maxSize = 0x100000) { log.Open(LogPath().c_str(), maxSize); }
    void Settings(const std::string& eventlog) { WriteFile(home / "UPSdef.ini", "[eventlog]\n" + eventlog); }

    // Declared before log, so the home folder is set up before the log is constructed and outlives
    // it.
    ScopedHome home;
    ServiceLog log;
};

}  // namespace

TEST_F(ServiceLogTest, NothingReachesTheFileBeforeOpen) {
    // Write returns 1 for a line that reached the file and 0 for one that did not.
    EXPECT_EQ(log.Write(LOG_ERROR, 1, "x", nullptr, 0), 0);
    EXPECT_TRUE(log.Path().empty());
}

TEST_F(ServiceLogTest, OpenWithoutPathUsesTheProgramName) {
    log.Open(nullptr, 0x100000);
    // The default name comes from the running program, so renaming this test executable breaks the
    // expectation.
    EXPECT_EQ(log.Path(), home / "test_collector_service_log.log");
    EXPECT_EQ(log.Write(LOG_SERVICE, 1, "Brantelsrv", nullptr, 0), 1);
    EXPECT_TRUE(Exists(home / "test_collector_service_log.log"));
}

TEST_F(ServiceLogTest, SizeZeroKeepsTheFileLogOff) {
    // Zero given to Open turns the file off altogether, while size=0 in the settings merely turns
    // rotation off.
    OpenLog(0);
    EXPECT_EQ(log.Write(LOG_ERROR, 1, "x", nullptr, 0), 0);
    EXPECT_FALSE(Exists(LogPath()));
}

TEST_F(ServiceLogTest, LineFormat) {
    OpenLog();
    const unsigned char four[4] = {0, 0, 0, 0};
    const unsigned char five[5] = {0x01, 0x02, 0x03, 0x04, 0xAB};
    const unsigned char eight[8] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x7f, 0x80, 0xff};

    EXPECT_EQ(log.Write(1, 0x1000, "abc", four, 4), 1);
    EXPECT_EQ(log.Write(2, 0x3000a, "abc", nullptr, 0), 1);
    EXPECT_EQ(log.Write(256, 0x40000, "xy", five, 5), 1);
    EXPECT_EQ(log.Write(32, 0, "say \"hi\", ok", eight, 8), 1);
    // The id is printed in lower-case hex without leading zeros, while the data bytes use two
    // upper-case digits.
    EXPECT_EQ(log.Write(16, 0xFFFFFFFFu, "", five, 1), 1);
    // A length of 0 counts as no data even with a pointer given: the line ends after the quoted
    // text, without a comma.
    EXPECT_EQ(log.Write(4, 7, "no data", five, 0), 1);

    const std::string text = ReadFile(LogPath());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 6u);
    // The blank belongs to a complete group of four bytes, so it also stands at the end here; five
    // bytes end in "AB" without one.
    EXPECT_EQ(Body(lines[0]), "1,0x1000,\"abc\",00000000 ");
    EXPECT_EQ(Body(lines[1]), "2,0x3000a,\"abc\"");
    EXPECT_EQ(Body(lines[2]), "256,0x40000,\"xy\",01020304 AB");
    EXPECT_EQ(Body(lines[3]), "32,0x0,\"say \"hi\", ok\",DEADBEEF 007F80FF ");
    EXPECT_EQ(Body(lines[4]), "16,0xffffffff,\"\",01");
    EXPECT_EQ(Body(lines[5]), "4,0x7,\"no data\"");
}

// A disk that fills up in the middle of a line: the piece that was written
// is cut off again, so the next line starts on a line of its own.
TEST_F(ServiceLogTest, WriteThatFailsPartWayLeavesNoPieceOfALine) {
    OpenLog();
    ASSERT_EQ(log.Write(LOG_ERROR, 1, "first", nullptr, 0), 1);
    const std::string before = ReadFile(LogPath());
    const unsigned char data[64] = {};
    // The whole line takes 276 bytes: 20 for the stamp, 9 up to the opening quote, 100 for the
    // text, 2 for quote and comma, 144 for the hex data and a line break. The four values thus cut
    // it inside the stamp, right after it, in the text and in the data.
    for (size_t room : {size_t{1}, size_t{20}, size_t{60}, size_t{200}}) {
        SCOPED_TRACE(room);
        {
            // The limit lasts until the end of this block, so the third write below is free of it.
            testpeers::FileSizeLimit full(before.size() + room);
            EXPECT_EQ(log.Write(LOG_ERROR, 2, std::string(100, 'x').c_str(), data, sizeof data), 0);
        }
        EXPECT_EQ(ReadFile(LogPath()), before);
    }
    ASSERT_EQ(log.Write(LOG_ERROR, 3, "third", nullptr, 0), 1);
    const auto lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Body(lines[0]), "256,0x1,\"first\"");
    EXPECT_EQ(Body(lines[1]), "256,0x3,\"third\"");
}

TEST_F(ServiceLogTest, LineBreaksInTheTextCannotStartALine) {
    OpenLog();
    // CR and LF each become a blank, which gives the two blanks after "user". Otherwise the rest
    // would read as a stamped line of its own.
    ASSERT_EQ(log.Write(1, 0x40000, "user\r\n2024/01/01,00:00:00,4,0x2,\"Brantelsrv\"", nullptr, 0), 1);
    const auto lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Body(lines[0]), "1,0x40000,\"user  2024/01/01,00:00:00,4,0x2,\"Brantelsrv\"\"");
}

TEST_F(ServiceLogTest, LongDataIsOneLine) {
    OpenLog();
    std::vector<unsigned char> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(log.Write(2, 1, "t", data.data(), data.size()), 1);
    const auto lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    const std::string body = Body(lines[0]);
    const std::string prefix = "2,0x1,\"t\",";
    ASSERT_EQ(body.substr(0, prefix.size()), prefix);
    const std::string hex = body.substr(prefix.size());
    // 2 digits per byte and a blank after every 4th byte; 1000 is a multiple of 4.
    EXPECT_EQ(hex.size(), 1000u * 2 + 250);
    EXPECT_EQ(hex.substr(0, 18), "00010203 04050607 ");
    // Indexes 996 to 999 wrap to 228 to 231 as bytes, which is E4 to E7.
    EXPECT_EQ(hex.substr(hex.size() - 9), "E4E5E6E7 ");
}

TEST_F(ServiceLogTest, LogFileIsCreatedWithoutWorldAccess) {
    OpenLog();
    ASSERT_EQ(log.Write(4, 1, "x", nullptr, 0), 1);
    struct stat st {};
    ASSERT_EQ(stat(LogPath().c_str(), &st), 0);
    // The mask picks the read, write and execute bits for others; owner and group bits are left
    // unchecked.
    EXPECT_EQ(st.st_mode & 0007, 0u);
}

TEST_F(ServiceLogTest, FileThatCannotBeOpenedLosesTheLine) {
    log.Open((home / "missing-folder/kelda.log").c_str(), 0x100000);
    EXPECT_EQ(log.Write(256, 1, "lost", nullptr, 0), 0);
}

TEST_F(ServiceLogTest, DebugLinesFollowTheSwitchAtEveryWrite) {
    OpenLog();
    // With no settings file yet, debug lines are off.
    EXPECT_EQ(log.Write(LOG_DEBUG, 0x60000, "hidden", nullptr, 0), 0);
    Settings("debuglog=1\n");
    EXPECT_EQ(log.Write(LOG_DEBUG, 0x60000, "shown", nullptr, 0), 1);
    Settings("debuglog=0\n");
    EXPECT_EQ(log.Write(LOG_DEBUG, 0x60000, "hidden again", nullptr, 0), 0);
    // Only kind 4096 is gated; a kind that merely contains the bit is not.
    EXPECT_EQ(log.Write(LOG_DEBUG | LOG_ERROR, 1, "combined", nullptr, 0), 1);
    EXPECT_EQ(log.Write(LOG_WARNING, 1, "warning", nullptr, 0), 1);

    const auto lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Body(lines[0]), "4096,0x60000,\"shown\"");
    // 4096 + 256 = 4352, so the kind is printed as the combined number.
    EXPECT_EQ(Body(lines[1]), "4352,0x1,\"combined\"");
    EXPECT_EQ(Body(lines[2]), "16,0x1,\"warning\"");
}

// The size is compared before the line is added, so a file may pass its limit by one line. 100
// bytes are not above 100 and take the first line; the second write then moves the file to
// kelda1.log.
TEST_F(ServiceLogTest, RotationStartsOnlyAboveTheLimit) {
    Settings("size=100\nnum=1\n");
    OpenLog();
    const std::string old(100, 'a');
    // The file is filled after Open, so the log has to look at its size when it writes.
    WriteFile(LogPath(), old);

    // Exactly at the limit: no rotation, the line is appended.
    ASSERT_EQ(log.Write(1, 1, "first", nullptr, 0), 1);
    EXPECT_FALSE(Exists(home / "kelda1.log"));
    EXPECT_EQ(ReadFile(LogPath()).substr(0, 100), old);

    // Now above the limit: the next line goes to a fresh file.
    const std::string before = ReadFile(LogPath());
    ASSERT_EQ(log.Write(1, 2, "second", nullptr, 0), 1);
    EXPECT_EQ(ReadFile(home / "kelda1.log"), before);
    const auto lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Body(lines[0]), "1,0x2,\"second\"");
}

TEST_F(ServiceLogTest, OneByteOverTheLimitRotates) {
    // Without a num setting one old copy is still kept.
    Settings("size=100\n");
    OpenLog();
    WriteFile(LogPath(), std::string(101, 'b'));
    ASSERT_EQ(log.Write(1, 1, "x", nullptr, 0), 1);
    EXPECT_EQ(ReadFile(home / "kelda1.log"), std::string(101, 'b'));
    EXPECT_EQ(ReadLines(LogPath()).size(), 1u);
}

TEST_F(ServiceLogTest, LimitDefaultsToTheOpenSize) {
    OpenLog(50);
    WriteFile(LogPath(), std::string(51, 'c'));
    ASSERT_EQ(log.Write(1, 1, "x", nullptr, 0), 1);
    EXPECT_TRUE(Exists(home / "kelda1.log"));
}

TEST_F(ServiceLogTest, SizeSettingOfZeroNeverRotates) {
    // The setting wins over the 50 given to Open, although the file is already ten times that
    // size.
    Settings("size=0\n");
    OpenLog(50);
    WriteFile(LogPath(), std::string(500, 'c'));
    ASSERT_EQ(log.Write(1, 1, "x", nullptr, 0), 1);
    EXPECT_FALSE(Exists(home / "kelda1.log"));
    EXPECT_EQ(ReadLines(LogPath()).size(), 1u);  // 500 bytes without a line break, then the line
    EXPECT_EQ(ReadFile(LogPath()).substr(0, 500), std::string(500, 'c'));
}

TEST_F(ServiceLogTest, NumTwoKeepsTwoCopies) {
    // The time stamp alone has 20 characters, twice the limit.
    Settings("size=10\nnum=2\n");
    OpenLog();
    // Each line is longer than the limit, so every write after the first rotates.
    for (const char* text : {"one", "two", "three", "four"})
        ASSERT_EQ(log.Write(1, 1, text, nullptr, 0), 1);

    auto only = [](const std::string& path) {
        const auto lines = ReadLines(path);
        EXPECT_EQ(lines.size(), 1u) << path;
        return lines.empty() ? std::string() : Body(lines[0]);
    };
    // Copies move up by one at each rotation: "three" leaves "two" in kelda1.log and "one" in
    // kelda2.log, then "four" pushes "two" to kelda2.log and "one" is dropped.
    EXPECT_EQ(only(LogPath()), "1,0x1,\"four\"");
    EXPECT_EQ(only(home / "kelda1.log"), "1,0x1,\"three\"");
    EXPECT_EQ(only(home / "kelda2.log"), "1,0x1,\"two\"");
    EXPECT_FALSE(Exists(home / "kelda3.log"));
}

TEST_F(ServiceLogTest, NumZeroDeletesTheLog) {
    Settings("size=10\nnum=0\n");
    OpenLog();
    WriteFile(LogPath(), std::string(11, 'd'));
    ASSERT_EQ(log.Write(1, 1, "fresh", nullptr, 0), 1);
    const auto lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Body(lines[0]), "1,0x1,\"fresh\"");
    EXPECT_FALSE(Exists(home / "kelda1.log"));
    EXPECT_FALSE(Exists(home / "kelda0.log"));
}

TEST_F(ServiceLogTest, CopiesOfALogWithoutExtension) {
    Settings("size=5\n");
    const std::string path = home / "collector";
    log.Open(path.c_str(), 0x100000);
    WriteFile(path, "123456");
    ASSERT_EQ(log.Write(1, 1, "x", nullptr, 0), 1);
    // The number goes before the extension, as in kelda1.log; a name without one gets it at the
    // end.
    EXPECT_EQ(ReadFile(home / "collector1"), "123456");
}

TEST_F(ServiceLogTest, ConcurrentWritersNeverMixLines) {
    // Rotation is off so that all 800 lines stay in one file and can be counted.
    Settings("size=0\n");
    OpenLog();
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    const unsigned char data[6] = {1, 2, 3, 4, 5, 6};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; what is
        // captured by reference lives until the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                log.Write(2, static_cast<uint32_t>(t), "concurrent line", data, sizeof data);
        });
    }
    for (auto& th : threads)
        th.join();
    const auto lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    const std::regex whole(R"(^\d{4}/\d{2}/\d{2},\d{2}:\d{2}:\d{2},2,0x[0-3],"concurrent line",01020304 0506$)");
    for (const auto& line : lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(ServiceLogTest, WriteLogGoesThroughTheGlobalLog) {
    g_serviceLog.Open(LogPath().c_str(), 0x100000);
    EXPECT_EQ(WriteLog(LOG_SERVICE, 2, "Brantelsrv"), 1);
    const auto lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Body(lines[0]), "4,0x2,\"Brantelsrv\"");
    // The global log outlives this test, so its file is switched off again before the home folder
    // goes away.
    g_serviceLog.Open(LogPath().c_str(), 0);
}
