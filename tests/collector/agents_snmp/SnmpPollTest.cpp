// The SNMP drivers against a simulated agent: values, scaling and texts of
// each MIB variant, status words and their restore edges, lost agents
// (missing object, silence), refused hosts and bindings of unexpected types.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collector/agents/UPSSNMP318IF.h"
#include "collector/agents/UPSSNMPPrivIF.h"
#include "collector/agents/UPSSNMPStdIF.h"
#include "collector/service/ServiceLog.h"
#include "common/Protocol.h"
#include "peers/SnmpSim.h"
#include "platform/TempFolder.h"

namespace {

const std::vector<int32_t> kAllIds = {
    DATA_INPUT_VOLTAGE, DATA_OUTPUT_VOLTAGE,    DATA_INPUT_FREQUENCY, DATA_OUTPUT_FREQUENCY,
    DATA_LOAD,          DATA_BATTERY_VOLTAGE,   DATA_BATTERY_TEMPERATURE, DATA_BATTERY_CAPACITY,
    DATA_BACKUP_TIME,   DATA_AVERAGE_DAYS,      DATA_AMBIENT_AVERAGE, DATA_NAME,
    DATA_STATUS,        DATA_BATTERY_LIFE,      DATA_MODEL,           DATA_AGENT_VERSION,
    DATA_UPS_VERSION,   DATA_MANUFACTURER,
};

// What getDataItems served, with the texts copied out of the buffer.
struct Served {
    int result = 0;
    uint32_t status = 0;
    std::map<int32_t, DataItem> items;
    std::map<int32_t, std::string> texts;

