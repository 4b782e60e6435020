// Handing a UPS to outside programs: the monitor program gets exactly its
// arguments (a stand-in records them), the web page opener its address, and
// an address that could pass for shell syntax or an option reaches neither.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "DocumentFixture.h"
#include "peers/ViewerHome.h"
#include "platform/Ini.h"
#include "viewer/document/MonitorLauncher.h"
#include "viewer/document/ProgramStarter.h"

namespace {

// Takes the place of the real page opener: it keeps each address it is given and returns answer,
// which a test sets to false to play a failed opening.
class PageRecorder : public IWebPageOpener {
public:
    bool OpenWebPage(const std::string& url) override {
        urls.push_back(url);
        return answer;
    }
    std::vector<std::string> urls;
    bool answer = true;
};

// What the stand-in program recorded: its working folder, then its arguments.
std::vector<std::string> WaitForRecord(const std::string& file, int boundMs = 10000) {
    // The program is told the name without the suffix, and the finished record is looked for under
    // this one.
    const std::string done = file + ".done";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < deadline && ::access(done.c_str(), F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the deadline passed, the open fails and the result is empty, so the caller's comparison
    // fails and the test doesn't hang.
    std::ifstream in(done);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// GoogleTest builds a new fixture for each test, so each one has its own home and page recorder.
// The recording program learns where to write from an environment variable that it inherits from
// the test process.
class MonitorLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the name is set here. The folder doesn't exist until Install runs, which is how a
        // test gets a missing program.
        m_product = home.Path() + "/product";
        m_record = home.Path() + "/argv";
        ::setenv("ARGV_RECORD_FILE", m_record.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("ARGV_RECORD_FILE"); }
    // The monitor product with the stand-in as its program.
    void Install() {
        std::filesystem::create_directories(m_product + "/Kelvix");
        // copy_file throws when the target already exists, so Install can run only once in a test.
        std::filesystem::copy_file(ARGV_RECORDER, m_product + "/Kelvix/kelvix32");
        ::chmod((m_product + "/Kelvix/kelvix32").c_str(), 0755);
    }
    // Looks once without waiting, so a caller that expects no start must first leave the program
    // time to write.
    bool Started() const { return ::access((m_record + ".done").c_str(), F_OK) == 0; }

    viewertest::ViewerHome home;
    std::string m_product;
    std::string m_record;
    PageRecorder pages;
};

TEST_F(MonitorLauncherTest, TheMonitorProgramGetsExactlyItsArguments) {
    Install();
    for (const std::string& address : {std::string("127.0.0.5"), std::string("ups-7.example")}) {
        // Without this the second pass would find the first address's record and read it at once.
        std::filesystem::remove(m_record + ".done");
        CMonitorLauncher launcher(m_product, &pages);
        // Starts at -1, so the 0 expected below must have been written by Launch.
        int error = -1;
        ASSERT_TRUE(launcher.Launch(address, false, error)) << address;
        EXPECT_EQ(error, 0);
        EXPECT_GT(launcher.GetProcessId(), 0);
        const std::vector<std::string> record = WaitForRecord(m_record);
        // The program reports its working folder with symbolic links resolved, so the expected one
        // is resolved too. The program path after it is compared just as it was passed.
        const std::string folder = std::filesystem::canonical(m_product + "/Kelvix").string();
        EXPECT_EQ(record, (std::vector<std::string>{folder, m_product + "/Kelvix/kelvix32", "-a:" + address,
                                                    "-p:tcpip", "-f:form32.ini"}))
            << address;
    }
    EXPECT_TRUE(pages.urls.empty()) << "the program mode opens no page";
}

TEST_F(MonitorLauncherTest, TheWebPageOpensWithTheAddressAndNeverLooksForTheProgram) {
    // With an empty product folder, a launch that looked for the program first would fail here.
    CMonitorLauncher launcher(std::string(), &pages);
    int error = -1;
    EXPECT_TRUE(launcher.Launch("127.0.0.5", true, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(pages.urls, (std::vector<std::string>{"http://127.0.0.5"}));
    pages.answer = false;
    EXPECT_FALSE(launcher.Launch("ups-7", true, error));
    EXPECT_EQ(error, MONITOR_WEB_FAILED);
    // No process was started in web mode, so there is no id to report.
    EXPECT_EQ(launcher.GetProcessId(), 0);
}

TEST_F(MonitorLauncherTest, WithoutTheProductOrItsProgramNothingStarts) {
    // The profile names the product folder before anything is installed there, which gives the
    // second case its configured product without a program.
    ASSERT_TRUE(plat::WriteProfileString(home.File("velmo.ini"), "MONITOR", "folder", m_product.c_str(), 0600));
    struct Case {
        const char* what;
        bool configured;
        bool installed;
    };
    for (const Case& c : {Case{"no product", false, false}, Case{"product without its program", true, false}}) {
        CMonitorLauncher launcher = c.configured ? CMonitorLauncher(CViewerProfile(home.File("velmo.ini")), &pages)
                                                 : CMonitorLauncher(std::string(), &pages);
        int error = 0;
        EXPECT_FALSE(launcher.Launch("127.0.0.5", false, error)) << c.what;
        EXPECT_EQ(error, MONITOR_NOT_INSTALLED) << c.what;
    }
    // Installed, the profile's folder is the one used.
    Install();
    CMonitorLauncher launcher(CViewerProfile(home.File("velmo.ini")), &pages);
    int error = -1;
    EXPECT_TRUE(launcher.Launch("127.0.0.5", false, error));
    // The working folder and four argument strings, the program's own path among them.
    EXPECT_EQ(WaitForRecord(m_record).size(), 5u);
}

TEST_F(MonitorLauncherTest, AddressesThatArentAddressesReachNoProgram) {
    Install();
    // The last address has only permitted characters, so its length of 300 alone must get it
    // refused.
    const std::string bad[] = {"",        "-oProxyCommand=x", "1.2.3.4; rm x", "$(id)", "a b",
                               "ups`id`", "x|y",              "host\nname",    "\"q\"", std::string(300, 'a')};
    for (const std::string& address : bad) {
        // Both modes check the address first: even for the web page the error is
        // MONITOR_START_FAILED, not MONITOR_WEB_FAILED.
        for (bool web : {false, true}) {
            CMonitorLauncher launcher(m_product, &pages);
            int error = 0;
            EXPECT_FALSE(launcher.Launch(address, web, error)) << address;
            EXPECT_EQ(error, MONITOR_START_FAILED) << address;
        }
    }
    // A program started by mistake would need a moment to write its record, and Started looks only
    // once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(Started());
    EXPECT_TRUE(pages.urls.empty());
}

// Letters, digits, dots and inner dashes pass. A leading dash is refused because a program could
// read the address as an option; an underscore is refused as well.
TEST(HostAddresses, DottedOrHostNameCharactersWithoutALeadingDash) {
    for (const char* good : {"10.1.1.5", "255.255.255.255", "ups-1", "a.b-c.example", "UPS01"})
        EXPECT_TRUE(IsValidHostAddress(good)) << good;
    for (const char* bad : {"", "-f", "10.1.1.5 -f", "a;b", "a&b", "%IPADDRESS%", "a/b", "a_b"})
        EXPECT_FALSE(IsValidHostAddress(bad)) << bad;
}

}  // namespace
