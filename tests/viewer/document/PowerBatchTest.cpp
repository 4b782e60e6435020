// Shutdown and power-on batches of the document under the progress window:
// against a real collector and simulated agents (the commands must reach
// them, each UPS reports once), and against a scripted collector for the
// replies a real one doesn't give.
#include <gtest/gtest.h>

#include "OperationsFixture.h"
#include "common/AgentCodes.h"
#include "common/AgentKinds.h"
#include "peers/FakeCollector.h"

using optest::Operations;
using optest::UpsSpec;

namespace {

constexpr uint32_t IDS_TO_COLLECTOR = 61534;
constexpr uint32_t IDS_SHUTDOWN_RUNNING = 61540, IDS_SHUTDOWN_FAILED = 61541, IDS_SHUTDOWN_UPS_DONE = 61542,
                   IDS_SHUTDOWN_DONE = 61543;
constexpr uint32_t IDS_POWERON_RUNNING = 62554, IDS_POWERON_UPS_DONE = 62555, IDS_POWERON_DONE = 62556;
constexpr uint32_t IDS_NO_RIGHT = 61565;
constexpr uint32_t IDS_COMMAND_FAILED = 62552, IDS_MAY_STILL_RUN = 63005;

class PowerBatch : public Operations {};

TEST_F(PowerBatch, GroupShutdownReachesEveryAgentWithAStepPerUps) {
    Begin(131, 3, 2,
          {{"U1", "127.0.131.2", AGENT_UPSMAN, 0}, {"U2", "127.0.131.3", AGENT_UPSMAN, 0},
           {"U3", "127.0.131.4", AGENT_UPSMAN, 1}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(LoginAdmin());
    const uint32_t g1 = tree.groups[0], u1 = tree.ups[0], u2 = tree.ups[1];

    // Shut down in 3 minutes, restart after 10; U1 last.
    ShutdownParams params;
    params.mode = 2;
    params.delay = 3;
    params.restart = 10;
    params.lastUpsId = u1;
    Doc().RunShutdown(Doc().TakeSnapshot(g1), params);

    EXPECT_EQ(viewer->recorder.operations, (std::vector<uint32_t>{OP_SHUTDOWN}));
    const auto progress = Progress();
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress.front(), std::make_pair(uint32_t{PROGRESS_RESET}, int64_t{0}));
    EXPECT_EQ(progress[1], std::make_pair(uint32_t{PROGRESS_TEXT_ID}, int64_t{IDS_TO_COLLECTOR}));
    EXPECT_EQ(progress[2], std::make_pair(uint32_t{PROGRESS_TEXT_ID}, int64_t{IDS_SHUTDOWN_RUNNING}));
    EXPECT_EQ(progress.back(), std::make_pair(uint32_t{PROGRESS_DONE}, int64_t{0}));
    EXPECT_FALSE(viewer->recorder.HasProgress(PROGRESS_PERCENT)) << "a batch can't be cancelled";
    // The poll timer stops for the batch and comes back at 500 ms.
    EXPECT_TRUE(viewer->recorder.HasTimer(ID_TIMER_POLL, 0));
    EXPECT_TRUE(viewer->recorder.HasTimer(ID_TIMER_POLL, 500));

    // One message per UPS, then the batch's end, once.
    EXPECT_EQ(CountMessages(IDS_SHUTDOWN_UPS_DONE, u1), 1);
    EXPECT_EQ(CountMessages(IDS_SHUTDOWN_UPS_DONE, u2), 1);
    EXPECT_EQ(CountMessages(IDS_SHUTDOWN_DONE, g1), 1);
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back().text, LoadStringUtf8(IDS_SHUTDOWN_DONE));

    // The agents got the command, the last UPS last; the other group's none.
    const int second = FindRequest(Agent(1), "SHUTDOWN_WITH_UPS [3] [10]");
    const int last = FindRequest(Agent(0), "SHUTDOWN_WITH_UPS [3] [10]");
    ASSERT_GE(second, 0);
    ASSERT_GE(last, 0);
    EXPECT_LT(second, last);
    EXPECT_EQ(FindRequest(Agent(2), "SHUTDOWN"), -1);

    // The collector's session goes on after the batch.
    EXPECT_TRUE(Doc().GetServerInfo());
}

TEST_F(PowerBatch, PowerOnReportsEachUpsAndTheAgentsThatCantDoIt) {
    // U1's SNMP agent powers on through its command link; U2's UPSMAN agent can't.
    Begin(132, 2, 1, {{"U1", "127.0.132.2", AGENT_SNMP_PRIVATE, 0}, {"U2", "127.0.132.3", AGENT_UPSMAN, 0}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(LoginAdmin());
    const uint32_t g1 = tree.groups[0], u1 = tree.ups[0], u2 = tree.ups[1];

    Doc().RunPowerOn(Doc().TakeSnapshot(g1));

    EXPECT_EQ(viewer->recorder.operations, (std::vector<uint32_t>{OP_POWER_ON}));
    EXPECT_EQ(Progress().back(), std::make_pair(uint32_t{PROGRESS_DONE}, int64_t{0}));
    EXPECT_TRUE(viewer->recorder.HasTimer(ID_TIMER_POLL, 500));
    EXPECT_GE(FindRequest(Agent(0), "UPS_RESTORE"), 0);
    EXPECT_EQ(FindRequest(Agent(1), "UPS_RESTORE"), -1);

    EXPECT_EQ(CountMessages(IDS_POWERON_UPS_DONE, u1), 1);
    EXPECT_EQ(CountMessages(IDS_POWERON_UPS_DONE, u2), 0);
    // U2's result is the agent message of its code, at its level.
    std::string expected;
    int level = -1;
    ASSERT_TRUE(Doc().GetAgentMessage(AGENT_MSG_UPS_AGENT, AGENT_NOT_SUPPORTED, expected, level));
    int found = 0;
    for (const optest::LoggedMessage& m : Messages())
        if (m.upsId == u2 && m.text == plat::Cp932ToUtf8(expected)) {
            ++found;
            EXPECT_EQ(m.level, level);
        }
    EXPECT_EQ(found, 1);
    EXPECT_EQ(CountMessages(IDS_POWERON_DONE, g1), 1);
    bool sawRunning = false;
    for (const auto& p : Progress()) sawRunning |= p == std::make_pair(uint32_t{PROGRESS_TEXT_ID}, int64_t{IDS_POWERON_RUNNING});
    EXPECT_TRUE(sawRunning);
}

TEST_F(PowerBatch, WithoutTheControlRightTheRefusalIsLoggedAndNoAgentIsTouched) {
    Begin(133, 1, 1, {{"U1", "127.0.133.2", AGENT_UPSMAN, 0}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(LoginAs(optest::kWatcher, optest::kWatcherPassword));
    ShutdownParams params;
    params.mode = 1;
    params.delay = -1;
    Doc().RunShutdown(Doc().TakeSnapshot(tree.groups[0]), params);

    EXPECT_EQ(Progress().back(), std::make_pair(uint32_t{PROGRESS_DONE}, int64_t{1}));
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back().text, LoadStringUtf8(IDS_NO_RIGHT));
    EXPECT_EQ(Messages().back().level, MSG_LEVEL_ERROR);
    EXPECT_EQ(CountMessages(IDS_SHUTDOWN_FAILED, 0), 0);
    EXPECT_EQ(FindRequest(Agent(0), "SHUTDOWN"), -1);
}

// ---- against a scripted collector ----

using testpeers::FakeCollector;
using testpeers::FakeConnection;
using testpeers::FrameWord;
using testpeers::PutFrameWord;
using testpeers::ReplyFrame;

struct ProgressEntry {
    uint32_t ups, state;
    int32_t code;
};

// A progress reply: phase, the entries at 52 (count at 28), detail at 32.
std::vector<uint8_t> ProgressReply(const std::vector<uint8_t>& request, uint32_t phase,
                                   const std::vector<ProgressEntry>& entries, uint32_t announced,
                                   uint32_t detail = 0) {
    std::vector<uint8_t> frame = ReplyFrame(request, 0, {phase, 0, 0, announced, detail, 0, 0, 0, 0});
    for (const ProgressEntry& e : entries) {
        PutFrameWord(frame, frame.size(), e.ups);
        PutFrameWord(frame, frame.size(), e.state);
        PutFrameWord(frame, frame.size(), static_cast<uint32_t>(e.code));
        PutFrameWord(frame, frame.size(), 0);
    }
    PutFrameWord(frame, 4, static_cast<uint32_t>(frame.size()));
    return frame;
}

// Logs on, answers the start with result and count, then each poll with the
// next of polls (the last again when they run out); an empty answer closes
// the connection instead.
FakeCollector::Script BatchCollector(int32_t startResult, uint32_t count,
                                     std::vector<std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>> polls,
                                     std::vector<std::vector<uint8_t>>* seen) {
    return [=](FakeConnection& c) {
        size_t next = 0;
        for (int round = 0; round < 200; ++round) {
            const std::vector<uint8_t> request = c.ReadFrame(20000);
            if (request.empty()) return;
            seen->push_back(request);
            const uint32_t command = FrameWord(request, 0);
            if (command == 1) {
                c.Send(ReplyFrame(request, 0, {1, 1, 2}));
            } else if (FrameWord(request, 16) == 0) {
                c.Send(ReplyFrame(request, startResult, {0, count, 0, 0, 0, 0, 0, 0, 0}));
            } else {
                const std::vector<uint8_t> reply = polls[std::min(next, polls.size() - 1)](request);
                ++next;
                if (reply.empty()) return;
                c.Send(reply);
            }
        }
    };
}

class PowerBatchReplies : public ::testing::Test {
protected:
    void Start(FakeCollector::Script script) {
        fake = std::make_unique<FakeCollector>(std::vector<FakeCollector::Script>{std::move(script)});
        viewer = std::make_unique<doctest::ViewerSide>(fake->Port());
        ASSERT_TRUE(viewer->doc->Login("127.0.0.1", "admin", "secret1"));
    }
    void TearDown() override {
        viewer.reset();
        fake.reset();
    }
    // The batch's node as the command hands it over: a node of that id in
    // the tree (the scripted collector sends none).
    CNodeSnapshot Confirmed(uint32_t id) {
        if (!viewer->doc->FindNodeById(id)) {
            CTreeNode* node = (id & NODE_KIND_MASK) == NODE_KIND_GROUP ? static_cast<CTreeNode*>(new CGroupNode(id, 0, 0))
                                                                       : new CUpsNode(0, id, 0);
            EXPECT_TRUE(viewer->doc->GetRootNode()->AddChild(node));
        }
        return viewer->doc->TakeSnapshot(id);
    }
    int Count(uint32_t stringId, uint32_t id) {
        int n = 0;
        CMessageLog& log = viewer->doc->GetMessageLog();
        for (size_t i = 0; i < log.GetCount(); ++i) {
            MessageLogEntry e;
            if (log.GetAt(i, e) && e.text == LoadStringCp932(stringId) && e.upsId == id) ++n;
        }
        return n;
    }
    std::vector<std::vector<uint8_t>> seen;
    std::unique_ptr<FakeCollector> fake;
    std::unique_ptr<doctest::ViewerSide> viewer;
};

TEST_F(PowerBatchReplies, EachUpsIsReportedOnceAndOnlyTheAnnouncedOnes) {
    const uint32_t group = 0x01000005, a = 0x02000001, b = 0x02000002, stray = 0x02000009;
    using Poll = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;
    std::vector<Poll> polls = {
        [=](const std::vector<uint8_t>& r) { return ProgressReply(r, 2, {{a, 3, 0}, {b, 2, 0}}, 2); },
        // a again (already reported); a third entry beyond the two announced.
        [=](const std::vector<uint8_t>& r) { return ProgressReply(r, 2, {{a, 3, 0}, {b, 3, 16}, {stray, 3, 0}}, 3); },
        [=](const std::vector<uint8_t>& r) { return ProgressReply(r, 3, {{a, 3, 0}, {b, 3, 16}, {stray, 3, 0}}, 3); },
    };
    Start(BatchCollector(0, 2, polls, &seen));
    if (HasFatalFailure()) return;

    ShutdownParams params;
    params.mode = 3;
    params.delay = 7;
    params.restart = 11;
    params.fourth = 5;
    params.fifth = 99;
    params.lastUpsId = b;
    viewer->doc->RunShutdown(Confirmed(group), params);

    EXPECT_EQ(viewer->recorder.progress.back(), std::make_pair(uint32_t{PROGRESS_DONE}, int64_t{0}));
    EXPECT_EQ(Count(IDS_SHUTDOWN_UPS_DONE, a), 1);
    EXPECT_EQ(Count(IDS_SHUTDOWN_UPS_DONE, stray), 0);
    EXPECT_EQ(Count(IDS_SHUTDOWN_DONE, group), 1);
    int failuresOfB = 0;
    std::string text;
    int level = 0;
    viewer->doc->GetAgentMessage(AGENT_MSG_UPS_AGENT, 16, text, level);
    CMessageLog& log = viewer->doc->GetMessageLog();
    for (size_t i = 0; i < log.GetCount(); ++i) {
        MessageLogEntry e;
        if (log.GetAt(i, e) && e.upsId == b && e.text == text) ++failuresOfB;
    }
    EXPECT_EQ(failuresOfB, 1);

    // The start request: 48 bytes with the parameters; the fifth word stays home.
    ASSERT_GE(seen.size(), 5u);
    const std::vector<uint8_t>& start = seen[1];
    ASSERT_EQ(start.size(), 48u);
    EXPECT_EQ(FrameWord(start, 0), 36u);
    const uint32_t expected[] = {0, group, b, 3, 7, 11, 5, 0};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(FrameWord(start, 16 + 4 * i), expected[i]) << "offset " << 16 + 4 * i;
    // Each poll: 52 bytes, a request for up to 124 entries from the first, the parameters kept.
    for (size_t k = 2; k < seen.size(); ++k) {
        ASSERT_EQ(seen[k].size(), 52u);
        EXPECT_EQ(FrameWord(seen[k], 16), 1u);
        EXPECT_EQ(FrameWord(seen[k], 20), 0u);
        EXPECT_EQ(FrameWord(seen[k], 24), 124u);
        EXPECT_EQ(FrameWord(seen[k], 28), 3u);
        EXPECT_NE(FrameWord(seen[k], 8), FrameWord(seen[k - 1], 8)) << "a fresh transaction per poll";
    }
}

TEST_F(PowerBatchReplies, RefusalsLogTheirOwnTextOrTheBatchFailure) {
    struct Case {
        const char* what;
        int32_t startResult;
        uint32_t expectedText;
    };
    // A code with a text of its own logs it; one without logs the batch's failure.
    const Case cases[] = {
        {"no right", static_cast<int32_t>(0xC0040002u), IDS_NO_RIGHT},
        {"reserved word", 4, IDS_SHUTDOWN_FAILED},
    };
    for (const Case& c : cases) {
        seen.clear();
        Start(BatchCollector(c.startResult, 0, {[](const std::vector<uint8_t>& r) { return ProgressReply(r, 3, {}, 0); }},
                             &seen));
        if (HasFatalFailure()) return;
        viewer->doc->RunShutdown(Confirmed(0x01000005), ShutdownParams());
        EXPECT_EQ(viewer->recorder.progress.back(), std::make_pair(uint32_t{PROGRESS_DONE}, int64_t{1})) << c.what;
        EXPECT_EQ(Count(c.expectedText, 0), 1) << c.what;
        EXPECT_EQ(seen.size(), 2u) << c.what << ": no polls after a refused start";
        TearDown();
    }
}

// The connection drops under a progress poll: the collector runs the batch
// on, so the viewer says the connection was lost and the batch may still be
// running there, never that it failed.
TEST_F(PowerBatchReplies, AProgressPollCutOffSaysTheBatchMayStillRunNotThatItFailed) {
    const uint32_t group = 0x01000005, a = 0x02000001, b = 0x02000002;
    using Poll = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;
    std::vector<Poll> polls = {
        [=](const std::vector<uint8_t>& r) { return ProgressReply(r, 2, {{a, 3, 0}, {b, 2, 0}}, 2); },
        [](const std::vector<uint8_t>&) { return std::vector<uint8_t>(); },
    };
    Start(BatchCollector(0, 2, polls, &seen));
    if (HasFatalFailure()) return;
    CMessageLog& log = viewer->doc->GetMessageLog();
    const size_t before = log.GetCount();
    viewer->doc->RunShutdown(Confirmed(group), ShutdownParams());

    // What the batch got to see is reported, then the loss of the connection.
    EXPECT_EQ(Count(IDS_SHUTDOWN_UPS_DONE, a), 1);
    std::vector<std::pair<std::string, int>> tail;
    for (size_t i = before; i < log.GetCount(); ++i) {
        MessageLogEntry e;
        if (log.GetAt(i, e) && e.upsId != a) tail.emplace_back(plat::Cp932ToUtf8(e.text), e.level);
    }
    EXPECT_EQ(tail, (std::vector<std::pair<std::string, int>>{
                        {"受信エラー", MSG_LEVEL_ERROR},
                        {"データ収集との通信が切断されています。", MSG_LEVEL_ERROR},
                        {"要求の処理はデータ収集で続いている可能性があります。", MSG_LEVEL_WARNING}}));
    EXPECT_EQ(Count(IDS_MAY_STILL_RUN, group), 1) << "named after the batch's target";
    EXPECT_EQ(Count(IDS_SHUTDOWN_FAILED, 0), 0);
    EXPECT_EQ(Count(IDS_COMMAND_FAILED, 0), 0);
    EXPECT_EQ(Count(IDS_SHUTDOWN_DONE, group), 0);
    // The window's result is the transport's, not a refusal's.
    EXPECT_EQ(viewer->recorder.progress.back(), std::make_pair(uint32_t{PROGRESS_DONE}, int64_t{COMM_RECV_FAILED}));
    EXPECT_TRUE(viewer->recorder.HasTimer(ID_TIMER_POLL, 500));
}

TEST_F(PowerBatchReplies, AProgressReplyThatRefusesEndsTheBatchAsFailed) {
    // The collector's own end of the loop: the word 6 at offset 32.
    Start(BatchCollector(0, 1, {[](const std::vector<uint8_t>& r) { return ProgressReply(r, 2, {}, 0, 6); }}, &seen));
    if (HasFatalFailure()) return;
    viewer->doc->RunPowerOn(Confirmed(0x02000001));
    EXPECT_EQ(viewer->recorder.progress.back(), std::make_pair(uint32_t{PROGRESS_DONE}, int64_t{1}));
    EXPECT_EQ(Count(62553, 0), 1);  // "電源投入に失敗しました。"
    EXPECT_EQ(Count(IDS_POWERON_DONE, 0x02000001), 0);
}

TEST_F(PowerBatchReplies, ACountNoProgressReplyCanHoldEndsTheBatchWithoutPolls) {
    // 124 entries fit a progress reply; a larger count (an absurd one too)
    // can't be followed.
    for (uint32_t count : {125u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        seen.clear();
        Start(BatchCollector(0, count, {[](const std::vector<uint8_t>& r) { return ProgressReply(r, 3, {}, 0); }},
                             &seen));
        if (HasFatalFailure()) return;
        viewer->doc->RunPowerOn(Confirmed(0x01000005));
        EXPECT_EQ(viewer->recorder.progress.back(), std::make_pair(uint32_t{PROGRESS_DONE}, int64_t{0}));
        EXPECT_EQ(seen.size(), 2u) << "the logon and the start, no polls";
        TearDown();
    }
}

}  // namespace
