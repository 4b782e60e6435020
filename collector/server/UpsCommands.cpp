// The UPS commands that read the engine: measured data items of the UPS
// units of groups, the status list, and acknowledging alarms.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "collector/agents/UPSAgentIF.h"
#include "collector/engine/Brantelcore.h"
#include "collector/engine/UPSTreeSource.h"
#include "collector/model/UPSTreeManager.h"
#include "collector/model/UserList.h"
#include "collector/server/ChangeCounter.h"
#include "collector/server/CommandHandlers.h"
#include "collector/server/HarlowCommunication.h"
#include "collector/server/UpsAccess.h"
#include "platform/Cp932.h"

namespace {

// Item codes asked per UPS at most; the rest of a longer list is dropped.
constexpr size_t kMaxItemsPerUPS = 27;
// Text buffer handed to the engine per UPS.
constexpr int kTextBufferSize = 2048;
// StatusRecord: nine words.
constexpr size_t kStatusWords = 9;

// Texts compared without regard to ASCII case; the second byte of a two-byte
// character is compared as it is.
bool SameTextNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (plat::IsCp932LeadByte(x)) {
            if (x != y || i + 1 >= a.size() || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

// The tree's text of an agent-reported item, and how to replace it.
struct TreeText {
    std::optional<std::string> (UPSTreeManager::*get)(NodeId);
    int32_t (UPSTreeManager::*set)(NodeId, const char*);
};

std::optional<TreeText> TreeTextOf(int32_t code) {
    switch (code) {
    case DATA_MODEL: return TreeText{&UPSTreeManager::GetUPSModel, &UPSTreeManager::SetUPSModel};
    case DATA_AGENT_VERSION: return TreeText{&UPSTreeManager::GetAgentVersion, &UPSTreeManager::SetAgentVersion};
    case DATA_COMPUTER_NAME:
        return TreeText{&UPSTreeManager::GetUPSComputerName, &UPSTreeManager::SetUPSComputerName};
    case DATA_UPS_VERSION: return TreeText{&UPSTreeManager::GetUPSVersion, &UPSTreeManager::SetUPSVersion};
    default: return std::nullopt;
    }
}

const char* ItemText(const DataItem& item) {
    return item.type == static_cast<int32_t>(proto::ITEM_STRING) && item.text ? item.text : "";
}

void PutTextItem(proto::FrameWriter& out, const DataItem& item, const char* text) {
    out.Int(item.id);
    out.Int(item.type);
    out.Int(item.flag);
    out.PackedString(text);
}

// One UPS record: id, status word, last poll time, j, then the items sent.
void PutUPSRecord(proto::FrameWriter& out, uint32_t upsId, const std::vector<int32_t>& codes) {
    std::vector<DataItem> items(std::min(codes.size(), kMaxItemsPerUPS));
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].id = codes[i];
        items[i].size = 4;
    }
    DataItemList list;
    list.count = static_cast<int32_t>(items.size());
    list.items = items.data();
    uint32_t pollTime = 0;
    std::vector<char> texts(kTextBufferSize, '\0');
    EngineUPSEntry source;
    g_collector.GetDataItems(upsId, list, pollTime, texts.data(), kTextBufferSize, &source);
    // The tree keeps an agent's texts only while it holds the entry they were
    // read for: the id may have been given to an entry of another agent since.
    plat::ScopedLock treeLock(g_treeManager.Lock());
    EngineUPSEntry current;
    const bool sameEntry = GetTreeManagerEntry(upsId, current) && SameAgent(current, source);

    out.Word(upsId);
    out.Word(list.status);
    out.Word(pollTime);
    const size_t countAt = out.Size();
    out.Word(0);
    uint32_t sent = 0;
    for (const DataItem& item : items) {
        switch (item.id) {
        case DATA_NAME:
        case DATA_AGENT_KIND:
        case DATA_IP_ADDRESS:
            continue;  // never sent
        case DATA_MANUFACTURER:
            PutTextItem(out, item, ItemText(item));
            ++sent;
            continue;
        default:
            break;
        }
        if (std::optional<TreeText> tree = TreeTextOf(item.id)) {
            // Sent only when the agent reports something new; the tree then
            // keeps it.
            const std::string text = ItemText(item);
            if (!sameEntry) continue;
            const std::optional<std::string> stored = (g_treeManager.*(tree->get))(upsId);
            if (text.empty() || !stored || SameTextNoCase(text, *stored)) continue;
            (g_treeManager.*(tree->set))(upsId, text.c_str());
            PutTextItem(out, item, text.c_str());
            ++sent;
            continue;
        }
        out.Int(item.id);
        out.Int(item.type);
        out.Int(item.flag);
        out.Int(item.size);
        out.Int(item.value);
        ++sent;
    }
    out.Patch(countAt, sent);
}

struct GroupRequest {
    uint32_t group = 0;
    std::vector<int32_t> codes;
};

bool ReadGroupRequests(const SessionRequest& request, std::vector<GroupRequest>& groups) {
    proto::FrameReader in = request.Body();
    const uint32_t count = in.Word();
    if (!in.Ok() || count > in.Remaining() / 8) return false;
    groups.resize(count);
    for (GroupRequest& entry : groups) {
        entry.group = in.Word();
        const uint32_t codes = in.Word();
        if (!in.Ok() || codes > in.Remaining() / 4) return false;
        entry.codes.resize(codes);
        for (int32_t& code : entry.codes) code = in.Int();
    }
    return in.Ok();
}

}  // namespace

