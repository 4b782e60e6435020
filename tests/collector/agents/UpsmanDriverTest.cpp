// The UPSMAN driver against simulated agents on loopback addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collector/agents/UPSAgentIF.h"
#include "collector/agents/UPSMANIF.h"
#include "peers/HomeEnvironment.h"

using Clock = std::chrono::steady_clock;

namespace {

// Each address is a simulated agent of its own. Several tests share an address, so a test must not
// rely on what an earlier one left there.
const char* const kAgents[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                               "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};

// gtest owns the environment and runs it before the first test.
testpeers::UpsmanEnvironment* const g_env =
    static_cast<testpeers::UpsmanEnvironment*>(::testing::AddGlobalTestEnvironment(new testpeers::UpsmanEnvironment(
        "agents", std::vector<std::string>(std::begin(kAgents), std::end(kAgents)))));

// SetUp empties the simulator's logs but not this one, so the text may hold lines of earlier
// tests. Searches therefore name the agent's host wherever a line must belong to a certain agent.
std::string ReadLog() { return g_env->home->Log(); }

class UpsmanDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // Borrowed from the environment, which keeps ownership; the fixture must not delete it.
        sim = g_env->sim.get();
        for (const char* a : kAgents) {
            ASSERT_TRUE(sim->Reset(a));
            ASSERT_TRUE(sim->ClearLog(a));
        }
        // The key belongs to the class and not to one driver, so the value AgentPassword sets
        // would otherwise carry over into later tests.
        UPSMANIF::SetPasswordRestoreKey(0);
    }

    // A driver aimed at agent `host`; the port given here is overridden by
    // the simulator's port.
    std::shared_ptr<UPSMANIF> Driver(const char* host, int timeoutMs = 2000) {
        // A new driver starts with an unknown status and fresh counters, which many cases below
        // depend on.
        auto agent = std::make_shared<UPSMANIF>();
        agent->setTarget(host, UPSMAN_PORT, "typed-password", timeoutMs);
        return agent;
    }

    // Sets the raw state fields A, B, C, the status field S and E = field 1.
    void SetState(const char* host, int A, int B, int C, int S = 0, int E = 0) {
        // A failed ASSERT here leaves only this helper; the calling test records the failure but
        // goes on. The values stay in the simulator until the next Set or Reset, so several polls
        // in a row see the same state.
        ASSERT_TRUE(sim->Set(host, {{"vital.28", std::to_string(A)},
                                    {"vital.29", std::to_string(B)},
                                    {"vital.30", std::to_string(C)},
                                    {"vital.9", std::to_string(S)},
                                    {"vital.1", std::to_string(E)}}));
    }

    testpeers::UpsmanSim* sim = nullptr;
};

std::vector<DataItem> Request(std::initializer_list<int32_t> ids) {
    std::vector<DataItem> items;
    for (int32_t id : ids) {
        DataItem item;
        item.id = id;
        items.push_back(item);
    }
    return items;
}

// Items and buffer travel together because the text pointers of string items point into the
// buffer. Returning or move-assigning the struct keeps the vector's storage and so the pointers;
// in a copy they would still point into the source's buffer.
struct Filled {
    std::vector<DataItem> items;
    // The driver's status word as getDataItems wrote it into the list.
    uint32_t status = 0;
    // Return value of getDataItems: 1 when the list was filled, 0 when the buffer was refused.
    int result = 0;
    std::vector<char> buffer;
};

Filled Fill(UPSAgentIF& agent, std::initializer_list<int32_t> ids, int bufferLength = 2048) {
    Filled f;
    f.items = Request(ids);
    // Filled with 'x' so that a zero byte found later must have been written by the driver.
    f.buffer.assign(static_cast<size_t>(bufferLength), 'x');
    DataItemList list;
    list.count = static_cast<int32_t>(f.items.size());
    // The list only points at f.items, so the driver fills the caller's items directly. The status
    // has to be copied out because the list itself is local.
    list.items = f.items.data();
    f.result = agent.getDataItems(list, f.buffer.data(), bufferLength);
    f.status = list.status;
    return f;
}

// ---- conversation and logon ------------------------------------------------

