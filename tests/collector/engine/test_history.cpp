// The alarm history: which additions are kept, the bound, acknowledgement
// stamps, the selection for the viewers and the [LOG] MAX setting.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "collector/agents/StatusBits.h"
#include "platform/Ini.h"

using namespace enginetest;

namespace {

struct Addition {
    const char* host;
    uint32_t bits;
};
struct Kept {
    const char* host;
    uint32_t bits;
};
// `kept` is shorter than `additions` when an addition is dropped, and its bits are fewer when an
// addition is cut down to what is new.
struct AddCase {
    const char* name;
    std::vector<Addition> additions;
    std::vector<Kept> kept;
};

// Adding walks back through the host's entries and takes away the bits they already hold: after
// 0x10 and 0x20, 0x130 is kept as 0x100, while 0x30 has nothing left and is dropped. The walk ends
// at a normal, restored or lost entry, so the same bits count as new again after it. A lost word
// right after itself is dropped, yet 2, 0x100, 2 keeps all three.
const AddCase kAddCases[] = {
    {"lost_twice", {{"h", ST_AGENT_LOST}, {"h", ST_AGENT_LOST}}, {{"h", ST_AGENT_LOST}}},
    {"lost_again_after_normal", {{"h", 2}, {"h", 1}, {"h", 2}}, {{"h", 2}, {"h", 1}, {"h", 2}}},
    {"lost_again_after_other_alarm", {{"h", 2}, {"h", 0x100}, {"h", 2}}, {{"h", 2}, {"h", 0x100}, {"h", 2}}},
    {"ups_lost_after_agent_lost", {{"h", 2}, {"h", 4}}, {{"h", 2}, {"h", 4}}},
    {"new_bit_only", {{"h", 0x20}, {"h", 0x30}}, {{"h", 0x20}, {"h", 0x10}}},
    {"same_bits_twice", {{"h", 0x20}, {"h", 0x20}}, {{"h", 0x20}}},
    {"host_case_ignored", {{"h", 0x20}, {"H", 0x20}}, {{"h", 0x20}}},
    {"other_host_is_separate", {{"a", 0x20}, {"b", 0x20}}, {{"a", 0x20}, {"b", 0x20}}},
    {"walk_stops_at_lost_agent", {{"h", 0x10}, {"h", 2}, {"h", 0x10}}, {{"h", 0x10}, {"h", 2}, {"h", 0x10}}},
    {"walk_stops_at_normal", {{"h", 0x10}, {"h", 0x200001}, {"h", 0x10}},
     {{"h", 0x10}, {"h", 0x200001}, {"h", 0x10}}},
    {"walk_stops_at_comm_restored", {{"h", 2}, {"h", 0x80}, {"h", 2}}, {{"h", 2}, {"h", 0x80}, {"h", 2}}},
    {"bits_of_older_entries_removed", {{"h", 0x10}, {"h", 0x20}, {"h", 0x130}}, {{"h", 0x10}, {"h", 0x20}, {"h", 0x100}}},
    {"nothing_new_is_dropped", {{"h", 0x10}, {"h", 0x20}, {"h", 0x30}}, {{"h", 0x10}, {"h", 0x20}}},
    {"no_bits", {{"h", 0}}, {}},
    {"no_host", {{"", 0x20}}, {}},
};

void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class HistoryAddTest : public ::testing::TestWithParam<AddCase> {};

TEST_P(HistoryAddTest, KeepsEachBitOncePerEpisode) {
    EngineHome home;
    const AddCase& c = GetParam();
    // Times start above 0 because the query below selects entries newer than time 0.
    int32_t time = 100;
    for (const Addition& a : c.additions)
        g_alarmHistory.Add(a.host, a.bits, time++, MON_ABNORMAL);
    std::vector<AlarmHistoryEntry> entries;
    g_alarmHistory.Query(0, 0, 0, entries);
    // Fatal, because the loop indexes `c.kept` by positions in `entries` and could run past its
    // end.
    ASSERT_EQ(entries.size(), c.kept.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].host, c.kept[i].host) << i;
        EXPECT_EQ(entries[i].bits, c.kept[i].bits) << i;
        // Numbers start at 1 without gaps, so a dropped addition uses none up and the global
        // history must be empty when a case begins.
        EXPECT_EQ(entries[i].sequence, i + 1) << i;
        EXPECT_EQ(entries[i].ackUser, 0);
        EXPECT_EQ(entries[i].ackTime, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, HistoryAddTest, ::testing::ValuesIn(kAddCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The bound covers all hosts together: with a limit of 2, the first entry of b pushes out the
// oldest one of a. The survivors keep sequence numbers 2 and 3 and are not renumbered.
TEST(HistoryLimitTest, FullHistoryDropsTheOldestOfAnyHost) {
    EngineHome home;
    g_alarmHistory.SetLimit(2);
    g_alarmHistory.Add("a", 0x20, 1, 0);
    g_alarmHistory.Add("a", 0x40, 2, 0);
    g_alarmHistory.Add("b", 0x20, 3, 0);
    std::vector<AlarmHistoryEntry> entries;
    g_alarmHistory.Query(0, 0, 0, entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].sequence, 2u);
    EXPECT_EQ(entries[1].sequence, 3u);
    EXPECT_EQ(entries[1].host, "b");
}

TEST(HistoryLimitTest, LimitZeroKeepsNothing) {
    EngineHome home;
    g_alarmHistory.SetLimit(0);
    g_alarmHistory.Add("h", 0x20, 1, 0);
    g_alarmHistory.MarkAcknowledged("h", 1, 3);
    EXPECT_EQ(g_alarmHistory.Count(), 0u);
    EXPECT_FALSE(g_alarmHistory.HasHost("h"));
}

// The arguments after the host are time and user. The first call matches H to h and stamps entries
// 0 and 2, passing over the other host between them. The second finds just entry 3 open, so the
// earlier two keep user 3 and time 50.
TEST(HistoryAcknowledgeTest, StampsOpenEntriesUpToTheLastAcknowledged) {
    EngineHome home;
    g_alarmHistory.Add("h", 0x10, 10, MON_ABNORMAL);
    g_alarmHistory.Add("other", 0x10, 11, MON_ABNORMAL);
    g_alarmHistory.Add("h", 0x20, 12, MON_ABNORMAL);
    g_alarmHistory.MarkAcknowledged("H", 50, 3);
    g_alarmHistory.Add("h", 0x100, 60, MON_ABNORMAL);
    g_alarmHistory.MarkAcknowledged("h", 70, 4);
    // Nothing newer is open: a further acknowledgement changes nothing.
    g_alarmHistory.MarkAcknowledged("h", 80, 5);

    std::vector<AlarmHistoryEntry> e;
    g_alarmHistory.Query(0, 0, 0, e);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].ackUser, 3);
    EXPECT_EQ(e[0].ackTime, 50);
    EXPECT_EQ(e[0].state, MON_ABNORMAL | MON_ACKNOWLEDGED);
    EXPECT_EQ(e[1].ackUser, 0);  // other host
    EXPECT_EQ(e[2].ackUser, 3);
    EXPECT_EQ(e[3].ackUser, 4);
    EXPECT_EQ(e[3].ackTime, 70);
}

