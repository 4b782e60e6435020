// The live-data, status, failure, editing and user commands against replies
// a collector should not send: lists that run past their frame, transfers
// that don't add up, an edit exchange that fails, more users than the table
// holds. Also the live-data request's frame per layout and the checks of the
// posted replies, without a collector.
#include <gtest/gtest.h>

#include <initializer_list>
#include <mutex>

#include "FakeCollectorFixture.h"
#include "common/StatusBits.h"

using doctest::BlockReply;
using doctest::Body;
using doctest::DataReply;
using doctest::Reply;
using doctest::ViewerSide;
using testpeers::FrameWord;
using testpeers::PutFrameWord;
using testpeers::ReplyFrame;

namespace {

constexpr uint32_t kLock = 17, kUnlock = 18, kAddNodes = 14, kGetUsers = 29, kGetStatus = 34,
                   kGetMessages = 48, kGetNewMessages = 49;

// A HistoryList of records {sequence, UPS id, ack time, user}.
struct History {
    uint32_t sequence, upsId, ackTime;
    std::string user;
};
std::vector<uint8_t> HistoryList(const std::vector<History>& records) {
    Body body;
    body.Word(static_cast<uint32_t>(records.size()));
    for (const History& r : records)
        body.Word(r.sequence).Word(r.upsId).Word(MON_ABNORMAL).Word(ST_ON_BATTERY).Word(1000 + r.sequence)
            .Word(r.ackTime).Str(r.user);
    return body.bytes;
}

class LiveDataFaults : public doctest::FakeCollectorTest {
protected:
    // UPS entries below the root, for the lists to name.
    void AddUps(std::initializer_list<uint32_t> ids) {
        for (uint32_t id : ids) ASSERT_TRUE(Doc().GetRootNode()->AddChild(new CUpsNode(0, id, 0)));
    }
};

}  // namespace

TEST(LiveDataRequest, FramePerLayout) {
    struct Case {
        const char* what;
        std::vector<int> visibleColumns;  // indexes of the default table shown (empty: the defaults)
        bool allShown;
        std::vector<uint32_t> codes;
    };
    // Default table: 20 27 21 23 1 2 3 5 8 | 4 6 7 9 10 11 22 29 25 30 31.
    const Case cases[] = {
        {"defaults", {}, false, {27, 23, 1, 2, 3, 5, 8}},
        {"only the viewer's own columns", {0, 2, 18}, false, {}},
        {"every column", {}, true, {27, 23, 1, 2, 3, 5, 8, 4, 6, 7, 9, 10, 11, 22, 29, 25, 31}},
        {"hidden ones are not asked", {9, 4}, false, {1, 4}},
    };
    for (const Case& c : cases) {
        ViewerSide side(1);
        CLayoutSettings& layout = side.doc->GetLayoutSettings();
        if (!c.visibleColumns.empty() || c.allShown)
            for (int i = 0; i < layout.GetColumnCount(); ++i) layout.SetColumnVisible(i, c.allShown);
        for (int i : c.visibleColumns) layout.SetColumnVisible(i, true);
        const std::vector<uint32_t> groups = {0x01000002, 0x01000005};
        const std::vector<uint8_t> frame = side.doc->BuildVitalDataRequest(groups);
        ASSERT_GE(frame.size(), 20u) << c.what;
        EXPECT_EQ(FrameWord(frame, 0), 9u) << c.what;
        EXPECT_EQ(FrameWord(frame, 4), frame.size()) << c.what;
        EXPECT_EQ(FrameWord(frame, 8), 0xFFFFFFFFu) << c.what;
        // Room for a word per column and group, or exactly what every code takes.
        const size_t words = std::max<size_t>(21 * groups.size() + 5, 5 + groups.size() * (2 + c.codes.size()));
        EXPECT_EQ(frame.size(), words * 4) << c.what;
        EXPECT_EQ(FrameWord(frame, 16), 2u) << c.what;
        size_t at = 20;
        for (uint32_t group : groups) {
            EXPECT_EQ(FrameWord(frame, at), group) << c.what;
            ASSERT_EQ(FrameWord(frame, at + 4), c.codes.size()) << c.what;
            at += 8;
            for (uint32_t code : c.codes) {
                EXPECT_EQ(FrameWord(frame, at), code) << c.what;
                at += 4;
            }
        }
        for (; at < frame.size(); at += 4) EXPECT_EQ(FrameWord(frame, at), 0u) << c.what;
    }
}

