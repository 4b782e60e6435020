// The running collector ("kelda doexe") polls SNMP agents of every SNMP kind
// on a simulator: measured values become data items, output and battery
// states become status bits, objects an agent of kind 3 or 4 lacks become
// unavailable items, and a refused request of kind 2 or a silent agent makes
// the agent lost. Read through the viewer commands, as a viewer sees them;
// agents lacking objects are also registered through the viewer commands.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "collector/agents/AgentKinds.h"
#include "collector/agents/StatusBits.h"
#include "collector/agents/UPSAgentIF.h"
#include "collector/server_config/ConfigClient.h"
#include "collector/server_ups/UpsTestSupport.h"
#include "peers/SnmpSim.h"
#include "platform/TempFolder.h"

// The viewer side of the UPS commands; status bits come from the collector's
// own list.
using upstest::Client;
using upstest::GetStatus;
using upstest::GetUpsData;
using upstest::GroupRecord;
using upstest::Item;
using upstest::ITEM_FLOAT;
using upstest::ITEM_INT;
using upstest::kAdmin;
using upstest::ROOT;
using upstest::StatusEntry;
using upstest::UpsRecord;
using upstest::WaitFor;

namespace {

// Each agent has an address of its own: the engine keeps one monitor per host.
constexpr const char* kStdHost = "127.0.58.2";
constexpr const char* kE318Host = "127.0.58.3";
constexpr const char* kPrivHost = "127.0.58.4";
constexpr const char* kMissingHost = "127.0.58.5";
constexpr const char* kSilentHost = "127.0.58.6";
constexpr const char* kE318LackHost = "127.0.58.7";
constexpr const char* kPrivMissHost = "127.0.58.8";
// Agents registered by the tests, not in the tree at start.
constexpr const char* kNewStdHost = "127.0.58.9";
constexpr const char* kNewE318Host = "127.0.58.10";
constexpr const char* kNewWrongHost = "127.0.58.11";

const std::string kUpsMib = "1.3.6.1.2.1.33.1.";
const std::string kMib318 = "1.3.6.1.4.1.318.1.1.1.";

// The records of a .snmprec file: object -> value text.
std::map<std::string, std::string> ReadRecords(const std::string& file) {
    std::map<std::string, std::string> records;
    std::ifstream in(std::string(KELDA_TEST_DATA) + "/snmp/" + file + ".snmprec");
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find('|');
        const size_t second = first == std::string::npos ? first : line.find('|', first + 1);
        if (second != std::string::npos)
            records[line.substr(0, first)] = line.substr(second + 1);
    }
    return records;
}

// A UDP port on one address that takes requests and never answers.
class SilentAgent {
public:
    SilentAgent(const char* host, uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &address.sin_addr);
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SilentAgent() {
        if (m_fd >= 0) ::close(m_fd);
    }
    SilentAgent(const SilentAgent&) = delete;
    SilentAgent& operator=(const SilentAgent&) = delete;
    bool Bound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
};

// The simulator's data: copies of the fixture files under community names a
// UPS entry can hold (its access text keeps at most 11 characters).
class SimData {
public:
    explicit SimData(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [fixture, community] : files) {
            std::ifstream in(std::string(KELDA_TEST_DATA) + "/snmp/" + fixture + ".snmprec", std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            m_folder.Write(community + ".snmprec", text.str());
        }
    }
    const std::string& Path() const { return m_folder.Path(); }

private:
    TempFolder m_folder;
};

struct Entry {
    const char* name;
    const char* host;
    int32_t kind;
    const char* community;
};

class SnmpEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Started()) << sim.LogTail();
        ASSERT_TRUE(silent.Bound());
        // The silent entry comes last: its timeouts hold up the poll cycle.
        const std::vector<Entry> entries = {
            {"std", kStdHost, AGENT_SNMP_UPSMIB, "std_normal"},
            {"e318", kE318Host, AGENT_SNMP_318, "e318_batt"},
            {"priv", kPrivHost, AGENT_SNMP_PRIVATE, "priv_lowbt"},
            {"missing", kMissingHost, AGENT_SNMP_UPSMIB, "std_missing"},
            {"e318lack", kE318LackHost, AGENT_SNMP_318, "e318_lack"},
            {"privmiss", kPrivMissHost, AGENT_SNMP_PRIVATE, "priv_miss3"},
            {"silent", kSilentHost, AGENT_SNMP_UPSMIB, "std_normal"},
        };
        WriteTree(entries);
        ASSERT_EQ(ups.size(), entries.size());

        const std::string log = "log_path=" + collector.Home() + "/sanitizer";
        ::setenv("ASAN_OPTIONS", log.c_str(), 1);
        ::setenv("UBSAN_OPTIONS", (log + ":print_stacktrace=1").c_str(), 1);
        ::setenv("KELDA_SNMP_PORT", std::to_string(sim.Port()).c_str(), 1);
        started = collector.Start();
        ASSERT_TRUE(started) << collector.Log();
        ASSERT_TRUE(admin.Connect(collector.Port()));
        ASSERT_EQ(admin.Logon(kAdmin.name, kAdmin.password), 0);
    }

    void TearDown() override {
        ::unsetenv("KELDA_SNMP_PORT");
        if (!started) return;
        EXPECT_EQ(collector.Stop(), 0) << "exit status of the collector";
        for (const auto& entry : std::filesystem::directory_iterator(collector.Home()))
            if (entry.path().filename().string().rfind("sanitizer.", 0) == 0)
                ADD_FAILURE() << "sanitizer report of the collector:\n"
                              << collector.ReadFile(entry.path().filename().string());
    }

    // The tree file of the collector's home, written by the model's tree
    // manager in this process; the community is the entry's access text.
    void WriteTree(const std::vector<Entry>& entries) {
        ::setenv("KELDA_HOME", collector.Home().c_str(), 1);
        TreeFileStore store;
        store.SetPath(collector.Home() + "/upssys.krd");
        store.SetLimits(100, 50, 10, 16);
        UPSTreeManager tree(&store);
        tree.SetLimits(100, 50, 16);
        ASSERT_EQ(tree.AddGroup(kAdmin.number, ROOT, "SNMP", "", group), 0);
        for (const Entry& entry : entries) {
            NodeId id = 0;
            uint32_t caps = 0;
            ASSERT_EQ(tree.AddUPS(kAdmin.number, group, entry.name, "", entry.host, entry.community, 161,
                                  static_cast<uint32_t>(entry.kind), caps, id),
                      0)
                << entry.name;
            ups[entry.name] = id;
        }
    }

    // The status list once every entry named holds its expected word there
    // (bounded: the engine polls every 5 s, a silent agent takes its timeouts).
    std::map<std::string, StatusEntry> WaitForAlarms(const std::map<std::string, uint32_t>& expected) {
        std::map<std::string, StatusEntry> seen;
        WaitFor(
            [&] {
                seen.clear();
                auto list = GetStatus(admin);
                if (!list) return false;
                for (const auto& [name, id] : ups)
                    if (const StatusEntry* e = list->Find(id)) seen[name] = *e;
                for (const auto& [name, word] : expected)
                    if (!seen.count(name) || seen.at(name).status != word) return false;
                return true;
            },
            60000);
        return seen;
    }

    // The data items of every entry of the group, by entry name and code.
    // Model texts are sent only when new to the tree; every one sent is
    // kept in models.
    std::map<std::string, std::pair<uint32_t, std::map<uint32_t, Item>>> Data(const std::vector<uint32_t>& codes) {
        std::map<std::string, std::pair<uint32_t, std::map<uint32_t, Item>>> result;
        auto data = GetUpsData(admin, {{group, codes}});
        EXPECT_TRUE(data);
        if (!data) return result;
        EXPECT_EQ(data->groups.size(), 1u);
        for (const GroupRecord& g : data->groups) {
            EXPECT_EQ(g.code, 0);
            for (const UpsRecord& record : g.ups)
                for (const auto& [name, id] : ups)
                    if (id == record.upsId) {
                        result[name].first = record.status;
                        for (const Item& item : record.items) {
                            result[name].second[item.id] = item;
                            if (item.id == DATA_MODEL) models[name].push_back(item);
                        }
                    }
        }
        return result;
    }

    SimData data{{{"std_normal", "std_normal"},
                  {"std_missing", "std_missing"},
                  {"std_lacking", "std_lacking"},
                  {"e318_battery", "e318_batt"},
                  {"e318_lacking", "e318_lack"},
                  {"priv_lowbatt", "priv_lowbt"},
                  {"priv_missing3", "priv_miss3"}}};
    testpeers::SnmpSim sim{data.Path(), "std_normal", kUpsMib + "4.1.0",
                           {kStdHost, kE318Host, kPrivHost, kMissingHost, kE318LackHost, kPrivMissHost, kNewStdHost,
                            kNewE318Host, kNewWrongHost}};
    SilentAgent silent{kSilentHost, sim.Port()};
    viewer::CollectorProcess collector;
    Client admin;
    bool started = false;
    NodeId group = 0;
    std::map<std::string, NodeId> ups;
    std::map<std::string, std::vector<Item>> models;
};

