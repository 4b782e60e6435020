// scannet.ini: reading the stored networks, writing the list in one
// replacement of the file, and the refusals (too many texts, a running
// scan, texts the file can't hold). Also the result paging and the
// collector's own address.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "collector/agents/ScanUPSInfo.h"
#include "peers/TestHome.h"
#include "platform/LocalAddress.h"
#include "platform/Socket.h"

namespace fs = std::filesystem;

namespace {

// Each test has its own program folder, so no scannet.ini passes from one test to the next. The
// functions for the file and the address are static, and so is the address source, which therefore
// has to be set and put back around each test.
class ScanNetIni : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.Ready());
        // A source that returns false stands for a collector without a known address, so the tests
        // don't depend on the machine they run on.
        CScanUPSInfo::SetHostAddressSource([](std::string&) { return false; });
    }
    // A null source brings back the system's own lookup. Without this the lambda would stay in
    // force after the test.
    void TearDown() override { CScanUPSInfo::SetHostAddressSource(nullptr); }

    std::string Path() const { return m_home.File("scannet.ini"); }
    void WriteFile(const std::string& text) const { testpeers::WriteFile(Path(), text); }
    std::string ReadFile() const { return testpeers::ReadFile(Path()); }
    std::vector<std::string> Stored() const {
        std::vector<std::string> nets;
        int maxNum = 0;
        const int num = CScanUPSInfo::readScanNetNum(maxNum);
        for (int n = 1; n <= num; ++n) {
            char buffer[20] = {};
            nets.push_back(CScanUPSInfo::readScanNet(n, buffer, sizeof buffer) ? buffer : "<none>");
        }
        return nets;
    }
    // The names are sorted because a directory iterator gives them in no set order. The log is
    // left out, as it may appear there at any time.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_home.Path()))
            if (e.path().filename() != "kelda.log") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testpeers::TestHome m_home{"scannet"};
};

TEST_F(ScanNetIni, PathIsInTheProgramFolder) { EXPECT_EQ(CScanUPSInfo::getIniPath(), Path()); }

TEST_F(ScanNetIni, MissingFileHoldsNoNetworksAndDefaultMaxNum) {
    int maxNum = 0;
    EXPECT_EQ(CScanUPSInfo::readScanNetNum(maxNum), 0);
    EXPECT_EQ(maxNum, 4);
    // The buffer starts with a text to show that a failed read empties it instead of leaving old
    // content behind.
    char buffer[20] = "x";
    EXPECT_FALSE(CScanUPSInfo::readScanNet(1, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
}

TEST_F(ScanNetIni, ReadsStoredKeysCutToTheBuffer) {
    // net2 is present but empty: the single read fails and the list leaves it out, although num
    // still counts it. net3 has 25 characters and comes back as its first 19 from both functions.
    WriteFile("[SCAN_UPSAGENT_INFO]\nnum=3\nmaxNum=6\nnet1=192.168.1.0\nnet2=\nnet3=1234567890123456789012345\n");
    int maxNum = 0;
    EXPECT_EQ(CScanUPSInfo::readScanNetNum(maxNum), 3);
    EXPECT_EQ(maxNum, 6);
    EXPECT_EQ(Stored(), (std::vector<std::string>{"192.168.1.0", "<none>", "1234567890123456789"}));
    EXPECT_EQ(CScanUPSInfo::readScanNetList(), (std::vector<std::string>{"192.168.1.0", "1234567890123456789"}));
}

TEST_F(ScanNetIni, ListTakesOnlyKeysUpToNumInTheirOrder) {
    // The order follows the number in the key, not the place in the file, and upper case is
    // accepted: NET1 comes before net7. net01, net and netx are not taken as numbered keys. The
    // huge num must not cost a lookup for each number up to it.
    WriteFile("[SCAN_UPSAGENT_INFO]\nnet7=b.0\nNET1=a.0\nnet01=c.0\nnet=d.0\nnetx=e.0\nnum=2000000000\n");
    EXPECT_EQ(CScanUPSInfo::readScanNetList(), (std::vector<std::string>{"a.0", "b.0"}));
    WriteFile("[SCAN_UPSAGENT_INFO]\nnum=1\nnet1=a.0\nnet2=b.0\n");
    EXPECT_EQ(CScanUPSInfo::readScanNetList(), (std::vector<std::string>{"a.0"}));
    // A negative num counts as no networks, even with a net1 present.
    WriteFile("[SCAN_UPSAGENT_INFO]\nnum=-3\nnet1=a.0\n");
    EXPECT_TRUE(CScanUPSInfo::readScanNetList().empty());
}

TEST_F(ScanNetIni, WriteRoundTripKeepsOtherKeysAndLeavesNoScratchFile) {
    // The file starts with a comment, a maxNum, three networks and a foreign section, so the
    // checks below can tell an update in place from a file written from nothing.
    WriteFile("; site settings\n[SCAN_UPSAGENT_INFO]\nmaxNum=8\nnum=3\nnet1=a.0\nnet2=b.0\nnet3=c.0\n[other]\nkey=1\n");
    ASSERT_EQ(CScanUPSInfo::writeScanNetList({"127.0.0.0", "10.20.30.0"}), SCANNET_STORED);

    EXPECT_EQ(Stored(), (std::vector<std::string>{"127.0.0.0", "10.20.30.0"}));
    int maxNum = 0;
    CScanUPSInfo::readScanNetNum(maxNum);
    EXPECT_EQ(maxNum, 8);
    const std::string text = ReadFile();
    EXPECT_NE(text.find("; site settings"), std::string::npos);
    EXPECT_NE(text.find("[other]"), std::string::npos);
    // Keys above the new count stay, ignored because of num.
    EXPECT_NE(text.find("net3=c.0"), std::string::npos);
    // Rewritten with CR LF line ends, though it had bare LF.
    EXPECT_NE(text.find("[other]\r\nkey=1\r\n"), std::string::npos);
    // Equal counts show that the lines outside the [other] section were converted as well.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
    // A scratch file used for the replacement would show up here if it stayed in the folder.
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"scannet.ini"}));

    // An empty list is a valid write, not a refusal. It is how the stored networks are cleared.
    ASSERT_EQ(CScanUPSInfo::writeScanNetList({}), SCANNET_STORED);
    EXPECT_TRUE(Stored().empty());
}

