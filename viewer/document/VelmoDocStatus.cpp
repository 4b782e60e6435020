// The viewer's picture of the collector's alarm state: the status list, the
// failure list (whole or its changes), acknowledging a UPS's events, and the
// two requests the main window's timers queue without waiting: the live-data
// poll and the keep-alive poll, with what the main window does with their
// posted replies.
#include <algorithm>
#include <set>

#include "common/AgentCodes.h"
#include "common/Frame.h"
#include "common/StatusBits.h"
#include "viewer/document/Cp932Text.h"
#include "viewer/document/ReplyBody.h"
#include "viewer/document/VelmoDoc.h"

namespace {

constexpr int32_t kEFail = proto::RC_E_FAIL;
constexpr uint32_t kFailureChunk = 1976;       // the chunk size asked for
constexpr uint32_t kAsyncReplyWaits = 10;
constexpr uint32_t kVitalDataTransaction = 0xFFFFFFFFu;  // fixed: the reply is matched by its command
constexpr uint32_t kKeepAliveTransaction = 0;
constexpr size_t kPollReplyBytes = 28;
constexpr size_t kStatusEntryWords = 9;

// The item codes the live-data request asks for; the others come with the
// tree (names, addresses, kinds) or are the viewer's own (30, update time).
bool IsAskedCode(int code) {
    return (code >= DATA_INPUT_VOLTAGE && code <= DATA_AMBIENT_AVERAGE) || code == DATA_BATTERY_LIFE || code == DATA_MODEL ||
           code == DATA_AGENT_VERSION || code == DATA_COMPUTER_NAME || code == DATA_UPS_VERSION ||
           code == DATA_MANUFACTURER;
}

// The ids of the UPS entries in node's subtree.
void CollectUpsIds(const CTreeNode& node, std::set<uint32_t>& ids) {
    if (node.IsUps()) ids.insert(node.GetUpsId());
    for (size_t i = 0; i < node.GetChildCount(); ++i) CollectUpsIds(*node.GetChild(i), ids);
}

uint32_t Word(const std::vector<uint8_t>& frame, size_t offset) {
    return offset + 4 <= frame.size() ? proto::GetWord(frame.data() + offset) : 0;
}

// The frame header of a posted reply: its command, a FrameSize within what
// arrived, a non-negative result (the transaction is checked by the caller).
bool PostedReplyFits(const std::vector<uint8_t>& reply, uint32_t command, size_t limit) {
    if (reply.size() < proto::FRAME_HEADER_SIZE) return false;
    const uint32_t frameSize = Word(reply, proto::OFF_FRAME_SIZE);
    return Word(reply, proto::OFF_COMMAND) == command && frameSize >= proto::FRAME_HEADER_SIZE &&
           frameSize <= std::min(reply.size(), limit) && ReplyResult(reply) >= 0;
}

}  // namespace

// ---- status list ----

bool CVelmoDoc::GetStatusList(bool& anyUnacknowledged) {
    const FetchEnd end = FetchStatusList(anyUnacknowledged);
    m_statusFetch.Ended(end);
    return end == FetchEnd::Taken;
}

FetchEnd CVelmoDoc::FetchStatusList(bool& anyUnacknowledged) {
    anyUnacknowledged = false;
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_GET_STATUS, std::vector<uint8_t>(proto::FRAME_HEADER_SIZE, 0), reply);
    if (got.sent != 0) return got.cut ? FetchEnd::Cut : FetchEnd::Unreadable;
    if (!got.accepted) {
        ShowError(FailureCode(reply), 0, std::string_view(), false);
        return FetchEnd::Unreadable;
    }
    // The whole list is read before anything changes: a list that runs past
    // its frame leaves the old one in place.
    proto::FrameReader in = ReplyBody(reply);
    const uint32_t counter = in.Word();
    const uint32_t count = in.Word();
    // An entry takes at least nine words and an empty name (two words).
    if (!in.Ok() || count > in.Remaining() / ((kStatusEntryWords + 2) * 4)) {
        ShowError(kEFail, 0, std::string_view(), false);
        return FetchEnd::Unreadable;
    }
    std::vector<StatusListEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        StatusListEntry entry;
        for (uint32_t& word : entry.words) word = in.Word();
        entry.ackUserName = CutCp932(in.PackedString(), StatusListEntry::MAX_NAME_BYTES);
        if (!in.Ok()) {
            ShowError(kEFail, 0, std::string_view(), false);
            return FetchEnd::Unreadable;
        }
        // Only UPS entries the tree holds are kept.
        if (FindUps(entry.UpsId())) entries.push_back(std::move(entry));
    }

    m_statusCounter = counter;
    std::vector<StatusListEntry> old = std::move(m_statusList);
    m_statusList = std::move(entries);
    for (const StatusListEntry& entry : m_statusList) {
        CTreeNode* node = FindUps(entry.UpsId());
        if (!node) continue;
        const uint32_t flags = entry.words[StatusListEntry::STATE];
        node->SetFlags(flags);
        node->SetStatus(entry.words[StatusListEntry::STATUS]);
        node->SetStatusValue(entry.words[StatusListEntry::FAULT]);
        if ((flags & MON_ACKNOWLEDGED) == 0) anyUnacknowledged = true;
    }
    // A UPS no longer listed has nothing pending any more.
    for (const StatusListEntry& gone : old) {
        const uint32_t id = gone.UpsId();
        if (std::any_of(m_statusList.begin(), m_statusList.end(),
                        [id](const StatusListEntry& e) { return e.UpsId() == id; }))
            continue;
        if (CTreeNode* node = FindUps(id)) {
            node->SetFlags(MON_ACKNOWLEDGED);
            node->SetStatus(ST_NORMAL);
        }
    }
    return FetchEnd::Taken;
}

