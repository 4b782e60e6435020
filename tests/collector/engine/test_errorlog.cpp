// The alarm log: record bytes, rotation into error1.log, and the start-up
// replay into the history, including a round trip through a restart.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "collector/agents/StatusBits.h"
#include "collector/engine/AgentMonitor.h"
#include "peers/FileSizeLimit.h"
#include "platform/Ini.h"

using namespace enginetest;

namespace {

// Checks the alarm log from both sides: the exact bytes ErrorLog writes, with rotation and failed
// writes, and the history that a replay builds from such bytes. Tests write through ErrorLog or
// put text into the files, then compare file contents or query the global alarm history. A record
// is one line of five fields separated by colons, and since a host may itself contain colons, the
// reader has to find the fields from both ends. ReplayText replays one text on its own, while
// LoadAlarmSettings runs the whole start-up with both files; the last test joins writing and
// replay.
TEST(ErrorLogWriteTest, RecordsEndInCrLf) {
    EngineHome home;
    {
        // The inner block closes the first log before the second opens the same file, so the
        // second record shows that opening appends and keeps what is there.
        ErrorLog log;
        log.WriteRecord(ERRLOG_ALARM, 1700000000, "10.0.0.5", 0x10000102u, 6);
    }
    ErrorLog log;
    log.WriteRecord(ERRLOG_ACKNOWLEDGE, -5, "ups-b", 3, 4);
    EXPECT_EQ(home.ErrorLogText(), "1:1700000000:10.0.0.5:268435714:6\r\n2:-5:ups-b:3:4\r\n");
}

// A disk that fills up in the middle of a record: no piece of it stays for
// the next record to continue, so the replay sees only whole records.
TEST(ErrorLogWriteTest, RecordThatFailsPartWayLeavesNoPieceOfALine) {
    EngineHome home;
    ErrorLog log;
    log.WriteRecord(ERRLOG_ALARM, 100, "10.0.0.5", 2, 6);
    const std::string before = home.ErrorLogText();
    ASSERT_EQ(before, "1:100:10.0.0.5:2:6\r\n");
    // The record needs 21 bytes after the 20 already there. The rooms stop it after the first
    // byte, in the middle, and just before the final line feed, where the line looks complete but
    // is not. After each failure the file must be back at 20 bytes.
    for (size_t room : {size_t{1}, size_t{10}, size_t{20}}) {  // the record takes 21
        SCOPED_TRACE(room);
        // The limit ends with each pass of the loop, so the last record below is written without
        // one, through the same ErrorLog that failed three times.
        testpeers::FileSizeLimit full(before.size() + room);
        log.WriteRecord(ERRLOG_ALARM, 200, "10.0.0.6", 0x10, 6);
        EXPECT_EQ(home.ErrorLogText(), before);
    }
    log.WriteRecord(ERRLOG_ACKNOWLEDGE, 100, "10.0.0.5", 3, 6);
    EXPECT_EQ(home.ErrorLogText(), before + "2:100:10.0.0.5:3:6\r\n");
}

// The size is checked before a record is written, not after. With a limit of 40, the third write
// finds exactly 40 bytes and appends, giving 60; the fourth finds 60 and rotates. A file can thus
// exceed the limit by its last record.
TEST(ErrorLogWriteTest, FileOverTheLimitIsRotatedBeforeTheWrite) {
    EngineHome home(40);
    const std::string first = "1:100:10.0.0.5:2:6\r\n";  // 20 bytes
    ErrorLog log;
    log.WriteRecord(ERRLOG_ALARM, 100, "10.0.0.5", 2, 6);
    log.WriteRecord(ERRLOG_ALARM, 100, "10.0.0.5", 2, 6);
    // Exactly at the limit: not rotated.
    log.WriteRecord(ERRLOG_ALARM, 100, "10.0.0.5", 2, 6);
    EXPECT_FALSE(std::filesystem::exists(home / "error1.log"));
    EXPECT_EQ(home.ErrorLogText(), first + first + first);
    // Over it: moved to error1.log, the record starts a new error.log.
    log.WriteRecord(ERRLOG_ALARM, 200, "10.0.0.5", 1, 4);
    EXPECT_EQ(ReadFile(home / "error1.log"), first + first + first);
    EXPECT_EQ(home.ErrorLogText(), "1:200:10.0.0.5:1:4\r\n");
}

// The two records make 22 bytes, over the limit of 10, so the first write rotates. Only one older
// generation is kept: what error1.log held before is lost.
TEST(ErrorLogWriteTest, RotationReplacesThePreviousGeneration) {
    EngineHome home(10);
    WriteFile(home / "error1.log", "old generation\r\n");
    WriteFile(home / "error.log", "1:1:h:2:6\r\n1:2:h:1:4\r\n");
    ErrorLog log;
    log.WriteRecord(ERRLOG_ALARM, 3, "h", 2, 6);
    EXPECT_EQ(ReadFile(home / "error1.log"), "1:1:h:2:6\r\n1:2:h:1:4\r\n");
    EXPECT_EQ(home.ErrorLogText(), "1:3:h:2:6\r\n");
}

// The constructor alone creates the file, before any record is written, and its argument selects
// which of the two logs is opened.
TEST(ErrorLogWriteTest, OpeningCreatesAMissingFile) {
    EngineHome home;
    ErrorLog log("error1.log");
    EXPECT_TRUE(std::filesystem::exists(home / "error1.log"));
    EXPECT_EQ(log.GetFileSize(), 0);
}

// ---- replay ----

struct Replayed {
    std::string host;
    uint32_t bits;
    int32_t time;
    uint32_t state;
    int32_t ackUser;
    int32_t ackTime;
};

// Puts the text into error.log before the log is opened, and empties the global history so that
// entries of an earlier replay do not mix with the new ones. The query with three zeros returns
// the whole history, oldest first.
std::vector<Replayed> ReplayText(const EngineHome& home, const std::string& text) {
    WriteFile(home / "error.log", text);
    g_alarmHistory.Clear();
    ErrorLog log;
    ReplayErrorLog(log);
    std::vector<AlarmHistoryEntry> entries;
    g_alarmHistory.Query(0, 0, 0, entries);
    std::vector<Replayed> out;
    for (auto& e : entries)
        out.push_back({e.host, e.bits, e.time, e.state, e.ackUser, e.ackTime});
    return out;
}

TEST(ErrorLogReplayTest, HostWithColonsStaysWhole) {
    EngineHome home;
    // Kind and time are taken from the left and the last two fields from the right, which leaves
    // fe80::1 as the host. The kind 2 line adds no entry; it sets user 3 and time 100 on the
    // existing one.
    const auto r = ReplayText(home, "1:100:fe80::1:2:2\r\n2:100:fe80::1:3:6\r\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].host, "fe80::1");
    EXPECT_EQ(r[0].bits, 2u);
    EXPECT_EQ(r[0].time, 100);
    EXPECT_EQ(r[0].state, MON_ABNORMAL | MON_ACKNOWLEDGED);
    EXPECT_EQ(r[0].ackUser, 3);
    EXPECT_EQ(r[0].ackTime, 100);
}

TEST(ErrorLogReplayTest, OverLongLineIsSkippedAndReplayGoesOn) {
    EngineHome home;
    // The line has 310 characters. The reader has to skip all of it up to its line end, so that
    // neither a piece of it becomes an entry nor the record after it is lost.
    const std::string longLine = "1:100:" + std::string(300, 'x') + ":2:6";
    const auto r = ReplayText(home, "1:90:a:16:6\r\n" + longLine + "\r\n1:110:b:32:6\r\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].host, "a");
    EXPECT_EQ(r[1].host, "b");
}

TEST(ErrorLogReplayTest, LongestLineThatFitsIsReplayed) {
    EngineHome home;
    const std::string prefix = "1:100:";
    const std::string suffix = ":2:6";
    // The host fills the line to exactly ERRLOG_LINE_MAX characters, not counting the line end.
    // The second line is one character longer and is dropped.
    const std::string host(ERRLOG_LINE_MAX - prefix.size() - suffix.size(), 'h');
    const auto r = ReplayText(home, prefix + host + suffix + "\r\n" + prefix + host + "x" + suffix + "\r\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].host, host);
}

TEST(ErrorLogReplayTest, MalformedAndUnterminatedLinesAreNotReplayed) {
    EngineHome home;
    // Too few fields or a missing line end drop a line, the latter because its last number may be
    // cut short. A bare line feed ends a line as well, so two of the six records survive.
    const auto r = ReplayText(home,
                              "1:100:h\r\n"          // three fields
                              "1:100:h:2\r\n"        // four fields
                              "\r\n"
                              "1:101:lf-only:16:6\n"  // bare LF
                              "1:102:" + std::string(40, 'n') + ":32:6\r\n"
                              "1:103:tail:2:6");      // no line end
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].host, "lf-only");
    EXPECT_EQ(r[0].bits, 16u);
    EXPECT_EQ(r[1].host, std::string(40, 'n'));
}

TEST(ErrorLogReplayTest, NumbersAreReadAsDecimalText) {
    EngineHome home;
    const auto r = ReplayText(home, "1:-7:h:268435714:6\r\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].time, -7);
    // The status word is stored as an unsigned decimal: 268435714 is 268435456 + 258, or
    // 0x10000102. The time is signed and may be negative.
    EXPECT_EQ(r[0].bits, 0x10000102u);
}

TEST(ErrorLogReloadTest, FirstStartCreatesBothFilesAndAnEmptyHistory) {
    EngineHome home;
    LoadAlarmSettings();
    EXPECT_EQ(g_alarmHistory.Limit(), 1024u);
    EXPECT_EQ(g_alarmHistory.Count(), 0u);
    EXPECT_TRUE(std::filesystem::exists(home / "error.log"));
    EXPECT_TRUE(std::filesystem::exists(home / "error1.log"));
}

TEST(ErrorLogReloadTest, PreviousGenerationFirstWhenTheCurrentIsSmall) {
    EngineHome home;
    WriteFile(home / "error1.log", "1:100:h:16:6\r\n");
    WriteFile(home / "error.log", "1:200:h:1:4\r\n");
    LoadAlarmSettings();
    // error1.log holds the older records, so it is replayed first; the other way round the history
    // would end with the old alarm 16 in place of the return to normal.
    EXPECT_EQ(HistoryBits(), (std::vector<uint32_t>{16, 1}));
}

TEST(ErrorLogReloadTest, PreviousGenerationSkippedWhenTheCurrentHoldsEnough) {
    EngineHome home;
    // The limit has to be in the ini file before LoadAlarmSettings reads it, as it decides how
    // large error.log must be for error1.log to be skipped.
    ASSERT_TRUE(plat::WriteProfileString(home / "UPSdef.ini", "LOG", "MAX", "1"));
    WriteFile(home / "error1.log", "1:100:h:16:6\r\n");
    // 60 bytes or more for a limit of one entry.
    WriteFile(home / "error.log", "1:200:" + std::string(50, 'g') + ":32:6\r\n");
    LoadAlarmSettings();
    std::vector<AlarmHistoryEntry> e;
    g_alarmHistory.Query(0, 0, 0, e);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].bits, 32u);
}

// The history a live run builds is rebuilt by the replay at the next start,
// and a monitor created then takes its state from it.
TEST(ErrorLogReloadTest, LiveRunRestartReplayRoundTrip) {
    EngineHome home;
    std::vector<AlarmHistoryEntry> live;
    uint32_t liveSeverity = 0;
    {
        // The block ends the first monitor and its agent before the restart; only the copied
        // entries and the severity are carried over for comparison.
        std::shared_ptr<FakeAgent> agent;
        auto monitor = std::make_shared<AgentMonitor>();
        // The factory also stores the agent in the outer variable, which is how step reaches the
        // agent the monitor uses.
        ASSERT_TRUE(monitor->CreateAgent(1, "10.0.0.5", "pw", 5769, [&](int kind) {
            agent = std::make_shared<FakeAgent>(kind);
            return agent;
        }));
        // The order matters: the poll fetches the word that was just set, and Evaluate then turns
        // the change into a history entry and a log record.
        auto step = [&](uint32_t word) {
            agent->SetWord(word);
            monitor->Poll();
            monitor->Evaluate();
        };
        step(ST_NORMAL);
        step(ST_AGENT_LOST);
        step(ST_NORMAL);
        step(ST_ON_BATTERY);
        step(ST_ON_BATTERY | ST_BATTERY_LOW);
        // Acknowledges the low battery alarm before the next step, so the log also holds a record
        // that changes an earlier entry.
        ASSERT_TRUE(monitor->AcknowledgeBy(3));
        step(ST_NORMAL | ST_POWER_RESTORED);
        step(ST_AGENT_LOST);
        step(ST_COMM_RESTORED);
        step(ST_BATTERY_LOW);
        liveSeverity = monitor->Severity();
        g_alarmHistory.Query(0, 0, 0, live);
    }
    // Nine steps give eight entries, because the first normal word of a host without history is
    // not recorded.
    ASSERT_EQ(live.size(), 8u);

    // Restart: the history is rebuilt from error.log alone.
    g_alarmHistory.Clear();
    LoadAlarmSettings();
    std::vector<AlarmHistoryEntry> replayed;
    g_alarmHistory.Query(0, 0, 0, replayed);
    ASSERT_EQ(replayed.size(), live.size());
    // Sequence numbers must match too, so the replay has to count from the start again and in the
    // same order.
    for (size_t i = 0; i < live.size(); ++i) {
        EXPECT_EQ(replayed[i].sequence, live[i].sequence) << i;
        EXPECT_EQ(replayed[i].host, live[i].host) << i;
        EXPECT_EQ(replayed[i].bits, live[i].bits) << i;
        EXPECT_EQ(replayed[i].state, live[i].state) << i;
        EXPECT_EQ(replayed[i].time, live[i].time) << i;
        EXPECT_EQ(replayed[i].ackTime, live[i].ackTime) << i;
        EXPECT_EQ(replayed[i].ackUser, live[i].ackUser) << i;
    }

    std::shared_ptr<FakeAgent> agent;
    AgentMonitor restored;
    ASSERT_TRUE(restored.CreateAgent(1, "10.0.0.5", "pw", 5769, [&](int kind) {
        agent = std::make_shared<FakeAgent>(kind);
        return agent;
    }));
    // This monitor has not been polled, so its values can only come from the history of its host.
    // The last entry there is the unacknowledged low battery, hence MON_ABNORMAL alone.
    EXPECT_EQ(restored.StatusWord(), ST_BATTERY_LOW);
    EXPECT_EQ(restored.State(), MON_ABNORMAL);
    EXPECT_EQ(restored.Fault(), 1);
    EXPECT_EQ(restored.Severity(), liveSeverity);
}

}  // namespace