TEST_F(UpsmanDriver, PollIsOneConversationAndFillsItems) {
    auto agent = Driver("127.0.0.2");
    // Compared as a difference, since other tests connect to this agent too.
    const int before = sim->Connections("127.0.0.2");
    ASSERT_NE(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_NORMAL, agent->getStatus());
    // The poll closes its own connection after LOGOFF, so the caller has nothing to clean up.
    EXPECT_FALSE(agent->isConnected());

    std::vector<std::string> log = sim->Log("127.0.0.2");
    ASSERT_EQ(4u, log.size());
    // Every request starts with the client id. It is read after the poll because a refused logon
    // moves it on.
    const std::string prefix = "WINCLIENT " + std::to_string(agent->clientId()) + " ";
    EXPECT_EQ(prefix + "LOGON", log[0]);
    EXPECT_EQ(prefix + "UPS_GET_INFO", log[1]);
    EXPECT_EQ(prefix + "UPS_GET_VITALDATA", log[2]);
    EXPECT_EQ(prefix + "LOGOFF", log[3]);
    EXPECT_EQ(before + 1, sim->Connections("127.0.0.2"));

    Filled f = Fill(*agent, {DATA_INPUT_VOLTAGE, DATA_OUTPUT_VOLTAGE, DATA_INPUT_FREQUENCY,
                             DATA_OUTPUT_FREQUENCY, DATA_LOAD, DATA_BATTERY_VOLTAGE,
                             DATA_BATTERY_TEMPERATURE, DATA_BATTERY_CAPACITY, DATA_BACKUP_TIME,
                             DATA_AVERAGE_DAYS, DATA_AMBIENT_AVERAGE, DATA_BATTERY_LIFE, DATA_MODEL,
                             DATA_COMPUTER_NAME, DATA_MANUFACTURER, DATA_NAME, DATA_UPS_VERSION});
    ASSERT_EQ(1, f.result);
    EXPECT_EQ(ST_NORMAL, f.status);
    // Byte 0 is kept as an empty text; an item whose text finds no room points there (see
    // TextThatDoesNotFitGetsNoRoom).
    EXPECT_EQ(0, f.buffer[0]);
    // Same order as the first eight ids requested above, so index 4 is the load, 35.0.
    const float expected[] = {101.0f, 100.0f, 50.0f, 50.0f, 35.0f, 27.3f, 25.0f, 100.0f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(proto::ITEM_FLOAT, f.items[i].type) << i;
        EXPECT_EQ(4, f.items[i].size);
        EXPECT_EQ(ITEMFLAG_VALID, f.items[i].flag);
        EXPECT_FLOAT_EQ(expected[i], f.items[i].AsFloat()) << i;
    }
    EXPECT_EQ(proto::ITEM_INT, f.items[8].type);
    EXPECT_EQ(60, f.items[8].AsInt());
    EXPECT_EQ(7, f.items[9].AsInt());
    EXPECT_FLOAT_EQ(24.5f, f.items[10].AsFloat());
    EXPECT_FLOAT_EQ(36.0f, f.items[11].AsFloat());
    EXPECT_EQ(ITEMFLAG_VALID, f.items[11].flag);

    const char* texts[] = {"SIM-UPS 1000", "SIMHOST-2", "Kelda Denki"};
    for (int i = 0; i < 3; ++i) {
        const DataItem& t = f.items[12 + i];
        EXPECT_EQ(proto::ITEM_STRING, t.type);
        EXPECT_EQ(ITEMFLAG_VALID, t.flag);
        ASSERT_NE(nullptr, t.text);
        EXPECT_STREQ(texts[i], t.text);
        // The size counts the closing zero: "SIM-UPS 1000" has 12 characters and size 13. Starting
        // at offset 1, it puts the next text at offset 14.
        EXPECT_EQ(static_cast<int32_t>(std::strlen(texts[i]) + 1), t.size);
        EXPECT_GT(t.text, f.buffer.data());
        // The + 1 allows a text to end exactly at the end of the buffer.
        EXPECT_LT(t.text + t.size, f.buffer.data() + f.buffer.size() + 1);
    }
    // Texts follow each other from the buffer's second byte.
    EXPECT_EQ(f.buffer.data() + 1, f.items[12].text);
    EXPECT_EQ(f.items[12].text + f.items[12].size, f.items[13].text);
    // The name and the UPS version are unavailable even after a good poll, which differs from a
    // stale value.
    EXPECT_EQ(ITEMFLAG_UNAVAILABLE, f.items[15].flag);
    EXPECT_EQ(ITEMFLAG_UNAVAILABLE, f.items[16].flag);
}

TEST_F(UpsmanDriver, LogonErrorSixIsRetriedOnceWithTheNextClientId) {
    auto agent = Driver("127.0.0.3");
    // The "times" entry limits the refusal to the first LOGON, so the retry gets the normal reply
    // and the poll succeeds.
    ASSERT_TRUE(sim->Set("127.0.0.3", {{"reply.LOGON", "error:6"}, {"times.LOGON", "1"}}));
    ASSERT_NE(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_NORMAL, agent->getStatus());
    std::vector<std::string> log = sim->Log("127.0.0.3");
    ASSERT_GE(log.size(), 2u);
    // clientId() gives the id of the last attempt, so the refused one was sent with id - 1.
    const int id = agent->clientId();
    EXPECT_EQ("WINCLIENT " + std::to_string(id - 1) + " LOGON", log[0]);
    EXPECT_EQ("WINCLIENT " + std::to_string(id) + " LOGON", log[1]);
}

TEST_F(UpsmanDriver, LogonRefusedTwiceFailsTheLogon) {
    auto agent = Driver("127.0.0.3");
    // Without a "times" entry the refusal holds for every LOGON. Exactly two log lines then prove
    // that the driver stops after one retry.
    ASSERT_TRUE(sim->Set("127.0.0.3", "reply.LOGON", "error:6"));
    EXPECT_FALSE(agent->logonTarget());
    // The failed logon leaves the connection open for the next operation.
    EXPECT_TRUE(agent->isConnected());
    std::vector<std::string> log = sim->Log("127.0.0.3");
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("WINCLIENT " + std::to_string(agent->clientId() - 1) + " LOGON", log[0]);
    EXPECT_EQ("WINCLIENT " + std::to_string(agent->clientId()) + " LOGON", log[1]);
    agent->closeTarget();
    EXPECT_FALSE(agent->isConnected());
}

TEST_F(UpsmanDriver, ReplyCodes) {
    // The reply is a std::string, not a C string, so that the case with an embedded zero can keep
    // the bytes behind it.
    struct Case {
        std::string reply;
        int expected;
    } cases[] = {
        {"1|0|0|", 0},
        {"1", 0},                           // a single '1': success without fields
        {"0|0|", 0},                        // not '1' but error number 0
        {"0|12|", COMM_AGENT_ERROR + 12},
        {"9|7|x|", COMM_AGENT_ERROR + 7},
        {"0", COMM_INCOMPLETE},             // too short to carry a number
        {"0|", COMM_INCOMPLETE},
        {std::string("0|5\0|99|", 7), COMM_AGENT_ERROR + 5},  // text ends at the zero byte
    };
    auto agent = Driver("127.0.0.4");
    for (const Case& c : cases) {
        // The simulator sends raw text as it stands, so the zero byte that ends a reply has to be
        // appended here. ReplyWithoutItsEndIsNoAnswer leaves it out on purpose.
        ASSERT_TRUE(sim->Set("127.0.0.4", "reply.LOGON", "raw:" + c.reply + std::string(1, '\0')));
        ASSERT_TRUE(agent->connectTarget());
        char reply[256];
        EXPECT_EQ(c.expected, agent->UpsmanCommand("LOGON", reply, sizeof reply)) << c.reply;
        // Each case gets a connection of its own. Otherwise the bytes behind the embedded zero
        // ("|99") could be read as the start of the next case's reply.
        agent->CloseSocket();
    }
}