TEST_F(ScanNetIni, WriteCreatesAMissingFile) {
    ASSERT_EQ(CScanUPSInfo::writeScanNetList({"192.168.5.0"}), SCANNET_STORED);
    EXPECT_EQ(Stored(), (std::vector<std::string>{"192.168.5.0"}));
}

TEST_F(ScanNetIni, RefusedListsLeaveTheFileUnchanged) {
    const std::string before = "[SCAN_UPSAGENT_INFO]\nnum=1\nnet1=192.168.1.0\n";
    WriteFile(before);
    // Five texts are one more than can be stored. The whole list is refused, not cut to the first
    // four.
    EXPECT_EQ(CScanUPSInfo::writeScanNetList({"a.0", "b.0", "c.0", "d.0", "e.0"}), SCANNET_TOO_MANY);
    // The line break would put a second num line into the file. The valid first text isn't written
    // either: a list is stored whole or not at all.
    EXPECT_EQ(CScanUPSInfo::writeScanNetList({"10.0.0.0", "10.0.1.0\nnum=9"}), SCANNET_WRITE_FAILED);
    // The length of 12 is needed: 8 characters, the zero byte and "[x]". Without it the string
    // would end at the zero and be a valid network.
    EXPECT_EQ(CScanUPSInfo::writeScanNetList({std::string("10.0.0.0\0[x]", 12)}), SCANNET_WRITE_FAILED);
    EXPECT_EQ(ReadFile(), before);
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"scannet.ini"}));
}

TEST_F(ScanNetIni, FourTextsAreTheMostThatAreStored) {
    ASSERT_EQ(CScanUPSInfo::writeScanNetList({"1.1.1.0", "2.2.2.0", "3.3.3.0", "4.4.4.0"}), SCANNET_STORED);
    EXPECT_EQ(Stored().size(), 4u);
}

TEST_F(ScanNetIni, LocalAddressRefusesLoopbackAndTooSmallBuffers) {
    char buffer[32] = {};
    // The address has 10 characters, so it needs 11 bytes with its ending zero. That is why the
    // call with a size of 10 fails.
    CScanUPSInfo::SetHostAddressSource([](std::string& a) {
        a = "192.0.2.17";
        return true;
    });
    ASSERT_TRUE(CScanUPSInfo::getLocalAddress(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "192.0.2.17");
    EXPECT_FALSE(CScanUPSInfo::getLocalAddress(buffer, 10));

    // Loopback of any kind (stock Debian names the host 127.0.1.1) has no
    // network to scan.
    for (const char* loopback : {"127.0.0.1", "127.0.1.1", "127.45.6.7"}) {
        // The source reports success here, so the refusal comes from the address itself and not
        // from a failed lookup.
        CScanUPSInfo::SetHostAddressSource([loopback](std::string& a) {
            a = loopback;
            return true;
        });
        EXPECT_FALSE(CScanUPSInfo::getLocalAddress(buffer, sizeof buffer)) << loopback;
    }
    CScanUPSInfo::SetHostAddressSource([](std::string&) { return false; });
    EXPECT_FALSE(CScanUPSInfo::getLocalAddress(buffer, sizeof buffer));
}

TEST_F(ScanNetIni, SystemLookupGivesADottedAddressOrNothing) {
    CScanUPSInfo::SetHostAddressSource(nullptr);
    char buffer[32] = {};
    // Both outcomes pass, because the machine may have no address but loopback. Only an address
    // that is returned gets checked.
    if (CScanUPSInfo::getLocalAddress(buffer, sizeof buffer)) {
        uint32_t address = 0;
        EXPECT_TRUE(plat::ParseIPv4(buffer, address)) << buffer;
        EXPECT_FALSE(plat::IsLoopbackIPv4(address)) << buffer;
    }
}

TEST_F(ScanNetIni, ResultsOfAScannerThatNeverScannedAreEmpty) {
    CScanUPSInfo scanner;
    ScanAgentInfo records[4];
    // Starting at -1 shows that the count is written even without results. The call still returns
    // 1, so a caller must go by the count to see that nothing came.
    int count = -1;
    EXPECT_EQ(scanner.getScanResult(0, count, records, 4), 1);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(scanner.isRunning());
}

}  // namespace
