// Shutting down or powering on the UPS units of a group or of one UPS under
// the progress window: the start request, then progress polls until the
// collector reports the end of the batch, with one message per finished UPS.
// A progress poll that gets no reply leaves the batch's end unknown: the
// collector goes on with it, and the log says so.
#include <algorithm>
#include <chrono>

#include "common/Frame.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/VelmoDoc.h"

namespace {

constexpr uint32_t IDS_TO_COLLECTOR = 61534;   // "データ収集に転送中・・・"
constexpr uint32_t IDS_DISCONNECTED = 62591;   // "データ収集との通信が切断されています。"
constexpr uint32_t IDS_MAY_STILL_RUN = 63005;  // "要求の処理はデータ収集で続いている可能性があります。"
constexpr uint32_t IDS_GENERAL_ERROR = 61522;   // "エラー"

constexpr PowerBatchTexts kShutdownTexts{61541, 61540, 61542, 61543};
constexpr PowerBatchTexts kPowerOnTexts{62553, 62554, 62555, 62556};

constexpr size_t kStartFrameSize = 48;
constexpr size_t kPollFrameSize = 52;
constexpr size_t kEntryOffset = 52;
constexpr size_t kEntrySize = 16;
// The most progress entries one reply may bring (52 + 124 x 16 fits 2048 bytes).
constexpr uint32_t kEntriesWanted = 124;
constexpr uint32_t kPollRequest = 1;
constexpr auto kPollPause = std::chrono::milliseconds(200);
constexpr int kRefused = 1;

constexpr uint32_t kPollAfterBatch = 500;

uint32_t Word(const std::vector<uint8_t>& frame, size_t offset) {
    return offset + 4 <= frame.size() ? proto::GetWord(frame.data() + offset) : 0;
}

// One record of the batch's progress table.
struct ProgressRecord {
    bool reported = false;
    uint32_t upsId = 0;
    uint32_t state = 0;
    int32_t code = 0;
};

}  // namespace

