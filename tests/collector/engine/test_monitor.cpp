// The alarm state of one monitored host: how each polled status word is judged
// against the alarm table, what it writes to the collector log, the history
// and the alarm log, acknowledgements, and the pacing of the polls.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "collector/engine/AgentMonitor.h"
#include "collector/engine/AlarmTable.h"
#include "platform/Cp932.h"

using namespace enginetest;

namespace {

// One monitor over a fake agent.
struct Rig {
    // The factory callback keeps the agent it hands to the monitor, so a test can set words and
    // count polls on the very object the monitor uses. Create the rig after the `EngineHome` and
    // after any history entries it should restore, because the monitor takes over its host's past
    // state before the first poll.
    explicit Rig(const std::string& host = "10.0.0.5") {
        monitor = std::make_shared<AgentMonitor>();
        const bool created = monitor->CreateAgent(AGENT_UPSMAN, host, "secret", 5769, [this](int kind) {
            agent = std::make_shared<FakeAgent>(kind);
            return agent;
        });
        // Not a fatal check, since GoogleTest's ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE(created);
    }
    // One engine cycle with a given word. The word is set first so that evaluation sees it even
    // when pacing makes `Poll` skip the agent; evaluation follows the poll and does the judging.
    void Step(uint32_t word) {
        agent->SetWord(word);
        monitor->Poll();
        monitor->Evaluate();
    }
    std::shared_ptr<FakeAgent> agent;
    std::shared_ptr<AgentMonitor> monitor;
};

// The value field of every kind-1 record of error.log.
std::vector<uint32_t> RecordValues(const EngineHome& home) {
    std::vector<uint32_t> values;
    for (const std::string& line : home.ErrorLogLines()) {
        if (line.rfind("1:", 0) != 0)
            continue;
        // The value is the field before the last one, so it is located from the right, which also
        // works for a host that contains colons. A line ending in ":258:5" gives 258, the decimal
        // form of 0x102.
        const size_t c4 = line.rfind(':');
        const size_t c3 = line.rfind(':', c4 - 1);
        values.push_back(static_cast<uint32_t>(std::stoul(line.substr(c3 + 1, c4 - c3 - 1))));
    }
    return values;
}

// One monitor's whole run: the lists collect what all the words wrote, while state, severity and
// fault are those left after the last word.
struct WordCase {
    const char* name;
    std::vector<uint32_t> words;       // polled one after the other
    std::vector<uint32_t> events;      // codes of the event lines, in order
    std::vector<uint32_t> history;     // history bits, oldest first
    std::vector<uint32_t> records;     // values of the kind-1 alarm-log records
    uint32_t state;
    uint32_t severity;
    int32_t fault;
};

// Events and history take just the new bits, but a record takes the whole word: battery low on a
// lost agent adds 0x100 to the history and 0x102 to the alarm log. Severity is the highest row
// involved, here 700 over 100, and a recovery does not reset it. A bit with fault 1 removes the
// acknowledged flag that a new monitor starts with. Returning to normal gives a history entry and
// a record but no event, and word 0 gives a record alone.
const WordCase kWordCases[] = {
    {"normal", {ST_NORMAL}, {}, {}, {}, MON_ACKNOWLEDGED, 0, 0},
    {"agent_lost", {ST_NORMAL, ST_AGENT_LOST}, {0x100002}, {ST_AGENT_LOST}, {2},
     MON_ABNORMAL | MON_ACKNOWLEDGED, 100, 0},
    {"battery_low_on_lost_agent", {ST_NORMAL, ST_AGENT_LOST, ST_AGENT_LOST | ST_BATTERY_LOW},
     {0x100002, 0x300001}, {ST_AGENT_LOST, ST_BATTERY_LOW}, {2, 0x102}, MON_ABNORMAL, 700, 1},
    {"recovery", {ST_NORMAL, ST_AGENT_LOST, ST_NORMAL}, {0x100002}, {ST_AGENT_LOST, ST_NORMAL}, {2, 1},
     MON_ACKNOWLEDGED, 100, 0},
    {"overload_and_battery_low_together", {ST_NORMAL, ST_OVERLOAD | ST_BATTERY_LOW},
     {0x300000, 0x300001}, {ST_OVERLOAD | ST_BATTERY_LOW}, {0x120}, MON_ABNORMAL, 700, 1},
    {"bypass_with_normal", {ST_NORMAL, ST_NORMAL | ST_BYPASS}, {}, {}, {}, MON_ACKNOWLEDGED, 0, 0},
    {"unknown_on_new_monitor", {ST_UNKNOWN}, {}, {}, {}, MON_ABNORMAL | MON_ACKNOWLEDGED, 10, 0},
    {"word_zero_is_abnormal", {ST_NORMAL, ST_NONE}, {}, {}, {0}, MON_ABNORMAL | MON_ACKNOWLEDGED, 0, 0},
    {"power_restored_after_battery", {ST_NORMAL, ST_ON_BATTERY, ST_NORMAL | ST_POWER_RESTORED},
     {0x100005}, {ST_ON_BATTERY, ST_NORMAL | ST_POWER_RESTORED}, {0x10, 0x200001}, MON_ACKNOWLEDGED, 50, 0},
    // A recovery reported with a restored bit alone still ends the episode,
    // so the next outage is recorded again.
    {"comm_restored_alone_ends_episode", {ST_NORMAL, ST_AGENT_LOST, ST_COMM_RESTORED, ST_AGENT_LOST},
     {0x100002, 0x100002}, {ST_AGENT_LOST, ST_COMM_RESTORED, ST_AGENT_LOST}, {2, 0x80, 2},
     MON_ABNORMAL | MON_ACKNOWLEDGED, 100, 0},
    {"power_restored_alone_ends_episode", {ST_NORMAL, ST_ON_BATTERY, ST_POWER_RESTORED, ST_ON_BATTERY},
     {0x100005, 0x100005}, {ST_ON_BATTERY, ST_POWER_RESTORED, ST_ON_BATTERY}, {0x10, 0x200000, 0x10},
     MON_ABNORMAL | MON_ACKNOWLEDGED, 50, 0},
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class StatusWordTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(StatusWordTest, JudgesWordsAgainstAlarmTable) {
    const WordCase& c = GetParam();
    EngineHome home;
    Rig rig;
    // All words go through the same monitor, since each is judged by its difference from the state
    // before it.
    for (uint32_t word : c.words)
        rig.Step(word);

    EXPECT_EQ(home.EventCodes(), c.events);
    EXPECT_EQ(HistoryBits(), c.history);
    EXPECT_EQ(RecordValues(home), c.records);
    EXPECT_EQ(rig.monitor->State(), c.state);
    EXPECT_EQ(rig.monitor->Severity(), c.severity);
    EXPECT_EQ(rig.monitor->Fault(), c.fault);
    EXPECT_EQ(rig.monitor->StatusWord(), c.words.back());
}

INSTANTIATE_TEST_SUITE_P(Words, StatusWordTest, ::testing::ValuesIn(kWordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AlarmTableTest, HasOneRowPerAlarmBitAndEventsFollowTheCodePattern) {
    EXPECT_EQ(ALARM_TABLE_ROWS, 24u);
    uint32_t seen = 0;
    for (const AlarmRow& row : g_alarmTable) {
        EXPECT_EQ(__builtin_popcount(row.mask), 1) << std::hex << row.mask;
        // `seen` gathers the bits of earlier rows, so an overlap means that two rows claim one bit
        // and a lookup would be ambiguous.
        EXPECT_EQ(seen & row.mask, 0u) << "bit twice: " << std::hex << row.mask;
        seen |= row.mask;
    }
    for (uint32_t bit : {ST_NORMAL, ST_NO_SOURCE, ST_BYPASS, ST_BOOST, ST_BUCK}) {
        // Start values that differ from the expected zeros, so a lookup that leaves its outputs
        // untouched is noticed.
        int32_t fault = -1;
        uint32_t severity = 99;
        AgentMonitor::LookupAlarmRow(bit, fault, severity);
        EXPECT_EQ(fault, 0);
        EXPECT_EQ(severity, 0u);
    }
    // Kind 1 codes lie at 0x100000, kind 16 at 0x200000, kind 256 at 0x300000,
    // except the internal error, logged with kind 1 and a 0x300000 code.
    for (const AlarmRow& row : g_alarmTable) {
        int kind = 0;
        uint32_t code = 0;
        char text[256];
        const bool hasEvent = AgentMonitor::GetAlarmEventInfo(row.mask, kind, code, text, sizeof text);
        // This bit has a row, and so a severity, but no event. The call must still set the code to
        // 0 and end the text, as `text` is uninitialised here.
        if (row.mask == ST_UNKNOWN) {
            EXPECT_FALSE(hasEvent);
            EXPECT_EQ(code, 0u);
            EXPECT_STREQ(text, "");
            continue;
        }
        ASSERT_TRUE(hasEvent) << std::hex << row.mask;
        EXPECT_NE(text[0], 0);
        // Handled apart because the rule below would demand base 0x100000 for kind 1.
        if (row.mask == ST_INTERNAL_ERROR) {
            EXPECT_EQ(kind, 1);
            EXPECT_EQ(code, 0x30000Au);
        } else {
            const uint32_t base = kind == 1 ? 0x100000 : kind == 16 ? 0x200000 : 0x300000;
            // The mask keeps the digit that goes with the kind: 0x100005 & 0xF00000 is 0x100000.
            EXPECT_EQ(code & 0xF00000, base) << std::hex << row.mask;
        }
    }
}

// Fault and severity are independent: overload has 500 without being a fault, while battery low
// has 700 and is one. A new fault is what withdraws an acknowledgement, so changing that column
// changes when operators are asked again.
TEST(AlarmTableTest, FaultAndSeverityOfKeyRows) {
    struct Expect { uint32_t bit; int32_t fault; uint32_t severity; };
    const Expect rows[] = {
        {ST_AGENT_LOST, 0, 100}, {ST_ON_BATTERY, 0, 50}, {ST_OVERLOAD, 0, 500}, {ST_BATTERY_LOW, 1, 700},
        {ST_SHUTDOWN_DELAY, 0, 700}, {ST_BATTERY_TEST_FAULT, 0, 300}, {ST_CARD_FAULT, 1, 900},
        {ST_UNKNOWN, 0, 10}, {ST_INTERNAL_ERROR, 0, 200}, {ST_COMM_RESTORED, 0, 10},
    };
    for (const Expect& e : rows) {
        int32_t fault = 0;
        uint32_t severity = 0;
        AgentMonitor::LookupAlarmRow(e.bit, fault, severity);
        EXPECT_EQ(fault, e.fault) << std::hex << e.bit;
        EXPECT_EQ(severity, e.severity) << std::hex << e.bit;
    }
}

TEST(MonitorEventTest, EventLineNamesTheHostAndCarriesTheBit) {
    EngineHome home;
    Rig rig("192.168.1.20");
    // The first normal word writes no event, which leaves the overload line as the single entry.
    rig.Step(ST_NORMAL);
    rig.Step(ST_OVERLOAD);
    const auto log = home.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, 256);
    EXPECT_EQ(log[0].code, 0x300000u);
    // The log holds CP932 bytes while this source is UTF-8, so the expected text is converted
    // before comparing.
    EXPECT_EQ(log[0].text, plat::Utf8ToCp932("過負荷 IPｱﾄﾞﾚｽ：192.168.1.20"));
    // The bit 0x20 as four bytes in hex, lowest byte first, followed by a space.
    EXPECT_EQ(log[0].data, "20000000 ");
}

TEST(MonitorEventTest, LongHostIsCutToTheLineLimit) {
    EngineHome home;
    Rig rig(std::string(300, 'h'));
    rig.Step(ST_NORMAL);
    rig.Step(ST_AGENT_LOST);
    const auto log = home.Log();
    ASSERT_EQ(log.size(), 1u);
    // The limit is counted in CP932 bytes. The message comes first in the line, so the cut falls
    // in the host and the alarm stays readable.
    EXPECT_EQ(log[0].text.size(), ALARM_EVENT_TEXT_MAX);
    EXPECT_EQ(log[0].text.rfind(plat::Utf8ToCp932("通信異常"), 0), 0u);
}

TEST(AcknowledgeTest, NewFaultAsksForAcknowledgementAgain) {
    EngineHome home;
    Rig rig;
    rig.Step(ST_NORMAL);
    rig.Step(ST_BATTERY_LOW);
    // The fault has removed the acknowledged flag, without which the next call would be refused.
    EXPECT_EQ(rig.monitor->State(), MON_ABNORMAL);

    ASSERT_TRUE(rig.monitor->AcknowledgeBy(3));
    EXPECT_EQ(rig.monitor->State(), MON_ABNORMAL | MON_ACKNOWLEDGED);
    EXPECT_EQ(rig.monitor->AckUser(), 3);
    EXPECT_NE(rig.monitor->AckTime(), 0u);

    // A second acknowledgement is refused and writes nothing.
    const std::string before = home.ErrorLogText();
    EXPECT_FALSE(rig.monitor->AcknowledgeBy(4));
    EXPECT_EQ(home.ErrorLogText(), before);

    // A non-fault bit keeps the acknowledgement; a new fault bit clears it.
    rig.Step(ST_BATTERY_LOW | ST_ON_BATTERY);
    EXPECT_TRUE(rig.monitor->State() & MON_ACKNOWLEDGED);
    // Battery low is already known and on battery is no fault, so it is the temperature bit that
    // asks again.
    rig.Step(ST_BATTERY_LOW | ST_ON_BATTERY | ST_TEMPERATURE);
    EXPECT_EQ(rig.monitor->State(), MON_ABNORMAL);
    EXPECT_TRUE(rig.monitor->ChangeFlags() & CHG_ACKNOWLEDGE);
}

TEST(AcknowledgeTest, RecordAndHistoryCarryTheAlarmTime) {
    EngineHome home;
    Rig rig("10.0.0.5");
    rig.Step(ST_NORMAL);
    rig.Step(ST_BATTERY_LOW);
    // The acknowledgement is filed under the time of the alarm change, not the moment of the call,
    // in both the log and the history.
    const uint32_t changeTime = rig.monitor->ChangeTime();
    ASSERT_TRUE(rig.monitor->AcknowledgeBy(3));

    const auto lines = home.ErrorLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "2:" + std::to_string(changeTime) + ":10.0.0.5:3:" +
                            std::to_string(MON_ABNORMAL | MON_ACKNOWLEDGED));
    std::vector<AlarmHistoryEntry> entries;
    g_alarmHistory.Query(0, 0, 0, entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].ackUser, 3);
    EXPECT_EQ(static_cast<uint32_t>(entries[0].ackTime), changeTime);
    EXPECT_TRUE(entries[0].state & MON_ACKNOWLEDGED);
}

