// When a list fetched on a moved counter is asked for again: the pauses
// after fetches that got no reply, and the counters at which a list is
// wanted. The clock is the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "viewer/document/FetchRetry.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

class FetchRetryTest : public ::testing::Test {
protected:
    Clock::time_point now{seconds(1000)};
    CFetchRetry retry{[this] { return now; }};
};

// Every try of the list is cut; each takes the reply wait (20 s) before it
// ends. The pause counts from that end.
TEST_F(FetchRetryTest, EachCutInARowDoublesThePauseUpToTenMinutes) {
    const seconds kTry(20);
    struct Row {
        int cut;             // the n-th cut in a row
        seconds pause;       // before the next try may start
    };
    const Row rows[] = {
        {1, seconds(0)},   {2, seconds(30)},  {3, seconds(60)},  {4, seconds(120)}, {5, seconds(240)},
        {6, seconds(480)}, {7, seconds(600)}, {8, seconds(600)}, {9, seconds(600)},
    };
    auto cuts = [&](const Row& row) {
        SCOPED_TRACE(row.cut);
        now += kTry;
        retry.Ended(FetchEnd::Cut);
        EXPECT_TRUE(retry.IsOwed());
        if (row.pause > seconds(0)) {
            now += row.pause - milliseconds(1);
            EXPECT_FALSE(retry.MayStart());
            EXPECT_FALSE(retry.Polled(5, 5));
            EXPECT_FALSE(retry.Polled(6, 5));  // not for a new counter either,
            EXPECT_TRUE(retry.MovedOnSinceCut());  // but the tree's notice goes at once
            now += milliseconds(1);
        }
        EXPECT_TRUE(retry.IsDue());
        EXPECT_TRUE(retry.Polled(5, 5));
    };
    for (const Row& row : rows) cuts(row);

    // A list taken starts the count again; so does a login by hand.
    retry.Ended(FetchEnd::Taken);
    EXPECT_FALSE(retry.IsOwed());
    EXPECT_FALSE(retry.Polled(5, 5));
    for (const Row& row : {rows[0], rows[1], rows[2]}) cuts(row);
    retry.Reset();
    EXPECT_FALSE(retry.IsOwed());
    for (const Row& row : {rows[0], rows[1]}) cuts(row);
}

// One step after the other, the counter of the list held being 5 unless a
// step takes a newer one.
TEST_F(FetchRetryTest, AListIsWantedWhenItsCounterMovesOrItIsOwed) {
    enum Act { Poll, Taken, Cut, Unreadable, Reconnect, Owe, Login, Wait30s, Box, MovedOn };
    struct Step {
        const char* what;
        Act act;
        uint32_t counter;  // Poll: the poll's counter
        bool result;       // Poll: fetch now; Box: shown; MovedOn: a change since the cut
        bool owed;         // afterwards
    };
    const Step steps[] = {
        {"the counter held", Poll, 5, false, false},
        {"a new counter", Poll, 6, true, false},
        {"the list can't be read", Unreadable, 0, false, false},
        {"its failure is shown", Box, 0, true, false},
        {"once at that counter", Box, 0, false, false},
        {"not asked at that counter again", Poll, 6, false, false},
        {"the client's own reconnect", Reconnect, 0, false, true},
        {"asked again, quietly", Poll, 6, true, true},
        {"still unreadable", Unreadable, 0, false, false},
        {"a second reconnect", Reconnect, 0, false, true},
        {"asked again", Poll, 6, true, true},
        {"it is read this time", Taken, 0, false, false},
        {"a reconnect after that changes nothing", Reconnect, 0, false, false},
        {"a counter that moves on", Poll, 7, true, false},
        {"cut", Cut, 0, false, true},
        {"asked again at the next poll", Poll, 7, true, true},
        {"cut again", Cut, 0, false, true},
        {"not during the pause", Poll, 7, false, true},
        {"the counter of the cut is no new change", MovedOn, 0, false, true},
        {"nor for a newer counter", Poll, 8, false, true},
        {"but that one is a change made since the cut", MovedOn, 0, true, true},
        {"its failure box again at the newer counter", Box, 0, true, true},
        {"the pause is over", Wait30s, 0, false, true},
        {"asked again", Poll, 8, true, true},
        {"cut at that counter", Cut, 0, false, true},
        {"not asked during the longer pause", Poll, 8, false, true},
        {"the counter of this cut is no new change", MovedOn, 0, false, true},
        {"half the pause", Wait30s, 0, false, true},
        {"still not asked", Poll, 8, false, true},
        {"the pause is over", Wait30s, 0, false, true},
        {"asked again", Poll, 8, true, true},
        {"this time it can't be read", Unreadable, 0, false, false},
        {"not asked at that counter", Poll, 8, false, false},
        {"an edit of the viewer's own dropped", Owe, 0, false, true},
        {"asked for whatever the counter", Poll, 5, true, true},
        {"a login by hand", Login, 0, false, false},
        {"the counter that couldn't be read is asked again", Poll, 8, true, false},
        {"and its failure shown again", Box, 0, true, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        switch (s.act) {
        case Poll: EXPECT_EQ(retry.Polled(s.counter, 5), s.result); break;
        case Taken: retry.Ended(FetchEnd::Taken); break;
        case Cut: retry.Ended(FetchEnd::Cut); break;
        case Unreadable: retry.Ended(FetchEnd::Unreadable); break;
        case Reconnect: retry.Reconnected(); break;
        case Owe: retry.Owe(); break;
        case Login: retry.Reset(); break;
        case Wait30s: now += seconds(30); break;
        case Box: EXPECT_EQ(retry.TakeFailureBox(), s.result); break;
        case MovedOn: EXPECT_EQ(retry.MovedOnSinceCut(), s.result); break;
        }
        EXPECT_EQ(retry.IsOwed(), s.owed);
    }
}

// The shipped pauses are the defaults; the tests of the windows shorten them.
TEST_F(FetchRetryTest, ShorterPausesKeepTheirShape) {
    retry.SetPauses(milliseconds(500), seconds(2));
    const milliseconds pauses[] = {milliseconds(0), milliseconds(500), milliseconds(1000), milliseconds(2000),
                                   milliseconds(2000)};
    for (milliseconds pause : pauses) {
        retry.Ended(FetchEnd::Cut);
        now += pause;
        EXPECT_TRUE(retry.IsDue()) << pause.count();
        if (pause > milliseconds(0)) {
            now -= milliseconds(1);
            EXPECT_FALSE(retry.IsDue()) << pause.count();
            now += milliseconds(1);
        }
    }
}

}  // namespace