    int32_t Flag(int32_t id) const { return items.at(id).flag; }
    float Float(int32_t id) const {
        EXPECT_EQ(items.at(id).type, static_cast<int32_t>(proto::ITEM_FLOAT)) << id;
        EXPECT_EQ(items.at(id).flag, ITEMFLAG_VALID) << id;
        return items.at(id).AsFloat();
    }
    int32_t Int(int32_t id) const {
        EXPECT_EQ(items.at(id).type, static_cast<int32_t>(proto::ITEM_INT)) << id;
        EXPECT_EQ(items.at(id).flag, ITEMFLAG_VALID) << id;
        return items.at(id).AsInt();
    }
    std::string Text(int32_t id) const {
        EXPECT_EQ(items.at(id).type, static_cast<int32_t>(proto::ITEM_STRING)) << id;
        EXPECT_EQ(items.at(id).flag, ITEMFLAG_VALID) << id;
        return texts.count(id) ? texts.at(id) : std::string("<none>");
    }
};

Served Serve(UPSAgentIF& agent, const std::vector<int32_t>& ids = kAllIds, int bufferLength = 2048) {
    std::vector<DataItem> items(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        items[i].id = ids[i];
    DataItemList list{static_cast<int32_t>(items.size()), 0, items.data()};
    std::vector<char> buffer(static_cast<size_t>(bufferLength) + 1, '\x7f');
    Served served;
    served.result = agent.getDataItems(list, buffer.data(), bufferLength);
    served.status = list.status;
    for (const DataItem& item : items) {
        served.items[item.id] = item;
        if (item.text && item.size > 0)
            served.texts[item.id] = std::string(item.text, static_cast<size_t>(item.size - 1));
    }
    return served;
}

// A UDP port on 127.0.0.1 that takes datagrams and never answers.
class SilentAgent {
public:
    SilentAgent() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentAgent() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentAgent(const SilentAgent&) = delete;
    SilentAgent& operator=(const SilentAgent&) = delete;

    uint16_t Port() const { return m_port; }
    // Datagrams received so far (drained).
    int Received() {
        int count = 0;
        char buffer[2048];
        while (::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
            ++count;
        return count;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class SnmpPoll : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_home = std::make_unique<TempFolder>();
        ::setenv("KELDA_HOME", s_home->Path().c_str(), 1);
        g_serviceLog.Open(s_home->File("kelda.log").c_str(), 1 << 20);
        plat::SnmpInitialize();
        s_sim = std::make_unique<testpeers::SnmpSim>(std::string(KELDA_TEST_DATA) + "/snmp", "std_normal",
                                                     "1.3.6.1.2.1.33.1.4.1.0");
    }
    static void TearDownTestSuite() {
        s_sim.reset();
        s_home.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_sim && s_sim->Started()) << (s_sim ? s_sim->LogTail() : std::string());
        plat::SnmpSetAgentPort(s_sim->Port());
        m_logStart = Log().size();
    }

    static int Poll(UPSSNMPIF& driver, const char* community, int timeoutMs = 10000,
                    const char* host = "127.0.0.1") {
        driver.setTarget(host, 0, community, timeoutMs);
        return driver.getDataFromTarget();
    }
    static std::string Log() { return s_home->Read("kelda.log"); }
    // Log lines written since the test started.
    std::string NewLog() const { return Log().substr(m_logStart); }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++count;
        return count;
    }

    static std::unique_ptr<TempFolder> s_home;
    static std::unique_ptr<testpeers::SnmpSim> s_sim;
    size_t m_logStart = 0;
};

std::unique_ptr<TempFolder> SnmpPoll::s_home;
std::unique_ptr<testpeers::SnmpSim> SnmpPoll::s_sim;

TEST_F(SnmpPoll, StandardMibValuesScalingAndTexts) {
    UPSSNMPStdIF driver;
    ASSERT_EQ(Poll(driver, "std_normal"), 1);
    const Served s = Serve(driver);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.status, ST_NORMAL);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_VOLTAGE), 101.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_OUTPUT_VOLTAGE), 100.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_FREQUENCY), 50.1f);
    EXPECT_FLOAT_EQ(s.Float(DATA_OUTPUT_FREQUENCY), 49.9f);
    EXPECT_FLOAT_EQ(s.Float(DATA_LOAD), 35.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_CAPACITY), 87.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_TEMPERATURE), 28.0f);
    EXPECT_EQ(s.Int(DATA_BACKUP_TIME), 45);
    EXPECT_EQ(s.Text(DATA_MODEL), "UPS-1500R");
    EXPECT_EQ(s.items.at(DATA_MODEL).size, 10);
    // Not read by this kind, or never served as items.
    for (int32_t id : {DATA_BATTERY_VOLTAGE, DATA_AVERAGE_DAYS, DATA_AMBIENT_AVERAGE, DATA_NAME, DATA_STATUS,
                       DATA_BATTERY_LIFE, DATA_AGENT_VERSION, DATA_UPS_VERSION, DATA_MANUFACTURER})
        EXPECT_EQ(s.Flag(id), ITEMFLAG_UNAVAILABLE) << id;

    char name[64], model[64];
    EXPECT_TRUE(driver.getIdentTexts(name, sizeof name, model, sizeof model));
    EXPECT_STREQ(name, "server room rack 3");
    EXPECT_STREQ(model, "UPS-1500R");
    EXPECT_FALSE(driver.getIdentTexts(name, 5, model, sizeof model));

    char password[32];
    EXPECT_EQ(driver.getAgentPassword(password, sizeof password), 1);
    EXPECT_STREQ(password, "std_normal");
    EXPECT_EQ(driver.getAgentPassword(password, 10), 0);  // does not fit with its zero
}

TEST_F(SnmpPoll, StandardMibOnBatteryThenPowerRestored) {
    UPSSNMPStdIF driver;
    ASSERT_EQ(Poll(driver, "std_battery"), 1);
    Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_ON_BATTERY);
    EXPECT_EQ(s.Int(DATA_BACKUP_TIME), 12);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_CAPACITY), 64.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_VOLTAGE), 0.0f);

    ASSERT_EQ(Poll(driver, "std_normal"), 1);
    EXPECT_EQ(driver.getStatus(), ST_POWER_RESTORED);
    EXPECT_EQ(driver.getPreviousStatus(), ST_ON_BATTERY);
    ASSERT_EQ(Poll(driver, "std_normal"), 1);
    EXPECT_EQ(driver.getStatus(), ST_NORMAL);
}

