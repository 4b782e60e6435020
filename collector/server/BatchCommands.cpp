// Shutting the UPS units of a target down, or powering them on, with a
// progress report that the viewer polls until every unit is done.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "collector/agents/UPSAgentIF.h"
#include "collector/engine/Brantelcore.h"
#include "collector/model/UPSTreeManager.h"
#include "collector/server/CommandHandlers.h"
#include "collector/server/HarlowCommunication.h"
#include "collector/service/ServiceLog.h"

namespace {

// The request is 48 bytes; the words up to offset 40 are read.
constexpr size_t kBatchRequestMin = 44;
// Progress polls are at most this long, and a reply carries at most this many
// entries (52 + 60 x 16 = 1012 bytes).
constexpr size_t kPollFrameMax = 1024;
constexpr uint32_t kMaxProgressEntries = 60;
constexpr uint32_t kProgressEntrySize = 16;
// Result of a request whose word at offset 16 isn't 0.
constexpr int32_t kResultBadReserved = 4;
// Offset 32 of a progress reply: why the loop ended without entries.
constexpr uint32_t kEndNotAPoll = 4;
constexpr uint32_t kEndBeyondTargets = 6;
constexpr uint32_t kPollRequest = 1;

constexpr uint32_t kDebugCode = 0x40000;

// Why the progress loop ended (the log line's process number).
enum ProgressEnd { END_READ_FAILED = 1, END_OTHER_COMMAND = 2, END_NOT_A_POLL = 3, END_ALL_DONE = 5,
                   END_BEYOND_TARGETS = 6 };

void LogProgressEnd(uint32_t command, ProgressEnd reason) {
    char text[96];
    std::snprintf(text, sizeof text, "HarlowCommunication::DoUPSCMDProgressReport cmd[%u] process[%d]", command,
                  static_cast<int>(reason));
    WriteLog(LOG_DEBUG, kDebugCode, text);
}

// A 52-byte header: {command | 0x8000, 52 + extra, transaction, result}.
std::vector<uint8_t> ProgressFrame(uint32_t command, uint32_t transactionId, int32_t result, size_t extra = 0) {
    std::vector<uint8_t> frame(proto::BLOCK_HEADER_SIZE + extra, 0);
    proto::PutWord(frame.data() + proto::OFF_COMMAND, command | proto::REPLY_FLAG);
    proto::PutWord(frame.data() + proto::OFF_FRAME_SIZE, static_cast<uint32_t>(frame.size()));
    proto::PutWord(frame.data() + proto::OFF_TRANSACTION, transactionId);
    proto::PutWord(frame.data() + proto::OFF_USER_OR_RESULT, static_cast<uint32_t>(result));
    return frame;
}

// The state pair of one target. When the query fails (a UPS the engine
// doesn't know, an agent kind without the command) the target is done with
// the failure as its result, so the batch can end.
AgentOpStatus TargetProgress(uint32_t command, uint32_t upsId) {
    AgentOpStatus status;
    const int rc = g_collector.GetCommandProgress(static_cast<int>(command), upsId, status.state, status.result);
    if (rc != 0) {
        status.state = OP_DONE;
        status.result = rc;
    }
    return status;
}

// Answers the viewer's progress polls until every target is done or the
// viewer asks something else.
void ProgressLoop(HarlowCommunication& session, uint32_t command, const std::vector<uint32_t>& targets) {
    std::vector<uint8_t> poll;
    for (;;) {
        if (!session.ReadNextFrame(poll, kPollFrameMax)) {
            LogProgressEnd(command, END_READ_FAILED);
            return;
        }
        const uint32_t transaction = proto::GetWord(poll.data() + proto::OFF_TRANSACTION);
        auto word = [&poll](size_t offset) { return offset + 4 <= poll.size() ? proto::GetWord(poll.data() + offset) : 0u; };

        if (proto::GetWord(poll.data() + proto::OFF_COMMAND) != command) {
            session.SendHeader(command | proto::REPLY_FLAG, transaction, proto::RC_PARTIAL);
            LogProgressEnd(command, END_OTHER_COMMAND);
            return;
        }
        if (word(16) != kPollRequest) {
            std::vector<uint8_t> frame = ProgressFrame(command, transaction, proto::RC_OK);
            proto::PutWord(frame.data() + proto::OFF_PHASE, proto::BLOCK_ACK);
            proto::PutWord(frame.data() + proto::OFF_TARGET, kEndNotAPoll);
            session.Send(frame.data(), frame.size());
            LogProgressEnd(command, END_NOT_A_POLL);
            return;
        }
        const uint32_t first = word(20);
        if (first >= targets.size()) {
            std::vector<uint8_t> frame = ProgressFrame(command, transaction, proto::RC_OK);
            proto::PutWord(frame.data() + proto::OFF_PHASE, proto::BLOCK_ACK);
            proto::PutWord(frame.data() + proto::OFF_TARGET, kEndBeyondTargets);
            session.Send(frame.data(), frame.size());
            LogProgressEnd(command, END_BEYOND_TARGETS);
            return;
        }

        // Every target's state, so the reply can tell whether the batch is done.
        std::vector<AgentOpStatus> states;
        states.reserve(targets.size());
        for (uint32_t upsId : targets) states.push_back(TargetProgress(command, upsId));
        const bool allDone =
            std::all_of(states.begin(), states.end(), [](const AgentOpStatus& s) { return s.state == OP_DONE; });

        const uint32_t count = std::min({word(24), kMaxProgressEntries, static_cast<uint32_t>(targets.size()) - first});
        std::vector<uint8_t> frame = ProgressFrame(command, transaction, proto::RC_OK, count * kProgressEntrySize);
        proto::PutWord(frame.data() + proto::OFF_PHASE, allDone ? proto::BLOCK_END : proto::BLOCK_ACK);
        proto::PutWord(frame.data() + proto::OFF_TOTAL, first);
        proto::PutWord(frame.data() + proto::OFF_DETAIL, count);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* entry = frame.data() + proto::BLOCK_HEADER_SIZE + i * kProgressEntrySize;
            proto::PutWord(entry, targets[first + i]);
            proto::PutWord(entry + 4, static_cast<uint32_t>(states[first + i].state));
            proto::PutWord(entry + 8, static_cast<uint32_t>(states[first + i].result));
        }
        if (!session.Send(frame.data(), frame.size())) {
            LogProgressEnd(command, END_READ_FAILED);
            return;
        }
        if (allDone) {
            LogProgressEnd(command, END_ALL_DONE);
            return;
        }
    }
}