TEST_F(UpsmanDriver, ClosedConnectionIsReceiveFailureNeverSuccess) {
    auto agent = Driver("127.0.0.4");
    // Makes the agent close the connection instead of answering LOGON.
    ASSERT_TRUE(sim->Set("127.0.0.4", "reply.LOGON", "close"));
    ASSERT_TRUE(agent->connectTarget());
    char reply[256];
    std::memset(reply, '1', sizeof reply);  // stale bytes must not be read as a reply
    EXPECT_EQ(COMM_RECV_FAILED, agent->UpsmanCommand("LOGON", reply, sizeof reply));
    // A leading '1' is the success code, so the driver has to blank the buffer when nothing was
    // received.
    EXPECT_EQ('\0', reply[0]);
    // The broken conversation is not used again.
    EXPECT_FALSE(agent->isConnected());

    // Through the poll: the logon failed, nothing is taken from the agent.
    EXPECT_NE(0, agent->getDataFromTarget());
    // The poll above still returned non-zero, because a single failed logon is tolerated;
    // ThirdFailedLogonMarksTheAgentLost shows the limit. The status word shows that no data came
    // in.
    EXPECT_EQ(ST_UNKNOWN, agent->getStatus());
    EXPECT_FALSE(agent->isConnected());
}

TEST_F(UpsmanDriver, AgentClosingAfterLogonFailsThePoll) {
    auto agent = Driver("127.0.0.4");
    ASSERT_NE(0, agent->getDataFromTarget());
    ASSERT_EQ(ST_NORMAL, agent->getStatus());
    // The value 128 (0x80) in field 29 would give ST_ON_BATTERY if it were stored, so a status
    // that stays normal proves that nothing was taken.
    ASSERT_TRUE(sim->Set("127.0.0.4", {{"reply.UPS_GET_VITALDATA", "close"}, {"vital.29", "128"}}));
    // Once the logon has succeeded, a failure counts at once: the poll returns 0 the first time,
    // without the three tries a failed logon gets.
    EXPECT_EQ(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_NORMAL, agent->getStatus());
    // 4101 is 0x1005, the number ReplyWithoutItsEndIsNoAnswer finds in hexadecimal.
    EXPECT_NE(std::string::npos,
              ReadLog().find("UPSMANIF::getDataFromTarget getDataInfoUPSMAN()[4101] Host[127.0.0.4]"));
}

TEST_F(UpsmanDriver, HostAndTimeoutChecks) {
    auto agent = std::make_shared<UPSMANIF>();
    const int before = sim->Connections("127.0.0.5");
    // Three parts, a part above 255, a trailing letter and an empty text. The host is judged when
    // connecting, so the result is read from connectTarget.
    const char* badHosts[] = {"1.2.3", "300.1.1.1", "127.0.0.1x", ""};
    for (const char* host : badHosts) {
        agent->setTarget(host, UPSMAN_PORT, "", 2000);
        EXPECT_FALSE(agent->connectTarget()) << host;
        EXPECT_EQ(COMM_BAD_HOST, agent->lastConnectResult()) << host;
    }
    // Below one second no wait is allowed at all.
    agent->setTarget("127.0.0.5", UPSMAN_PORT, "", 999);
    EXPECT_FALSE(agent->connectTarget());
    EXPECT_EQ(COMM_CONNECT_FAILED, agent->lastConnectResult());
    // The unchanged count shows that the refused timeout stopped the driver before it reached the
    // agent, although that agent was listening.
    EXPECT_EQ(before, sim->Connections("127.0.0.5"));

    // An overlong host is cut to 255 characters, not refused.
    std::string longHost(300, 'h');
    agent->setTarget(longHost.c_str(), UPSMAN_PORT, "", 2000);
    EXPECT_EQ(std::string(255, 'h'), agent->getHost());
}

TEST_F(UpsmanDriver, SendWithoutWaitFails) {
    // 1000 ms is the lowest timeout that still allows a wait: 999 is refused in the test above.
    // The connect succeeds with it, and the later change to 500 then makes the send fail.
    auto agent = Driver("127.0.0.5", 1000);
    ASSERT_TRUE(agent->connectTarget());
    agent->setTarget("127.0.0.5", UPSMAN_PORT, "", 500);
    char reply[128];
    EXPECT_EQ(COMM_SEND_FAILED, agent->UpsmanCommand("LOGON", reply, sizeof reply));
}

// ---- status word -------------------------------------------------------------

TEST_F(UpsmanDriver, StatusWordFromOnePoll) {
    // A, B and C are fields 28 to 30 and S is field 9. Normal needs B = 1 and no bit of 0x1FA8 in
    // C. C = 0x10 is outside that mask and leaves it normal; C = 0x100 is inside, so normal is
    // withheld while the temperature bit still waits for its third poll, and the old word stays.
    struct Case {
        int A, B, C, S;
        uint32_t expected;
    } cases[] = {
        {0, 1, 0, 0, ST_NORMAL},
        {0, 0x80, 0, 0, ST_ON_BATTERY},
        {0, 0x80 | 0x40, 0, 0, ST_ON_BATTERY | ST_BATTERY_LOW},
        {0, 0x02, 0, 0, ST_STOPPED},
        {0, 0x08 | 0x01, 0, 0, ST_SHUTDOWN_DELAY},
        {0, 1, 0x08, 0, ST_OVERLOAD},
        {0, 1, 0, 0x40, ST_BATTERY_TEST},
        {0, 1, 0x10, 0, ST_NORMAL},          // bit outside 0x1FA8 keeps it normal
        {0, 0, 0, 0, ST_UNKNOWN},            // nothing derived: the old word stays
        {0x20, 0, 0, 0, ST_UNKNOWN},         // card fault needs five polls
        {0, 1, 0x100, 0, ST_UNKNOWN},        // temperature needs three polls
    };
    for (const Case& c : cases) {
        // A new driver for each case, because the word and the poll counters outlive a poll. The
        // last three cases expect the initial ST_UNKNOWN to be kept.
        auto agent = Driver("127.0.0.6");
        SetState("127.0.0.6", c.A, c.B, c.C, c.S);
        ASSERT_NE(0, agent->getDataFromTarget());
        EXPECT_EQ(c.expected, agent->getStatus())
            << "A=" << c.A << " B=" << c.B << " C=" << c.C << " S=" << c.S;
    }
}

