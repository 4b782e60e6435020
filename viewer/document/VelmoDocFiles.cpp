// Named-file transfers with the collector's file store: downloads into the
// viewer's temporary folder, uploads of local files, under the progress
// window.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "common/Frame.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/DownloadWatch.h"
#include "viewer/document/LocalFile.h"
#include "viewer/document/VelmoDoc.h"
#include "viewer/document/ViewerTempFiles.h"

namespace {

constexpr uint32_t kDownloadChunk = 3000;   // the chunk size a download asks for
constexpr uint32_t kUploadOpenChunk = 184;  // the word the upload's open frame carries
constexpr uint32_t kUploadChunkMax = 956;   // an upload frame's data at most
// Offsets in the frames the viewer sends: the item record is four words, so the item's bytes start
// at 48 + 16 = 64.
constexpr size_t kItemOffset = 48;          // a viewer frame's ItemRecord
constexpr size_t kItemData = 64;
// Offsets in the collector's data frames, whose record starts four bytes later than the viewer's:
// flag at 52 + 8 = 60, length at 52 + 12 = 64, chunk bytes from 52 + 16 = 68.
constexpr size_t kDataItemFlag = 60;        // a collector data frame's ItemRecord at 52
constexpr size_t kDataItemLength = 64;
constexpr size_t kDataChunk = 68;
constexpr auto kBusyPause = std::chrono::milliseconds(200);
// Transfer results next to the COMM_ codes. The Run functions take zero alone as success, so each
// of these has to stay non-zero.
constexpr int kLocalFileFailed = -1;
constexpr int kRefused = 1;
constexpr uint32_t IDS_READING = 62523;      // "設定情報の読み込み中・・・"
constexpr uint32_t IDS_WRITING = 62524;      // "設定情報の書き込み中・・・"
constexpr uint32_t IDS_TRANSFER_FAILED = 61537;  // "データ収集にスケジュールファイルの転送が失敗しました。"

// Poll timer periods after the long operations.
constexpr uint32_t kPollAfterColumns = 500;
constexpr uint32_t kPollAfterSystemFile = 5000;
constexpr uint32_t kPollAfterUpload = 500;

// Reads a word of a reply of unknown length. A word that doesn't fit entirely reads as 0: offset
// 60 in a 62-byte frame gives 0, because 64 > 62. A missing word therefore looks like a zero one,
// and lengths taken from a reply need their own check.
uint32_t Word(const std::vector<uint8_t>& frame, size_t offset) {
    return offset + 4 <= frame.size() ? proto::GetWord(frame.data() + offset) : 0;
}

// A worker's view of the progress window when there is no window: nothing is
// shown, the result is kept and cancel is never asked for.
class SilentProgress : public IProgressSink {
public:
    void PostProgress(uint32_t code, int64_t value) override {
        // The job's function returns nothing, so this final code is the only way RunLongOperation
        // learns the outcome without a window.
        if (code == PROGRESS_DONE || code == PROGRESS_CANCELLED) result = static_cast<int>(value);
    }
    int64_t SendProgress(uint32_t, int64_t) override { return 0; }
    int result = 0;
};

}  // namespace

// Builds the frame that opens a download or an upload. The caller still has to set the block
// request at OFF_PROGRESS and the chunk word at OFF_TOTAL before sending it.
std::vector<uint8_t> CVelmoDoc::NamedFileRequest(uint32_t command, uint32_t fileId, const std::string& name,
                                                 uint32_t& transaction) {
    // The name item: id, ITEM_STRING, flag 0, the name and its NUL.
    const uint32_t length = static_cast<uint32_t>(name.size() + 1);
    // The zero fill supplies the name's NUL, as only the name's own characters are copied below.
    // "column.ini" has 10 characters, so length is 11 and the frame 75 bytes.
    std::vector<uint8_t> request(kItemData + length, 0);
    transaction = BuildHeader(request.data(), command, static_cast<uint32_t>(request.size()));
    proto::PutWord(request.data() + kItemOffset, fileId);
    proto::PutWord(request.data() + kItemOffset + 4, proto::ITEM_STRING);
    proto::PutWord(request.data() + kItemOffset + 8, 0);
    proto::PutWord(request.data() + kItemOffset + 12, length);
    std::copy(name.begin(), name.end(), request.begin() + kItemData);
    return request;
}

