// The network scan against simulated agents on 127.0.0.x (and 127.0.1.x):
// what is listed and cached, one scan per process, cancel and scanner end
// while an exchange waits, the networks taken from scannet.ini or the
// collector's own address, replies that are too large or malformed, and
// kind-2 agents identified over SNMP. Only loopback networks are scanned,
// and the collector's own network where it is a made-up one in a network
// namespace of the test's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "collector/agents/AgentKinds.h"
#include "collector/agents/AgentPasswordCache.h"
#include "collector/agents/ScanUPSInfo.h"
#include "collector/agents/UPSMANIF.h"
#include "peers/HomeEnvironment.h"
#include "peers/IsolatedNetwork.h"
#include "peers/SnmpSim.h"
#include "peers/UpsmanSim.h"
#include "platform/Snmp.h"
#include "platform/Socket.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The program folder, and the SNMP layer of the kind-2 probes.
class Environment : public testpeers::HomeEnvironment {
public:
    Environment() : HomeEnvironment("scan") {}
    void SetUp() override {
        HomeEnvironment::SetUp();
        plat::SnmpInitialize();
    }
};

Environment* const g_env = static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

using testpeers::ReadFile;

std::string ReadLog() { return g_env->home->Log(); }

struct Found {
    std::string host, computerName, name, model, password;
    int kind = 0;
};

template <size_t N>
std::string Text(const char (&field)[N]) {
    // The field must be terminated inside its size.
    const size_t length = strnlen(field, N);
    EXPECT_LT(length, N);
    return std::string(field, length);
}

Found ToFound(const ScanAgentInfo& info) {
    return {Text(info.host), Text(info.computerName), Text(info.name), Text(info.model), Text(info.password),
            info.agentKind};
}

std::vector<Found> AllResults(CScanUPSInfo& scanner) {
    std::vector<Found> all;
    for (int round = 0; round < 100; ++round) {
        ScanAgentInfo page[16];
        int count = -1;
        EXPECT_EQ(scanner.getScanResult(static_cast<int>(all.size()), count, page, 16), 1);
        if (count <= 0) break;
        for (int i = 0; i < count; ++i) all.push_back(ToFound(page[i]));
    }
    return all;
}

std::vector<std::string> Hosts(const std::vector<Found>& found) {
    std::vector<std::string> hosts;
    for (const Found& f : found) hosts.push_back(f.host);
    return hosts;
}