// Acknowledging depends on the flag alone: once it is withdrawn, user 2 can acknowledge although
// no alarm was ever raised.
TEST(AcknowledgeTest, WithdrawalOnlyOfAnAcknowledgedMonitor) {
    EngineHome home;
    Rig rig;
    EXPECT_TRUE(rig.monitor->ClearAcknowledged());   // a new monitor is acknowledged
    EXPECT_FALSE(rig.monitor->ClearAcknowledged());
    EXPECT_TRUE(rig.monitor->AcknowledgeBy(2));
    // The leading kind has no colon before it, so this matches the user field.
    EXPECT_TRUE(home.ErrorLogText().find(":2:") != std::string::npos);
}

// The monitor takes the newest entry of its own host, ignoring case. That is battery low alone,
// not joined with the older on-battery entry, and the still newer entry of ups-b is passed over.
// Fault and severity come from the table for that word, and the user from the entry's stamp.
TEST(RestoreTest, NewMonitorTakesItsStateFromTheHistory) {
    EngineHome home;
    g_alarmHistory.Add("ups-a", ST_ON_BATTERY, 100, MON_ABNORMAL | MON_ACKNOWLEDGED);
    g_alarmHistory.Add("UPS-A", ST_BATTERY_LOW, 110, MON_ABNORMAL);
    g_alarmHistory.MarkAcknowledged("ups-a", 110, 5);
    g_alarmHistory.Add("ups-b", ST_CARD_FAULT, 120, MON_ABNORMAL);

    Rig rig("Ups-A");
    EXPECT_EQ(rig.monitor->StatusWord(), ST_BATTERY_LOW);
    EXPECT_EQ(rig.monitor->Severity(), 700u);
    EXPECT_EQ(rig.monitor->Fault(), 1);
    EXPECT_EQ(rig.monitor->State(), MON_ABNORMAL | MON_ACKNOWLEDGED);
    EXPECT_EQ(rig.monitor->AckUser(), 5);
    // Restoring writes nothing.
    EXPECT_TRUE(home.EventCodes().empty());
    EXPECT_EQ(home.ErrorLogText(), "");
}

