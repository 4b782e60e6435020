// The file commands: named files of the collector's store up and down, and
// the schedule files of UPS agents read for the viewer or sent to agents.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "collector/agents/UPSAgentIF.h"
#include "collector/engine/Brantelcore.h"
#include "collector/model/TreeTypes.h"
#include "collector/model/UPSTreeManager.h"
#include "collector/server/BlockTransfer.h"
#include "collector/server/CommandHandlers.h"
#include "collector/server/FileStore.h"
#include "collector/server/HarlowCommunication.h"
#include "collector/service/ServiceLog.h"
#include "platform/AtomicFile.h"
#include "common/Protocol.h"
#include "common/Utilities.h"

namespace {

// A named-file request: its ItemRecord at 48, the name from 64.
constexpr size_t kItemOffset = 48;
constexpr size_t kNameOffset = 64;
// Largest viewer frame while the agent side of a transfer is followed.
constexpr size_t kAgentPollMax = 1024;
constexpr size_t kDistributionPollMax = 256;
// Waiting for an agent transfer to stop: polls and their spacing.
constexpr int kStopPolls = 100;
constexpr auto kStopPollGap = std::chrono::milliseconds(100);
constexpr auto kCancelSettle = std::chrono::milliseconds(50);
// Transfer state an agent reports after a cancel.
constexpr int32_t kTransferCancelled = 4096;
constexpr uint32_t kCopyFailedCode = 0x400000;

// A temporary file of the TEMP folder, removed with its owner.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool Make(const char* baseName) { return MakeTempFileName(m_path, baseName); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

BlockHeader StartHeader(const SessionRequest& request) {
    BlockHeader header;
    header.command = request.command;
    header.transactionId = request.transactionId;
    header.phase = proto::BLOCK_START;
    return header;
}

// The file id and name of a named-file request. False when the item isn't
// a string item shorter than 260 bytes lying wholly inside the frame.
bool ReadNamedFileItem(const SessionRequest& request, uint32_t& id, std::string& name) {
    if (request.size < kNameOffset) return false;
    id = request.Word(kItemOffset);
    const uint32_t type = request.Word(kItemOffset + 4);
    const uint32_t length = request.Word(kItemOffset + 12);
    if (type != proto::ITEM_STRING || length > NAMED_FILE_ITEM_MAX) return false;
    if (length > request.size - kNameOffset) return false;
    const char* text = reinterpret_cast<const char*>(request.data + kNameOffset);
    name.assign(text, length);
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    return true;
}

// The store path of a named file for the session's user.
bool ResolveNamedFile(HarlowCommunication& session, uint32_t id, const std::string& name, std::string& path) {
    if (HasDotDot(name)) return false;
    if (id == FILE_USER) return MakeUserFilePath(session.UserName(), name, path);
    if (id == FILE_SYSTEM) return MakeSystemFilePath(name, path);
    return false;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Waits (bounded) until an agent transfer no longer runs: the state can't be
// read, or its percentage has passed 99.
void WaitTransferStopped(uint32_t ups) {
    for (int i = 0; i < kStopPolls; ++i) {
        int32_t state = 0;
        int32_t percent = 0;
        if (!g_collector.GetTransferState(ups, state, percent) || percent > 99) return;
        std::this_thread::sleep_for(kStopPollGap);
    }
}

// Follows the agent's read of its schedule file, answering the viewer's
// polls, and sends the file once it has arrived.
BlockOutcome FollowAgentRead(HarlowCommunication& session, uint32_t ups, BlockHeader header,
                             const std::string& tempPath) {
    BlockOutcome outcome;
    std::vector<uint8_t> frame;
    for (;;) {
        if (!session.ReadNextFrame(frame, kAgentPollMax)) {
            // The viewer is gone: stop the agent before its file is removed.
            outcome.readFailed = true;
            g_collector.CancelTransfer(ups);
            WaitTransferStopped(ups);
            return outcome;
        }
        outcome.lastFrame = frame;
        header.transactionId = proto::GetWord(frame.data() + proto::OFF_TRANSACTION);
        if (CheckBlockRequest(frame, proto::CMD_READ_AGENT_FILE) != 0) {
            g_collector.CancelTransfer(ups);
            WaitTransferStopped(ups);
            std::this_thread::sleep_for(kCancelSettle);
            header.result = proto::RC_PARTIAL;
            header.detail = proto::XFER_CANCELLED;
            break;
        }
        int32_t state = 0;
        int32_t percent = 0;
        if (!g_collector.GetTransferState(ups, state, percent)) {
            header.result = proto::RC_PARTIAL;
            header.detail = proto::XFER_NO_PROGRESS;
            break;
        }
        header.result = proto::RC_OK;
        header.detail = 0;
        header.phase = proto::BLOCK_BUSY;
        header.progress = static_cast<uint32_t>(percent);
        header.total = 100;
        if (state == TRANSFER_DONE) {
            if (!SendBlockHeader(session, header)) return outcome;
            BlockOutcome sent = SendFileBlocks(session, tempPath, proto::CMD_READ_AGENT_FILE, header,
                                               BLOCK_BUFFER_SMALL);
            if (sent.lastFrame.empty()) sent.lastFrame = outcome.lastFrame;
            return sent;
        }
        if (state == TRANSFER_BUSY) {
            if (!SendBlockHeader(session, header)) return outcome;
            continue;
        }
        header.result = proto::RC_PARTIAL;
        header.detail = state == TRANSFER_NO_COMM       ? proto::XFER_NO_AGENT_COMM
                        : state == kTransferCancelled ? proto::XFER_CANCELLED
                                                      : proto::XFER_AGENT_FAILED;
        break;
    }
    SendBlockHeader(session, header);
    outcome.result = header.result;
    outcome.detail = header.detail;
    return outcome;
}

// The UPS entries an uploaded schedule file goes to: the target itself when
// it is a monitored UPS, else the UPS entries of the group the user may see.
std::vector<uint32_t> DistributionTargets(uint32_t user, uint32_t target) {
    if (g_collector.IsMonitored(target)) return {target};
    std::vector<NodeId> list;
    if (g_treeManager.GetUPSInGroup(user, target, list) != 0) list.clear();
    return std::vector<uint32_t>(list.begin(), list.end());
}

uint32_t DetailOfState(int32_t state) {
    switch (state) {
    case TRANSFER_NO_COMM: return proto::XFER_NO_AGENT_COMM;
    case kTransferCancelled: return proto::XFER_CANCELLED;
    case TRANSFER_UNSUPPORTED: return proto::XFER_NOT_SUPPORTED;
    default: return proto::XFER_AGENT_FAILED;
    }
}

// Sends the uploaded file to each target in turn, answering the viewer's
// polls with the progress of the current one. header carries the last
// reply of the upload; returns the outcome of the last reply sent.
BlockOutcome DistributeScheduleFile(HarlowCommunication& session, uint32_t requestTarget,
                                    const std::vector<uint32_t>& targets, BlockHeader header,
                                    const std::string& tempPath) {
    BlockOutcome outcome;
    std::vector<uint8_t> frame;
    // Reads the next poll; false (after answering a frame that is not one)
    // when the distribution has to end.
    auto nextPoll = [&]() {
        if (!session.ReadNextFrame(frame, kDistributionPollMax)) {
            outcome.readFailed = true;
            return false;
        }
        outcome.lastFrame = frame;
        header.transactionId = proto::GetWord(frame.data() + proto::OFF_TRANSACTION);
        const uint32_t check = CheckBlockRequest(frame, proto::CMD_SEND_AGENT_FILE);
        if (check == 0) return true;
        header.result = proto::RC_PARTIAL;
        header.detail = check;
        SendBlockHeader(session, header);
        return false;
    };
    auto finish = [&]() {
        outcome.result = header.result;
        outcome.detail = header.detail;
        return outcome;
    };

    header.result = proto::RC_OK;
    header.detail = 0;
    header.progress = 0;
    header.total = 0;
    if (targets.empty()) {
        // Nothing to send to: the first poll ends the exchange.
        if (!nextPoll()) return finish();
        header.phase = proto::BLOCK_END;
        header.target = requestTarget;
        header.detail = proto::XFER_AGENT_START_FAILED;
        SendBlockHeader(session, header);
        return finish();
    }

    for (size_t i = 0; i < targets.size(); ++i) {
        const uint32_t ups = targets[i];
        const uint32_t endPhase = i + 1 == targets.size() ? proto::BLOCK_END : proto::BLOCK_NEXT_TARGET;
        header.target = ups;
        header.phase = proto::BLOCK_DATA;
        header.detail = 0;
        header.progress = 0;
        header.total = 100;
        const bool started = g_collector.SetScheduleFile(ups, tempPath.c_str()) != 0;
        for (;;) {
            if (!nextPoll()) {
                // The file must stay until the agent has taken it.
                if (started) WaitTransferStopped(ups);
                return finish();
            }
            header.result = proto::RC_OK;
            if (!started) {
                header.phase = endPhase;
                header.detail = proto::XFER_AGENT_START_FAILED;
                if (!SendBlockHeader(session, header)) return finish();
                break;
            }
            int32_t state = 0;
            int32_t percent = 0;
            if (!g_collector.GetTransferState(ups, state, percent)) {
                header.result = proto::RC_PARTIAL;
                header.detail = proto::XFER_NO_PROGRESS;
                if (!session.SendHeader(proto::CMD_SEND_AGENT_FILE | proto::REPLY_FLAG, header.transactionId,
                                        proto::RC_PARTIAL))
                    return finish();
                break;
            }
            header.phase = proto::BLOCK_DATA;
            header.progress = static_cast<uint32_t>(percent);
            header.total = 100;
            if (state == TRANSFER_BUSY) {
                if (!SendBlockHeader(session, header)) return finish();
                continue;
            }
            header.phase = endPhase;
            header.detail = state == TRANSFER_DONE ? 0 : DetailOfState(state);
            if (!SendBlockHeader(session, header)) return finish();
            break;
        }
    }
    return finish();
}

}  // namespace

bool HandleGetFile(HarlowCommunication& session, const SessionRequest& request) {
    BlockHeader header = StartHeader(request);
    uint32_t id = 0;
    std::string name;
    std::string path;
    TempFile copy;
    if (!ReadNamedFileItem(request, id, name) || !ResolveNamedFile(session, id, name, path)) {
        header.result = proto::RC_PARTIAL;
    } else if (!IsRegularFile(path)) {
        header.detail = proto::XFER_NO_FILE;
    } else if (!copy.Make("tempF.tmp") || !plat::CopyFileAtomically(path, copy.Path(), 0600)) {
        const int error = errno;
        WriteLog(LOG_ERROR, kCopyFailedCode,
                 FormatText("CopyFile [%s]->[%s] GetLastError[%d]", path.c_str(), copy.Path().c_str(), error).c_str());
        header.result = proto::RC_PARTIAL;
    }
    if (!SendBlockHeader(session, header)) return true;
    session.LogTraffic(proto::LOGCODE_GET_FILE, request.Word(proto::OFF_PHASE), header.result, request);
    if (header.result != 0 || header.detail != 0) return true;

    const BlockOutcome sent =
        SendFileBlocks(session, copy.Path(), request.command, header, BLOCK_BUFFER_SMALL);
    WriteLog(LOG_TRAFFIC, proto::LOGCODE_GET_FILE,
             FormatText("Err[0x%X][0x%X] recErr[%d] file[%s]", static_cast<uint32_t>(sent.result), sent.detail,
                    sent.readFailed ? 1 : 0, copy.Path().c_str())
                 .c_str());
    return true;
}

bool HandlePutFile(HarlowCommunication& session, const SessionRequest& request) {
    uint32_t id = 0;
    std::string name;
    std::string path;
    int32_t refusal = proto::RC_OK;
    if (!ReadNamedFileItem(request, id, name) || !ResolveNamedFile(session, id, name, path))
        refusal = proto::RC_PARTIAL;
    else if (id == FILE_SYSTEM && session.UserId() != ROOT_USER_NUMBER)
        refusal = proto::RC_NO_RIGHT;  // the system files (the allow list among them) are the root user's
    if (refusal != proto::RC_OK) {
        BlockHeader header = StartHeader(request);
        header.result = refusal;
        SendBlockHeader(session, header);
        session.LogTraffic(proto::LOGCODE_PUT_FILE, request.Word(proto::OFF_PHASE), refusal, request);
        return true;
    }

    TempFile upload;
    upload.Make("tempUser.tmp");  // without a name the receiver reports XFER_CREATE_FAILED
    // A named file is small: an upload over the file or folder limit is
    // refused before it can fill the disk.
    const uint64_t room = NamedFileRoom(path, ReadNamedFileLimits());
    const BlockOutcome received = ReceiveFileBlocks(session, request.transactionId, request.command,
                                                    request.Word(proto::OFF_PROGRESS), upload.Path(), path, room);
    WriteLog(LOG_TRAFFIC, proto::LOGCODE_PUT_FILE,
             FormatText("Err[0x%X][0x%x]", static_cast<uint32_t>(received.result), received.detail).c_str());
    return true;
}

bool HandleReadAgentFile(HarlowCommunication& session, const SessionRequest& request) {
    const uint32_t ups = request.Word(proto::OFF_PHASE);
    BlockHeader header = StartHeader(request);
    TempFile file;
    if (!g_treeManager.HasRight(session.UserId(), ups, RIGHT_CONTROL)) {
        header.result = proto::RC_NO_RIGHT;
    } else if (!file.Make("temp.tmp")) {
        header.result = proto::RC_PARTIAL;
        header.detail = proto::XFER_CREATE_FAILED;
    } else if (g_collector.GetScheduleFile(ups, file.Path().c_str()) == 0) {
        // Answered in the first reply: a frame of its own would arrive
        // unasked and put the exchange out of step.
        header.result = proto::RC_PARTIAL;
        header.detail = proto::XFER_AGENT_START_FAILED;
    }
    const bool started = header.result == proto::RC_OK;
    const bool sent = SendBlockHeader(session, header);
    session.LogTraffic(proto::LOGCODE_READ_AGENT_FILE, ups, header.result, request);
    if (!started) return true;
    if (!sent) {
        g_collector.CancelTransfer(ups);
        WaitTransferStopped(ups);
        return true;
    }

    const BlockOutcome outcome = FollowAgentRead(session, ups, header, file.Path());
    WriteLog(LOG_TRAFFIC, proto::LOGCODE_READ_AGENT_FILE,
             FormatText("Err[0x%X][0x%X] recErr[%d] file[%s]", static_cast<uint32_t>(outcome.result), outcome.detail,
                    outcome.readFailed ? 1 : 0, file.Path().c_str())
                 .c_str());
    return true;
}

bool HandleSendAgentFile(HarlowCommunication& session, const SessionRequest& request) {
    const uint32_t target = request.Word(proto::OFF_PHASE);
    if (!g_treeManager.HasRight(session.UserId(), target, RIGHT_CONTROL)) {
        BlockHeader header = StartHeader(request);
        header.result = proto::RC_NO_RIGHT;
        SendBlockHeader(session, header);
        session.LogTraffic(proto::LOGCODE_SEND_AGENT_FILE, target, proto::RC_NO_RIGHT, request);
        return true;
    }
    session.LogTraffic(proto::LOGCODE_SEND_AGENT_FILE, target, proto::RC_OK, request);

    TempFile upload;
    upload.Make("temp.tmp");  // without a name the receiver reports XFER_CREATE_FAILED
    BlockOutcome outcome = ReceiveFileBlocks(session, request.transactionId, request.command,
                                             request.Word(proto::OFF_PROGRESS), upload.Path(), std::string());
    if (outcome.detail == 0 && !outcome.readFailed) {
        BlockHeader header = StartHeader(request);
        header.phase = proto::BLOCK_END;
        const std::vector<uint32_t> targets = DistributionTargets(session.UserId(), target);
        BlockOutcome distributed = DistributeScheduleFile(session, target, targets, header, upload.Path());
        if (distributed.lastFrame.empty()) distributed.lastFrame = outcome.lastFrame;
        outcome = std::move(distributed);
    }
    WriteLog(LOG_TRAFFIC, proto::LOGCODE_SEND_AGENT_FILE,
             FormatText("Err[0x%X][0x%x]", static_cast<uint32_t>(outcome.result), outcome.detail).c_str(),
             outcome.lastFrame.data(), std::min<size_t>(outcome.lastFrame.size(), 48));
    return true;
}