bool HandleGetUpsData(HarlowCommunication& session, const SessionRequest& request) {
    std::vector<GroupRequest> groups;
    if (!ReadGroupRequests(request, groups)) {
        session.SendHeader(request.command | proto::REPLY_FLAG, request.transactionId, proto::RC_BAD_ARGUMENT);
        return true;
    }

    const uint32_t user = session.UserId();
    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, proto::RC_OK);
    reply.Word(g_nChangeCount.Get());
    reply.Word(g_collector.GetChangeCounter());
    reply.Word(g_collector.TakeHistoryNotice());
    reply.Zeros(16);  // 28-43
    reply.Word(static_cast<uint32_t>(groups.size()));
    for (const GroupRequest& entry : groups) {
        // A reply that has reached the frame limit is refused as a whole.
        if (reply.Size() >= proto::MAX_FRAME_SIZE) break;
        std::vector<uint32_t> upsIds;
        int32_t code = proto::RC_OK;
        if (!MaySeeNode(user, entry.group)) {
            code = IsGroupInTree(entry.group) ? proto::RC_NO_RIGHT : proto::RC_NO_UPS;
        } else {
            g_collector.GetUPSOfGroup(entry.group, upsIds);
            // The engine's group of a moved entry may lag behind the tree.
            std::erase_if(upsIds, [user](uint32_t id) { return !MaySeeNode(user, id); });
            if (upsIds.empty()) code = proto::RC_NO_UPS;
        }
        reply.Word(entry.group);
        reply.Int(code);
        reply.Word(static_cast<uint32_t>(upsIds.size()));
        for (uint32_t upsId : upsIds) {
            if (reply.Size() >= proto::MAX_FRAME_SIZE) break;
            PutUPSRecord(reply, upsId, entry.codes);
        }
    }
    session.SendReply(reply);
    return true;
}

bool HandleGetStatus(HarlowCommunication& session, const SessionRequest& request) {
    std::vector<StatusRecord> records;
    uint32_t counter = 0;
    g_collector.GetAlarmList(records, counter);
    const uint32_t user = session.UserId();
    std::erase_if(records, [user](const StatusRecord& r) { return !MaySeeNode(user, r.upsId); });

    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, proto::RC_OK);
    reply.Word(counter);
    reply.Word(static_cast<uint32_t>(records.size()));
    for (const StatusRecord& r : records) {
        const uint32_t words[kStatusWords] = {r.state,  r.upsId, r.status,  r.abnormalTime, r.severity,
                                              r.changeTime, r.fault, r.ackTime, r.ackUser};
        for (uint32_t word : words) reply.Word(word);
        const std::optional<std::string> name = g_userList.GetUserName(r.ackUser);
        if (name) reply.PackedString(*name);
        else reply.AbsentString();
    }
    session.SendReply(reply);
    return true;
}

bool HandleAcknowledge(HarlowCommunication& session, const SessionRequest& request) {
    int32_t result;
    if (request.size < proto::FRAME_HEADER_SIZE + 4) {
        result = proto::RC_BAD_ARGUMENT;
    } else {
        const uint32_t upsId = request.Word(16);
        const uint32_t user = session.UserId();
        // A user may acknowledge only the UPS units it may see; an id that
        // names no UPS entry is judged by the engine (RC_BAD_HANDLE).
        if (IsUPSInTree(upsId) && !MaySeeNode(user, upsId))
            result = proto::RC_NO_RIGHT;
        else if (request.command == proto::CMD_ACKNOWLEDGE)
            result = g_collector.Acknowledge(upsId, static_cast<int32_t>(user));
        else
            result = g_collector.CancelAcknowledge(upsId, static_cast<int32_t>(user));
    }
    session.SendHeader(request.command | proto::REPLY_FLAG, request.transactionId, result);
    session.LogTraffic(proto::LOGCODE_ACKNOWLEDGE, request.command, result, request);
    return true;
}