int CVelmoDoc::RunPowerBatch(uint32_t command, uint32_t nodeId, IProgressSink& progress,
                             const PowerBatchTexts& texts, const ShutdownParams* params) {
    progress.PostProgress(PROGRESS_RESET, 0);
    progress.PostProgress(PROGRESS_TEXT_ID, IDS_TO_COLLECTOR);

    // A node id is the group id of a group and the UPS id of a UPS entry:
    // the batch's target as it is.
    const uint32_t targetId = nodeId;
    const uint32_t waits = static_cast<uint32_t>(m_commTimeout);

    std::vector<uint8_t> request(kStartFrameSize, 0);
    proto::PutWord(request.data() + 16, 0);
    proto::PutWord(request.data() + 20, targetId);
    if (command == proto::CMD_SHUTDOWN && params) {
        proto::PutWord(request.data() + 24, params->lastUpsId);
        proto::PutWord(request.data() + 28, static_cast<uint32_t>(params->mode));
        proto::PutWord(request.data() + 32, static_cast<uint32_t>(params->delay));
        proto::PutWord(request.data() + 36, static_cast<uint32_t>(params->restart));
        proto::PutWord(request.data() + 40, static_cast<uint32_t>(params->fourth));
    }
    std::vector<uint8_t> reply;
    const Exchanged started = Exchange(command, request, reply);

    int result = 0;
    bool polling = false;
    std::vector<ProgressRecord> table;
    if (started.sent != 0) {
        AddMessageId(MSG_LEVEL_ERROR, texts.failed, 0, std::string());
        result = kRefused;
    } else if (!started.accepted || Word(reply, proto::OFF_USER_OR_RESULT) != 0) {
        // The code's own text, or the batch's failure text for a code without one.
        const int32_t code =
            started.accepted ? static_cast<int32_t>(Word(reply, proto::OFF_USER_OR_RESULT)) : FailureCode(reply);
        uint32_t stringId = 0;
        const std::string text = GetErrorText(code, &stringId);
        if (stringId == IDS_GENERAL_ERROR)
            AddMessageId(MSG_LEVEL_ERROR, texts.failed, 0, std::string());
        else
            AddMessage(MSG_LEVEL_ERROR, text, 0, std::string());
        result = kRefused;
    } else if (Word(reply, 20) <= kEntriesWanted) {
        table.resize(Word(reply, 20));
        polling = true;
    }
    // A batch of more UPS units than a progress reply can hold can't be
    // followed: as when its table can't be had, no polls follow (result 0).
    progress.PostProgress(PROGRESS_TEXT_ID, texts.running);

    while (polling) {
        // The start request's words from 28 on stay as they were.
        request.resize(kPollFrameSize, 0);
        const uint32_t transaction = BuildHeader(request.data(), command, kPollFrameSize);
        proto::PutWord(request.data() + 16, kPollRequest);
        proto::PutWord(request.data() + 20, 0);
        proto::PutWord(request.data() + 24, kEntriesWanted);
        const int polled = Request(request, reply, waits);
        if (polled != 0) {
            // The collector runs the batch on without the viewer: its
            // outcome is unknown here, not a failure.
            AddMessageId(MSG_LEVEL_ERROR, IDS_DISCONNECTED, 0, std::string());
            AddMessageId(MSG_LEVEL_WARNING, IDS_MAY_STILL_RUN, targetId, std::string());
            result = polled;
            break;
        }
        if (!CheckReply(reply, command | proto::REPLY_FLAG, transaction) ||
            Word(reply, proto::OFF_USER_OR_RESULT) != 0 || Word(reply, proto::OFF_TARGET) != 0) {
            AddMessageId(MSG_LEVEL_ERROR, texts.failed, 0, std::string());
            result = kRefused;
            break;
        }
        // Only the entries that arrived, and only as many as the table holds.
        const size_t arrived = reply.size() > kEntryOffset ? (reply.size() - kEntryOffset) / kEntrySize : 0;
        const size_t entries = std::min<size_t>({Word(reply, proto::OFF_DETAIL), arrived, table.size()});
        for (size_t i = 0; i < entries; ++i) {
            const size_t at = kEntryOffset + i * kEntrySize;
            ProgressRecord& record = table[i];
            record.upsId = Word(reply, at);
            record.state = Word(reply, at + 4);
            record.code = static_cast<int32_t>(Word(reply, at + 8));
            if (record.state != static_cast<uint32_t>(OP_DONE) || record.reported) continue;
            record.reported = true;
            if (record.code == 0) {
                AddMessageId(MSG_LEVEL_INFO, texts.upsDone, record.upsId, std::string());
            } else {
                std::string text;
                int level = MSG_LEVEL_ERROR;
                GetAgentMessage(AGENT_MSG_UPS_AGENT, record.code, text, level);
                AddMessage(level, text, record.upsId, std::string());
            }
        }
        if (Word(reply, proto::OFF_PHASE) == proto::BLOCK_END) {
            AddMessageId(MSG_LEVEL_INFO, texts.batchDone, targetId, std::string());
            result = 0;
            break;
        }
        Pause(kPollPause);
    }
    progress.PostProgress(PROGRESS_DONE, result);
    return result;
}

int CVelmoDoc::DoShutdown(IProgressSink& progress, uint32_t nodeId, const ShutdownParams& params) {
    return RunPowerBatch(proto::CMD_SHUTDOWN, nodeId, progress, kShutdownTexts, &params);
}

int CVelmoDoc::DoPowerOn(IProgressSink& progress, uint32_t nodeId) {
    return RunPowerBatch(proto::CMD_WAKE_UP, nodeId, progress, kPowerOnTexts, nullptr);
}

// The node the operator confirmed, or nothing: its id may name another
// entry by now.
void CVelmoDoc::RunShutdown(const CNodeSnapshot& node, const ShutdownParams& params) {
    if (!FindSameNode(node)) return;
    const uint32_t nodeId = node.GetId();
    RunLongOperation(OP_SHUTDOWN, false, kPollAfterBatch,
                     [&](IProgressSink& progress) { DoShutdown(progress, nodeId, params); });
}

void CVelmoDoc::RunPowerOn(const CNodeSnapshot& node) {
    if (!FindSameNode(node)) return;
    const uint32_t nodeId = node.GetId();
    RunLongOperation(OP_POWER_ON, false, kPollAfterBatch,
                     [&](IProgressSink& progress) { DoPowerOn(progress, nodeId); });
}
