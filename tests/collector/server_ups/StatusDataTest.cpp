// The status list, the data items and the acknowledgements of a simulated
// alarm (an agent on battery), through the frame protocol against a real
// collector, with the rights of the users who ask.
#include <gtest/gtest.h>

#include "UpsTestSupport.h"
#include "peers/UpsmanSim.h"

using namespace upstest;

namespace {

constexpr uint32_t kAlarm = ST_ON_BATTERY | ST_BATTERY_LOW;
const std::vector<std::string> kAgents = {"127.0.36.2", "127.0.36.3", "127.0.36.4"};

class StatusDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Started());
        // On battery with the battery low: an alarm that waits for acknowledgement.
        ASSERT_TRUE(sim.Set("127.0.36.2", "vital.29", "192"));
        const int port = sim.AgentPort();
        // U4 shares the agent of U1 and is added last: the engine's history
        // notice is set at start.
        home = std::make_unique<UpsCollector>(std::vector<UpsEntry>{{"U1", "127.0.36.2", 1, port, 0},
                                                                   {"U2", "127.0.36.3", 1, port, 0},
                                                                   {"U3", "127.0.36.4", 1, port, 1},
                                                                   {"U4", "127.0.36.2", 1, port, 1}});
        ASSERT_EQ(home->ups.size(), 4u);
        ASSERT_TRUE(home->Start());
        admin = home->Connect(kAdmin);
        // The first poll cycle finds U1 on battery.
        ASSERT_TRUE(WaitFor([&] {
            auto list = GetStatus(*admin);
            return list && list->Find(U1()) && list->Find(U1())->status == kAlarm;
        }));
    }

    NodeId G1() const { return home->groups[0]; }
    NodeId G2() const { return home->groups[1]; }
    NodeId U1() const { return home->ups[0]; }
    NodeId U2() const { return home->ups[1]; }
    NodeId U3() const { return home->ups[2]; }
    NodeId U4() const { return home->ups[3]; }

    int32_t Ack(Client& client, uint32_t command, uint32_t upsId) {
        auto reply = client.Exchange(MakeFrame(command, 5, client.User(), Body().Word(upsId)));
        if (!reply) return 0x7FFFFFFF;
        EXPECT_EQ(reply->Command(), command | 0x8000);
        EXPECT_EQ(reply->Size(), 16u);
        EXPECT_EQ(reply->Transaction(), 5u);
        return reply->Result();
    }

    testpeers::UpsmanSim sim{kAgents};
    std::unique_ptr<UpsCollector> home;
    std::unique_ptr<Client> admin;
};

TEST_F(StatusDataTest, StatusListShowsTheAlarmToThoseWhoMaySeeIt) {
    auto list = GetStatus(*admin);
    ASSERT_TRUE(list);
    EXPECT_GE(list->counter, 1u);
    // U1 and U4 share one agent: both are listed with the same words.
    const StatusEntry* u1 = list->Find(U1());
    const StatusEntry* u4 = list->Find(U4());
    ASSERT_TRUE(u1 && u4);
    EXPECT_TRUE(u1->state & MON_ABNORMAL);
    EXPECT_FALSE(u1->state & MON_ACKNOWLEDGED);
    EXPECT_EQ(u1->status, kAlarm);
    EXPECT_EQ(u1->fault, 1u);
    EXPECT_NE(u1->abnormalTime, 0u);
    EXPECT_EQ(u1->ackName, "");  // nobody acknowledged: absent name
    EXPECT_EQ(u4->status, u1->status);
    EXPECT_EQ(u4->abnormalTime, u1->abnormalTime);

    // The viewer sees group G1 only, the outsider nothing.
    auto viewerClient = home->Connect(kViewer);
    auto seen = GetStatus(*viewerClient);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->Find(U1()));
    EXPECT_FALSE(seen->Find(U3()));
    EXPECT_FALSE(seen->Find(U4()));
    auto outsider = home->Connect(kOutsider);
    auto none = GetStatus(*outsider);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->entries.empty());
}

