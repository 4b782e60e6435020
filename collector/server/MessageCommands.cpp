// Downloads of the alarm messages: the whole history, or what this session
// hasn't had yet.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collector/engine/Brantelcore.h"
#include "collector/model/UserList.h"
#include "collector/server/BlockTransfer.h"
#include "collector/server/CommandHandlers.h"
#include "collector/server/HarlowCommunication.h"
#include "collector/server/MessageCursor.h"
#include "collector/server/UpsAccess.h"

namespace {

// The HistoryList: count, then per record sequence, UPS id, state bits,
// alarm bits, time, acknowledge time and the acknowledging user's name.
std::vector<uint8_t> BuildHistoryList(const std::vector<HistoryRecord>& records) {
    proto::FrameWriter out;
    out.Word(static_cast<uint32_t>(records.size()));
    for (const HistoryRecord& r : records) {
        out.Word(r.sequence);
        out.Word(r.upsId);
        out.Word(r.state);
        out.Word(r.alarmBits);
        out.Word(r.time);
        out.Word(r.ackTime);
        // No acknowledging user (0) and a user the list no longer gives a name for look the same
        // to the viewer: an absent string.
        const std::optional<std::string> name = r.ackUser != 0 ? g_userList.GetUserName(r.ackUser) : std::nullopt;
        if (name) out.PackedString(*name);
        else out.AbsentString();
    }
    return std::move(out.Buffer());
}

// Selects from the history by the session's cursor, drops what the user may not see, sends the
// rest as one block transfer and moves the cursor only if that succeeded. With no records left,
// the list still goes out with its count of 0.
bool HandleMessages(HarlowCommunication& session, const SessionRequest& request, bool whole) {
    std::vector<HistoryRecord> history;
    g_collector.GetAlarmHistory(0, 0, 0, history);
    MessageCursor::Position next;
    std::vector<HistoryRecord> records = session.Messages().Select(history, whole, next);

    const uint32_t user = session.UserId();
    std::map<uint32_t, bool> visible;
    // The right is looked up once per UPS id and kept in the map, as many records share one UPS.
    // This filter comes after Select, so next also covers the records dropped here and a commit
    // moves past them.
    std::erase_if(records, [user, &visible](const HistoryRecord& r) {
        auto found = visible.find(r.upsId);
        if (found == visible.end()) found = visible.emplace(r.upsId, MaySeeNode(user, r.upsId)).first;
        return !found->second;
    });
    const std::vector<uint8_t> list = BuildHistoryList(records);

    BlockHeader header;
    header.command = request.command;
    header.transactionId = request.transactionId;
    header.phase = proto::BLOCK_START;
    header.total = static_cast<uint32_t>(list.size());
    // Without a commit the cursor stays put, so these records are offered again by the next
    // download of new messages.
    if (!SendBlockHeader(session, header)) return true;
    const BlockOutcome outcome =
        SendBlock(session, list.data(), list.size(), request.command, header, BLOCK_BUFFER_SMALL);
    // Only a download the viewer took to its end counts as sent.
    if (outcome.result == proto::RC_OK && outcome.detail == 0 && !outcome.readFailed &&
        outcome.bytes == list.size())
        session.Messages().Commit(std::move(next));
    return true;
}

}  // namespace

// The whole history moves the cursor too: a later request for the new messages carries just what
// was added or acknowledged since.
bool HandleGetMessages(HarlowCommunication& session, const SessionRequest& request) {
    return HandleMessages(session, request, true);
}

bool HandleGetNewMessages(HarlowCommunication& session, const SessionRequest& request) {
    return HandleMessages(session, request, false);
}