// The UPS entries a batch acts on: the target UPS itself, or the UPS entries
// of the target group that the user may see. The caller has checked the
// control right on the target, which is the right on every entry here.
std::vector<uint32_t> BatchTargets(uint32_t user, NodeId target) {
    std::vector<NodeId> list;
    if (NodeKindOf(target) == NODE_KIND_GROUP) {
        if (g_treeManager.GetUPSInGroup(user, target, list) != proto::RC_OK) list.clear();
    } else {
        list.push_back(target);
    }
    std::erase_if(list, [user](NodeId id) { return g_treeManager.HasRight(user, id, RIGHT_CONTROL) == 0; });
    return list;
}

bool HandleBatch(HarlowCommunication& session, const SessionRequest& request) {
    const bool shutdown = request.command == proto::CMD_SHUTDOWN;
    const uint32_t logCode = shutdown ? proto::LOGCODE_SHUTDOWN : proto::LOGCODE_WAKE_UP;
    if (request.size < kBatchRequestMin) {
        session.SendHeader(request.command | proto::REPLY_FLAG, request.transactionId, proto::RC_BAD_ARGUMENT);
        session.LogTraffic(logCode, request.command, proto::RC_BAD_ARGUMENT, request);
        return true;
    }
    const uint32_t user = session.UserId();
    const NodeId target = request.Word(20);

    int32_t result = proto::RC_OK;
    std::vector<uint32_t> targets;
    if (g_treeManager.HasRight(user, target, RIGHT_CONTROL) == 0)
        result = proto::RC_NO_RIGHT;
    else if (request.Word(16) != 0)
        result = kResultBadReserved;
    else
        targets = BatchTargets(user, target);

    std::vector<uint8_t> first = ProgressFrame(request.command, request.transactionId, result);
    proto::PutWord(first.data() + proto::OFF_PROGRESS, static_cast<uint32_t>(targets.size()));
    session.Send(first.data(), first.size());
    session.LogTraffic(logCode, target, result, request);
    if (result != proto::RC_OK || session.Ending()) return true;

    if (shutdown) {
        ShutdownParams params;
        params.mode = static_cast<int32_t>(request.Word(28));
        params.delay = static_cast<int32_t>(request.Word(32));
        params.restartTime = static_cast<int32_t>(request.Word(36));
        params.reserved = static_cast<int32_t>(request.Word(40));
        params.errorFlag = 0;
        NodeId last = request.Word(24);
        if (last == 0 && NodeKindOf(target) == NODE_KIND_GROUP) g_treeManager.GetLastShutdownUPS(target, last);
        params.lastUpsId = static_cast<int32_t>(last);
        g_collector.DoShutdown(targets, params);
    } else {
        g_collector.DoUPSWakeUp(targets);
    }
    ProgressLoop(session, request.command, targets);
    return true;
}

}  // namespace

bool HandleShutdown(HarlowCommunication& session, const SessionRequest& request) {
    return HandleBatch(session, request);
}

bool HandleWakeUp(HarlowCommunication& session, const SessionRequest& request) {
    return HandleBatch(session, request);
}