TEST_F(UpsmanDriver, DebouncedBits) {
    auto agent = Driver("127.0.0.6");
    SetState("127.0.0.6", 0, 1, 0x100);
    // Two polls are one short of the three needed, and the C bit also blocks normal, so the word
    // can't change yet.
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(0, agent->getDataFromTarget());
        EXPECT_EQ(ST_UNKNOWN, agent->getStatus()) << i;
    }
    // One clean poll in between has to set the count back to zero.
    SetState("127.0.0.6", 0, 1, 0);
    ASSERT_NE(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_NORMAL, agent->getStatus());
    // The counter restarted: three polls in a row are needed again.
    SetState("127.0.0.6", 0, 1, 0x100 | 0x1000);
    ASSERT_NE(0, agent->getDataFromTarget());
    ASSERT_NE(0, agent->getDataFromTarget());
    // After two polls with both bits the word is still the normal one from the clean poll; the
    // third poll sets both bits together.
    EXPECT_EQ(ST_NORMAL, agent->getStatus());
    ASSERT_NE(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_TEMPERATURE | ST_FAN, agent->getStatus());
    // A fourth poll checks that the bits stay while the condition lasts, instead of being counted
    // afresh.
    ASSERT_NE(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_TEMPERATURE | ST_FAN, agent->getStatus());
}

TEST_F(UpsmanDriver, CardFaultOnlyWithoutOtherBits) {
    auto agent = Driver("127.0.0.6");
    SetState("127.0.0.6", 0x20, 0, 0);
    // The card fault needs five polls in a row, so the first four leave the word untouched.
    for (int i = 1; i <= 4; ++i) {
        ASSERT_NE(0, agent->getDataFromTarget());
        EXPECT_EQ(ST_UNKNOWN, agent->getStatus()) << i;
    }
    ASSERT_NE(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_CARD_FAULT, agent->getStatus());
    // With B = 1 and clean C, normal is derived and the counter restarts.
    SetState("127.0.0.6", 0x20, 1, 0);
    ASSERT_NE(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_NORMAL, agent->getStatus());
    // B = 0x10 alone yields no status, so it doesn't stop the card fault count. That count starts
    // again from zero: four polls keep the normal word and the fifth replaces it.
    SetState("127.0.0.6", 0x20, 0x10, 0);
    for (int i = 1; i <= 4; ++i) ASSERT_NE(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_NORMAL, agent->getStatus());
    ASSERT_NE(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_CARD_FAULT, agent->getStatus());
}

TEST_F(UpsmanDriver, BatteryTestAndPowerEdges) {
    // These bits come from a change of S between two polls. 0x40 falling to 0 is a passed battery
    // test and falling to 0x10 a failed one; 0x08 falling to 0 means that power is back. 0x08 in
    // both polls is no change and yields nothing.
    struct Case {
        int before, after, B;
        uint32_t expected;
    } cases[] = {
        {0x40, 0x10, 0, ST_BATTERY_TEST_NG},
        {0x40, 0, 0, ST_BATTERY_TEST_OK},
        {0x08, 0, 1, ST_NORMAL | ST_POWER_RESTORED},
        {0x08, 0x08, 0, ST_UNKNOWN},
    };
    for (const Case& c : cases) {
        auto agent = Driver("127.0.0.6");
        // The first poll only stores the earlier S. It has to be the same driver that sees both
        // values.
        SetState("127.0.0.6", 0, 0, 0, c.before);
        ASSERT_NE(0, agent->getDataFromTarget());
        SetState("127.0.0.6", 0, c.B, 0, c.after);
        ASSERT_NE(0, agent->getDataFromTarget());
        uint32_t word = agent->getStatus();
        // Masked out so that the comparison covers only what the change itself produced.
        if (c.before & 0x40) word &= ~ST_BATTERY_TEST;  // left from the first poll
        EXPECT_EQ(c.expected, word) << c.before << " -> " << c.after;
    }
}

TEST_F(UpsmanDriver, AgentErrorFiveMarksUpsLostThenCommRestored) {
    auto agent = Driver("127.0.0.7");
    ASSERT_NE(0, agent->getDataFromTarget());
    ASSERT_EQ(ST_NORMAL, agent->getStatus());
    // Field 29 is 0 so that no normal status could be derived from the vital data during these
    // polls.
    ASSERT_TRUE(sim->Set("127.0.0.7", {{"reply.UPS_GET_VITALDATA", "error:5"}, {"vital.29", "0"}}));
    // Error 5 means that the agent answered but its UPS did not, so the poll itself succeeds. The
    // third one in a row has to show in the status word.
    for (int i = 0; i < 3; ++i) EXPECT_NE(0, agent->getDataFromTarget()) << i;  // error 5: success
    EXPECT_EQ(ST_UPS_LOST, agent->getStatus());
    Filled lost = Fill(*agent, {DATA_LOAD, DATA_MODEL});
    // The values may be old while the UPS is lost, so the items are flagged stale rather than
    // unavailable.
    EXPECT_EQ(ITEMFLAG_STALE, lost.items[0].flag);
    EXPECT_EQ(ITEMFLAG_STALE, lost.items[1].flag);

    ASSERT_TRUE(sim->Reset("127.0.0.7"));
    ASSERT_NE(0, agent->getDataFromTarget());
    // The first good poll after a lost UPS adds ST_COMM_RESTORED to the derived status.
    EXPECT_EQ(ST_NORMAL | ST_COMM_RESTORED, agent->getStatus());
}

TEST_F(UpsmanDriver, OtherAgentErrorStillStoresTheReplyButFails) {
    auto agent = Driver("127.0.0.7");
    // The simulator's error reply still carries the vital fields. Field 29 = 128 gives on battery
    // and field 3 is the load, so both checks below prove that the fields were stored although the
    // poll returned 0.
    ASSERT_TRUE(sim->Set("127.0.0.7", {{"reply.UPS_GET_VITALDATA", "error:12"}, {"vital.29", "128"},
                                       {"vital.3", "77.5"}}));
    EXPECT_EQ(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_ON_BATTERY, agent->getStatus());
    EXPECT_FLOAT_EQ(77.5f, Fill(*agent, {DATA_LOAD}).items[0].AsFloat());
}

