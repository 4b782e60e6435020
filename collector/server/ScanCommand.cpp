// The network scan for UPS agents, and the scan targets stored in
// scannet.ini. One scan runs in the collector at a time; the session that
// started it polls its results until it ends, and may cancel it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "collector/agents/ScanUPSInfo.h"
#include "collector/agents/UPSAgentIF.h"
#include "collector/agents/UPSMANIF.h"
#include "collector/server/CommandHandlers.h"
#include "collector/server/HarlowCommunication.h"
#include "collector/service/ServiceLog.h"
#include "common/Utilities.h"
#include "platform/Cp932.h"
#include "platform/LocalAddress.h"

namespace {

constexpr uint32_t kSubStoredTargets = 256;
constexpr uint32_t kSubStoreTargets = 257;
constexpr uint32_t kSubPoll = 1;
// Offset 20 of the scan's replies.
constexpr uint32_t kScanStarted = 1;
constexpr uint32_t kScanRunning = 2;
constexpr uint32_t kScanEnded = 3;
// Where the network texts of a request begin.
constexpr size_t kTargetsOffset = 40;
// Polls are at most this long; a poll reply carries at most this many agents.
constexpr size_t kPollFrameMax = 1024;
constexpr int kAgentsPerReply = 16;
// Waiting for a cancelled scan: steps of 200 ms, at most 50.
constexpr int kCancelWaitSteps = 50;
constexpr auto kCancelWaitStep = std::chrono::milliseconds(200);
// Result of storing more texts than the file takes.
constexpr int32_t kResultTooMany = 1;

constexpr uint32_t kDebugCode = 0x40000;

void LogDebug(const std::string& text) { WriteLog(LOG_DEBUG, kDebugCode, text.c_str()); }

// The 44-byte scan header {0x8021, 44, transaction, result}.
proto::FrameWriter ScanReply(uint32_t transactionId, int32_t result) {
    proto::FrameWriter reply = HarlowCommunication::StartReply(proto::CMD_SCAN_AGENTS, transactionId, result);
    reply.Zeros(proto::SCAN_BLOCK_HEADER_SIZE - proto::FRAME_HEADER_SIZE);
    return reply;
}

void PutStringItem(proto::FrameWriter& out, int32_t id, const char* text, size_t room) {
    const size_t length = strnlen(text, room);
    uint32_t itemLength = static_cast<uint32_t>(length + 1);
    std::vector<uint8_t> item;
    std::string copy(text, length);
    AppendItem(item, static_cast<uint32_t>(id), proto::ITEM_STRING, 0, itemLength, copy.c_str());
    out.Bytes(item.data(), item.size());
}

// The network texts of a request: offset 20 the count, from 40 that many
// ItemRecords. False when they don't fit in the frame.
bool ReadTargets(const SessionRequest& request, std::vector<std::string>& texts) {
    const uint32_t count = request.Word(20);
    if (count == 0) return true;
    proto::FrameReader in = request.At(kTargetsOffset);
    if (count > in.Remaining() / proto::ITEM_HEADER_SIZE) return false;
    texts.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id, type, flag;
        std::string data;
        if (!in.Item(id, type, flag, data)) return false;
        texts.push_back(data.substr(0, data.find('\0')));
    }
    return true;
}

bool HandleStoredTargets(HarlowCommunication& session, const SessionRequest& request) {
    int maxNum = SCANNET_DEFAULT_MAXNUM;
    CScanUPSInfo::readScanNetNum(maxNum);
    std::vector<std::string> targets = CScanUPSInfo::readScanNetList();
    if (targets.empty()) {
        char own[64] = {};
        if (CScanUPSInfo::getLocalAddress(own, sizeof own)) targets.push_back(plat::NetworkOfIPv4(own));
    }
    proto::FrameWriter reply = ScanReply(request.transactionId, proto::RC_OK);
    reply.Patch(16, static_cast<uint32_t>(targets.size()));
    reply.Patch(20, kSubStoredTargets);
    reply.Patch(24, static_cast<uint32_t>(maxNum));
    for (const std::string& text : targets) PutStringItem(reply, 0, text.c_str(), text.size());
    session.SendReply(reply);
    return true;
}

bool HandleStoreTargets(HarlowCommunication& session, const SessionRequest& request) {
    std::vector<std::string> texts;
    int32_t result;
    if (!ReadTargets(request, texts)) {
        result = proto::RC_BAD_ARGUMENT;
    } else {
        switch (CScanUPSInfo::writeScanNetList(texts)) {
        case SCANNET_STORED: result = proto::RC_OK; break;
        case SCANNET_BUSY: result = proto::RC_SCAN_BUSY; break;
        case SCANNET_TOO_MANY: result = kResultTooMany; break;
        default: result = proto::RC_E_FAIL; break;
        }
    }
    proto::FrameWriter reply = ScanReply(request.transactionId, result);
    reply.Patch(16, request.Word(20));
    reply.Patch(20, kSubStoreTargets);
    session.SendReply(reply);
    return true;
}

// Cancels this session's scan and waits (bounded) for it to end; the number
// of steps waited.
int CancelAndWait(CScanUPSInfo& scanner) {
    scanner.cancelScan();
    int steps = 0;
    while (scanner.isRunning() && steps < kCancelWaitSteps) {
        std::this_thread::sleep_for(kCancelWaitStep);
        ++steps;
    }
    return steps;
}