TEST_F(SnmpPoll, MissingObjectLosesAgentAndKeepsLastValues) {
    UPSSNMPStdIF driver;
    ASSERT_EQ(Poll(driver, "std_normal"), 1);

    EXPECT_EQ(Poll(driver, "std_missing"), 0);
    Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_AGENT_LOST);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_VOLTAGE), 101.0f);  // last good values, still valid
    EXPECT_EQ(s.Text(DATA_MODEL), "UPS-1500R");
    char password[32];
    EXPECT_EQ(driver.getAgentPassword(password, sizeof password), 0);

    // Logged once: not again while the word holds ST_AGENT_LOST.
    EXPECT_EQ(Poll(driver, "std_missing"), 0);
    const std::string log = NewLog();
    EXPECT_EQ(Count(log, "UPSSNMPIF::getDataViaSNMP() nRet[-4] ErrorInfo[2] ListNum[11] Host[127.0.0.1]"), 1u)
        << log;
    EXPECT_EQ(Count(log, "std_missing"), 0u);

    ASSERT_EQ(Poll(driver, "std_normal"), 1);
    EXPECT_EQ(driver.getStatus(), ST_COMM_RESTORED);
}

TEST_F(SnmpPoll, BindingsOfUnexpectedTypeAreSkipped) {
    // The model comes as an INTEGER and the output source as an OCTET STRING.
    UPSSNMPStdIF driver;
    ASSERT_EQ(Poll(driver, "std_badtype"), 1);
    const Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_NONE);  // no usable output source
    EXPECT_EQ(s.Flag(DATA_MODEL), ITEMFLAG_UNAVAILABLE);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_VOLTAGE), 101.0f);
    EXPECT_EQ(s.Int(DATA_BACKUP_TIME), 45);
    char name[64], model[64];
    EXPECT_TRUE(driver.getIdentTexts(name, sizeof name, model, sizeof model));
    EXPECT_STREQ(name, "server room rack 3");
    EXPECT_STREQ(model, "");
}

TEST_F(SnmpPoll, ModelOf64BytesIsNotServed) {
    UPSSNMPStdIF driver;
    ASSERT_EQ(Poll(driver, "std_longmodel"), 1);
    const Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_NORMAL);
    EXPECT_EQ(s.Flag(DATA_MODEL), ITEMFLAG_UNAVAILABLE);
    EXPECT_FLOAT_EQ(s.Float(DATA_LOAD), 35.0f);
}

TEST_F(SnmpPoll, TextThatDoesNotFitTheBuffer) {
    UPSSNMPStdIF driver;
    ASSERT_EQ(Poll(driver, "std_normal"), 1);
    // "UPS-1500R" needs 10 bytes after the buffer's first byte.
    Served s = Serve(driver, {DATA_MODEL, DATA_LOAD}, 10);
    EXPECT_EQ(s.items.at(DATA_MODEL).flag, ITEMFLAG_NO_ROOM);
    EXPECT_EQ(s.items.at(DATA_MODEL).size, 0);
    EXPECT_FLOAT_EQ(s.Float(DATA_LOAD), 35.0f);
    s = Serve(driver, {DATA_MODEL}, 11);
    EXPECT_EQ(s.Text(DATA_MODEL), "UPS-1500R");
}