TEST_F(UpsmanDriver, ReplyWithoutFieldOneStoresNothing) {
    auto agent = Driver("127.0.0.7");
    // Gives the driver a normal status and a load of 35.0, which the bad replies below must leave
    // alone.
    ASSERT_NE(0, agent->getDataFromTarget());
    // In none of these is field 1 closed by a bar: "1|0" breaks off inside it, and the 2000 digits
    // contain no bar at all. Such replies fail the poll even though they start with the success
    // code.
    const std::string replies[] = {"1", "1|", "1|0", std::string(2000, '1')};
    for (const std::string& r : replies) {
        ASSERT_TRUE(sim->Set("127.0.0.7", "reply.UPS_GET_VITALDATA", "raw:" + r + std::string(1, '\0')));
        EXPECT_EQ(0, agent->getDataFromTarget()) << r.size();
        EXPECT_EQ(ST_NORMAL, agent->getStatus());
        EXPECT_FLOAT_EQ(35.0f, Fill(*agent, {DATA_LOAD}).items[0].AsFloat());
    }
}

TEST_F(UpsmanDriver, OverlongFieldEndsTheWalk) {
    auto agent = Driver("127.0.0.7");
    // Field 3 has 256 bytes: it and every later field are ignored, so field
    // 29 (B) is never read and no status is derived.
    std::string reply = "1|0|0|" + std::string(256, '7') + "|";
    // The text above supplies fields 0 to 3, so i is the real field number. Field 29 is B, where 1
    // would give a normal status.
    for (int i = 4; i < 40; ++i) reply += (i == 29 ? "1" : "0") + std::string("|");
    ASSERT_TRUE(sim->Set("127.0.0.7", "reply.UPS_GET_VITALDATA", "raw:" + reply + std::string(1, '\0')));
    // Field 1 was read before the walk stopped, so the poll still counts as a success.
    EXPECT_NE(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_UNKNOWN, agent->getStatus());
    // Field 3 is the load. It was dropped for its length, so the driver still reports its initial
    // 0.
    EXPECT_FLOAT_EQ(0.0f, Fill(*agent, {DATA_LOAD}).items[0].AsFloat());
    // 255 bytes still count as a field.
    reply = "1|0|0|" + std::string(255, '7') + "|";
    for (int i = 4; i < 40; ++i) reply += (i == 29 ? "1" : "0") + std::string("|");
    ASSERT_TRUE(sim->Set("127.0.0.7", "reply.UPS_GET_VITALDATA", "raw:" + reply + std::string(1, '\0')));
    EXPECT_NE(0, agent->getDataFromTarget());
    // With one byte less the walk goes on to field 29, and normal is derived from it.
    EXPECT_EQ(ST_NORMAL, agent->getStatus());
}

// ---- failed logons and the lost agent ---------------------------------------

TEST_F(UpsmanDriver, ThirdFailedLogonMarksTheAgentLost) {
    auto agent = Driver("127.0.0.8");
    ASSERT_NE(0, agent->getDataFromTarget());
    ASSERT_EQ(ST_NORMAL, agent->getStatus());
    ASSERT_TRUE(sim->Set("127.0.0.8", "listen", "0"));
    // The first two failed logons still return non-zero and keep the old status, so a short outage
    // doesn't raise an alarm. The third returns 0 and sets ST_AGENT_LOST.
    EXPECT_NE(0, agent->getDataFromTarget());
    EXPECT_NE(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_NORMAL, agent->getStatus());
    EXPECT_EQ(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_AGENT_LOST, agent->getStatus());

    // Losing the agent clears the measured values and the model, while the manufacturer text
    // stays. All four are stale; the name remains unavailable, as it is after a good poll.
    Filled f = Fill(*agent, {DATA_LOAD, DATA_BACKUP_TIME, DATA_MODEL, DATA_MANUFACTURER, DATA_NAME});
    EXPECT_EQ(ST_AGENT_LOST, f.status);
    EXPECT_FLOAT_EQ(0.0f, f.items[0].AsFloat());
    EXPECT_EQ(0, f.items[1].AsInt());
    EXPECT_STREQ("", f.items[2].text);
    EXPECT_STREQ("Kelda Denki", f.items[3].text);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ITEMFLAG_STALE, f.items[i].flag) << i;
    EXPECT_EQ(ITEMFLAG_UNAVAILABLE, f.items[4].flag);

    std::string log = ReadLog();
    // The line prints the count before it is raised, so the three failures log 0, 1 and 2.
    EXPECT_NE(std::string::npos, log.find("UPSMANIF::getDataFromTarget TimeOutCnt=[0] Host[127.0.0.8]"));
    EXPECT_NE(std::string::npos, log.find("UPSMANIF::getDataFromTarget TimeOutCnt=[2] Host[127.0.0.8]"));

    // Back again: one poll restores the values.
    ASSERT_TRUE(sim->Reset("127.0.0.8"));
    ASSERT_NE(0, agent->getDataFromTarget());
    // The word is plain normal here; ST_COMM_RESTORED follows a lost UPS, not a lost agent.
    EXPECT_EQ(ST_NORMAL, agent->getStatus());
}

TEST_F(UpsmanDriver, SilentAgentIsLostWithinTheTimeoutBudget) {
    auto agent = Driver("127.0.0.9", 1000);
    // The agent accepts the connection but sends nothing, so each poll has to run into its own
    // timeout.
    ASSERT_TRUE(sim->Set("127.0.0.9", "accept", "silent"));
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        int ok = agent->getDataFromTarget();
        auto elapsed = Clock::now() - start;
        // Any non-zero result is a success, so it is reduced to 1 or 0 before comparing: two
        // tolerated failures, then the failing third.
        EXPECT_EQ(i < 2 ? 1 : 0, ok != 0 ? 1 : 0) << i;
        // One one-second wait for the LOGON reply, then the poll gives up.
        EXPECT_LT(elapsed, std::chrono::milliseconds(3000)) << i;
        // The unanswered connection is dropped each time, so an answer that comes later has
        // nowhere to arrive.
        EXPECT_FALSE(agent->isConnected());
    }
    EXPECT_EQ(ST_AGENT_LOST, agent->getStatus());
}