// One poll: the agents found from index on. The reply says the scan has
// ended only when the scan had ended before the results were read and the
// reply carries every agent from the index to the last, so a viewer that
// stops at that reply has them all.
void AnswerPoll(HarlowCommunication& session, CScanUPSInfo& scanner, uint32_t transactionId, uint32_t index,
                bool& ended) {
    const bool finished = !scanner.isRunning();
    std::vector<ScanAgentInfo> agents;
    ScanAgentInfo page[kAgentsPerReply];
    // The scanner hands out one network at a time: go on into the next ones.
    // Asking one more than a reply takes tells whether more are waiting.
    while (index <= static_cast<uint32_t>(INT32_MAX) && agents.size() <= static_cast<size_t>(kAgentsPerReply)) {
        int count = 0;
        const int wanted = kAgentsPerReply + 1 - static_cast<int>(agents.size());
        scanner.getScanResult(static_cast<int>(index), count, page, std::min(wanted, kAgentsPerReply));
        if (count <= 0) break;
        agents.insert(agents.end(), page, page + count);
        index += static_cast<uint32_t>(count);
    }
    const bool more = agents.size() > static_cast<size_t>(kAgentsPerReply);
    if (more) agents.resize(kAgentsPerReply);
    ended = finished && !more;

    proto::FrameWriter reply = ScanReply(transactionId, proto::RC_OK);
    reply.Patch(16, static_cast<uint32_t>(agents.size()));
    reply.Patch(20, ended ? kScanEnded : kScanRunning);
    for (const ScanAgentInfo& agent : agents) {
        reply.Word(5);
        reply.Word(1);
        PutStringItem(reply, DATA_IP_ADDRESS, agent.host, sizeof agent.host);
        PutStringItem(reply, DATA_COMPUTER_NAME, agent.computerName, sizeof agent.computerName);
        PutStringItem(reply, DATA_NAME, agent.name, sizeof agent.name);
        PutStringItem(reply, DATA_MODEL, agent.model, sizeof agent.model);
        const int32_t kind = agent.agentKind;
        uint32_t length = sizeof kind;
        std::vector<uint8_t> item;
        AppendItem(item, DATA_AGENT_KIND, proto::ITEM_INT, 0, length, &kind);
        reply.Bytes(item.data(), item.size());
    }
    session.SendReply(reply);
}

// Serves the viewer's polls until the scan has ended, the viewer cancels or
// asks something else, or its next frame doesn't come.
void ScanLoop(HarlowCommunication& session, CScanUPSInfo& scanner) {
    std::vector<uint8_t> frame;
    for (;;) {
        if (!session.ReadNextFrame(frame, kPollFrameMax)) return;
        const uint32_t transaction = proto::GetWord(frame.data() + proto::OFF_TRANSACTION);
        auto word = [&frame](size_t offset) { return offset + 4 <= frame.size() ? proto::GetWord(frame.data() + offset) : 0u; };
        if (proto::GetWord(frame.data() + proto::OFF_COMMAND) != proto::CMD_SCAN_AGENTS) {
            session.SendHeader(proto::CMD_SCAN_AGENTS | proto::REPLY_FLAG, transaction, proto::RC_PARTIAL);
            return;
        }
        if (word(16) == kSubPoll) {
            bool ended = false;
            AnswerPoll(session, scanner, transaction, word(20), ended);
            if (ended || session.Ending()) return;
            continue;
        }
        LogDebug("HarlowCommunication::scanUPSAgent Cansel");
        const int steps = CancelAndWait(scanner);
        char text[128];
        std::snprintf(text, sizeof text, "HarlowCommunication::scanUPSAgent Cansel finish sleepCnt[%d] IsScanning[%d]",
                      steps, scanner.isRunning() ? 1 : 0);
        LogDebug(text);
        session.SendHeader(proto::CMD_SCAN_AGENTS | proto::REPLY_FLAG, transaction, proto::RC_OK);
        return;
    }
}

bool HandleScan(HarlowCommunication& session, const SessionRequest& request) {
    std::vector<std::string> texts;
    if (!ReadTargets(request, texts)) {
        proto::FrameWriter reply = ScanReply(request.transactionId, proto::RC_BAD_ARGUMENT);
        session.SendReply(reply);
        return true;
    }
    CScanUPSInfo& scanner = session.Scanner();
    // The start itself decides whether another scan runs, so two sessions
    // can't both get past it.
    const int started = texts.empty() ? scanner.scanStartIni(session.SharedPasswordCache(), UPSMAN_PORT)
                                      : scanner.scanStartList(texts, session.SharedPasswordCache(), UPSMAN_PORT);
    const int32_t result = started == SCAN_START_BUSY ? proto::RC_SCAN_BUSY : proto::RC_OK;

    proto::FrameWriter reply = ScanReply(request.transactionId, result);
    reply.Patch(20, kScanStarted);
    session.SendReply(reply);
    if (result != proto::RC_OK) return true;

    if (!session.Ending()) ScanLoop(session, scanner);
    if (scanner.isRunning()) {
        static const std::string endText = plat::Utf8ToCp932("HarlowCommunication::scanUPSAgent IsScanning　End");
        LogDebug("HarlowCommunication::scanUPSAgent IsScanning");
        CancelAndWait(scanner);
        LogDebug(endText);
    }
    return true;
}

}  // namespace

bool HandleScanAgents(HarlowCommunication& session, const SessionRequest& request) {
    switch (request.Word(16)) {
    case kSubStoredTargets: return HandleStoredTargets(session, request);
    case kSubStoreTargets: return HandleStoreTargets(session, request);
    default: return HandleScan(session, request);
    }
}
