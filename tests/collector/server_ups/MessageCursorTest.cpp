// The session's message cursor: entries and acknowledgements that share one
// second are each sent once, and nothing counts as sent before it is
// committed.
#include <gtest/gtest.h>

#include <vector>

#include "collector/server/MessageCursor.h"

namespace {

HistoryRecord Entry(uint32_t sequence, uint32_t ups, int32_t time, int32_t ackTime = 0, uint32_t user = 0) {
    return HistoryRecord{sequence, ups, 0x10, 0x2, static_cast<uint32_t>(time), static_cast<uint32_t>(ackTime), user};
}

std::vector<uint32_t> SequencesOf(const std::vector<HistoryRecord>& records) {
    std::vector<uint32_t> out;
    for (const HistoryRecord& r : records) out.push_back(r.sequence);
    return out;
}

// Takes the new records and commits them, as a completed download does.
std::vector<uint32_t> TakeNew(MessageCursor& cursor, const std::vector<HistoryRecord>& history) {
    MessageCursor::Position next;
    auto selected = cursor.Select(history, false, next);
    cursor.Commit(std::move(next));
    return SequencesOf(selected);
}

using Seq = std::vector<uint32_t>;

TEST(MessageCursorTest, EntriesOfTheSameSecondArrivingApartAreEachSentOnce) {
    MessageCursor cursor;
    std::vector<HistoryRecord> history = {Entry(1, 7, 1000)};
    EXPECT_EQ(TakeNew(cursor, history), Seq{1});
    // A second entry with the very same time comes after the download.
    history.push_back(Entry(2, 8, 1000));
    EXPECT_EQ(TakeNew(cursor, history), Seq{2});
    EXPECT_EQ(TakeNew(cursor, history), Seq{});
}

TEST(MessageCursorTest, AcknowledgementsAreSentOnceEachEvenInOneSecond) {
    MessageCursor cursor;
    std::vector<HistoryRecord> history = {Entry(1, 7, 1000), Entry(2, 8, 1000)};
    EXPECT_EQ(TakeNew(cursor, history), (Seq{1, 2}));
    history[0] = Entry(1, 7, 1000, 1005, 3);
    EXPECT_EQ(TakeNew(cursor, history), Seq{1});
    history[1] = Entry(2, 8, 1000, 1005, 3);  // same acknowledge second
    EXPECT_EQ(TakeNew(cursor, history), Seq{2});
    EXPECT_EQ(TakeNew(cursor, history), Seq{});
}

TEST(MessageCursorTest, AllRecordsOfAnEntryTravelTogether) {
    // One entry of a host whose agent serves two UPS entries.
    MessageCursor cursor;
    std::vector<HistoryRecord> history = {Entry(4, 7, 1000), Entry(4, 9, 1000)};
    MessageCursor::Position next;
    EXPECT_EQ(cursor.Select(history, false, next).size(), 2u);
    cursor.Commit(std::move(next));
    EXPECT_EQ(TakeNew(cursor, history), Seq{});
}

TEST(MessageCursorTest, NothingCountsAsSentUntilCommitted) {
    MessageCursor cursor;
    const std::vector<HistoryRecord> history = {Entry(1, 7, 1000), Entry(2, 7, 1001, 1002, 1)};
    MessageCursor::Position next;
    EXPECT_EQ(SequencesOf(cursor.Select(history, false, next)), (Seq{1, 2}));
    // Not committed (the download was broken off): sent again.
    EXPECT_EQ(TakeNew(cursor, history), (Seq{1, 2}));
    EXPECT_EQ(TakeNew(cursor, history), Seq{});
}

TEST(MessageCursorTest, WholeDownloadSendsAllAndMovesTheCursor) {
    MessageCursor cursor;
    const std::vector<HistoryRecord> history = {Entry(1, 7, 1000), Entry(2, 7, 1001, 1002, 1)};
    MessageCursor::Position next;
    EXPECT_EQ(SequencesOf(cursor.Select(history, true, next)), (Seq{1, 2}));
    cursor.Commit(std::move(next));
    EXPECT_EQ(SequencesOf(cursor.Select(history, true, next)), (Seq{1, 2}));
    EXPECT_EQ(TakeNew(cursor, history), Seq{});
}

}  // namespace