float Number(const std::map<std::string, std::string>& records, const std::string& oid) {
    EXPECT_TRUE(records.count(oid)) << oid;
    return records.count(oid) ? std::stof(records.at(oid)) : -1.0f;
}

void ExpectFloat(const std::map<uint32_t, Item>& items, int32_t code, float expected) {
    const auto it = items.find(static_cast<uint32_t>(code));
    ASSERT_NE(it, items.end()) << "item " << code;
    EXPECT_EQ(it->second.type, ITEM_FLOAT) << "item " << code;
    EXPECT_EQ(it->second.flag, static_cast<uint32_t>(ITEMFLAG_VALID)) << "item " << code;
    EXPECT_FLOAT_EQ(it->second.AsFloat(), expected) << "item " << code;
}

void ExpectInt(const std::map<uint32_t, Item>& items, int32_t code, int32_t expected) {
    const auto it = items.find(static_cast<uint32_t>(code));
    ASSERT_NE(it, items.end()) << "item " << code;
    EXPECT_EQ(it->second.type, ITEM_INT) << "item " << code;
    EXPECT_EQ(it->second.flag, static_cast<uint32_t>(ITEMFLAG_VALID)) << "item " << code;
    EXPECT_EQ(static_cast<int32_t>(it->second.value), expected) << "item " << code;
}

// The model text reached the viewer exactly once.
void ExpectModel(const std::vector<Item>& sent, const std::string& expected) {
    ASSERT_EQ(sent.size(), 1u) << "model texts sent";
    EXPECT_EQ(sent[0].flag, static_cast<uint32_t>(ITEMFLAG_VALID));
    EXPECT_EQ(sent[0].text, expected);
}

