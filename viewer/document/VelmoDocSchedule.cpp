// Editing the schedule file of a UPS agent: the collector reads it from the
// agent into a temporary file, the outside schedule editor changes it, and
// the collector sends it on to the agents of a node. Both transfers run under
// the progress window; the editor runs on the user-interface thread between
// them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/Frame.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/LocalFile.h"
#include "viewer/document/ScheduleEditor.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/VelmoDoc.h"
#include "viewer/document/ViewerTempFiles.h"

namespace {

constexpr uint32_t IDS_FROM_AGENT = 61532;        // "UPSｴｰｼﾞｪﾝﾄから獲得中"
constexpr uint32_t IDS_READING = 61533;           // "読み込み中"
constexpr uint32_t IDS_TO_COLLECTOR = 61534;      // "データ収集に転送中・・・"
constexpr uint32_t IDS_TO_AGENTS = 61535;         // "UPSｴｰｼﾞｪﾝﾄに送信中・・・"
constexpr uint32_t IDS_UPLOAD_DONE = 61536;       // "データ収集にスケジュールファイルの転送が成功しました。"
constexpr uint32_t IDS_UPLOAD_FAILED = 61537;     // "データ収集にスケジュールファイルの転送が失敗しました。"
constexpr uint32_t IDS_AGENTS_FAILED = 61538;     // "UPSｴｰｼﾞｪﾝﾄにスケジュールファイルの転送が失敗しました。"
constexpr uint32_t IDS_AGENT_DONE = 61539;        // "UPSｴｰｼﾞｪﾝﾄにスケジュールファイルの転送が成功しました。"
constexpr uint32_t IDS_GET_FILE_FAILED = 62511;   // "ファイルの獲得に失敗しました。"
constexpr uint32_t IDS_GENERAL_ERROR = 61522;     // "エラー"

constexpr size_t kFrameSize = 48;
constexpr uint32_t kReadChunk = 3000;             // the chunk size a read asks for
constexpr uint32_t kSendChunkMax = 956;           // an upload frame's data at most
constexpr size_t kItemOffset = 48;                // an upload frame's ItemRecord
constexpr size_t kItemData = 64;
constexpr size_t kDataItemFlag = 60;              // a data frame's ItemRecord at 52
constexpr size_t kDataItemLength = 64;
constexpr size_t kDataChunk = 68;
constexpr auto kPause = std::chrono::milliseconds(200);
constexpr size_t kNodeNameBuffer = 256;
constexpr int kLocalFileFailed = -1;
constexpr int kRefused = 1;

constexpr uint32_t kPollAfterRead = 500;
constexpr uint32_t kPollAfterSend = 2000;

uint32_t Word(const std::vector<uint8_t>& frame, size_t offset) {
    return offset + 4 <= frame.size() ? proto::GetWord(frame.data() + offset) : 0;
}

int64_t Percent(uint64_t done, uint64_t total) { return static_cast<int64_t>(done * 100 / total); }

}  // namespace