TEST(HistoryAcknowledgeTest, EntryAddedAcknowledgedIsLeftAlone) {
    EngineHome home;
    g_alarmHistory.Add("h", 0x10, 10, MON_ABNORMAL | MON_ACKNOWLEDGED);
    g_alarmHistory.MarkAcknowledged("h", 50, 3);
    std::vector<AlarmHistoryEntry> e;
    g_alarmHistory.Query(0, 0, 0, e);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].ackUser, 0);
    EXPECT_EQ(e[0].ackTime, 0);
}

TEST(HistoryQueryTest, SelectsNewerEntriesAndAcknowledgements) {
    EngineHome home;
    g_alarmHistory.Add("h", 0x10, 100, 0);
    g_alarmHistory.Add("h", 0x20, 200, 0);
    g_alarmHistory.Add("g", 0x20, 300, 0);
    g_alarmHistory.MarkAcknowledged("g", 400, 2);

    // An entry is selected when its sequence exceeds s and its time exceeds t, or when its
    // acknowledgement time exceeds a. With (1, 1000, 300), entry 2 passes on sequence but fails on
    // time, and entry 3 comes in through its acknowledgement at 400.
    auto select = [](uint32_t s, int32_t t, int32_t a) {
        std::vector<AlarmHistoryEntry> e;
        EXPECT_EQ(g_alarmHistory.Query(s, t, a, e), 1);
        std::vector<uint32_t> seq;
        for (auto& x : e)
            seq.push_back(x.sequence);
        return seq;
    };
    EXPECT_EQ(select(0, 0, 0), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(select(3, 300, 400), (std::vector<uint32_t>{}));
    EXPECT_EQ(select(1, 150, 1000), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(select(1, 1000, 300), (std::vector<uint32_t>{3}));   // acknowledged after 300
    // Compared as unsigned, -1 would be the largest time and leave just entry 3, selected by its
    // acknowledgement.
    EXPECT_EQ(select(0, -1, 0), (std::vector<uint32_t>{1, 2, 3})); // signed time comparison
}

struct MaxCase {
    const char* value;   // nullptr: key absent
    uint32_t limit;
};

TEST(HistorySettingTest, LogMaxGivesTheLimit) {
    // 6000 is cut to the ceiling of 5120, and 0 is a limit in its own right, not a missing value.
    const MaxCase cases[] = {
        {nullptr, 1024}, {"6000", 5120}, {"5120", 5120}, {"5119", 5119}, {"0", 0}, {"7", 7},
        {"-1", 1024},  // reads as absent
        {"-5", 1024},  // not a count: the default, never an unbounded history
        {"-2147483648", 1024},
    };
    for (const MaxCase& c : cases) {
        // A new home for each case keeps the value written by one case out of the next.
        EngineHome home;
        if (c.value) {
            ASSERT_TRUE(plat::WriteProfileString(home / "UPSdef.ini", "LOG", "MAX", c.value));
        }
        EXPECT_EQ(ReadAlarmHistoryLimit(), c.limit) << (c.value ? c.value : "absent");
    }
}

TEST(HistorySettingTest, LogMaxZeroReadsNoFile) {
    EngineHome home;
    ASSERT_TRUE(plat::WriteProfileString(home / "UPSdef.ini", "LOG", "MAX", "0"));
    LoadAlarmSettings();
    EXPECT_EQ(g_alarmHistory.Limit(), 0u);
    EXPECT_FALSE(std::filesystem::exists(home / "error.log"));
    EXPECT_FALSE(std::filesystem::exists(home / "error1.log"));
}

}  // namespace