TEST_F(SnmpEngineTest, EveryKindIsPolledIntoItemsAndStatusBits) {
    const std::map<std::string, uint32_t> expected = {
        {"std", ST_NORMAL},
        {"e318", ST_ON_BATTERY},
        {"priv", ST_ON_BATTERY | ST_BATTERY_LOW},
        // Lacks the input voltage: the rest is served.
        {"missing", ST_NORMAL},
        // Lacks name, output load and the output status object.
        {"e318lack", ST_NONE},
        {"privmiss", ST_AGENT_LOST},
        {"silent", ST_AGENT_LOST},
    };
    // Abnormal words are reported in the status list.
    std::map<std::string, uint32_t> alarms = expected;
    alarms.erase("std");
    alarms.erase("missing");
    const auto status = WaitForAlarms(alarms);
    for (const auto& [name, word] : alarms) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(status.count(name)) << "not in the status list:\n" << collector.Log();
        EXPECT_EQ(status.at(name).status, word);
        EXPECT_TRUE(status.at(name).state & MON_ABNORMAL);
    }
    // Agents on mains have nothing to report.
    EXPECT_FALSE(status.count("std"));
    EXPECT_FALSE(status.count("missing"));

    const std::vector<uint32_t> codes = {DATA_INPUT_VOLTAGE,       DATA_OUTPUT_VOLTAGE,   DATA_INPUT_FREQUENCY,
                                         DATA_OUTPUT_FREQUENCY,    DATA_LOAD,             DATA_BATTERY_VOLTAGE,
                                         DATA_BATTERY_TEMPERATURE, DATA_BATTERY_CAPACITY, DATA_BACKUP_TIME,
                                         DATA_BATTERY_LIFE,        DATA_MODEL};
    // The normal entry was polled in the same cycles.
    auto items = Data(codes);
    WaitFor([&] {
        items = Data(codes);
        return items.count("std") && items.at("std").first == ST_NORMAL && items.count("missing") &&
               items.at("missing").first == ST_NORMAL;
    }, 15000);
    for (const auto& [name, word] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(items.count(name));
        EXPECT_EQ(items.at(name).first, word) << "status word of the data reply";
    }

    {
        SCOPED_TRACE("standard UPS-MIB, on mains");
        const auto records = ReadRecords("std_normal");
        const auto& got = items.at("std").second;
        ExpectFloat(got, DATA_INPUT_VOLTAGE, Number(records, kUpsMib + "3.3.1.3.1"));
        ExpectFloat(got, DATA_OUTPUT_VOLTAGE, Number(records, kUpsMib + "4.4.1.2.1"));
        ExpectFloat(got, DATA_INPUT_FREQUENCY, Number(records, kUpsMib + "3.3.1.2.1") / 10.0f);
        ExpectFloat(got, DATA_OUTPUT_FREQUENCY, Number(records, kUpsMib + "4.2.0") / 10.0f);
        ExpectFloat(got, DATA_LOAD, Number(records, kUpsMib + "4.4.1.5.1"));
        ExpectFloat(got, DATA_BATTERY_TEMPERATURE, Number(records, kUpsMib + "2.7.0"));
        ExpectFloat(got, DATA_BATTERY_CAPACITY, Number(records, kUpsMib + "2.4.0"));
        ExpectInt(got, DATA_BACKUP_TIME, static_cast<int32_t>(Number(records, kUpsMib + "2.3.0")));
        ExpectModel(models["std"], records.at(kUpsMib + "1.2.0"));
        // This kind reads no battery voltage and no battery life.
        EXPECT_EQ(got.at(DATA_BATTERY_VOLTAGE).flag, static_cast<uint32_t>(ITEMFLAG_UNAVAILABLE));
        EXPECT_EQ(got.at(DATA_BATTERY_LIFE).flag, static_cast<uint32_t>(ITEMFLAG_UNAVAILABLE));
    }
    {
        SCOPED_TRACE("enterprise-318 MIB, on battery");
        const auto records = ReadRecords("e318_battery");
        const auto& got = items.at("e318").second;
        ExpectFloat(got, DATA_INPUT_VOLTAGE, Number(records, kMib318 + "3.2.1.0"));
        ExpectFloat(got, DATA_OUTPUT_VOLTAGE, Number(records, kMib318 + "4.2.1.0"));
        ExpectFloat(got, DATA_LOAD, Number(records, kMib318 + "4.2.3.0"));
        ExpectFloat(got, DATA_BATTERY_CAPACITY, Number(records, kMib318 + "2.2.1.0"));
        // Run time in time ticks (1/100 s), served in whole minutes.
        ExpectInt(got, DATA_BACKUP_TIME, static_cast<int32_t>(Number(records, kMib318 + "2.2.3.0")) / 6000);
        ExpectModel(models["e318"], records.at(kMib318 + "1.1.1.0"));
    }
    {
        SCOPED_TRACE("standard UPS-MIB lacking the input voltage");
        const auto records = ReadRecords("std_missing");
        const auto& got = items.at("missing").second;
        EXPECT_EQ(got.at(DATA_INPUT_VOLTAGE).flag, static_cast<uint32_t>(ITEMFLAG_UNAVAILABLE));
        ExpectFloat(got, DATA_OUTPUT_VOLTAGE, Number(records, kUpsMib + "4.4.1.2.1"));
        ExpectFloat(got, DATA_INPUT_FREQUENCY, Number(records, kUpsMib + "3.3.1.2.1") / 10.0f);
        ExpectFloat(got, DATA_LOAD, Number(records, kUpsMib + "4.4.1.5.1"));
        ExpectInt(got, DATA_BACKUP_TIME, static_cast<int32_t>(Number(records, kUpsMib + "2.3.0")));
        ExpectModel(models["missing"], records.at(kUpsMib + "1.2.0"));
    }
    {
        SCOPED_TRACE("enterprise-318 MIB lacking name, load and status");
        const auto records = ReadRecords("e318_lacking");
        const auto& got = items.at("e318lack").second;
        EXPECT_EQ(got.at(DATA_LOAD).flag, static_cast<uint32_t>(ITEMFLAG_UNAVAILABLE));
        ExpectFloat(got, DATA_INPUT_VOLTAGE, Number(records, kMib318 + "3.2.1.0"));
        ExpectFloat(got, DATA_OUTPUT_VOLTAGE, Number(records, kMib318 + "4.2.1.0"));
        ExpectFloat(got, DATA_BATTERY_CAPACITY, Number(records, kMib318 + "2.2.1.0"));
        ExpectInt(got, DATA_BACKUP_TIME, static_cast<int32_t>(Number(records, kMib318 + "2.2.3.0")) / 6000);
        ExpectModel(models["e318lack"], records.at(kMib318 + "1.1.1.0"));
    }
    {
        SCOPED_TRACE("UPS-MIB with private objects, battery low");
        const auto records = ReadRecords("priv_lowbatt");
        const auto& got = items.at("priv").second;
        ExpectFloat(got, DATA_BATTERY_VOLTAGE, Number(records, kUpsMib + "2.5.0") / 10.0f);
        ExpectFloat(got, DATA_INPUT_FREQUENCY, Number(records, kUpsMib + "3.3.1.2.1") / 10.0f);
        ExpectFloat(got, DATA_LOAD, Number(records, kUpsMib + "4.4.1.5.1"));
        ExpectFloat(got, DATA_BATTERY_CAPACITY, Number(records, kUpsMib + "2.4.0"));
        ExpectInt(got, DATA_BACKUP_TIME, static_cast<int32_t>(Number(records, kUpsMib + "2.3.0")));
        ExpectFloat(got, DATA_BATTERY_LIFE, Number(records, "1.3.6.1.4.1.1356.1.2.6.0"));
    }
    // The lost agents never answered with a value: nothing is served as valid.
    for (const char* name : {"privmiss", "silent"}) {
        SCOPED_TRACE(name);
        for (const auto& [code, item] : items.at(name).second)
            EXPECT_NE(item.flag, static_cast<uint32_t>(ITEMFLAG_VALID)) << "item " << code;
    }
}