TEST(LiveDataRequest, PostedRepliesAreCheckedBeforeUse) {
    // A data reply: counters 7 (configuration), 9 (status), 1 (new failures), no group.
    auto data = [](uint32_t command, uint32_t frameSize, int32_t result) {
        std::vector<uint8_t> frame(48, 0);
        PutFrameWord(frame, 0, command);
        PutFrameWord(frame, 4, frameSize);
        PutFrameWord(frame, 8, 0xFFFFFFFF);
        PutFrameWord(frame, 12, static_cast<uint32_t>(result));
        PutFrameWord(frame, 16, 7);
        PutFrameWord(frame, 20, 9);
        PutFrameWord(frame, 24, 1);
        return frame;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        bool applied;
    };
    const Case cases[] = {
        {"good", data(0x8009, 48, 0), true},
        {"partial status passes", data(0x8009, 48, 1), true},
        {"another command", data(0x8033, 48, 0), false},
        {"negative result", data(0x8009, 48, -5), false},
        {"frame size past what arrived", data(0x8009, 52, 0), false},
        {"frame size below a header", data(0x8009, 12, 0), false},
        {"nothing arrived", {}, false},
    };
    for (const Case& c : cases) {
        ViewerSide side(1);
        EXPECT_EQ(side.doc->ApplyVitalDataReply(c.reply), c.applied) << c.what;
        EXPECT_EQ(side.doc->GetChangeBits(), c.applied ? CHANGE_CONFIG | CHANGE_STATUS | CHANGE_FAILURES : 0u)
            << c.what;
        EXPECT_EQ(side.recorder.HasHint(WM_UPDATE_VALUES), c.applied) << c.what;
        // The keep-alive is pushed back either way.
        EXPECT_TRUE(side.recorder.HasTimer(ID_TIMER_KEEPALIVE, 200000)) << c.what;
    }

    // The keep-alive reply: 28 bytes, transaction 0.
    auto poll = [](uint32_t transaction, uint32_t frameSize) {
        std::vector<uint8_t> frame(std::max<uint32_t>(frameSize, 28), 0);
        PutFrameWord(frame, 0, 0x8033);
        PutFrameWord(frame, 4, frameSize);
        PutFrameWord(frame, 8, transaction);
        PutFrameWord(frame, 16, 3);
        return frame;
    };
    ViewerSide side(1);
    EXPECT_FALSE(side.doc->ApplyKeepAliveReply(poll(5, 28)));
    EXPECT_FALSE(side.doc->ApplyKeepAliveReply(poll(0, 32)));
    EXPECT_EQ(side.doc->GetChangeBits(), 0u);
    EXPECT_TRUE(side.doc->ApplyKeepAliveReply(poll(0, 28)));
    EXPECT_EQ(side.doc->GetChangeBits(), CHANGE_CONFIG);
}

TEST_F(LiveDataFaults, StatusListPastItsFrameKeepsTheOldList) {
    int round = 0;
    Start([&](const std::vector<uint8_t>& request) {
        if (FrameWord(request, 0) != kGetStatus) return ReplyFrame(request, -1);
        Body body;
        body.Word(10 + static_cast<uint32_t>(round));  // the status counter
        const uint32_t state = MON_ABNORMAL;
        if (round == 0) {
            body.Word(3);  // the last names a UPS the tree doesn't hold
            body.Word(state).Word(0x02000001).Word(ST_ON_BATTERY).Word(1).Word(2).Word(3).Word(1).Word(0).Word(0).Str("");
            body.Word(state).Word(0x02000002).Word(ST_ON_BATTERY).Word(1).Word(2).Word(3).Word(1).Word(0).Word(0).Str("x");
            body.Word(state).Word(0x02000009).Word(ST_ON_BATTERY).Word(1).Word(2).Word(3).Word(1).Word(0).Word(0).Str("");
        } else if (round == 1) {
            body.Word(3);  // three announced, one sent
            body.Word(state).Word(0x02000001).Word(ST_ON_BATTERY).Word(1).Word(2).Word(3).Word(1).Word(0).Word(0).Str("");
        } else {
            body.Word(1);  // a name longer than the frame
            body.Word(state).Word(0x02000001).Word(ST_ON_BATTERY).Word(1).Word(2).Word(3).Word(1).Word(0).Word(0);
            body.Word(0x7FFFFFFC);
        }
        ++round;
        return Reply(request, 0, body);
    });
    AddUps({0x02000001, 0x02000002});
    bool unacknowledged = false;
    ASSERT_TRUE(Doc().GetStatusList(unacknowledged));
    ASSERT_EQ(Doc().GetStatusEntries().size(), 2u);
    EXPECT_EQ(Doc().GetStatusEntries()[1].ackUserName, "x");
    EXPECT_EQ(Doc().GetStatusCounter(), 10u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(Doc().GetStatusList(unacknowledged)) << i;
        EXPECT_EQ(Doc().GetStatusEntries().size(), 2u) << i;
        EXPECT_EQ(Doc().GetStatusCounter(), 10u) << i;  // the next poll asks again
    }
}

TEST_F(LiveDataFaults, LockIsGivenBackWhenTheEditExchangeFails) {
    Start([&](const std::vector<uint8_t>& request) -> std::vector<uint8_t> {
        switch (FrameWord(request, 0)) {
        case kLock: return ReplyFrame(request, 0, {77});
        case kAddNodes: {
            // A frame size below a header: the exchange fails.
            std::vector<uint8_t> bad = ReplyFrame(request, 0, {1, 1, 1, 1, 5, 0});
            PutFrameWord(bad, 4, 8);
            return bad;
        }
        case kUnlock: return ReplyFrame(request, 0);
        default: return ReplyFrame(request, -1);
        }
    });
    Doc().SetTargetNode(ROOT_GROUP_ID);
    EXPECT_EQ(Doc().AddGroup(Doc().TakeSnapshot(ROOT_GROUP_ID), "G", ""), proto::RC_E_FAIL);
    EXPECT_EQ(SeenCommands(), (std::vector<uint32_t>{kLock, kAddNodes, kUnlock}));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(FrameWord(seen[1], 16), 77u);  // the token first
    EXPECT_EQ(FrameWord(seen[2], 16), 77u);
    EXPECT_TRUE(Doc().GetRootNode()->GetChildCount() == 0);
}

