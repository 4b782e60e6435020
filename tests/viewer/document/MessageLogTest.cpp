/*
 * Exercises two bounded containers of the viewer's document: the message log, which holds its
 * newest 1024 entries and exports them as text rows, and the failure map, which orders its records
 * by sequence. The Japanese literals are UTF-8 here, so S converts them to CP932 on the way into
 * the log and U converts the exported text back before comparing. Record builds failure entries
 * whose time follows from the sequence, and Keys reads a map back in index order, so one
 * expectation can check a whole map.
 */
#include "viewer/document/FailureMap.h"
#include "viewer/document/MessageLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/Cp932.h"
#include "viewer/document/TreeNode.h"

namespace {

std::string S(const std::string& utf8) { return plat::Utf8ToCp932(utf8); }
std::string U(const std::string& cp932) { return plat::Cp932ToUtf8(cp932); }

// Local time of the tests: fixed, so the exported rows are known.
class FixedZone {
public:
    FixedZone() {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        // Copied into a string at once, because the setenv below may invalidate the pointer that
        // getenv returned.
        if (old) m_old = old;
        // POSIX zone strings count hours west of Greenwich as positive, so JST-9 means UTC+9.
        setenv("TZ", "JST-9", 1);
        tzset();
    }
    ~FixedZone() {
        // An unset TZ isn't the same as an empty one, so m_had decides between restoring the old
        // value and removing the variable.
        if (m_had) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// An ackTime of 0 stands for a failure not yet acknowledged, and only an acknowledged one carries
// a user name.
FailureRecord Record(uint32_t seq, uint32_t ups, uint32_t ackTime = 0) {
    FailureRecord r;
    r.sequence = seq;
    r.upsId = ups;
    r.state = 2;
    r.alarms = 0x10;
    r.time = 1000 + seq;
    r.ackTime = ackTime;
    r.userName = ackTime ? "admin" : "";
    return r;
}

std::vector<std::pair<uint32_t, uint32_t>> Keys(const CFailureMap& map) {
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    FailureRecord r;
    // The loop has no count to go by: it ends when GetAt refuses the first index past the end.
    for (size_t i = 0; map.GetAt(i, r); ++i) keys.emplace_back(r.sequence, r.upsId);
    return keys;
}

}  // namespace

// ---- Message log ----

TEST(MessageLog, KeepsTheNewest1024) {
    CMessageLog log;
    // One add more than the log holds: "text 0" falls out, so index 0 is "text 1" and index 1023
    // is "text 1024".
    for (int i = 0; i < 1025; ++i) log.Add(i % 2 ? 1 : 10, "text " + std::to_string(i), static_cast<uint32_t>(i));
    ASSERT_EQ(log.GetCount(), 1024u);
    MessageLogEntry e;
    ASSERT_TRUE(log.GetAt(0, e));
    EXPECT_EQ(e.text, "text 1");
    ASSERT_TRUE(log.GetAt(1023, e));
    EXPECT_EQ(e.text, "text 1024");
    EXPECT_EQ(e.upsId, 1024u);
    EXPECT_EQ(e.messageId, 0u);
    // Add stamps the entry with the current time, so the check allows a few seconds of drift.
    EXPECT_NEAR(static_cast<double>(e.time), static_cast<double>(std::time(nullptr)), 5.0);
    EXPECT_FALSE(log.GetAt(1024, e));
}

TEST(MessageLog, SecondTextAndLevels) {
    CMessageLog log;
    log.Add(0, S("データ収集に接続しました。"), 0, "127.0.0.1");
    MessageLogEntry e;
    ASSERT_TRUE(log.GetAt(0, e));
    EXPECT_EQ(e.secondText, "127.0.0.1");
    struct Case {
        int level;
        bool known;
        const char* text;
    } cases[] = {{0, true, "情報"}, {1, true, "警告"}, {10, true, "エラー"}, {2, false, ""}, {-1, false, ""}};
    for (const Case& c : cases) {
        // Starts non-empty, so that an unknown level is seen to clear the text and not just leave
        // it alone.
        std::string text = "old";
        EXPECT_EQ(CMessageLog::GetLevelText(c.level, text), c.known);
        EXPECT_EQ(U(text), c.text);
    }
}

TEST(MessageLog, ExportRows) {
    FixedZone zone;
    CGroupNode root(ROOT_GROUP_ID, 0, 0);
    auto* ups = new CUpsNode(0, 0x02000001, 0);
    ASSERT_TRUE(root.AddChild(ups));
    ASSERT_TRUE(ups->SetDisplayName("UPS1"));

    CMessageLog log;
    // In UTC this is 22:08 on the day before, so both the date and the time column show that the
    // zone was applied.
    const uint32_t may6 = 1083794880;  // 2004-05-06 07:08 in UTC+9
    log.AddAt(may6, 10, S("受信エラー"), 0x02000001, "second text is not exported");
    log.AddAt(may6 + 60, 0, S("接続"), 0);
    log.AddAt(may6 + 120, 1, S("警告です"), 0x02000099);  // not in the tree

    std::vector<std::string> rows;
    ASSERT_TRUE(log.Export(rows, ',', &root));
    // The header row comes first, then one row for each of the three entries.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(U(rows[0]), "日付,時刻,種類,名前,内容");
    EXPECT_EQ(U(rows[1]), "2004/05/06,07:08,エラー,UPS1,受信エラー");
    EXPECT_EQ(U(rows[2]), "2004/05/06,07:09,情報,,接続");
    EXPECT_EQ(U(rows[3]), "2004/05/06,07:10,警告,,警告です");

    ASSERT_TRUE(log.Export(rows, '\t', nullptr));  // no tree: a blank name
    EXPECT_EQ(U(rows[1]), "2004/05/06\t07:08\tエラー\t \t受信エラー");

    CMessageLog empty;
    ASSERT_TRUE(empty.Export(rows, ',', &root));
    // rows still held the four rows of the last export, so a size of 1 shows that Export replaces
    // the old content and that an empty log yields just the header.
    EXPECT_EQ(rows.size(), 1u);
}

TEST(MessageLog, WritersOnSeveralThreads) {
    CMessageLog log;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 500; ++i) log.Add(0, "t" + std::to_string(t), 0);
        });
    std::vector<std::string> rows;
    // Exports run while the writers are still adding; the rows differ from run to run, so only the
    // final count is checked.
    for (int i = 0; i < 20; ++i) log.Export(rows, ',', nullptr);
    // All writers must be done before counting: 4 x 500 = 2000 adds are well past the limit, so
    // the count is exactly 1024.
    for (auto& w : writers) w.join();
    EXPECT_EQ(log.GetCount(), 1024u);
}