int CVelmoDoc::ReadScheduleFile(IProgressSink& progress, uint32_t sourceId, std::string& path) {
    progress.PostProgress(PROGRESS_RESET, 0);
    progress.PostProgress(PROGRESS_TEXT_ID, IDS_FROM_AGENT);
    MakeViewerTempFile(path, "temp.tmp", true);
    FileDescriptor file(OpenViewerTempFileForWriting(path));
    if (file.Get() < 0) {
        // The data would have nowhere to go.
        progress.PostProgress(PROGRESS_DONE, kLocalFileFailed);
        return kLocalFileFailed;
    }

    const uint32_t waits = static_cast<uint32_t>(m_commTimeout);
    std::vector<uint8_t> request(kFrameSize, 0);
    const uint32_t transaction = BuildHeader(request.data(), proto::CMD_READ_AGENT_FILE, kFrameSize);
    const uint32_t replyCommand = proto::CMD_READ_AGENT_FILE | proto::REPLY_FLAG;
    proto::PutWord(request.data() + 16, sourceId);
    proto::PutWord(request.data() + proto::OFF_PROGRESS, proto::BLOCK_OPEN);
    proto::PutWord(request.data() + proto::OFF_TOTAL, kReadChunk);
    std::vector<uint8_t> reply;
    int result = Request(request, reply, waits);
    if (result == 0 && (!CheckReply(reply, replyCommand, transaction) || Word(reply, proto::OFF_USER_OR_RESULT) != 0)) {
        const int32_t code = CheckReply(reply, replyCommand, transaction)
                                 ? static_cast<int32_t>(Word(reply, proto::OFF_USER_OR_RESULT))
                                 : FailureCode(reply);
        uint32_t stringId = 0;
        const std::string text = GetErrorText(code, &stringId);
        if (stringId == IDS_GENERAL_ERROR)
            AddMessageId(MSG_LEVEL_ERROR, IDS_GET_FILE_FAILED, 0, std::string());
        else
            AddMessage(MSG_LEVEL_ERROR, text, 0, std::string());
        result = kRefused;
    }

    // The later frames keep the open frame's transaction.
    uint32_t done = 0, total = 0;
    if (result == 0) {
        proto::PutWord(request.data() + proto::OFF_PROGRESS, proto::BLOCK_NEXT);
        for (;;) {
            result = Request(request, reply, waits);
            if (result != 0) break;
            if (!CheckReply(reply, replyCommand, transaction) || Word(reply, proto::OFF_USER_OR_RESULT) != 0) {
                result = kRefused;
                break;
            }
            const uint32_t phase = Word(reply, proto::OFF_PHASE);
            if (phase == proto::BLOCK_END) break;
            if (phase == proto::BLOCK_DATA) {
                progress.PostProgress(PROGRESS_TEXT_ID, IDS_READING);
                if (Word(reply, kDataItemFlag) == 0) {
                    const uint32_t length = Word(reply, kDataItemLength);
                    // The chunk must lie inside the reply.
                    if (reply.size() < kDataChunk || length > reply.size() - kDataChunk) {
                        result = COMM_FRAME_SIZE;
                        break;
                    }
                    done = Word(reply, proto::OFF_PROGRESS);
                    total = Word(reply, proto::OFF_TOTAL);
                    if (!WriteAll(file.Get(), reply.data() + kDataChunk, length)) {
                        result = kLocalFileFailed;
                        break;
                    }
                }
            } else if (phase == proto::BLOCK_BUSY) {
                // The collector stays busy while the agent sends it the file;
                // the user can cancel (the busy replies carry a percentage).
                Pause(kPause);
            } else {
                // No phase of a download: give up at once.
                result = COMM_INCOMPLETE;
                proto::PutWord(request.data() + proto::OFF_PROGRESS, proto::BLOCK_CANCEL);
                SyncRequest(request, reply, waits);
                break;
            }
            const uint32_t whole = Word(reply, proto::OFF_TOTAL);
            if (whole != 0) {
                const int64_t percent = Percent(Word(reply, proto::OFF_PROGRESS), whole);
                if (progress.SendProgress(PROGRESS_PERCENT, percent) != 0) {
                    progress.SendProgress(PROGRESS_CANCEL_RESET, percent);
                    result = COMM_CANCELLED;
                    proto::PutWord(request.data() + proto::OFF_PROGRESS, proto::BLOCK_CANCEL);
                    SyncRequest(request, reply, waits);
                    break;
                }
            }
        }
    }
    file.Close();
    if (result != COMM_CANCELLED && done != total) result = COMM_INCOMPLETE;
    progress.PostProgress(result == COMM_CANCELLED ? PROGRESS_CANCELLED : PROGRESS_DONE, result);
    return result;
}