TEST_F(UpsmanDriver, LateReplyIsNeverTakenForTheNextAnswer) {
    auto agent = Driver("127.0.0.9", 1000);
    ASSERT_NE(0, agent->getDataFromTarget());
    // LOGON answers after the driver gave up waiting.
    ASSERT_TRUE(sim->Set("127.0.0.9", "delay.LOGON", "1500"));
    // The agent answers after 1500 ms but the driver waits only 1000, so this logon fails. It is
    // the first failure, hence the non-zero result.
    ASSERT_NE(0, agent->getDataFromTarget());
    ASSERT_TRUE(sim->Set("127.0.0.9", {{"delay.LOGON", "0"}, {"vital.29", "128"}}));
    // The late answer belongs to the dropped connection. Were it taken for the answer to a new
    // request, every later reply would be off by one and the new field 29 would not show as on
    // battery.
    ASSERT_NE(0, agent->getDataFromTarget());
    EXPECT_EQ(ST_ON_BATTERY, agent->getStatus());
}

TEST_F(UpsmanDriver, DiscontinuanceEndsTheWaitForAReply) {
    // The timeout of 10 s is far above the 4 s allowed below, so only the cancellation can explain
    // an early end.
    auto agent = Driver("127.0.0.9", 10000);
    ASSERT_TRUE(sim->Set("127.0.0.9", "accept", "silent"));
    std::shared_ptr<UPSAgentIF> shared = agent;
    auto start = Clock::now();
    // The lambda copies the shared pointer, so the driver lives at least as long as the poll.
    std::thread poller([shared] { shared->getDataFromTarget(); });
    // Gives the poller time to connect and start waiting for the LOGON reply before the call is
    // cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    agent->Discontinuance();
    agent.reset();  // the polling thread keeps the driver alive
    poller.join();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
    auto again = std::static_pointer_cast<UPSMANIF>(shared);
    // The cancellation lasts: a later connect is refused as well, with its own result code.
    EXPECT_FALSE(again->connectTarget());
    EXPECT_EQ(COMM_CANCELLED, again->lastConnectResult());
}

TEST_F(UpsmanDriver, CommandLockSerialisesConversations) {
    auto agent = Driver("127.0.0.2");
    const int before = sim->Connections("127.0.0.2");
    // Held by the test in place of a running conversation; the poll must stop at this lock before
    // it opens a connection.
    agent->lockCommand();
    std::thread poller([agent] { agent->getDataFromTarget(); });
    // Long enough for the poller to have connected if the lock did not hold it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(before, sim->Connections("127.0.0.2"));
    agent->unlockCommand();
    poller.join();
    EXPECT_EQ(before + 1, sim->Connections("127.0.0.2"));
    EXPECT_EQ(ST_NORMAL, agent->getStatus());
}

// ---- information reply and password ------------------------------------------------

TEST_F(UpsmanDriver, AgentPassword) {
    auto agent = Driver("127.0.0.3");
    char buffer[64];
    EXPECT_EQ(0, agent->getAgentPassword(buffer, sizeof buffer));  // no poll yet
    ASSERT_TRUE(sim->Set("127.0.0.3", "info.20", "secret7"));
    ASSERT_NE(0, agent->getDataFromTarget());
    ASSERT_EQ(1, agent->getAgentPassword(buffer, sizeof buffer));
    EXPECT_STREQ("secret7", buffer);
    // "secret7" has 7 characters and needs 8 bytes with its closing zero, so a buffer of 7 is
    // refused and one of 8 is enough.
    EXPECT_EQ(0, agent->getAgentPassword(buffer, 7));  // as long as the buffer
    EXPECT_EQ(1, agent->getAgentPassword(buffer, 8));

    // The per-byte restore is an XOR with the configured key.
    UPSMANIF::SetPasswordRestoreKey(0x21);
    std::string sent = "abc";
    // XOR undoes itself, so the test encodes with the same key: 'a' (0x61) is sent as 0x40, '@'.
    // None of the three results is a bar or a zero byte, which would cut the field short.
    for (char& c : sent) c = static_cast<char>(c ^ 0x21);
    ASSERT_TRUE(sim->Set("127.0.0.3", "info.20", sent));
    ASSERT_NE(0, agent->getDataFromTarget());
    ASSERT_EQ(1, agent->getAgentPassword(buffer, sizeof buffer));
    EXPECT_STREQ("abc", buffer);
}

TEST_F(UpsmanDriver, InfoFieldsAndPasswordAsLastText) {
    auto agent = Driver("127.0.0.3");
    // Field 5 is the computer name, field 10 the model and field 20 the password. The long texts
    // stay below the 255 bytes that would end the walk, so what is tested here is the cut to each
    // text's own limit.
    std::string reply = "1|0|0|0|0|" + std::string(200, 'C') + "|0|0|0|0|" + std::string(70, 'M') +
                        "|name|0|0|0|0|0|0|0|0|pw-without-bar";
    ASSERT_TRUE(sim->Set("127.0.0.3", "reply.UPS_GET_INFO", "raw:" + reply + std::string(1, '\0')));
    ASSERT_NE(0, agent->getDataFromTarget());
    Filled f = Fill(*agent, {DATA_COMPUTER_NAME, DATA_MODEL});
    EXPECT_EQ(std::string(127, 'C'), f.items[0].text);
    EXPECT_EQ(std::string(63, 'M'), f.items[1].text);
    char buffer[64];
    ASSERT_EQ(1, agent->getAgentPassword(buffer, sizeof buffer));
    // The last field has no closing bar and is not taken. The call still returns 1 because a poll
    // has been made, only with an empty text.
    EXPECT_STREQ("", buffer);
}