bool WaitUntil(const std::function<bool()>& condition, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

bool WaitScanEnd(int ms = 60000) { return WaitUntil([] { return !CScanUPSInfo::IsScanning(); }, ms); }

std::string Lookup(AgentPasswordCache& cache, int kind, const char* host) {
    char buffer[128] = {};
    return cache.Lookup(kind, host, buffer, sizeof buffer) ? std::string(buffer) : std::string("<miss>");
}

class Scan : public ::testing::Test {
protected:
    void SetUp() override {
        g_env->home->WriteSettings(testpeers::kDebugLogSettings);
        fs::remove(g_env->Home() + "/scannet.ini");
        // Each test reads only its own log lines, also when one process runs them all.
        std::ofstream(g_env->Home() + "/kelda.log", std::ios::trunc);
        UPSMANIF::SetPasswordRestoreKey(0);
        // No test may ever scan the machine's real network.
        CScanUPSInfo::SetHostAddressSource([](std::string&) { return false; });
        cache = std::make_shared<AgentPasswordCache>();
    }
    void TearDown() override {
        if (scanner) scanner->cancelScan();
        scanner.reset();
        EXPECT_TRUE(WaitScanEnd(15000));
        CScanUPSInfo::SetHostAddressSource(nullptr);
    }

    void StartSim(const std::vector<std::string>& agents) {
        sim = std::make_unique<testpeers::UpsmanSim>(agents);
        ASSERT_TRUE(sim->Started());
    }

    std::unique_ptr<testpeers::UpsmanSim> sim;
    std::shared_ptr<AgentPasswordCache> cache;
    std::unique_ptr<CScanUPSInfo> scanner = std::make_unique<CScanUPSInfo>();
};

TEST_F(Scan, FindsAgentsOnLoopbackNetworksAndCachesTheirPasswords) {
    StartSim({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.255", "127.0.1.7", "127.0.1.8"});
    UPSMANIF::SetPasswordRestoreKey(0x01);
    ASSERT_TRUE(sim->Set("127.0.0.3", {{"info.5", "HOST-C"}, {"info.10", "MODEL-C"}, {"info.11", "NAME-C"},
                                       {"info.20", "qv,b"}}));  // "pw-c", each byte XOR 0x01
    ASSERT_TRUE(sim->Set("127.0.0.4", "reply.LOGON", "error:1"));
    ASSERT_TRUE(sim->Set("127.0.0.5", "reply.UPS_GET_INFO", "close"));

    ASSERT_EQ(scanner->scanStartList({"127.0.0.0", "127.0.1.99"}, cache, sim->AgentPort()), SCAN_START_OK);
    EXPECT_TRUE(CScanUPSInfo::IsScanning());
    ASSERT_TRUE(WaitScanEnd());

    const std::vector<Found> found = AllResults(*scanner);
    ASSERT_EQ(Hosts(found),
              (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.255", "127.0.1.7", "127.0.1.8"}));
    EXPECT_EQ(found[0].computerName, "SIMHOST-2");
    EXPECT_EQ(found[0].model, "SIM-UPS 1000");
    EXPECT_EQ(found[0].name, "simups");
    EXPECT_EQ(found[1].computerName, "HOST-C");
    EXPECT_EQ(found[1].model, "MODEL-C");
    EXPECT_EQ(found[1].name, "NAME-C");
    EXPECT_EQ(found[1].password, "pw-c");
    for (const Found& f : found) EXPECT_EQ(f.kind, AGENT_UPSMAN) << f.host;

    // Results are paged within one network at a time.
    ScanAgentInfo page[16];
    int count = -1;
    scanner->getScanResult(1, count, page, 1);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(page[0].host, "127.0.0.3");
    scanner->getScanResult(1, count, page, 16);
    EXPECT_EQ(count, 2);  // .3 and .255, not into the second network
    scanner->getScanResult(3, count, page, 16);
    EXPECT_EQ(count, 2);
    scanner->getScanResult(5, count, page, 16);
    EXPECT_EQ(count, 0);
    scanner->getScanResult(-1, count, page, 16);
    EXPECT_EQ(count, 0);

    EXPECT_EQ(Lookup(*cache, AGENT_UPSMAN, "127.0.0.3"), "pw-c");
    EXPECT_EQ(Lookup(*cache, AGENT_UPSMAN, "127.0.1.8"), UPSMANIF::RestoreAgentPassword("upsman"));
    EXPECT_EQ(Lookup(*cache, AGENT_UPSMAN, "127.0.0.4"), "<miss>");
    EXPECT_EQ(Lookup(*cache, AGENT_UPSMAN, "127.0.0.5"), "<miss>");
    EXPECT_EQ(cache->Size(), 5u);

    // One conversation per agent, the socket number as client id.
    const std::vector<std::string> log = sim->Log("127.0.0.2");
    ASSERT_EQ(log.size(), 3u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log[0], m, std::regex("WINCLIENT ([0-9]+) LOGON")));
    EXPECT_EQ(log[1], "WINCLIENT " + m[1].str() + " UPS_GET_INFO");
    EXPECT_EQ(log[2], "WINCLIENT " + m[1].str() + " LOGOFF");
    EXPECT_EQ(sim->Log("127.0.0.4").size(), 1u);  // refused logon: closed at once
    EXPECT_EQ(sim->Connections("127.0.0.4"), 1);

    const std::string text = ReadLog();
    EXPECT_NE(text.find("CScanUPSInfo::scanStartNet (index[0])"), std::string::npos);
    EXPECT_NE(text.find("CScanUPSInfo::scanStartNet (index[1])"), std::string::npos);
    EXPECT_NE(text.find("CScanUPSInfo::scanStartNet End Cancel[0]"), std::string::npos);
    EXPECT_EQ(text.find("pw-c"), std::string::npos);
    EXPECT_EQ(text.find("qv,b"), std::string::npos);
}

// Agents that send their replies in two segments 300 ms apart, or a byte
// at a time: every reply is read up to its zero byte, so the agents are
// found with their own texts and passwords, one request answered by one reply.
TEST_F(Scan, RepliesCutIntoSegmentsAreReadWhole) {
    StartSim({"127.0.0.2", "127.0.0.3"});
    ASSERT_TRUE(sim->Set("127.0.0.2", {{"split", "300"}, {"info.20", "pw-two"}}));
    ASSERT_TRUE(sim->Set("127.0.0.3", {{"bytewise", "2"}, {"info.20", "pw-one"}}));
    ASSERT_EQ(scanner->scanStartList({"127.0.0.0"}, cache, sim->AgentPort()), SCAN_START_OK);
    ASSERT_TRUE(WaitScanEnd());

    const std::vector<Found> found = AllResults(*scanner);
    ASSERT_EQ(Hosts(found), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(found[0].computerName, "SIMHOST-2");
    EXPECT_EQ(found[1].computerName, "SIMHOST-3");
    EXPECT_EQ(found[0].password, "pw-two");
    EXPECT_EQ(found[1].password, "pw-one");
    for (const Found& f : found) {
        EXPECT_EQ(f.model, "SIM-UPS 1000") << f.host;
        EXPECT_EQ(f.kind, AGENT_UPSMAN) << f.host;
        EXPECT_EQ(sim->Texts(f.host), (std::vector<std::string>{"LOGON", "UPS_GET_INFO", "LOGOFF"})) << f.host;
    }
    EXPECT_EQ(Lookup(*cache, AGENT_UPSMAN, "127.0.0.2"), "pw-two");
}

TEST_F(Scan, RefusedTextsLeaveTheOthersScanned) {
    StartSim({"127.0.0.2"});
    // 20 characters: refused; no '.': refused; 19 characters: network 127.0.0.
    const std::vector<std::string> texts = {"127.0.0.000000000000", "nodot", "127.0.0.00000000000"};
    ASSERT_EQ(scanner->scanStartList(texts, cache, sim->AgentPort()), SCAN_START_TEXT_REFUSED);
    ASSERT_TRUE(WaitScanEnd());
    EXPECT_EQ(Hosts(AllResults(*scanner)), (std::vector<std::string>{"127.0.0.2"}));
    EXPECT_EQ(ReadLog().find("CScanUPSInfo::scanStartNet (index[1])"), std::string::npos);
}

TEST_F(Scan, NetworksComeFromScannetIni) {
    StartSim({"127.0.0.2", "127.0.2.3"});
    std::ofstream(g_env->Home() + "/scannet.ini")
        << "[SCAN_UPSAGENT_INFO]\nnum=4\nnet1=127.0.0.0\nnet2=\nnet3=nodot\nnet4=127.0.2.0\nnet5=127.0.1.0\n";
    ASSERT_EQ(scanner->scanStartIni(cache, sim->AgentPort()), SCAN_START_OK);
    ASSERT_TRUE(WaitScanEnd());
    EXPECT_EQ(Hosts(AllResults(*scanner)), (std::vector<std::string>{"127.0.0.2", "127.0.2.3"}));
    EXPECT_EQ(ReadLog().find("CScanUPSInfo::scanStartNet (index[2])"), std::string::npos);
}

TEST_F(Scan, EmptyScannetIniScansNothingWhenTheCollectorHasOnlyLoopback) {
    StartSim({"127.0.0.2", "127.0.1.2"});
    auto connections = [&] { return sim->Connections("127.0.0.2") + sim->Connections("127.0.1.2"); };
    for (const char* own : {"127.0.0.9", "127.0.1.1", "127.0.0.1"}) {
        CScanUPSInfo::SetHostAddressSource([own](std::string& a) {
            a = own;
            return true;
        });
        const int before = connections();
        ASSERT_EQ(scanner->scanStartIni(cache, sim->AgentPort()), SCAN_START_OK) << own;
        ASSERT_TRUE(WaitScanEnd(5000)) << own;
        EXPECT_TRUE(AllResults(*scanner).empty()) << own;
        EXPECT_EQ(connections(), before) << own;
    }
}

// In a network namespace with a made-up network, where the host name names
// loopback only: the collector's own network is that of the default route's
// interface, and with an empty scannet.ini the scan reaches a host there.
TEST_F(Scan, EmptyScannetIniScansTheCollectorsOwnNetwork) {
    static constexpr char kOwn[] = "10.213.48.1", kPeer[] = "10.213.48.254";
    bool isolated = false;
    std::string received;
    std::thread side([&] {
        if (!testpeers::EnterIsolatedNetwork(kOwn, kPeer)) return;
        isolated = true;
        CScanUPSInfo::SetHostAddressSource(nullptr);
        char own[32] = {};
        ASSERT_TRUE(CScanUPSInfo::getLocalAddress(own, sizeof own));
        EXPECT_STREQ(own, kOwn);

        // An agent on the other end of the pair: what the scan says first.
        plat::TcpListener agent;
        ASSERT_TRUE(agent.Listen(0, kPeer));
        ASSERT_EQ(scanner->scanStartIni(cache, agent.Port()), SCAN_START_OK);
        plat::TcpSocket connection;
        ASSERT_EQ(agent.Accept(connection, 30000), plat::IoResult::Ok);
        char text[128] = {};
        size_t have = 0;
        while (have < sizeof text - 1 && !std::memchr(text, '\0', have)) {
            size_t got = 0;
            if (connection.Receive(text + have, sizeof text - 1 - have, got, 10000) != plat::IoResult::Ok) break;
            have += got;
        }
        received.assign(text, strnlen(text, have));
        connection.Close();
        EXPECT_TRUE(WaitScanEnd(60000));
    });
    side.join();
    if (!isolated) GTEST_SKIP() << "no network namespace with a veth pair can be made here";
    EXPECT_TRUE(std::regex_match(received, std::regex("WINCLIENT [0-9]+ LOGON"))) << received;
}

TEST_F(Scan, OnlyOneScanRunsInTheProcess) {
    StartSim({"127.0.0.2"});
    ASSERT_TRUE(sim->Set("127.0.0.2", "reply.LOGON", "silent"));
    ASSERT_EQ(scanner->scanStartList({"127.0.0.0"}, cache, sim->AgentPort()), SCAN_START_OK);

    CScanUPSInfo other;
    EXPECT_EQ(other.scanStartList({"127.0.0.0"}, cache, sim->AgentPort()), SCAN_START_BUSY);
    EXPECT_EQ(other.scanStartIni(cache, sim->AgentPort()), SCAN_START_BUSY);
    EXPECT_EQ(scanner->scanStartList({"127.0.1.0"}, cache, sim->AgentPort()), SCAN_START_BUSY);
    EXPECT_FALSE(other.isRunning());
    // A new session's scanner does not release the running scan.
    CScanUPSInfo fresh;
    EXPECT_TRUE(CScanUPSInfo::IsScanning());
    EXPECT_EQ(CScanUPSInfo::writeScanNetList({"127.0.0.0"}), SCANNET_BUSY);
    EXPECT_FALSE(fs::exists(g_env->Home() + "/scannet.ini"));

    scanner->cancelScan();
    ASSERT_TRUE(WaitScanEnd(5000));
    EXPECT_EQ(other.scanStartList({"127.0.0.0"}, cache, sim->AgentPort()), SCAN_START_OK);
    other.cancelScan();
    EXPECT_TRUE(other.waitFinished(5000));
    EXPECT_FALSE(CScanUPSInfo::IsScanning());
}

TEST_F(Scan, CancelEndsAWaitingExchangeAtOnce) {
    StartSim({"127.0.0.2"});
    ASSERT_TRUE(sim->Set("127.0.0.2", "reply.LOGON", "silent"));
    ASSERT_EQ(scanner->scanStartList({"127.0.0.0", "127.0.1.0"}, cache, sim->AgentPort()), SCAN_START_OK);
    ASSERT_TRUE(WaitUntil([&] { return !sim->Log("127.0.0.2").empty(); }, 20000));

    // The logon waits up to 6 s for its reply; the cancel cuts it short.
    const auto cancelled = Clock::now();
    scanner->cancelScan();
    ASSERT_TRUE(WaitScanEnd(3000));
    EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(3));
    EXPECT_TRUE(scanner->waitFinished(1000));
    EXPECT_TRUE(AllResults(*scanner).empty());
    const std::string text = ReadLog();
    EXPECT_NE(text.find("CScanUPSInfo::scanStartNet End Cancel[1]"), std::string::npos);
    EXPECT_EQ(text.find("CScanUPSInfo::scanStartNet (index[1])"), std::string::npos);
}

TEST_F(Scan, DestroyingTheScannerEndsItsScan) {
    StartSim({"127.0.0.2"});
    ASSERT_TRUE(sim->Set("127.0.0.2", "reply.LOGON", "silent"));
    ASSERT_EQ(scanner->scanStartList({"127.0.0.0"}, cache, sim->AgentPort()), SCAN_START_OK);
    ASSERT_TRUE(WaitUntil([&] { return !sim->Log("127.0.0.2").empty(); }, 20000));

    cache.reset();  // the scan keeps the cache it fills
    const auto start = Clock::now();
    scanner.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(CScanUPSInfo::IsScanning());
}

TEST_F(Scan, OversizeAndMalformedRepliesStayWithinTheRecords) {
    StartSim({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8"});
    // .3: a logon reply far beyond the reply buffer; the surplus is not
    // taken for the next reply.
    ASSERT_TRUE(sim->Set("127.0.0.3", "reply.LOGON", "raw:1|0|0|" + std::string(3000, 'A') + std::string(1, '\0')));
    // .4: an information reply of more than 1024 bytes with long fields.
    ASSERT_TRUE(sim->Set("127.0.0.4", {{"info.5", std::string(255, 'C')},
                                       {"info.10", std::string(200, 'M')},
                                       {"info.11", std::string(200, 'N')},
                                       {"info.20", std::string(100, 'P')},
                                       {"info.21", std::string(600, 'Z')}}));
    // .5: not an answer to a logon.
    ASSERT_TRUE(sim->Set("127.0.0.5", "reply.LOGON", "raw:garbage" + std::string(1, '\0')));
    // .6: an information reply without any field.
    ASSERT_TRUE(sim->Set("127.0.0.6", "reply.UPS_GET_INFO", "raw:1|0|0" + std::string(1, '\0')));
    // .7: closes the connection instead of answering the logon.
    ASSERT_TRUE(sim->Set("127.0.0.7", "reply.LOGON", "close"));
    // .8: a field of 256 bytes ends the fields before the computer name.
    ASSERT_TRUE(sim->Set("127.0.0.8", "info.5", std::string(256, 'X')));

    ASSERT_EQ(scanner->scanStartList({"127.0.0.0"}, cache, sim->AgentPort()), SCAN_START_OK);
    ASSERT_TRUE(WaitScanEnd());

    const std::vector<Found> found = AllResults(*scanner);
    ASSERT_EQ(Hosts(found), (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.6",
                                                       "127.0.0.8"}));
    EXPECT_EQ(found[1].computerName, "SIMHOST-3");
    EXPECT_EQ(found[1].model, "SIM-UPS 1000");
    EXPECT_EQ(found[2].computerName, std::string(63, 'C'));
    EXPECT_EQ(found[2].model, std::string(31, 'M'));
    EXPECT_EQ(found[2].name, std::string(63, 'N'));
    EXPECT_EQ(found[2].password, std::string(63, 'P'));
    EXPECT_EQ(found[3].kind, AGENT_UPSMAN);
    EXPECT_EQ(found[3].computerName + found[3].model + found[3].name + found[3].password, "");
    EXPECT_EQ(found[4].computerName + found[4].model + found[4].name + found[4].password, "");
    EXPECT_EQ(Lookup(*cache, AGENT_UPSMAN, "127.0.0.4"), std::string(63, 'P'));

    // Every conversation ended with its logoff, even after the long replies.
    for (const char* host : {"127.0.0.3", "127.0.0.4"}) {
        const std::vector<std::string> log = sim->Log(host);
        ASSERT_EQ(log.size(), 3u) << host;
        EXPECT_TRUE(std::regex_match(log[2], std::regex("WINCLIENT [0-9]+ LOGOFF"))) << log[2];
    }
    EXPECT_EQ(sim->Log("127.0.0.5").size(), 1u);
    EXPECT_EQ(sim->Log("127.0.0.7").size(), 1u);
    EXPECT_EQ(sim->Connections("127.0.0.7"), 1);
}

// Kind-2 agents answer the logon but not the information request; the scan
// asks them over SNMP with the community setting (default "vartuk").
class ScanSnmp : public Scan {
protected:
    void SetUp() override {
        Scan::SetUp();
        char pattern[] = "/tmp/kelda-scan-snmp-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        data = pattern;
        const std::string source = std::string(KELDA_TEST_DATA) + "/snmp/priv_normal.snmprec";
        fs::copy_file(source, data + "/vartuk.snmprec");
        fs::copy_file(source, data + "/scancomm.snmprec");
        snmp = std::make_unique<testpeers::SnmpSim>(data, "vartuk", "1.3.6.1.2.1.33.1.1.2.0");
        ASSERT_TRUE(snmp->Started()) << snmp->LogTail();
        plat::SnmpSetAgentPort(snmp->Port());
    }
    void TearDown() override {
        Scan::TearDown();
        snmp.reset();
        std::error_code ec;
        fs::remove_all(data, ec);
    }

    std::string data;
    std::unique_ptr<testpeers::SnmpSim> snmp;
};

TEST_F(ScanSnmp, Kind2AgentsAreIdentifiedOverSnmpWithTheCommunitySetting) {
    // The SNMP simulator answers on 127.0.0.1 only; 127.0.0.6 has no SNMP agent.
    StartSim({"127.0.0.1", "127.0.0.6"});
    ASSERT_TRUE(sim->Set("127.0.0.1", "reply.UPS_GET_INFO", "error:1"));
    ASSERT_TRUE(sim->Set("127.0.0.6", "reply.UPS_GET_INFO", "error:1"));

    ASSERT_EQ(scanner->scanStartList({"127.0.0.0"}, cache, sim->AgentPort()), SCAN_START_OK);
    ASSERT_TRUE(WaitScanEnd(90000));
    std::vector<Found> found = AllResults(*scanner);
    ASSERT_EQ(Hosts(found), (std::vector<std::string>{"127.0.0.1", "127.0.0.6"}));
    EXPECT_EQ(found[0].kind, AGENT_SNMP_PRIVATE);
    EXPECT_EQ(found[0].name, "lab rack");
    EXPECT_EQ(found[0].model, "TavrinProtect 15000VA-A");
    EXPECT_EQ(found[0].computerName, "");
    EXPECT_EQ(Lookup(*cache, AGENT_SNMP_PRIVATE, "127.0.0.1"), "vartuk");
    // No SNMP answer: listed with empty texts, nothing cached.
    EXPECT_EQ(found[1].kind, AGENT_SNMP_PRIVATE);
    EXPECT_EQ(found[1].name + found[1].model + found[1].password, "");
    EXPECT_EQ(Lookup(*cache, AGENT_SNMP_PRIVATE, "127.0.0.6"), "<miss>");

    // The community is a setting of UPSdef.ini.
    std::ofstream(g_env->Home() + "/UPSdef.ini") << "[eventlog]\ndebuglog=1\n[password]\nscanCommunity=scancomm\n";
    ASSERT_TRUE(sim->Set("127.0.0.6", "listen", "0"));
    auto second = std::make_shared<AgentPasswordCache>();
    ASSERT_EQ(scanner->scanStartList({"127.0.0.0"}, second, sim->AgentPort()), SCAN_START_OK);
    ASSERT_TRUE(WaitScanEnd());
    found = AllResults(*scanner);
    ASSERT_EQ(Hosts(found), (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(found[0].model, "TavrinProtect 15000VA-A");
    EXPECT_EQ(Lookup(*second, AGENT_SNMP_PRIVATE, "127.0.0.1"), "scancomm");

    const std::string text = ReadLog();
    EXPECT_EQ(text.find("vartuk"), std::string::npos);
    EXPECT_EQ(text.find("scancomm"), std::string::npos);
}

}  // namespace