// ---- Failure map ----

TEST(FailureMap, OrderedBySequence) {
    CFailureMap map;
    map.Add(Record(5, 0x02000001));
    map.Add(Record(3, 0x02000002));
    // Sequence 5 again but for another UPS: the key is the pair, so both records stay.
    map.Add(Record(5, 0x02000002));
    map.Add(Record(4, 0x02000001));
    EXPECT_EQ(Keys(map), (std::vector<std::pair<uint32_t, uint32_t>>{
                             {3, 0x02000002}, {4, 0x02000001}, {5, 0x02000001}, {5, 0x02000002}}));
    FailureRecord r;
    ASSERT_TRUE(map.GetAt(1, r));
    EXPECT_EQ(r.time, 1004u);
    EXPECT_FALSE(map.GetAt(4, r));
    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0u);
}

TEST(FailureMap, SameRecordReplacedOnlyWhenAcknowledgedDiffers) {
    CFailureMap map;
    map.Add(Record(7, 0x02000001));
    FailureRecord again = Record(7, 0x02000001);
    again.alarms = 0x20;  // same acknowledge time: nothing changes
    map.Add(again);
    FailureRecord r;
    ASSERT_TRUE(map.GetAt(0, r));
    EXPECT_EQ(r.alarms, 0x10u);
    // The acknowledge time now differs (0 against 5000), so the held record is replaced in place
    // and the user name comes with it.
    map.Add(Record(7, 0x02000001, 5000));
    ASSERT_EQ(map.GetCount(), 1u);
    ASSERT_TRUE(map.GetAt(0, r));
    EXPECT_EQ(r.ackTime, 5000u);
    EXPECT_EQ(r.userName, "admin");
}

TEST(FailureMap, FullMapDropsTheLowestOnlyForANewRecord) {
    CFailureMap map;
    for (uint32_t seq = 1; seq <= 1024; ++seq) map.Add(Record(seq, 0x02000001));
    ASSERT_EQ(map.GetCount(), 1024u);
    // Updates and repeats of held records keep every entry.
    map.Add(Record(500, 0x02000001));
    map.Add(Record(600, 0x02000001, 7000));
    // Sequence 1 is the entry a full map would drop next, so this update would lose it if room
    // were made before looking for a held record.
    map.Add(Record(1, 0x02000001, 7000));
    ASSERT_EQ(map.GetCount(), 1024u);
    FailureRecord r;
    ASSERT_TRUE(map.GetAt(0, r));
    EXPECT_EQ(r.sequence, 1u);
    EXPECT_EQ(r.ackTime, 7000u);
    // A new record pushes the lowest out.
    map.Add(Record(2000, 0x02000001));
    // Sequence 1 went and 2000 came: 2 to 1024 are 1023 records, plus the new one.
    ASSERT_EQ(map.GetCount(), 1024u);
    ASSERT_TRUE(map.GetAt(0, r));
    EXPECT_EQ(r.sequence, 2u);
    ASSERT_TRUE(map.GetAt(1023, r));
    EXPECT_EQ(r.sequence, 2000u);
}

TEST(FailureMap, RemoveUpsTakesEveryEntryOfThatUps) {
    CFailureMap map;
    map.Add(Record(1, 0x02000001));
    map.Add(Record(2, 0x02000002));
    map.Add(Record(3, 0x02000001));
    map.Add(Record(3, 0x02000003));
    map.Add(Record(9, 0x02000001));
    // The entries of this UPS aren't adjacent, and sequence 3 also belongs to another UPS whose
    // record must stay.
    map.RemoveUps(0x02000001);
    EXPECT_EQ(Keys(map), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0x02000002}, {3, 0x02000003}}));
    map.RemoveUps(0x02000077);
    EXPECT_EQ(map.GetCount(), 2u);
}