// Fetches a file by asking for one block at a time and appending each to a temporary file. path is
// set before anything is transferred, so after a failure it can name an empty or partial file,
// which the caller has to remove.
int CVelmoDoc::GetNamedFile(IProgressSink& progress, std::string& path, uint32_t fileId, const std::string& name) {
    progress.PostProgress(PROGRESS_RESET, 0);
    progress.PostProgress(PROGRESS_TEXT_ID, IDS_READING);
    MakeViewerTempFile(path, "temp.tmp", true);
    FileDescriptor file(OpenViewerTempFileForWriting(path));
    if (file.Get() < 0) {
        progress.PostProgress(PROGRESS_DONE, kLocalFileFailed);
        return kLocalFileFailed;
    }

    const uint32_t waits = static_cast<uint32_t>(m_commTimeout);
    uint32_t transaction = 0;
    std::vector<uint8_t> request = NamedFileRequest(proto::CMD_GET_FILE, fileId, name, transaction);
    proto::PutWord(request.data() + proto::OFF_PROGRESS, proto::BLOCK_OPEN);
    proto::PutWord(request.data() + proto::OFF_TOTAL, kDownloadChunk);
    std::vector<uint8_t> reply;
    int result = Request(request, reply, waits);
    // The reply's own result word counts only once the exchange itself succeeded; otherwise the
    // communication code is kept.
    if (result == 0 && Word(reply, proto::OFF_USER_OR_RESULT) != 0) result = kRefused;

    // Taken from data frames only. Both stay 0 when the collector ends without sending any data,
    // so an empty file passes the completeness test at the end.
    uint32_t done = 0, total = 0;
    if (result == 0 && Word(reply, proto::OFF_DETAIL) == 0) {
        // The open request is reused for the whole transfer: only its block word changes, while
        // header, name item and chunk size stay as they were.
        proto::PutWord(request.data() + proto::OFF_PROGRESS, proto::BLOCK_NEXT);
        // Ends the collector's side when the viewer stops early (its reply is not examined).
        auto cancel = [&]() {
            proto::PutWord(request.data() + proto::OFF_PROGRESS, proto::BLOCK_CANCEL);
            // This hands over the shared reply buffer, so the loop is left right after a cancel
            // and nothing more is read from reply.
            SyncRequest(request, reply, waits);
        };
        CDownloadWatch watch(m_commTimeout);
        for (;;) {
            result = Request(request, reply, waits);
            if (result != 0) break;
            if (Word(reply, proto::OFF_USER_OR_RESULT) != 0) {
                result = kRefused;
                break;
            }
            const uint32_t phase = Word(reply, proto::OFF_PHASE);
            if (phase == proto::BLOCK_END) break;
            // A data frame whose item flag is set falls through both branches: nothing is written,
            // the watch isn't told of progress, and the next block is asked for unless the watch
            // has expired.
            if (phase == proto::BLOCK_DATA && Word(reply, kDataItemFlag) == 0) {
                // The length is the sender's claim. The frame size is compared with kDataChunk
                // first because the subtraction is unsigned and would wrap for a shorter reply. A
                // 168-byte reply can hold at most 100 bytes of chunk.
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
                // Only a chunk that was written counts as progress. Busy replies don't, so a
                // collector that stays busy runs into the timeout.
                watch.Progressed();
            } else if (phase != proto::BLOCK_DATA && phase != proto::BLOCK_BUSY) {
                // No phase of a download: give up at once, as when no chunk comes.
                result = COMM_INCOMPLETE;
            }
            // An unknown phase has set its result already, and the test for 0 keeps the timeout
            // from replacing it.
            if (result == 0 && watch.Expired()) result = COMM_TIMEOUT;
            if (result != 0) {
                cancel();
                break;
            }
            // Only a busy reply is followed by a pause; after a data chunk the next one is
            // requested at once.
            if (phase == proto::BLOCK_BUSY) Pause(kBusyPause);
            const uint32_t whole = Word(reply, proto::OFF_TOTAL);
            if (whole != 0) {
                // Widened before multiplying: 50,000,000 bytes times 100 is 5,000,000,000, more
                // than 32 bits hold. The test above keeps a total of 0 from being a divisor.
                const int64_t percent = static_cast<int64_t>(Word(reply, proto::OFF_PROGRESS)) * 100 / whole;
                // Unlike a posted message, a sent one returns an answer, and non-zero means the
                // user asked to cancel.
                if (progress.SendProgress(PROGRESS_PERCENT, percent) != 0) {
                    progress.SendProgress(PROGRESS_CANCEL_RESET, percent);
                    result = COMM_CANCELLED;
                    cancel();
                    break;
                }
            }
        }
    }
    // An end phase alone isn't success: if the last data frame reported 3000 of 7000 bytes, the
    // download is incomplete.
    if (result != COMM_CANCELLED && result == 0 && done != total) result = COMM_INCOMPLETE;
    // The launchers ignore the return value and rely on this final post, so every way out has to
    // post one; the early return above does so itself.
    progress.PostProgress(result == COMM_CANCELLED ? PROGRESS_CANCELLED : PROGRESS_DONE, result);
    return result;
}