TEST_F(SnmpPoll, Enterprise318ValuesAndRunTime) {
    UPSSNMP318IF driver;
    ASSERT_EQ(Poll(driver, "e318_normal"), 1);
    Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_NORMAL);
    EXPECT_EQ(s.Int(DATA_BACKUP_TIME), 60);  // one hour in time ticks
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_CAPACITY), 100.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_FREQUENCY), 50.0f);  // as read, no tenths
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_VOLTAGE), 230.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_OUTPUT_FREQUENCY), 50.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_OUTPUT_VOLTAGE), 229.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_LOAD), 41.0f);
    EXPECT_EQ(s.Text(DATA_MODEL), "Smart 1500 RM");
    for (int32_t id : {DATA_BATTERY_TEMPERATURE, DATA_BATTERY_VOLTAGE, DATA_BATTERY_LIFE, DATA_MANUFACTURER})
        EXPECT_EQ(s.Flag(id), ITEMFLAG_UNAVAILABLE) << id;
    char name[64], model[64];
    EXPECT_TRUE(driver.getIdentTexts(name, sizeof name, model, sizeof model));
    EXPECT_STREQ(name, "ups-east");

    ASSERT_EQ(Poll(driver, "e318_battery"), 1);
    s = Serve(driver);
    EXPECT_EQ(s.status, ST_ON_BATTERY);
    EXPECT_EQ(s.Int(DATA_BACKUP_TIME), 0);  // 59 seconds
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_CAPACITY), 71.0f);

    ASSERT_EQ(Poll(driver, "e318_normal"), 1);
    EXPECT_EQ(driver.getStatus(), ST_POWER_RESTORED);
}

TEST_F(SnmpPoll, PrivateMibValuesTextsAndBatteryLife) {
    UPSSNMPPrivIF driver;
    ASSERT_EQ(Poll(driver, "priv_normal"), 1);
    const Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_NORMAL);
    EXPECT_EQ(s.Text(DATA_MANUFACTURER), "Maker Co");
    EXPECT_EQ(s.Text(DATA_MODEL), "TavrinProtect 15000VA-A");
    EXPECT_EQ(s.Text(DATA_UPS_VERSION), "UPS 2.10");
    EXPECT_EQ(s.Text(DATA_AGENT_VERSION), "Agent 5.01");
    EXPECT_EQ(s.Int(DATA_BACKUP_TIME), 30);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_CAPACITY), 95.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_VOLTAGE), 54.5f);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_TEMPERATURE), 26.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_FREQUENCY), 60.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_INPUT_VOLTAGE), 200.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_OUTPUT_FREQUENCY), 60.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_OUTPUT_VOLTAGE), 200.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_LOAD), 20.0f);
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_LIFE), 36.0f);
    EXPECT_EQ(s.Flag(DATA_STATUS), ITEMFLAG_UNAVAILABLE);
    char name[64], model[64];
    EXPECT_TRUE(driver.getIdentTexts(name, sizeof name, model, sizeof model));
    EXPECT_STREQ(name, "lab rack");
    EXPECT_STREQ(model, "TavrinProtect 15000VA-A");
}

TEST_F(SnmpPoll, PrivateMibStatusWords) {
    const struct {
        const char* community;
        uint32_t word;
    } cases[] = {
        {"priv_battery", ST_ON_BATTERY},
        {"priv_lowbatt", ST_ON_BATTERY | ST_BATTERY_LOW},
        {"priv_cardfault", ST_CARD_FAULT | ST_OVERLOAD},
        {"priv_upslost", ST_NORMAL | ST_UPS_LOST},
        // Flag 22 comes as an OCTET STRING: treated as missing, so no ST_UPS_LOST.
        {"priv_upslost_badtype", ST_NORMAL},
    };
    for (const auto& c : cases) {
        UPSSNMPPrivIF driver;
        EXPECT_EQ(Poll(driver, c.community), 1) << c.community;
        EXPECT_EQ(driver.getStatus(), c.word) << c.community;
    }
}