TEST_F(StatusDataTest, DataItemsOfAGroupInRequestOrder) {
    const std::vector<uint32_t> codes = {D_LOAD, D_BACKUP_TIME, D_NAME,           D_MODEL,
                                         D_IP_ADDRESS, D_MANUFACTURER, D_COMPUTER_NAME};
    auto data = GetUpsData(*admin, {{G1(), codes}, {G2(), {D_LOAD}}, {ROOT, {D_LOAD}}, {0x01000999, {D_LOAD}}});
    ASSERT_TRUE(data);
    EXPECT_EQ(data->historyNotice, 1u);  // taken by this reply
    EXPECT_GE(data->statusCounter, 1u);
    ASSERT_EQ(data->groups.size(), 4u);

    const GroupRecord& g1 = data->groups[0];
    EXPECT_EQ(g1.group, G1());
    EXPECT_EQ(g1.code, 0);
    ASSERT_EQ(g1.ups.size(), 2u);
    EXPECT_EQ(g1.ups[0].upsId, U1());
    EXPECT_EQ(g1.ups[1].upsId, U2());
    const UpsRecord& u1 = g1.ups[0];
    EXPECT_EQ(u1.status, kAlarm);
    EXPECT_NE(u1.pollTime, 0u);
    // Name and address are never sent; model and computer name are new to
    // the tree, so they are sent.
    ASSERT_EQ(u1.items.size(), 5u);
    EXPECT_EQ(u1.items[0].id, D_LOAD);
    EXPECT_EQ(u1.items[0].type, ITEM_FLOAT);
    EXPECT_EQ(u1.items[0].flag, 0u);
    EXPECT_EQ(u1.items[0].size, 4u);
    EXPECT_FLOAT_EQ(u1.items[0].AsFloat(), 35.0f);
    EXPECT_EQ(u1.items[1].id, D_BACKUP_TIME);
    EXPECT_EQ(u1.items[1].type, ITEM_INT);
    EXPECT_EQ(u1.items[1].value, 60u);
    EXPECT_EQ(u1.items[2].id, D_MODEL);
    EXPECT_EQ(u1.items[2].type, ITEM_STRING);
    EXPECT_EQ(u1.items[2].text, "SIM-UPS 1000");
    EXPECT_EQ(u1.items[3].id, D_MANUFACTURER);
    EXPECT_EQ(u1.items[4].id, D_COMPUTER_NAME);
    EXPECT_EQ(u1.items[4].text, "SIMHOST-2");

    EXPECT_EQ(data->groups[1].code, 0);
    ASSERT_EQ(data->groups[1].ups.size(), 2u);
    EXPECT_EQ(data->groups[1].ups[0].upsId, U3());
    EXPECT_EQ(data->groups[2].code, NO_UPS);  // the root holds no UPS entry
    EXPECT_TRUE(data->groups[2].ups.empty());
    EXPECT_EQ(data->groups[3].code, NO_UPS);  // no such group

    // The tree now holds the texts: the next reply leaves them out, and the
    // notice was cleared by the first reply.
    EXPECT_NE(home->collector.ReadFile("upssys.krd").find("SIM-UPS 1000"), std::string::npos);
    auto again = GetUpsData(*admin, {{G1(), codes}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->historyNotice, 0u);
    ASSERT_EQ(again->groups.size(), 1u);
    ASSERT_FALSE(again->groups[0].ups.empty());
    std::vector<uint32_t> ids;
    for (const Item& item : again->groups[0].ups[0].items) ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{D_LOAD, D_BACKUP_TIME, D_MANUFACTURER}));
}

TEST_F(StatusDataTest, AtMostTwentySevenItemsPerUps) {
    auto data = GetUpsData(*admin, {{G1(), std::vector<uint32_t>(30, D_LOAD)}});
    ASSERT_TRUE(data);
    ASSERT_EQ(data->groups.size(), 1u);
    ASSERT_FALSE(data->groups[0].ups.empty());
    EXPECT_EQ(data->groups[0].ups[0].items.size(), 27u);
}