void CVelmoDoc::ClearStatus() {
    m_failureMap.RemoveAll();
    m_statusList.clear();
}

// ---- failure list ----

bool CVelmoDoc::GetFailureList(bool whole) {
    const FetchEnd end = FetchFailureList(whole);
    m_failureFetch.Ended(end);
    return end == FetchEnd::Taken;
}

FetchEnd CVelmoDoc::FetchFailureList(bool whole) {
    const uint32_t command = whole ? proto::CMD_GET_MESSAGES : proto::CMD_GET_NEW_MESSAGES;
    std::vector<uint8_t> request(proto::VIEWER_BLOCK_FRAME_MIN, 0);
    const uint32_t transaction = BuildHeader(request.data(), command, proto::VIEWER_BLOCK_FRAME_MIN);
    proto::PutWord(request.data() + proto::OFF_PROGRESS, proto::BLOCK_OPEN);
    proto::PutWord(request.data() + proto::OFF_TOTAL, kFailureChunk);
    std::vector<uint8_t> list;
    const BlockDownload got = DownloadBlocks(request, transaction, list);
    if (!got.complete) {
        if (got.result < 0) ShowError(got.result, 0, std::string_view(), false);
        if (got.gaveUp) ReportFailedDownload(false);
        return got.cut ? FetchEnd::Cut : FetchEnd::Unreadable;
    }
    // Read every record first: a list that doesn't add up changes nothing.
    proto::FrameReader in(list.data(), list.size());
    const uint32_t count = in.Word();
    std::vector<FailureRecord> records;
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        FailureRecord record;
        record.sequence = in.Word();
        record.upsId = in.Word();
        record.state = in.Word();
        record.alarms = in.Word();
        record.time = in.Word();
        record.ackTime = in.Word();
        record.userName = in.PackedString();
        if (in.Ok()) records.push_back(std::move(record));
    }
    if (!in.Ok()) return FetchEnd::Unreadable;
    if (whole) m_failureMap.RemoveAll();
    // Every record is kept, also one of a UPS entry the tree doesn't hold
    // yet: the collector sends each change once, and a UPS added elsewhere
    // may alarm before this viewer has loaded the tree again.
    for (const FailureRecord& record : records) m_failureMap.Add(record);
    return FetchEnd::Taken;
}

void CVelmoDoc::KeepListsToTree() {
    std::set<uint32_t> upsIds;
    CollectUpsIds(*m_root, upsIds);
    std::erase_if(m_statusList, [&upsIds](const StatusListEntry& e) { return upsIds.count(e.UpsId()) == 0; });
    m_failureMap.KeepUps(upsIds);
}

CTreeNode* CVelmoDoc::FindUps(uint32_t upsId) const {
    CTreeNode* node = m_root->FindNode(upsId);
    return node && node->IsUps() ? node : nullptr;
}

// ---- acknowledgement ----

bool CVelmoDoc::SetAcknowledge(uint32_t command, bool enabled) {
    CTreeNode* target = GetTargetNode();
    if (!target || !target->IsUps() || !enabled) return false;
    if (command != proto::CMD_ACKNOWLEDGE && command != proto::CMD_UNACKNOWLEDGE) return false;
    const uint32_t upsId = target->GetUpsId();
    std::vector<uint8_t> request(proto::FRAME_HEADER_SIZE + 4, 0);
    proto::PutWord(request.data() + proto::FRAME_HEADER_SIZE, upsId);
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(command, std::move(request), reply);
    if (got.sent != 0) return false;
    // An acknowledgement already in place (or already withdrawn) is a
    // positive status and passes.
    if (!got.accepted) {
        ShowError(FailureCode(reply), upsId, std::string_view(), false);
        return false;
    }
    return true;
}