// ---- poll pacing ----

// Runs cycles 1..n and gives the cycles in which the agent was polled.
std::vector<int> PolledCycles(Rig& rig, int cycles, const std::function<void(int)>& before = {}) {
    std::vector<int> polled;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        // The default is an empty function, and calling one would throw.
        if (before)
            before(cycle);
        // `Poll` may return without reaching the agent, so the agent's own counter tells whether a
        // cycle really polled.
        const int pollsBefore = rig.agent->polls;
        rig.monitor->Poll();
        rig.monitor->Evaluate();
        if (rig.agent->polls != pollsBefore)
            polled.push_back(cycle);
    }
    return polled;
}

// The failure in cycle 1 rests cycles 2 to 5, and the one in cycle 6 rests 7 to 10.
TEST(PollPacingTest, FailedPollRestsFourCycles) {
    EngineHome home;
    Rig rig;
    rig.agent->SetWord(ST_NORMAL);
    rig.agent->succeed = false;
    EXPECT_EQ(PolledCycles(rig, 12), (std::vector<int>{1, 6, 11}));
}

TEST(PollPacingTest, HealthyAgentIsPolledEveryCycleAgainAfterASuccess) {
    EngineHome home;
    Rig rig;
    rig.agent->SetWord(ST_NORMAL);
    rig.agent->succeed = false;
    // The callback runs ahead of the poll, so the success already counts in cycle 6 and no rest
    // follows it.
    const auto polled = PolledCycles(rig, 10, [&](int cycle) { rig.agent->succeed = cycle >= 6; });
    EXPECT_EQ(polled, (std::vector<int>{1, 6, 7, 8, 9, 10}));
}