TEST_F(StatusDataTest, DataOfAGroupNeedsTheViewRight) {
    auto viewerClient = home->Connect(kViewer);
    auto data = GetUpsData(*viewerClient, {{G1(), {D_LOAD}}, {G2(), {D_LOAD}}});
    ASSERT_TRUE(data);
    ASSERT_EQ(data->groups.size(), 2u);
    EXPECT_EQ(data->groups[0].code, 0);
    EXPECT_EQ(data->groups[0].ups.size(), 2u);
    EXPECT_EQ(data->groups[1].code, NO_RIGHT);
    EXPECT_TRUE(data->groups[1].ups.empty());
}

TEST_F(StatusDataTest, AcknowledgeAndWithdraw) {
    auto viewerClient = home->Connect(kViewer);
    EXPECT_EQ(Ack(*viewerClient, ACKNOWLEDGE, U1()), 0);
    auto list = GetStatus(*admin);
    ASSERT_TRUE(list && list->Find(U1()));
    EXPECT_TRUE(list->Find(U1())->state & MON_ACKNOWLEDGED);
    EXPECT_EQ(list->Find(U1())->ackUser, kViewer.number);
    EXPECT_EQ(list->Find(U1())->ackName, kViewer.name);
    EXPECT_NE(list->Find(U1())->ackTime, 0u);

    EXPECT_EQ(Ack(*viewerClient, ACKNOWLEDGE, U1()), ALREADY_ACKNOWLEDGED);
    EXPECT_EQ(Ack(*viewerClient, UNACKNOWLEDGE, U1()), 0);
    list = GetStatus(*admin);
    ASSERT_TRUE(list && list->Find(U1()));
    EXPECT_FALSE(list->Find(U1())->state & MON_ACKNOWLEDGED);
    EXPECT_EQ(Ack(*viewerClient, UNACKNOWLEDGE, U1()), NOT_ACKNOWLEDGED);

    // Only UPS units the user may see; unknown ids are the engine's answer.
    auto outsider = home->Connect(kOutsider);
    EXPECT_EQ(Ack(*outsider, ACKNOWLEDGE, U1()), NO_RIGHT);
    EXPECT_EQ(Ack(*viewerClient, ACKNOWLEDGE, U4()), NO_RIGHT);
    EXPECT_EQ(Ack(*viewerClient, UNACKNOWLEDGE, U4()), NO_RIGHT);
    EXPECT_EQ(Ack(*admin, ACKNOWLEDGE, 0x02000999), BAD_HANDLE);
    EXPECT_EQ(Ack(*admin, ACKNOWLEDGE, G1()), BAD_HANDLE);
    list = GetStatus(*admin);
    ASSERT_TRUE(list && list->Find(U1()));
    EXPECT_FALSE(list->Find(U1())->state & MON_ACKNOWLEDGED);
}

TEST_F(StatusDataTest, CountsPastTheFrameEndAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
    };
    const std::vector<Case> cases = {
        {"group count past the end", MakeFrame(GET_UPS_DATA, 9, 1, Body().Word(1000).Word(G1()).Word(1).Word(D_LOAD))},
        {"item count past the end", MakeFrame(GET_UPS_DATA, 9, 1, Body().Word(1).Word(G1()).Word(0x40000000).Word(D_LOAD))},
        {"huge group count", MakeFrame(GET_UPS_DATA, 9, 1, Body().Word(0xFFFFFFFF))},
        {"no group count", MakeFrame(GET_UPS_DATA, 9, 1)},
        {"acknowledge without id", MakeFrame(ACKNOWLEDGE, 9, 1)},
        {"withdrawal without id", MakeFrame(UNACKNOWLEDGE, 9, 1)},
    };
    for (const Case& c : cases) {
        auto reply = admin->Exchange(c.frame);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->Size(), 16u) << c.what;
        EXPECT_EQ(reply->Result(), BAD_ARGUMENT) << c.what;
    }
    // The session goes on.
    auto poll = admin->Exchange(MakeFrame(POLL, 0, 1));
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->Command(), POLL | 0x8000);
    auto empty = GetUpsData(*admin, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->groups.empty());
}

}  // namespace