// Sends a local file in numbered-by-offset chunks, each answered before the next is read. The file
// is opened and checked first, so an unusable path fails before the collector hears of the upload.
int CVelmoDoc::PutNamedFile(IProgressSink& progress, const std::string& localPath, uint32_t fileId,
                            const std::string& name) {
    progress.PostProgress(PROGRESS_RESET, 0);
    progress.PostProgress(PROGRESS_TEXT_ID, IDS_WRITING);
    FileDescriptor file(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Only a regular file has a size that can serve for the percentage and for the final
    // completeness check.
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        progress.PostProgress(PROGRESS_DONE, kLocalFileFailed);
        return kLocalFileFailed;
    }
    // The size is fixed here. If the file grows or shrinks during the upload, sent no longer
    // equals it and the upload is closed as incomplete.
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    const uint32_t waits = static_cast<uint32_t>(m_commTimeout);
    uint32_t transaction = 0;
    std::vector<uint8_t> open = NamedFileRequest(proto::CMD_PUT_FILE, fileId, name, transaction);
    proto::PutWord(open.data() + proto::OFF_PROGRESS, proto::BLOCK_OPEN);
    proto::PutWord(open.data() + proto::OFF_TOTAL, kUploadOpenChunk);
    std::vector<uint8_t> reply;
    int result = Request(open, reply, waits);
    if (result == 0 && Word(reply, proto::OFF_USER_OR_RESULT) != 0) {
        AddMessageId(MSG_LEVEL_ERROR, IDS_TRANSFER_FAILED, Word(reply, proto::OFF_TARGET), std::string());
        result = kRefused;
    }

    // The later frames share the open frame's transaction.
    std::vector<uint8_t> frame(proto::VIEWER_BLOCK_FRAME_MIN, 0);
    std::copy(open.begin(), open.begin() + proto::FRAME_HEADER_SIZE, frame.begin());
    // Turns the shared frame into one without data. Everything from OFF_TOTAL on is cleared, so
    // nothing of the last chunk's item is sent along with the closing request.
    auto closing = [&](uint32_t request) {
        frame.resize(proto::VIEWER_BLOCK_FRAME_MIN);
        proto::PutWord(frame.data() + proto::OFF_FRAME_SIZE, proto::VIEWER_BLOCK_FRAME_MIN);
        proto::PutWord(frame.data() + proto::OFF_PROGRESS, request);
        std::fill(frame.begin() + proto::OFF_TOTAL, frame.end(), 0);
    };
    // A reply that refuses the frame (Result or Detail set) fails the upload.
    auto refused = [&]() { return Word(reply, proto::OFF_USER_OR_RESULT) != 0 || Word(reply, proto::OFF_DETAIL) != 0; };

    if (result == 0) {
        // In a request this word holds the block request, but in the open reply it holds the chunk
        // size the collector accepts. Read as signed, 0xFFFFFFFF becomes -1 and is turned down
        // rather than taken as a huge size.
        const int32_t offered = static_cast<int32_t>(Word(reply, proto::OFF_PROGRESS));
        if (offered <= 0) {
            // Nothing could ever be sent: end the collector's side and fail.
            closing(proto::BLOCK_INCOMPLETE);
            SyncRequest(frame, reply, waits);
            result = kRefused;
        } else {
            // The smaller limit wins: an offer of 512 gives chunks of 512, an offer of 4096 gives
            // 956.
            const uint32_t chunk = std::min<uint32_t>(kUploadChunkMax, static_cast<uint32_t>(offered));
            uint64_t sent = 0;
            for (;;) {
                // The last round may have trimmed the frame, so it is brought back to full size.
                // That also clears it, which is why the header is copied in again.
                frame.assign(kItemData + chunk, 0);
                std::copy(open.begin(), open.begin() + proto::FRAME_HEADER_SIZE, frame.begin());
                const ssize_t got = ReadUpTo(file.Get(), frame.data() + kItemData, chunk);
                // A read error counts as no data: an empty data frame still goes out, and the
                // negative got then leads to the incomplete close below.
                const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
                frame.resize(kItemData + n);
                proto::PutWord(frame.data() + proto::OFF_FRAME_SIZE, static_cast<uint32_t>(frame.size()));
                proto::PutWord(frame.data() + proto::OFF_PROGRESS, proto::BLOCK_NEXT);
                proto::PutWord(frame.data() + proto::OFF_TOTAL, static_cast<uint32_t>(size));
                // The offset of this chunk in the file: 0 for the first frame, 956 for the second
                // with full-size chunks.
                proto::PutWord(frame.data() + proto::OFF_DETAIL, static_cast<uint32_t>(sent));
                proto::PutWord(frame.data() + kItemOffset, 0);
                proto::PutWord(frame.data() + kItemOffset + 4, proto::ITEM_BINARY);
                proto::PutWord(frame.data() + kItemOffset + 8, 0);
                proto::PutWord(frame.data() + kItemOffset + 12, static_cast<uint32_t>(n));
                result = Request(frame, reply, waits);
                if (result == 0 && refused()) {
                    result = kRefused;
                    break;
                }
                sent += n;
                // With chunks of 956, a 2000-byte file goes as 956, 956 and 88, and the short
                // third read ends it. A 1912-byte file needs a third, empty frame, since only a
                // read of 0 shows the end.
                if (got < static_cast<ssize_t>(chunk)) {
                    // The end of the file (or a read error): close the upload.
                    closing(sent == size && got >= 0 ? proto::BLOCK_COMPLETE : proto::BLOCK_INCOMPLETE);
                    result = Request(frame, reply, waits);
                    if (result == 0 && refused()) result = kRefused;
                    break;
                }
                // Guards the division for a file that was empty when its size was taken but has
                // since gained a full chunk.
                if (size > 0) {
                    const int64_t percent = static_cast<int64_t>(sent * 100 / size);
                    if (progress.SendProgress(PROGRESS_PERCENT, percent) != 0) {
                        result = COMM_CANCELLED;
                        progress.SendProgress(PROGRESS_CANCEL_RESET, percent);
                        closing(proto::BLOCK_CANCEL);
                        SyncRequest(frame, reply, waits);
                        break;
                    }
                }
            }
        }
    }
    progress.PostProgress(result == COMM_CANCELLED ? PROGRESS_CANCELLED : PROGRESS_DONE, result);
    return result;
}