TEST_F(LiveDataFaults, FailureListMustAddUp) {
    // Phase by phase: each download announces list.size() and delivers
    // what the case says.
    std::vector<uint8_t> list;
    size_t deliver = 0;  // bytes actually sent
    uint32_t openDetail = 0;
    size_t sent = 0;
    Start([&](const std::vector<uint8_t>& request) -> std::vector<uint8_t> {
        const uint32_t command = FrameWord(request, 0);
        if (command != kGetMessages && command != kGetNewMessages) return ReplyFrame(request, -1);
        const uint32_t total = static_cast<uint32_t>(list.size());
        if (FrameWord(request, 20) == 0) {
            sent = 0;
            return BlockReply(request, 0, 1, 0, total, openDetail);
        }
        if (FrameWord(request, 20) == 1 && sent < deliver) {
            const size_t n = std::min<size_t>(deliver - sent, 1976);
            std::vector<uint8_t> chunk(list.begin() + static_cast<std::ptrdiff_t>(sent),
                                       list.begin() + static_cast<std::ptrdiff_t>(sent + n));
            sent += n;
            return DataReply(request, static_cast<uint32_t>(sent), total, chunk);
        }
        return BlockReply(request, 0, 3, 0, total);
    });
    CFailureMap& map = Doc().GetFailureMap();
    auto sequences = [&] {
        std::vector<uint32_t> out;
        FailureRecord r;
        for (size_t i = 0; map.GetAt(i, r); ++i) out.push_back(r.sequence);
        return out;
    };

    // The whole list replaces what is held, failures of a UPS the tree
    // doesn't hold included.
    AddUps({0x02000001, 0x02000002});
    map.Add({99, 0x02000009, 0, 0, 0, 0, ""});
    list = HistoryList({{1, 0x02000001, 0, ""}, {2, 0x02000002, 0, ""}, {4, 0x02000009, 0, ""}});
    deliver = list.size();
    ASSERT_TRUE(Doc().GetFailureList(true));
    EXPECT_EQ(sequences(), (std::vector<uint32_t>{1, 2, 4}));

    // Changes add or replace; the first alarm of a UPS added elsewhere,
    // which the tree doesn't hold yet, is kept: it comes only this once.
    list = HistoryList({{2, 0x02000002, 555, "admin"}, {3, 0x02000001, 0, ""}, {5, 0x02000007, 0, ""}});
    deliver = list.size();
    ASSERT_TRUE(Doc().GetFailureList(false));
    EXPECT_EQ(sequences(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    FailureRecord second;
    ASSERT_TRUE(map.GetAt(1, second));
    EXPECT_EQ(second.ackTime, 555u);
    EXPECT_EQ(second.userName, "admin");

    // Short of the announced size: nothing changes, nothing is reported.
    const size_t messages = Doc().GetMessageLog().GetCount();
    list = HistoryList({{7, 0x02000001, 0, ""}});
    deliver = list.size() - 4;
    EXPECT_FALSE(Doc().GetFailureList(true));
    EXPECT_EQ(sequences(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Doc().GetMessageLog().GetCount(), messages);

    // A count the bytes don't hold: nothing changes.
    list = HistoryList({{7, 0x02000001, 0, ""}});
    PutFrameWord(list, 0, 5);
    deliver = list.size();
    EXPECT_FALSE(Doc().GetFailureList(true));
    EXPECT_EQ(sequences(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));

    // An open that starts no transfer empties nothing.
    list.clear();
    deliver = 0;
    openDetail = 4;
    EXPECT_FALSE(Doc().GetFailureList(true));
    EXPECT_EQ(sequences(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(LiveDataFaults, ElevenUsersFillTheTenSlots) {
    Start([&](const std::vector<uint8_t>& request) {
        if (FrameWord(request, 0) != kGetUsers) return ReplyFrame(request, -1);
        Body body;
        body.Word(11);
        for (uint32_t n = 1; n <= 11; ++n)
            body.Word(n).Str("user" + std::to_string(n)).Str("").Word(0).Word(0).Word(0).Word(1).Word(0x01000002)
                .Str("G").Word(1);
        return Reply(request, 0, body);
    });
    size_t count = 0;
    ASSERT_TRUE(Doc().GetUserList(count));
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(Doc().GetUserCount(), 10u);
    EXPECT_EQ(Doc().GetUserName(9), "user10");
    EXPECT_EQ(Doc().GetUserRights(9), (std::map<uint32_t, uint32_t>{{0x01000002, 1}}));
}