int CVelmoDoc::SendScheduleFile(IProgressSink& progress, const std::string& path, uint32_t targetId) {
    progress.PostProgress(PROGRESS_RESET, 0);
    progress.PostProgress(PROGRESS_TEXT_ID, IDS_TO_COLLECTOR);
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        progress.PostProgress(PROGRESS_DONE, kLocalFileFailed);
        return kLocalFileFailed;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    const uint32_t waits = static_cast<uint32_t>(m_commTimeout);
    const uint32_t replyCommand = proto::CMD_SEND_AGENT_FILE | proto::REPLY_FLAG;
    std::vector<uint8_t> open(kFrameSize, 0);
    const uint32_t transaction = BuildHeader(open.data(), proto::CMD_SEND_AGENT_FILE, kFrameSize);
    proto::PutWord(open.data() + 16, targetId);
    proto::PutWord(open.data() + proto::OFF_PROGRESS, proto::BLOCK_OPEN);
    std::vector<uint8_t> reply;
    int result = Request(open, reply, waits);
    // A reply that refuses a frame: its Result or Detail is set.
    auto refused = [&]() {
        return !CheckReply(reply, replyCommand, transaction) || Word(reply, proto::OFF_USER_OR_RESULT) != 0 ||
               Word(reply, proto::OFF_DETAIL) != 0;
    };
    if (result == 0 && refused()) {
        AddMessageId(MSG_LEVEL_ERROR, IDS_UPLOAD_FAILED, Word(reply, proto::OFF_TARGET), std::string());
        result = kRefused;
    }

    // Every later frame is the open frame's header with its own words.
    std::vector<uint8_t> frame;
    auto startFrame = [&](size_t frameSize, uint32_t blockRequest) {
        frame.assign(frameSize, 0);
        std::copy(open.begin(), open.begin() + proto::FRAME_HEADER_SIZE, frame.begin());
        proto::PutWord(frame.data() + proto::OFF_FRAME_SIZE, static_cast<uint32_t>(frameSize));
        proto::PutWord(frame.data() + proto::OFF_PROGRESS, blockRequest);
    };

    // The upload into the collector. A frame that fails or is refused ends
    // it: the collector has then given up the upload, and nothing reaches
    // the agents.
    if (result == 0) {
        const int32_t offered = static_cast<int32_t>(Word(reply, proto::OFF_PROGRESS));
        if (offered <= 0) {
            // Nothing could ever be sent: end the collector's side and fail.
            startFrame(kFrameSize, proto::BLOCK_INCOMPLETE);
            SyncRequest(frame, reply, waits);
            AddMessageId(MSG_LEVEL_ERROR, IDS_UPLOAD_FAILED, targetId, std::string());
            result = kRefused;
        }
        const uint32_t chunk = std::min<uint32_t>(kSendChunkMax, static_cast<uint32_t>(std::max(offered, 0)));
        uint64_t sent = 0;
        while (result == 0) {
            std::vector<uint8_t> data(chunk);
            const ssize_t got = ReadUpTo(file.Get(), data.data(), chunk);
            const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
            startFrame(kItemData + n, proto::BLOCK_NEXT);
            proto::PutWord(frame.data() + proto::OFF_TOTAL, static_cast<uint32_t>(size));
            proto::PutWord(frame.data() + proto::OFF_DETAIL, static_cast<uint32_t>(sent));
            proto::PutWord(frame.data() + kItemOffset, 0);
            proto::PutWord(frame.data() + kItemOffset + 4, proto::ITEM_BINARY);
            proto::PutWord(frame.data() + kItemOffset + 8, 0);
            proto::PutWord(frame.data() + kItemOffset + 12, static_cast<uint32_t>(n));
            std::copy(data.begin(), data.begin() + static_cast<long>(n), frame.begin() + kItemData);
            result = Request(frame, reply, waits);
            if (result != 0) break;
            if (refused()) {
                AddMessageId(MSG_LEVEL_ERROR, IDS_UPLOAD_FAILED, targetId, std::string());
                result = kRefused;
                break;
            }
            sent += n;
            if (got < static_cast<ssize_t>(chunk)) {
                // The end of the file (or a read error): close the upload.
                startFrame(kFrameSize, sent == size && got >= 0 ? proto::BLOCK_COMPLETE : proto::BLOCK_INCOMPLETE);
                result = Request(frame, reply, waits);
                if (result != 0) break;
                if (refused() || Word(reply, proto::OFF_PHASE) != proto::BLOCK_END || sent != size || got < 0) {
                    AddMessageId(MSG_LEVEL_ERROR, IDS_UPLOAD_FAILED, targetId, std::string());
                    result = kRefused;
                } else {
                    AddMessageId(MSG_LEVEL_INFO, IDS_UPLOAD_DONE, targetId, std::string());
                }
                break;
            }
            if (size > 0) {
                const int64_t percent = Percent(sent, size);
                if (progress.SendProgress(PROGRESS_PERCENT, percent) != 0) {
                    progress.SendProgress(PROGRESS_CANCEL_RESET, percent);
                    result = COMM_CANCELLED;
                    // The collector gives the upload up at this frame.
                    startFrame(kFrameSize, proto::BLOCK_CANCEL);
                    SyncRequest(frame, reply, waits);
                    break;
                }
            }
        }
    }
    file.Close();
    progress.PostProgress(PROGRESS_TEXT_ID, IDS_TO_AGENTS);

    // The collector sends the file to the agents, one target after the
    // other; every poll tells which target it is working on.
    bool ended = false;
    while (result == 0 && !ended) {
        Pause(kPause);
        startFrame(kFrameSize, proto::BLOCK_NEXT);
        const int polled = Request(frame, reply, waits);
        if (polled != 0) {
            AddMessageId(MSG_LEVEL_ERROR, IDS_AGENTS_FAILED, 0, std::string());
            result = polled;
            break;
        }
        const uint32_t target = Word(reply, proto::OFF_TARGET);
        if (!CheckReply(reply, replyCommand, transaction) || Word(reply, proto::OFF_USER_OR_RESULT) != 0) {
            AddMessageId(MSG_LEVEL_ERROR, IDS_UPLOAD_FAILED, target, std::string());
            result = kRefused;
            break;
        }
        // The target's name is looked up where the tree lives.
        std::string name;
        progress.SendToWindow([&] { GetNodeName(target, name, kNodeNameBuffer); });
        progress.SendProgressText(PROGRESS_TITLE, name);
        const uint32_t phase = Word(reply, proto::OFF_PHASE);
        if (phase == proto::BLOCK_END) ended = true;
        if (phase == proto::BLOCK_END || phase == proto::BLOCK_NEXT_TARGET) {
            const uint32_t detail = Word(reply, proto::OFF_DETAIL);
            if (detail != 0) {
                std::string text;
                int level = MSG_LEVEL_ERROR;
                GetAgentMessage(AGENT_MSG_SEQUENCE, static_cast<int>(detail), text, level);
                AddMessage(level, text, target, std::string());
            } else {
                AddMessageId(MSG_LEVEL_INFO, IDS_AGENT_DONE, target, std::string());
            }
        }
        const uint32_t whole = Word(reply, proto::OFF_TOTAL);
        if (whole != 0) {
            const int64_t percent = Percent(Word(reply, proto::OFF_PROGRESS), whole);
            if (progress.SendProgress(PROGRESS_PERCENT, percent) != 0) {
                progress.SendProgress(PROGRESS_CANCEL_RESET, percent);
                result = COMM_CANCELLED;
                break;
            }
        }
    }
    progress.PostProgress(result == COMM_CANCELLED ? PROGRESS_CANCELLED : PROGRESS_DONE, result);
    return result;
}