// ---- launchers ----

int CVelmoDoc::RunLongOperation(uint32_t operation, bool cancelButton, uint32_t pollAfterMs,
                                const std::function<void(IProgressSink&)>& work) {
    // The pointers are copied under the mutex and used after its release, so the lock isn't held
    // for the length of the transfer.
    IFrameTimers* timers = nullptr;
    IProgressHost* host = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        timers = m_frame.timers;
        host = m_frame.progress;
    }
    // Polling rests while the operation runs. It is started again below whatever the result, with
    // the period the caller chose.
    if (timers) timers->KillTimer(ID_TIMER_POLL);
    int result = 0;
    if (host) {
        ProgressJob job;
        job.operation = operation;
        job.cancelButton = cancelButton;
        // The launchers' functions capture their locals by reference, so RunProgress must not
        // return while the work is still running.
        job.work = work;
        result = host->RunProgress(job);
    } else {
        // Without a progress window the work runs on the calling thread and blocks it until the
        // transfer ends.
        SilentProgress silent;
        work(silent);
        result = silent.result;
    }
    if (timers) timers->SetTimer(ID_TIMER_POLL, pollAfterMs);
    return result;
}

bool CVelmoDoc::RunGetColumnFile(std::string& path) {
    return RunLongOperation(OP_GET_COLUMNS, true, kPollAfterColumns, [&](IProgressSink& progress) {
               GetNamedFile(progress, path, proto::FILE_USER, "column.ini");
           }) == 0;
}

bool CVelmoDoc::RunDownloadFile(std::string& path, const std::string& name) {
    return RunLongOperation(OP_GET_SYSTEM_FILE, true, kPollAfterSystemFile, [&](IProgressSink& progress) {
               GetNamedFile(progress, path, proto::FILE_SYSTEM, name);
           }) == 0;
}

bool CVelmoDoc::RunUploadFile(const std::string& localPath, uint32_t operation, const std::string& name) {
    // The operation code also selects the store: every code but OP_PUT_SYSTEM_FILE goes to the
    // user files.
    const uint32_t fileId = operation == OP_PUT_SYSTEM_FILE ? proto::FILE_SYSTEM : proto::FILE_USER;
    return RunLongOperation(operation, true, kPollAfterUpload, [&](IProgressSink& progress) {
               PutNamedFile(progress, localPath, fileId, name);
           }) == 0;
}

bool CVelmoDoc::LoadColumnSettings() {
    std::string downloaded;
    const bool fetched = RunGetColumnFile(downloaded);
    if (fetched) {
        // The old layout file is replaced only after a complete download. If the rename fails, the
        // download is dropped and the old file stays.
        if (std::rename(downloaded.c_str(), m_layout->GetPath().c_str()) != 0) std::remove(downloaded.c_str());
    } else if (!downloaded.empty()) {
        // A failed download has usually created its temporary file already, and it must not be
        // left behind.
        std::remove(downloaded.c_str());
    }
    ILayoutWindow* window = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        window = m_frame.layoutWindow;
    }
    // Loads in either case, so after a failed download the settings come from the layout file
    // already in place. window is null when no layout window is registered.
    m_layout->Load(window);
    return fetched;
}

bool CVelmoDoc::GetDefFilePath(std::string& out) const {
    // out is overwritten even when the path is empty; false tells the caller that there is none.
    out = m_definitionPath;
    return !out.empty();
}