TEST_F(UpsmanDriver, PasswordNeverReachesTheLog) {
    auto agent = Driver("127.0.0.4");
    std::string reply = "0|3|0|";
    // Fields 0 to 2 are given above and this adds 3 to 19, so the password lands in field 20,
    // where the information reply carries it.
    for (int i = 3; i < 20; ++i) reply += "f|";
    reply += "Hush-4711|tail|";
    ASSERT_TRUE(sim->Set("127.0.0.4", "reply.UPS_GET_INFO", "raw:" + reply + std::string(1, '\0')));
    EXPECT_NE(0, agent->getDataFromTarget());  // first failed logon
    agent->closeTarget();
    std::string log = ReadLog();
    // 0x4003 is the agent error base plus error 3. Finding this line first proves that the failure
    // was logged, so the two searches below are not passing on an empty log.
    EXPECT_NE(std::string::npos, log.find("UPSMANIF::UpsmanCommand Ret[0x4003] Host[127.0.0.4]"));
    EXPECT_EQ(std::string::npos, log.find("Hush-4711"));
    EXPECT_EQ(std::string::npos, log.find("typed-password"));
}

// ---- replies cut into pieces ------------------------------------------------------

// An agent that sends its replies in two TCP segments 300 ms apart, or one
// byte at a time: every reply is read up to its zero byte, so the values,
// the status word and the password are the agent's, and each request gets
// its own answer.
TEST_F(UpsmanDriver, RepliesCutIntoSegmentsAreReadWhole) {
    // Each mode is a simulator setting with its value, applied to every reply of the agent.
    const struct {
        const char* name;
        const char* key;
        const char* value;
    } modes[] = {{"two segments 300 ms apart", "split", "300"}, {"a byte at a time", "bytewise", "2"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(sim->Reset("127.0.0.6"));
        ASSERT_TRUE(sim->ClearLog("127.0.0.6"));
        ASSERT_TRUE(sim->Set("127.0.0.6", {{"vital.3", "77.5"}, {"vital.29", "128"}, {"info.20", "pw-split"},
                                           {m.key, m.value}}));
        auto agent = Driver("127.0.0.6", 3000);
        // Two polls, so that bytes left over from the first would show up as wrong values in the
        // second.
        for (int poll = 0; poll < 2; ++poll) {
            ASSERT_NE(0, agent->getDataFromTarget());
            EXPECT_EQ(ST_ON_BATTERY, agent->getStatus());
            Filled f = Fill(*agent, {DATA_LOAD, DATA_INPUT_VOLTAGE, DATA_COMPUTER_NAME});
            EXPECT_FLOAT_EQ(77.5f, f.items[0].AsFloat());
            EXPECT_FLOAT_EQ(101.0f, f.items[1].AsFloat());
            EXPECT_STREQ("SIMHOST-6", f.items[2].text);
        }
        char password[64];
        ASSERT_EQ(1, agent->getAgentPassword(password, sizeof password));
        EXPECT_STREQ("pw-split", password);
        const std::vector<std::string> one = {"LOGON", "UPS_GET_INFO", "UPS_GET_VITALDATA", "LOGOFF"};
        // The exact list of eight requests also rules out hidden retries: each piecemeal reply was
        // accepted at the first attempt.
        std::vector<std::string> both = one;
        both.insert(both.end(), one.begin(), one.end());
        EXPECT_EQ(both, sim->Texts("127.0.0.6"));
    }
}

// A reply whose zero byte never comes is no answer: the poll fails within
// the timeout, nothing of the piece is taken, and the connection is not
// used for another request.
TEST_F(UpsmanDriver, ReplyWithoutItsEndIsNoAnswer) {
    auto agent = Driver("127.0.0.6", 1000);
    ASSERT_NE(0, agent->getDataFromTarget());
    ASSERT_EQ(ST_NORMAL, agent->getStatus());
    ASSERT_TRUE(sim->ClearLog("127.0.0.6"));
    // No zero byte is appended. Field 3, the load, says 99.0, so the old 35.0 found below proves
    // that the piece was thrown away.
    ASSERT_TRUE(sim->Set("127.0.0.6", "reply.UPS_GET_VITALDATA", "raw:1|0|0|99.0|100.0|"));
    const auto start = Clock::now();
    EXPECT_EQ(0, agent->getDataFromTarget());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_FALSE(agent->isConnected());
    EXPECT_EQ(ST_NORMAL, agent->getStatus());
    EXPECT_FLOAT_EQ(35.0f, Fill(*agent, {DATA_LOAD}).items[0].AsFloat());
    // LOGOFF is missing because the driver drops the connection after the failed reply instead of
    // sending on it.
    EXPECT_EQ((std::vector<std::string>{"LOGON", "UPS_GET_INFO", "UPS_GET_VITALDATA"}), sim->Texts("127.0.0.6"));
    EXPECT_NE(std::string::npos, ReadLog().find("Ret[0x1005] Host[127.0.0.6] cmd[WINCLIENT"));
}

// The rest of a reply longer than the buffer is read and dropped, even when
// it comes later: it is never taken for the answer to the next request.
TEST_F(UpsmanDriver, RestOfAnOverlongReplyIsNotTheNextAnswer) {
    // The timeout has to cover the 300 ms pause inside the LOGON reply, so that the driver is
    // still reading when the rest arrives.
    auto agent = Driver("127.0.0.6", 3000);
    ASSERT_TRUE(sim->Set("127.0.0.6", {{"reply.LOGON", "raw:1|0|0|" + std::string(600, 'A') + "|0|" +
                                                           std::string(1, '\0')},
                                       {"split.LOGON", "300"},
                                       {"vital.29", "128"}}));
    ASSERT_NE(0, agent->getDataFromTarget());
    // If the rest of the long reply stayed in the stream, it would be read as the answer to
    // UPS_GET_INFO and every later answer would shift by one. The right status and computer name
    // show that this doesn't happen.
    EXPECT_EQ(ST_ON_BATTERY, agent->getStatus());
    EXPECT_STREQ("SIMHOST-6", Fill(*agent, {DATA_COMPUTER_NAME}).items[0].text);
    EXPECT_EQ((std::vector<std::string>{"LOGON", "UPS_GET_INFO", "UPS_GET_VITALDATA", "LOGOFF"}),
              sim->Texts("127.0.0.6"));
}

// Whatever an agent answers to whichever request, no log line carries the
// agent password: only the reply code of a failed reply is logged.
TEST_F(UpsmanDriver, NoLogLineCarriesAnAgentPassword) {
    // Fields 0 and 1 are given and the loop adds 2 to 19, so the password is field 20 as in a real
    // information reply.
    std::string infoLike = "0|3|";
    for (int i = 2; i < 20; ++i) infoLike += "f|";
    infoLike += "Hush-4711|tail|";
    // The password stands in turn as the code, behind a valid error number, glued to the number
    // and as the last field, since each place takes a different path into the log text.
    const std::string replies[] = {"0|7|Hush-4711|0|", "Hush-4711|3|", "X|3|Hush-4711|", "0|12Hush-4711|",
                                   "2|-12|Hush-4711", infoLike};
    for (const char* command : {"LOGON", "UPS_GET_INFO", "UPS_GET_VITALDATA", "LOGOFF"}) {
        for (const std::string& r : replies) {
            SCOPED_TRACE(std::string(command) + " " + r);
            // Removes the reply set for the previous command, so that only one command misbehaves
            // at a time.
            ASSERT_TRUE(sim->Reset("127.0.0.8"));
            ASSERT_TRUE(sim->Set("127.0.0.8", {{std::string("reply.") + command, "raw:" + r + std::string(1, '\0')},
                                               {"info.20", "Hush-4711"}}));
            // A new driver for each reply keeps failed logons from adding up to a lost agent.
            auto agent = Driver("127.0.0.8");
            // The result differs with the command and the reply and is ignored; only what reaches
            // the log counts.
            agent->getDataFromTarget();
            agent->closeTarget();
        }
    }
    const std::string log = ReadLog();
    // Searches for the start of the password only, so that a shortened piece would be found too.
    EXPECT_EQ(std::string::npos, log.find("Hush"));
    EXPECT_NE(std::string::npos, log.find("Host[127.0.0.8] cmd[WINCLIENT"));
    // Only numbers are logged as they came: a part that is not a number becomes "?", as in "X|3|"
    // or "12Hush-4711", and whatever follows the second bar becomes "...".
    EXPECT_NE(std::string::npos, log.find("rcv[0|7|...]"));
    EXPECT_NE(std::string::npos, log.find("rcv[?|3|...]"));
    EXPECT_NE(std::string::npos, log.find("rcv[0|?|]"));
    EXPECT_NE(std::string::npos, log.find("rcv[2|-12|...]"));
}

// ---- data items ------------------------------------------------------------------

TEST_F(UpsmanDriver, FreshDriverReportsZerosAsValid) {
    auto agent = Driver("127.0.0.5");
    EXPECT_EQ(ST_UNKNOWN, agent->getStatus());
    EXPECT_EQ(0, agent->getTransferState().state);
    Filled f = Fill(*agent, {DATA_LOAD, DATA_BACKUP_TIME, DATA_MODEL});
    EXPECT_EQ(ST_UNKNOWN, f.status);
    // Before the first poll the zeros count as valid; stale is kept for values that were lost
    // later.
    EXPECT_EQ(ITEMFLAG_VALID, f.items[0].flag);
    EXPECT_FLOAT_EQ(0.0f, f.items[0].AsFloat());
    EXPECT_EQ(ITEMFLAG_VALID, f.items[2].flag);
    EXPECT_STREQ("", f.items[2].text);

    DataItemList list;
    char buffer[4];
    // Without a buffer, or with one of length 0, there is no room even for the empty text at byte
    // 0, so the call is refused.
    EXPECT_EQ(0, agent->getDataItems(list, nullptr, 100));
    EXPECT_EQ(0, agent->getDataItems(list, buffer, 0));
}

TEST_F(UpsmanDriver, TextThatDoesNotFitGetsNoRoom) {
    auto agent = Driver("127.0.0.5");
    ASSERT_TRUE(sim->Set("127.0.0.5", {{"info.10", std::string(63, 'M')}, {"info.5", "host"}}));
    ASSERT_NE(0, agent->getDataFromTarget());
    // Of the 64 bytes, byte 0 is reserved and 63 are left. The model needs 63 + 1 = 64 and is
    // turned away, but the shorter text after it is still placed.
    Filled f = Fill(*agent, {DATA_MODEL, DATA_COMPUTER_NAME, DATA_LOAD}, 64);
    EXPECT_EQ(ITEMFLAG_NO_ROOM, f.items[0].flag);
    EXPECT_EQ(0, f.items[0].size);
    EXPECT_EQ(f.buffer.data(), f.items[0].text);
    EXPECT_EQ(ITEMFLAG_VALID, f.items[1].flag);
    EXPECT_STREQ("host", f.items[1].text);
    EXPECT_EQ(0, f.buffer[0]);
    // A text that exactly fills the rest of the buffer still fits.
    ASSERT_TRUE(sim->Set("127.0.0.5", "info.10", std::string(62, 'M')));
    ASSERT_NE(0, agent->getDataFromTarget());
    // Now 62 + 1 = 63 bytes fill the rest exactly.
    f = Fill(*agent, {DATA_MODEL}, 64);
    EXPECT_EQ(ITEMFLAG_VALID, f.items[0].flag);
    EXPECT_EQ(63, f.items[0].size);
}

TEST_F(UpsmanDriver, BatteryLifeFlag) {
    auto agent = Driver("127.0.0.5");
    // 1024 is bit 0x400 of field 31. It makes only the battery life stale; other items of the same
    // poll stay valid.
    ASSERT_TRUE(sim->Set("127.0.0.5", "vital.31", "1024"));
    ASSERT_NE(0, agent->getDataFromTarget());
    Filled f = Fill(*agent, {DATA_BATTERY_LIFE, DATA_LOAD});
    EXPECT_EQ(ITEMFLAG_STALE, f.items[0].flag);
    EXPECT_EQ(ITEMFLAG_VALID, f.items[1].flag);
}

TEST(UpsmanFactory, UpsmanKindAndUnknownKinds) {
    auto agent = CreateUPSAgent(AGENT_UPSMAN);
    ASSERT_NE(nullptr, agent);
    // The factory returns the interface type, so the cast checks which driver is behind it.
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<UPSMANIF>(agent));
    // An unknown kind gives a null pointer, which callers have to check for.
    for (int kind : {-1, 0, 5})
        EXPECT_EQ(nullptr, CreateUPSAgent(kind)) << kind;
}

}  // namespace