// A busy transfer skips the cycle but does not count as a failure. If it did, cycle 2 would start
// a rest of four cycles and the poll in cycle 5 would be missing.
TEST(PollPacingTest, BusyTransferIsPolledAgainInTheNextCycle) {
    EngineHome home;
    Rig rig;
    rig.agent->SetWord(ST_NORMAL);
    const auto polled = PolledCycles(rig, 6, [&](int cycle) { rig.agent->SetTransferBusy(cycle >= 2 && cycle <= 4); });
    EXPECT_EQ(polled, (std::vector<int>{1, 5, 6}));
}

TEST(PollPacingTest, EvaluationRunsAlsoWhenThePollWasSkipped) {
    EngineHome home;
    Rig rig;
    rig.Step(ST_NORMAL);
    rig.agent->succeed = false;
    rig.Step(ST_NORMAL);           // failed poll: rests
    rig.Step(ST_AGENT_LOST);       // skipped poll, but the new word is judged
    // The third step did not reach the agent, so the event below can come from evaluation alone.
    EXPECT_EQ(rig.agent->polls, 2);
    EXPECT_EQ(home.EventCodes(), (std::vector<uint32_t>{0x100002}));
}

TEST(PollPacingTest, LastPollTimeIsGivenWithTheDataItems) {
    EngineHome home;
    Rig rig;
    // Zero means not polled yet.
    EXPECT_EQ(rig.monitor->LastPollTime(), 0u);
    rig.Step(ST_NORMAL);
    DataItem item;
    DataItemList list;
    // The list points to the caller's item and does not own it, so `item` must outlive the call.
    list.count = 1;
    list.items = &item;
    char text[64];
    uint32_t pollTime = 0;
    EXPECT_EQ(rig.monitor->GetDataItems(list, pollTime, text, sizeof text), 1);
    EXPECT_NE(pollTime, 0u);
    EXPECT_EQ(pollTime, rig.monitor->LastPollTime());
    EXPECT_EQ(list.status, ST_NORMAL);
}

}  // namespace