TEST_F(SnmpPoll, PrivateMibFailedThirdRequestStoresNothing) {
    UPSSNMPPrivIF fresh;
    EXPECT_EQ(Poll(fresh, "priv_missing3"), 0);
    Served s = Serve(fresh);
    EXPECT_EQ(s.status, ST_AGENT_LOST);
    // The answers of the first two requests were not kept.
    for (int32_t id : {DATA_MANUFACTURER, DATA_MODEL, DATA_BACKUP_TIME, DATA_BATTERY_CAPACITY})
        EXPECT_EQ(s.Flag(id), ITEMFLAG_UNAVAILABLE) << id;
    EXPECT_EQ(Count(NewLog(), "nRet[-4] ErrorInfo[2] ListNum[5] Host[127.0.0.1]"), 1u) << NewLog();

    UPSSNMPPrivIF driver;
    ASSERT_EQ(Poll(driver, "priv_normal"), 1);
    EXPECT_EQ(Poll(driver, "priv_missing3"), 0);
    s = Serve(driver);
    EXPECT_EQ(s.status, ST_AGENT_LOST);
    EXPECT_EQ(s.Text(DATA_MODEL), "TavrinProtect 15000VA-A");
    EXPECT_FLOAT_EQ(s.Float(DATA_BATTERY_LIFE), 36.0f);
    ASSERT_EQ(Poll(driver, "priv_normal"), 1);
    EXPECT_EQ(driver.getStatus(), ST_COMM_RESTORED);
}

TEST_F(SnmpPoll, PrivateMibWithoutBatteryLife) {
    UPSSNMPPrivIF driver;
    ASSERT_EQ(Poll(driver, "priv_nolife"), 1);
    const Served s = Serve(driver);
    EXPECT_EQ(s.status, ST_NORMAL);
    EXPECT_EQ(s.Flag(DATA_BATTERY_LIFE), ITEMFLAG_UNAVAILABLE);
    EXPECT_FLOAT_EQ(s.Float(DATA_LOAD), 20.0f);
    EXPECT_EQ(NewLog().find("getDataViaSNMP"), std::string::npos) << NewLog();
}

TEST_F(SnmpPoll, SilentAgentIsLost) {
    SilentAgent silent;
    ASSERT_NE(silent.Port(), 0);
    plat::SnmpSetAgentPort(silent.Port());
    UPSSNMPStdIF driver;
    // 400 ms: each try waits 200 ms, three tries.
    EXPECT_EQ(Poll(driver, "quiet-secret-Zq7", 400), 0);
    EXPECT_EQ(driver.getStatus(), ST_AGENT_LOST);
    EXPECT_EQ(silent.Received(), 3);  // the request and its two retries
    EXPECT_EQ(Serve(driver).Flag(DATA_LOAD), ITEMFLAG_UNAVAILABLE);
    const std::string log = NewLog();
    EXPECT_NE(log.find("UPSSNMPIF::getDataViaSNMP() nRet[-3]"), std::string::npos) << log;
    EXPECT_EQ(log.find("quiet-secret-Zq7"), std::string::npos) << log;
}

TEST_F(SnmpPoll, BadHostIsRefusedBeforeAnyRequest) {
    SilentAgent silent;
    ASSERT_NE(silent.Port(), 0);
    plat::SnmpSetAgentPort(silent.Port());
    const std::string port = std::to_string(silent.Port());
    const std::string hosts[] = {
        "", "udp:127.0.0.1", "tcp:127.0.0.1:" + port, "127.0.0.1:" + port, "unix:/tmp/agent",
        "-127.0.0.1", "host name", "[::1]",
    };
    for (const std::string& host : hosts) {
        UPSSNMPStdIF driver;
        EXPECT_EQ(Poll(driver, "refused-secret-Zq7", 400, host.c_str()), 0) << host;
        EXPECT_EQ(driver.getStatus(), ST_UNKNOWN) << host;  // the session never opened
    }
    EXPECT_EQ(silent.Received(), 0);
    const std::string log = NewLog();
    EXPECT_EQ(Count(log, "UPSSNMPIF::openSocket() SnmpMgrOpen GetLastError[8193]"), std::size(hosts)) << log;
    EXPECT_EQ(log.find("refused-secret-Zq7"), std::string::npos) << log;
}

TEST_F(SnmpPoll, DiscontinuedDriverDoesNotPoll) {
    UPSSNMPStdIF driver;
    driver.Discontinuance();
    EXPECT_EQ(Poll(driver, "std_normal"), 0);
    EXPECT_EQ(driver.getStatus(), ST_UNKNOWN);
}

}  // namespace
