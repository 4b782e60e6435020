// Agents whose replies TCP cuts into pieces, against a real collector: the
// collector reads every reply up to its end, so the values and the status
// the viewers get are the agents' own, and no line of its log carries an
// agent password, whatever an agent answers.
#include <gtest/gtest.h>

#include "UpsTestSupport.h"
#include "peers/UpsmanSim.h"

using namespace upstest;

namespace {

const std::vector<std::string> kAgents = {"127.0.37.2", "127.0.37.3", "127.0.37.4"};
constexpr const char* kSecret = "Hush-4711";

class AgentRepliesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Started());
        // Both on battery with a load of 77.5 %: one replies in two segments
        // 300 ms apart, one a byte at a time.
        for (const std::string& agent : {kAgents[0], kAgents[1]})
            ASSERT_TRUE(sim.Set(agent, {{"vital.3", "77.5"}, {"vital.29", "128"}, {"info.20", kSecret}}));
        ASSERT_TRUE(sim.Set(kAgents[0], "split", "300"));
        ASSERT_TRUE(sim.Set(kAgents[1], "bytewise", "2"));
        // The third refuses the logon with a reply that holds its password,
        // and cuts it in two as well.
        ASSERT_TRUE(sim.Set(kAgents[2], {{"reply.LOGON", std::string("raw:0|7|") + kSecret + "|0|" + std::string(1, '\0')},
                                         {"split", "300"},
                                         {"info.20", kSecret}}));
        const int port = sim.AgentPort();
        home = std::make_unique<UpsCollector>(std::vector<UpsEntry>{{"Split", kAgents[0], 1, port, 0},
                                                                   {"Bytes", kAgents[1], 1, port, 0},
                                                                   {"Refuses", kAgents[2], 1, port, 0}},
                                              "[eventlog]\ndebuglog=1\n");
        ASSERT_EQ(home->ups.size(), 3u);
        ASSERT_TRUE(home->Start());
        admin = home->Connect(kAdmin);
    }

    testpeers::UpsmanSim sim{kAgents};
    std::unique_ptr<UpsCollector> home;
    std::unique_ptr<Client> admin;
};

}  // namespace

TEST_F(AgentRepliesTest, RepliesInPiecesGiveTheAgentsValues) {
    const NodeId split = home->ups[0], bytes = home->ups[1];
    ASSERT_TRUE(WaitFor([&] {
        auto list = GetStatus(*admin);
        return list && list->Find(split) && list->Find(split)->status == ST_ON_BATTERY && list->Find(bytes) &&
               list->Find(bytes)->status == ST_ON_BATTERY;
    }));
    auto data = GetUpsData(*admin, {{home->groups[0], {D_LOAD, D_BACKUP_TIME, D_COMPUTER_NAME}}});
    ASSERT_TRUE(data);
    ASSERT_EQ(data->groups.size(), 1u);
    int checked = 0;
    for (const UpsRecord& ups : data->groups[0].ups) {
        if (ups.upsId != split && ups.upsId != bytes) continue;
        ++checked;
        SCOPED_TRACE(ups.upsId);
        EXPECT_EQ(ups.status, ST_ON_BATTERY);
        ASSERT_EQ(ups.items.size(), 3u);
        EXPECT_FLOAT_EQ(ups.items[0].AsFloat(), 77.5f);
        EXPECT_EQ(ups.items[1].value, 60u);
        EXPECT_EQ(ups.items[2].text, ups.upsId == split ? "SIMHOST-2" : "SIMHOST-3");
    }
    EXPECT_EQ(checked, 2);

    // Each request had its own answer: the conversations stayed in step.
    for (const std::string& agent : {kAgents[0], kAgents[1]}) {
        const std::vector<std::string> texts = sim.Texts(agent);
        ASSERT_GE(texts.size(), 4u) << agent;
        for (size_t i = 0; i + 3 < texts.size(); i += 4) {
            EXPECT_EQ(texts[i], "LOGON") << agent << " " << i;
            EXPECT_EQ(texts[i + 1], "UPS_GET_INFO") << agent << " " << i;
            EXPECT_EQ(texts[i + 2], "UPS_GET_VITALDATA") << agent << " " << i;
            EXPECT_EQ(texts[i + 3], "LOGOFF") << agent << " " << i;
        }
    }
}

TEST_F(AgentRepliesTest, NoLogLineCarriesTheAgentPassword) {
    // The refused logon is logged with the reply's code only; the agents
    // whose replies come in pieces have been polled meanwhile.
    ASSERT_TRUE(WaitFor([&] {
        return home->collector.Log().find("Host[127.0.37.4] cmd[WINCLIENT") != std::string::npos &&
               sim.Texts(kAgents[0]).size() >= 4 && sim.Texts(kAgents[1]).size() >= 4;
    }));
    const std::string log = home->collector.Log();
    EXPECT_NE(log.find("rcv[0|7|...]"), std::string::npos);
    EXPECT_EQ(log.find(kSecret), std::string::npos);
}