// ---- the queued requests ----

std::vector<uint8_t> CVelmoDoc::BuildVitalDataRequest(const std::vector<uint32_t>& groups) const {
    std::vector<uint32_t> codes;
    const int columns = m_layout->GetColumnCount();
    for (int i = 0; i < columns; ++i) {
        const LayoutColumn& column = m_layout->GetColumns()[static_cast<size_t>(i)];
        if (column.visible && IsAskedCode(column.code)) codes.push_back(static_cast<uint32_t>(column.code));
    }
    // A frame with room for one code per column and group (the words not
    // used stay 0), grown when every column is asked for.
    const size_t roomy = (static_cast<size_t>(columns) + 1) * groups.size() + 5;
    const size_t exact = 5 + groups.size() * (2 + codes.size());
    std::vector<uint8_t> request(std::max(roomy, exact) * 4, 0);
    proto::PutWord(request.data() + proto::OFF_COMMAND, proto::CMD_GET_UPS_DATA);
    proto::PutWord(request.data() + proto::OFF_FRAME_SIZE, static_cast<uint32_t>(request.size()));
    proto::PutWord(request.data() + proto::OFF_TRANSACTION, kVitalDataTransaction);
    proto::PutWord(request.data() + proto::OFF_USER_OR_RESULT, m_userNumber);
    size_t at = proto::FRAME_HEADER_SIZE;
    auto put = [&](uint32_t value) {
        proto::PutWord(request.data() + at, value);
        at += 4;
    };
    put(static_cast<uint32_t>(groups.size()));
    for (uint32_t group : groups) {
        put(group);
        put(static_cast<uint32_t>(codes.size()));
        for (uint32_t code : codes) put(code);
    }
    return request;
}

int CVelmoDoc::RequestVitalData(const std::vector<uint32_t>& groups, uint32_t /*upsCount*/) {
    if (groups.empty()) return -1;
    // The reply is taken whatever its size (up to the frame limit): texts of
    // the agents and UPS entries the cache doesn't know yet make it larger
    // than the cache could tell in advance.
    return AsyncRequest(BuildVitalDataRequest(groups), kAsyncReplyWaits);
}

int CVelmoDoc::SendKeepAlive() {
    std::vector<uint8_t> request(proto::FRAME_HEADER_SIZE, 0);
    proto::PutWord(request.data() + proto::OFF_COMMAND, proto::CMD_POLL);
    proto::PutWord(request.data() + proto::OFF_FRAME_SIZE, proto::FRAME_HEADER_SIZE);
    proto::PutWord(request.data() + proto::OFF_TRANSACTION, kKeepAliveTransaction);
    proto::PutWord(request.data() + proto::OFF_USER_OR_RESULT, m_userNumber);
    return AsyncRequest(std::move(request), kAsyncReplyWaits);
}

bool CVelmoDoc::ApplyVitalDataReply(const std::vector<uint8_t>& reply) {
    const bool fits = PostedReplyFits(reply, proto::CMD_GET_UPS_DATA | proto::REPLY_FLAG, reply.size());
    if (fits) {
        m_vitalCache.ApplyStatusReply(reply.data(), reply.size());
        const uint32_t frameSize = Word(reply, proto::OFF_FRAME_SIZE);
        if (frameSize >= 28) {
            CheckConfigGeneration(Word(reply, 16));
            CheckStatusGeneration(Word(reply, 20));
            SetNewFailures(Word(reply, 24));
        }
        NotifyViews(WM_UPDATE_VALUES, 0, 0);
    }
    RestartKeepAlive();
    return fits;
}

bool CVelmoDoc::ApplyKeepAliveReply(const std::vector<uint8_t>& reply) {
    if (!PostedReplyFits(reply, proto::CMD_POLL | proto::REPLY_FLAG, kPollReplyBytes) ||
        Word(reply, proto::OFF_TRANSACTION) != kKeepAliveTransaction || Word(reply, proto::OFF_FRAME_SIZE) < 20)
        return false;
    CheckConfigGeneration(Word(reply, 16));
    return true;
}

bool CVelmoDoc::SaveColumnSettings() {
    ILayoutWindow* window = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        window = m_frame.layoutWindow;
    }
    return m_layout->Save(window);
}