// Registration checks the agent with a poll: agents lacking objects answer
// with the right community and are added, and the engine then watches them;
// a wrong community gets no answer and is refused.
TEST_F(SnmpEngineTest, AgentsLackingObjectsAreRegisteredThroughTheViewer) {
    // The edit goes through the administrator's own session.
    uint32_t transaction = 300;
    const auto exchange = [&](uint32_t command, const viewer::Body& body) {
        return admin.Exchange(viewer::MakeFrame(command, ++transaction, admin.User(), body), 60000);
    };
    auto locked = exchange(config::LOCK, viewer::Body());
    ASSERT_TRUE(locked);
    ASSERT_EQ(locked->Result(), 0);
    const uint32_t token = locked->Word(16);
    const auto entry = [](const std::string& name, const std::string& host, uint32_t kind,
                          const std::string& community) {
        config::NewUPS ups;
        ups.name = name;
        ups.host = host;
        ups.passwordList = viewer::PasswordList(community);
        ups.port = 161;
        ups.agentKind = kind;
        return ups;
    };
    viewer::Body body;
    body.Word(token).Word(config::KIND_UPS).Word(group).Word(3);
    for (const config::NewUPS& e : {entry("newstd", kNewStdHost, AGENT_SNMP_UPSMIB, "std_lacking"),
                                    entry("newe318", kNewE318Host, AGENT_SNMP_318, "e318_lack"),
                                    entry("wrong", kNewWrongHost, AGENT_SNMP_UPSMIB, "std_lackin")})
        body.Str(e.name).Str(e.comment).Str(e.host).Str(e.passwordList).Word(e.port).Word(e.agentKind);
    // The wrong community costs the probe's timeouts (three tries of 5 s).
    const auto added = exchange(config::ADD_NODES, body);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->Result(), 1);
    const auto answers = config::AddAnswers(*added, true);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].code, 0);
    EXPECT_EQ(answers[1].code, 0);
    EXPECT_EQ(answers[2].code, config::AGENT_UNREACHABLE);
    const auto unlocked = exchange(config::UNLOCK, viewer::Body().Word(token));
    ASSERT_TRUE(unlocked);
    EXPECT_EQ(unlocked->Result(), 0);

    // The engine polls the new entries: no output status object, so ST_NONE.
    ups["newstd"] = answers[0].id;
    ups["newe318"] = answers[1].id;
    const auto status = WaitForAlarms({{"newstd", ST_NONE}, {"newe318", ST_NONE}});
    for (const char* name : {"newstd", "newe318"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(status.count(name)) << "not in the status list:\n" << collector.Log();
        EXPECT_EQ(status.at(name).status, ST_NONE);
    }
    const auto items = Data({DATA_LOAD, DATA_BATTERY_CAPACITY, DATA_MODEL});
    const auto& stdItems = items.at("newstd").second;
    EXPECT_EQ(stdItems.at(DATA_LOAD).flag, static_cast<uint32_t>(ITEMFLAG_UNAVAILABLE));
    EXPECT_EQ(stdItems.count(DATA_MODEL), 0u) << "no model text to send";
    ExpectFloat(stdItems, DATA_BATTERY_CAPACITY, Number(ReadRecords("std_lacking"), kUpsMib + "2.4.0"));
    const auto& e318 = items.at("newe318").second;
    EXPECT_EQ(e318.at(DATA_LOAD).flag, static_cast<uint32_t>(ITEMFLAG_UNAVAILABLE));
    ExpectFloat(e318, DATA_BATTERY_CAPACITY, Number(ReadRecords("e318_lacking"), kMib318 + "2.2.1.0"));
    ExpectModel(models["newe318"], ReadRecords("e318_lacking").at(kMib318 + "1.1.1.0"));
}

}  // namespace
