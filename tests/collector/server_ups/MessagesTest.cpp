// The alarm messages through the frame protocol: the whole history, and the
// new messages, which every session gets exactly once, also when several
// alarms come in the same poll cycle.
#include <gtest/gtest.h>

#include "UpsTestSupport.h"
#include "peers/UpsmanSim.h"

using namespace upstest;

namespace {

std::set<uint32_t> Sequences(const std::vector<Message>& list) {
    std::set<uint32_t> out;
    for (const Message& m : list) out.insert(m.sequence);
    return out;
}

std::set<uint32_t> UpsIds(const std::vector<Message>& list) {
    std::set<uint32_t> out;
    for (const Message& m : list) out.insert(m.upsId);
    return out;
}

// No record twice.
bool Distinct(const std::vector<Message>& list) {
    std::set<Message> seen(list.begin(), list.end());
    return seen.size() == list.size();
}

TEST(MessagesTest, NewMessagesReachEverySessionExactlyOnce) {
    testpeers::UpsmanSim sim({"127.0.39.2", "127.0.39.3", "127.0.39.4"});
    ASSERT_TRUE(sim.Started());
    const int port = sim.AgentPort();
    UpsCollector home({{"U1", "127.0.39.2", 1, port, 0}, {"U2", "127.0.39.3", 1, port, 0}, {"U3", "127.0.39.4", 1, port, 1}});
    ASSERT_EQ(home.ups.size(), 3u);
    const NodeId U1 = home.ups[0], U2 = home.ups[1], U3 = home.ups[2];
    ASSERT_TRUE(home.Start());
    auto admin = home.Connect(kAdmin);
    auto viewerClient = home.Connect(kViewer);
    ASSERT_TRUE(WaitFor([&] {
        auto list = GetStatus(*admin);
        return list && list->counter >= 1;
    }));

    // Both sessions take the history as it is; nothing is new right after.
    auto wholeA = GetMessages(*admin, GET_MESSAGES);
    auto wholeB = GetMessages(*viewerClient, GET_MESSAGES);
    ASSERT_TRUE(wholeA && wholeB);
    auto none = GetMessages(*admin, GET_NEW_MESSAGES);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // Three alarms in one poll cycle, so mostly within one second.
    ASSERT_TRUE(sim.Set("127.0.39.2", "vital.29", "192"));
    ASSERT_TRUE(sim.Set("127.0.39.3", "vital.30", "8"));
    ASSERT_TRUE(sim.Set("127.0.39.4", "vital.29", "192"));
    ASSERT_TRUE(WaitFor([&] {
        auto list = GetStatus(*admin);
        return list && list->Find(U1) && list->Find(U1)->status == (ST_ON_BATTERY | ST_BATTERY_LOW) &&
               list->Find(U2) && list->Find(U2)->status == ST_OVERLOAD && list->Find(U3) &&
               list->Find(U3)->status == (ST_ON_BATTERY | ST_BATTERY_LOW);
    }));

    auto newA = GetMessages(*admin, GET_NEW_MESSAGES);
    ASSERT_TRUE(newA);
    EXPECT_TRUE(Distinct(*newA));
    EXPECT_EQ(UpsIds(*newA), (std::set<uint32_t>{U1, U2, U3}));
    for (const Message& m : *newA) {
        EXPECT_EQ(Sequences(*wholeA).count(m.sequence), 0u) << "sent again: " << m.sequence;
        EXPECT_NE(m.time, 0u);
        EXPECT_EQ(m.ackTime, 0u);
        EXPECT_EQ(m.ackName, "");
        if (m.upsId == U2) {
            EXPECT_EQ(m.alarmBits, ST_OVERLOAD);
        }
        if (m.upsId == U1) {
            EXPECT_EQ(m.alarmBits, ST_ON_BATTERY | ST_BATTERY_LOW);
        }
    }

    // The viewer's first try is cancelled: it hasn't had them, so the next
    // download still brings them. It sees group G1 only.
    auto first = viewerClient->Exchange(MakeFrame(GET_NEW_MESSAGES, 31, viewerClient->User()));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Word(16), BLOCK_START);
    auto cancelled = viewerClient->Exchange(BlockFrame(GET_NEW_MESSAGES, 32, viewerClient->User(), 0, 2, 1000));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->Result(), 1);
    auto newB = GetMessages(*viewerClient, GET_NEW_MESSAGES);
    ASSERT_TRUE(newB);
    EXPECT_TRUE(Distinct(*newB));
    EXPECT_EQ(UpsIds(*newB), (std::set<uint32_t>{U1, U2}));
    std::set<uint32_t> expectedB;
    for (const Message& m : *newA)
        if (m.upsId != U3) expectedB.insert(m.sequence);
    EXPECT_EQ(Sequences(*newB), expectedB);

    // Nothing twice.
    for (Client* client : {admin.get(), viewerClient.get()}) {
        auto again = GetMessages(*client, GET_NEW_MESSAGES);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->empty());
    }

    // An acknowledgement is news once for every session.
    auto ack = admin->Exchange(MakeFrame(ACKNOWLEDGE, 40, admin->User(), Body().Word(U1)));
    ASSERT_TRUE(ack);
    ASSERT_EQ(ack->Result(), 0);
    for (Client* client : {admin.get(), viewerClient.get()}) {
        auto acked = GetMessages(*client, GET_NEW_MESSAGES);
        ASSERT_TRUE(acked);
        ASSERT_FALSE(acked->empty());
        EXPECT_EQ(UpsIds(*acked), (std::set<uint32_t>{U1}));
        bool alarmEntry = false;
        for (const Message& m : *acked) {
            EXPECT_NE(m.ackTime, 0u);
            EXPECT_EQ(m.ackName, kAdmin.name);
            EXPECT_TRUE(m.state & MON_ACKNOWLEDGED);
            alarmEntry = alarmEntry || Sequences(*newA).count(m.sequence) != 0;
        }
        EXPECT_TRUE(alarmEntry);
        auto again = GetMessages(*client, GET_NEW_MESSAGES);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->empty());
    }

    // The whole history holds everything; a new session gets it all as new.
    auto all = GetMessages(*admin, GET_MESSAGES);
    ASSERT_TRUE(all);
    for (uint32_t sequence : Sequences(*newA)) EXPECT_EQ(Sequences(*all).count(sequence), 1u);
    auto operatorClient = home.Connect(kOperator);
    auto fresh = GetMessages(*operatorClient, GET_NEW_MESSAGES);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(Sequences(*fresh), Sequences(*GetMessages(*viewerClient, GET_MESSAGES)));
}

}  // namespace