void CVelmoDoc::EditSchedule(const CNodeSnapshot& source, const CNodeSnapshot& target) {
    if (!FindSameNode(source) || !FindSameNode(target)) return;
    const uint32_t sourceId = source.GetId();
    const uint32_t targetId = target.GetId();
    std::string path;
    const int readResult = RunLongOperation(OP_READ_SCHEDULE, true, kPollAfterRead, [&](IProgressSink& progress) {
        ReadScheduleFile(progress, sourceId, path);
    });
    if (readResult == 0) {
        int changed = 0;
        CScheduleEditor::Run(CScheduleEditor::ResolveLibraryPath(m_scheduleEditor), path, changed);
        // The progress window and the editor's windows ran the event loop:
        // the file goes only to the node it was edited for.
        if (changed != 0 && FindSameNode(target)) {
            RunLongOperation(OP_SEND_SCHEDULE, false, kPollAfterSend,
                             [&](IProgressSink& progress) { SendScheduleFile(progress, path, targetId); });
        }
    }
    if (readResult != 0 && readResult != COMM_CANCELLED)
        ShowMessageBox(LoadStringCp932(IDS_GET_FILE_FAILED), MSGBOX_OK | MSGBOX_ICON_WARNING);
    if (!path.empty()) ::unlink(path.c_str());
}
