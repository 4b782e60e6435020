// The engine over real UPSMAN drivers talking to simulated agents on
// loopback: bits that need several polls in a row reach the log only once
// their count is met, and a lost agent is reported on the third failed logon.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "collector/engine/Brantelcore.h"
#include "peers/UpsmanSim.h"

using namespace enginetest;

namespace {

constexpr uint32_t kUps2 = 0x02000002u;
constexpr uint32_t kUps3 = 0x02000003u;

struct SimRig {
    SimRig() : sim({"127.0.0.2", "127.0.0.3"}) {
        tree = std::make_shared<FakeTree>();
        engine.SetTreeSource(tree);
        if (!sim.Started())
            return;
        tree->Put(kUps2, "127.0.0.2", AGENT_UPSMAN, 0x01000001u, "upsman", sim.AgentPort());
        tree->Put(kUps3, "127.0.0.3", AGENT_UPSMAN, 0x01000001u, "upsman", sim.AgentPort());
    }
    // Runs one cycle and gives the event codes it wrote.
    std::vector<uint32_t> Cycle() {
        const size_t before = home.EventCodes().size();
        engine.RunCycle();
        auto codes = home.EventCodes();
        return std::vector<uint32_t>(codes.begin() + static_cast<long>(before), codes.end());
    }

    EngineHome home;
    testpeers::UpsmanSim sim;
    std::shared_ptr<FakeTree> tree;
    Brantelcore engine;
};

using Codes = std::vector<uint32_t>;

TEST(UpsmanEngineTest, DebouncedBitsNeedTheirCountOfPollsInARow) {
    SimRig rig;
    ASSERT_TRUE(rig.sim.Started());
    rig.engine.BuildMonitors();
    ASSERT_EQ(rig.engine.MonitorCount(), 2u);
    EXPECT_EQ(rig.Cycle(), Codes{});

    // Temperature (C & 0x100) needs three polls in a row; an interruption
    // starts the count again.
    ASSERT_TRUE(rig.sim.Set("127.0.0.2", "vital.30", "256"));
    // Card fault (A & 0x20, nothing else derived) needs five.
    ASSERT_TRUE(rig.sim.Set("127.0.0.3", {{"vital.28", "32"}, {"vital.29", "0"}}));
    EXPECT_EQ(rig.Cycle(), Codes{});  // temperature 1, card 1
    EXPECT_EQ(rig.Cycle(), Codes{});  // temperature 2, card 2
    ASSERT_TRUE(rig.sim.Set("127.0.0.2", "vital.30", "0"));
    EXPECT_EQ(rig.Cycle(), Codes{});  // temperature reset, card 3
    ASSERT_TRUE(rig.sim.Set("127.0.0.2", "vital.30", "256"));
    EXPECT_EQ(rig.Cycle(), Codes{});  // temperature 1, card 4
    EXPECT_EQ(rig.Cycle(), Codes{0x300009});  // temperature 2, card 5
    EXPECT_EQ(rig.Cycle(), Codes{0x300002});  // temperature 3

    std::vector<StatusRecord> status;
    uint32_t counter = 0;
    rig.engine.GetAlarmList(status, counter);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].status, ST_TEMPERATURE);
    EXPECT_EQ(status[1].status, ST_CARD_FAULT);
    EXPECT_EQ(status[1].severity, 900u);
}

TEST(UpsmanEngineTest, UnreachableAgentIsLostOnTheThirdFailedLogonAndRests) {
    SimRig rig;
    ASSERT_TRUE(rig.sim.Started());
    rig.engine.BuildMonitors();
    EXPECT_EQ(rig.Cycle(), Codes{});
    const int connected = rig.sim.Connections("127.0.0.3");
    ASSERT_TRUE(rig.sim.Set("127.0.0.3", "listen", "0"));
    EXPECT_EQ(rig.Cycle(), Codes{});
    EXPECT_EQ(rig.Cycle(), Codes{});
    EXPECT_EQ(rig.Cycle(), Codes{0x100002});
    ASSERT_TRUE(rig.sim.Set("127.0.0.3", "listen", "1"));
    // The failed poll rests four cycles; the fifth finds the agent again.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rig.Cycle(), Codes{});
    EXPECT_EQ(rig.sim.Connections("127.0.0.3"), connected);
    EXPECT_EQ(rig.Cycle(), Codes{});
    EXPECT_EQ(rig.sim.Connections("127.0.0.3"), connected + 1);

    const auto lines = rig.home.ErrorLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(":127.0.0.3:2:"), std::string::npos);
    EXPECT_NE(lines[1].find(":127.0.0.3:1:"), std::string::npos);
}

}  // namespace
