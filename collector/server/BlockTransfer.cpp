/*
 * Moves content between the collector and a viewer session, one reply for each frame the viewer
 * sends. For downloads, SendBlock and SendFileBlocks wrap their source in a reader callback, and
 * RunSender checks each request and answers it with a chunk, then with an end header once
 * everything is delivered. For uploads, ReceiveFileBlocks fills a temporary file, acknowledges
 * each chunk and copies the file to its target when the viewer reports completion. Both directions
 * reuse one BlockHeader for the whole transfer, so a field that isn't set again keeps its value
 * from the previous reply.
 */
#include "collector/server/BlockTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include "collector/server/HarlowCommunication.h"
#include "collector/service/ServiceLog.h"
#include "common/Utilities.h"
#include "common/Frame.h"
#include "platform/AtomicFile.h"
#include "common/Protocol.h"

namespace {

// Offsets in a viewer's upload frame: its ItemRecord begins at 48.
constexpr size_t kUploadItemFlag = 56;
// The record's words are laid out as in a download's data item: flag at 48 + 8, length at 48 + 12,
// and the data right behind at 48 + 16 = 64.
constexpr size_t kUploadItemLength = 60;
constexpr size_t kUploadData = 64;
// Bytes of the last viewer frame put into the receiver's log line.
constexpr size_t kLogDataBytes = 48;

// A file descriptor closed with its owner.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    void Reset(int fd) {
        Close();
        m_fd = fd;
    }
    // The descriptor is forgotten even when close fails, so the destructor can't close a number
    // the system may have given out again. The result matters after writing, since close can
    // report a delayed write error. Closing twice is harmless and gives true.
    bool Close() {
        if (m_fd < 0) return true;
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0;
    }

private:
    int m_fd = -1;
};

// write may take fewer bytes than asked, so the rest is offered again: if 600 of 1000 bytes are
// taken, the next call gets 400 from data + 600.
bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            // An interrupted call wrote nothing, so the same range is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Reads exactly length bytes; false on an error or an early end of file.
bool ReadExactly(int fd, uint8_t* out, size_t length) {
    while (length > 0) {
        const ssize_t got = ::read(fd, out, length);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A file that became shorter after its size was taken ends here; without this test the
        // loop would never finish.
        if (got == 0) return false;
        out += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// The reply has no detail code; the reason stays in the caller's BlockOutcome.
bool SendErrorFrame(HarlowCommunication& session, const BlockHeader& header) {
    return session.SendHeader(header.command | proto::REPLY_FLAG, header.transactionId, proto::RC_PARTIAL);
}

// Reads the next n bytes of the content into out; false when they can't be had.
using ChunkReader = std::function<bool(uint8_t* out, size_t n)>;

// The download loop shared by SendBlock and SendFileBlocks.
BlockOutcome RunSender(HarlowCommunication& session, uint32_t command, BlockHeader header, size_t bufferSize,
                       uint64_t total, bool signedChunk, const ChunkReader& read) {
    BlockOutcome outcome;
    outcome.result = header.result;
    outcome.detail = header.detail;
    // A caller that already failed passes its error in the header; it comes back as the outcome,
    // with nothing read or sent here.
    if (header.result != 0 || header.detail != 0) return outcome;

    header.command = command;
    // A buffer no larger than the reserve gives 0 instead of wrapping around; a request for data
    // is then refused as a bad chunk.
    const size_t maxChunk = bufferSize > BLOCK_CHUNK_RESERVE ? bufferSize - BLOCK_CHUNK_RESERVE : 0;
    std::vector<uint8_t> request;
    std::vector<uint8_t> frame;
    uint64_t delivered = 0;
    for (;;) {
        if (!session.ReadNextFrame(request, BLOCK_REQUEST_MAX)) {
            outcome.readFailed = true;
            return outcome;
        }
        outcome.lastFrame = request;
        // Each reply carries the number of the request it answers, so this is taken over before
        // any reply is built.
        header.transactionId = proto::GetWord(request.data() + proto::OFF_TRANSACTION);

        const uint32_t check = CheckBlockRequest(request, command);
        if (check != 0) {
            header.result = proto::RC_PARTIAL;
            header.detail = check;
            outcome.result = header.result;
            outcome.detail = check;
            SendBlockHeader(session, header);
            return outcome;
        }

        // The end takes a request of its own: 2500 bytes asked for in chunks of 1000 need four
        // requests, for 1000, 1000, 500 and the end. Empty content ends at the first request. The
        // test stands before the chunk size is looked at, so the closing request needs no valid
        // size.
        if (delivered >= total) {
            header.result = proto::RC_OK;
            header.detail = 0;
            header.phase = proto::BLOCK_END;
            header.progress = static_cast<uint32_t>(delivered);
            header.total = static_cast<uint32_t>(total);
            outcome.result = proto::RC_OK;
            SendBlockHeader(session, header);
            return outcome;
        }

        // A request too short to hold the size word counts as asking for 0 bytes, which is refused
        // below.
        const uint32_t asked = request.size() >= proto::OFF_TOTAL + 4
                                   ? proto::GetWord(request.data() + proto::OFF_TOTAL) : 0;
        size_t chunk = 0;
        // The two senders differ for sizes with the top bit set: 0xFFFFFFFF is -1 and refused when
        // signed, but cut down to maxChunk when unsigned.
        if (signedChunk) {
            const int32_t value = static_cast<int32_t>(asked);
            chunk = value > 0 ? std::min<size_t>(static_cast<size_t>(value), maxChunk) : 0;
        } else {
            chunk = std::min<size_t>(asked, maxChunk);
        }
        if (chunk == 0) {
            outcome.result = proto::RC_PARTIAL;
            outcome.detail = proto::XFER_BAD_CHUNK;
            SendErrorFrame(session, header);
            return outcome;
        }
        // The last chunk shrinks to what is left, and is at least 1 byte because delivered is
        // below total here.
        chunk = static_cast<size_t>(std::min<uint64_t>(chunk, total - delivered));

        // The content is read straight into its place behind the header and item words, which are
        // filled in only after the read succeeds.
        frame.assign(proto::DATA_FRAME_CHUNK_OFFSET + chunk, 0);
        if (!read(frame.data() + proto::DATA_FRAME_CHUNK_OFFSET, chunk)) {
            outcome.result = proto::RC_PARTIAL;
            outcome.detail = proto::XFER_OPEN_FAILED;
            SendErrorFrame(session, header);
            return outcome;
        }
        delivered += chunk;
        header.result = proto::RC_OK;
        header.detail = 0;
        header.phase = proto::BLOCK_DATA;
        header.progress = static_cast<uint32_t>(delivered);
        header.total = static_cast<uint32_t>(total);
        const std::vector<uint8_t> head = header.Build();
        std::copy(head.begin(), head.end(), frame.begin());
        uint8_t* p = frame.data();
        // Build wrote the size of a bare header, so the true size must be set after the copy.
        proto::PutWord(p + proto::OFF_FRAME_SIZE, static_cast<uint32_t>(frame.size()));
        // The data item carries exactly the chunk: its length is never raised.
        proto::PutWord(p + proto::BLOCK_HEADER_SIZE, 0);
        proto::PutWord(p + proto::BLOCK_HEADER_SIZE + 4, proto::ITEM_BINARY);
        proto::PutWord(p + proto::BLOCK_HEADER_SIZE + 8, 0);
        proto::PutWord(p + proto::BLOCK_HEADER_SIZE + 12, static_cast<uint32_t>(chunk));
        outcome.bytes = delivered;
        if (!session.Send(frame.data(), frame.size())) return outcome;
    }
}

}  // namespace

// The reply flag is added only here, so the command field holds the plain request command. The
// frame size covers the header alone; a frame with data behind it must overwrite that word.
std::vector<uint8_t> BlockHeader::Build() const {
    std::vector<uint8_t> out(proto::BLOCK_HEADER_SIZE, 0);
    uint8_t* p = out.data();
    proto::PutWord(p + proto::OFF_COMMAND, command | proto::REPLY_FLAG);
    proto::PutWord(p + proto::OFF_FRAME_SIZE, proto::BLOCK_HEADER_SIZE);
    proto::PutWord(p + proto::OFF_TRANSACTION, transactionId);
    proto::PutWord(p + proto::OFF_USER_OR_RESULT, static_cast<uint32_t>(result));
    proto::PutWord(p + proto::OFF_PHASE, phase);
    proto::PutWord(p + proto::OFF_PROGRESS, progress);
    proto::PutWord(p + proto::OFF_TOTAL, total);
    proto::PutWord(p + proto::OFF_DETAIL, detail);
    proto::PutWord(p + proto::OFF_TARGET, target);
    return out;
}

bool SendBlockHeader(HarlowCommunication& session, const BlockHeader& header) {
    const std::vector<uint8_t> frame = header.Build();
    return session.Send(frame.data(), frame.size());
}

// Each length test comes before the word it covers is read. A frame too short for a header counts
// as a wrong command; 0 means a valid request for the next chunk.
uint32_t CheckBlockRequest(const std::vector<uint8_t>& frame, uint32_t command) {
    if (frame.size() < proto::FRAME_HEADER_SIZE) return proto::XFER_WRONG_COMMAND;
    if (proto::GetWord(frame.data() + proto::OFF_COMMAND) != command) return proto::XFER_WRONG_COMMAND;
    if (frame.size() < proto::OFF_PROGRESS + 4) return proto::XFER_BAD_REQUEST;
    if (proto::GetWord(frame.data() + proto::OFF_PROGRESS) != proto::BLOCK_NEXT) return proto::XFER_BAD_REQUEST;
    return 0;
}

BlockOutcome SendBlock(HarlowCommunication& session, const void* data, size_t size, uint32_t command,
                       BlockHeader header, size_t bufferSize) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t position = 0;
    const ChunkReader read = [&](uint8_t* out, size_t n) {
        // Compared by subtraction because position + n could wrap; position never passes size, so
        // the difference can't.
        if (n > size - position) return false;
        if (n > 0) std::copy(bytes + position, bytes + position + n, out);
        position += n;
        return true;
    };
    return RunSender(session, command, header, bufferSize, size, false, read);
}

BlockOutcome SendFileBlocks(HarlowCommunication& session, const std::string& path, uint32_t command,
                            BlockHeader header, size_t bufferSize) {
    uint64_t size = 0;
    struct stat info {};
    // A path that is missing or isn't a regular file leaves the size at 0, and the viewer's first
    // valid request then gets the end header, as for an empty file.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) size = static_cast<uint64_t>(info.st_size);

    FileHandle file;
    bool opened = false;
    const ChunkReader read = [&](uint8_t* out, size_t n) {
        // A size the 32-bit words can't carry can't be delivered.
        if (size > UINT32_MAX) return false;
        // The file is opened at the first chunk and stays open, so each read continues where the
        // last one stopped. The mark is set even when opening fails, so it is tried once;
        // RunSender reports the failure as XFER_OPEN_FAILED.
        if (!opened) {
            file.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            opened = true;
        }
        return file.IsOpen() && ReadExactly(file.Get(), out, n);
    };
    return RunSender(session, command, header, bufferSize, size, true, read);
}

// Opens the temporary file, answers the opening request, then handles one frame per round until
// completion or the first error. The temporary file is left on disk whatever the outcome.
BlockOutcome ReceiveFileBlocks(HarlowCommunication& session, uint32_t transactionId, uint32_t command,
                               uint32_t openRequest, const std::string& tempPath, const std::string& targetPath,
                               uint64_t maxBytes) {
    BlockOutcome outcome;
    uint32_t code = 0;
    FileHandle file;
    if (openRequest != proto::BLOCK_OPEN) {
        code = proto::XFER_BAD_REQUEST;
    } else {
        // Truncating drops what an earlier upload left under this name; mode 0600 applies only
        // when the file is created.
        file.Reset(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!file.IsOpen()) code = proto::XFER_CREATE_FAILED;
    }

    BlockHeader header;
    header.command = command;
    header.transactionId = transactionId;
    // This first reply carries the transfer code itself as its result; later replies carry
    // RC_PARTIAL and put the code in the detail word.
    header.result = static_cast<int32_t>(code);
    header.phase = proto::BLOCK_START;
    // In the opening reply the progress word tells the viewer the largest chunk it may send; from
    // the first stored chunk on it is the running byte count.
    header.progress = BLOCK_UPLOAD_CHUNK_MAX;
    SendBlockHeader(session, header);
    if (code != 0) {
        WriteLog(LOG_ERROR, proto::LOGCODE_UPLOAD_RECEIVE,
                 FormatText("Err[0x%X] tmpFileName[%s]", code, tempPath.c_str()).c_str());
        outcome.result = static_cast<int32_t>(code);
        outcome.detail = code;
        return outcome;
    }

    std::vector<uint8_t> frame;
    uint64_t received = 0;
    bool finished = false;
    while (!finished && code == 0) {
        if (!session.ReadNextFrame(frame, BLOCK_UPLOAD_FRAME_MAX)) {
            code = proto::XFER_RECEIVE_FAILED;
            outcome.readFailed = true;
            // Leaves the loop before the reply at its end, as there is no frame to answer.
            break;
        }
        outcome.lastFrame = frame;
        header.transactionId = proto::GetWord(frame.data() + proto::OFF_TRANSACTION);
        const uint8_t* p = frame.data();
        if (proto::GetWord(p + proto::OFF_COMMAND) != command) {
            code = proto::XFER_WRONG_COMMAND;
        } else if (frame.size() < proto::OFF_PROGRESS + 4) {
            code = proto::XFER_BAD_REQUEST;
        } else {
            switch (proto::GetWord(p + proto::OFF_PROGRESS)) {
            case proto::BLOCK_COMPLETE:
                header.phase = proto::BLOCK_END;
                finished = true;
                // The file is closed before it is copied, so a write error reported only by close
                // stops the target from being replaced. With an empty targetPath the content stays
                // in the temporary file alone.
                if (!file.Close()) {
                    code = proto::XFER_CREATE_FAILED;
                } else if (!targetPath.empty() && !plat::CopyFileAtomically(tempPath, targetPath, 0600)) {
                    code = proto::XFER_COPY_FAILED;
                }
                break;
            case proto::BLOCK_NEXT: {
                // The data item must lie wholly inside the frame.
                if (frame.size() < kUploadData || proto::GetWord(p + kUploadItemFlag) != 0) {
                    code = proto::XFER_BAD_CHUNK;
                    break;
                }
                const uint32_t length = proto::GetWord(p + kUploadItemLength);
                // The size test above keeps this subtraction from wrapping: a frame of 164 bytes
                // allows a length of at most 100.
                if (length > frame.size() - kUploadData) {
                    code = proto::XFER_BAD_CHUNK;
                    break;
                }
                // received never exceeds maxBytes, so the difference can't wrap. With a limit of
                // 1000 and 900 received, 100 more bytes pass and 101 are refused before any of
                // them is written.
                if (length > maxBytes - received) {
                    WriteLog(LOG_WARNING, proto::LOGCODE_UPLOAD_RECEIVE,
                             FormatText("Upload over the size limit [%llu] tmpFileName[%s]",
                                        static_cast<unsigned long long>(maxBytes), tempPath.c_str())
                                 .c_str());
                    code = proto::XFER_CREATE_FAILED;
                    break;
                }
                if (!WriteAll(file.Get(), p + kUploadData, length)) {
                    code = proto::XFER_CREATE_FAILED;
                    break;
                }
                // Counted only after the write succeeded, so the acknowledged progress covers no
                // refused chunk.
                received += length;
                header.progress = static_cast<uint32_t>(received);
                header.phase = proto::BLOCK_ACK;
                break;
            }
            default:
                code = proto::XFER_BAD_REQUEST;
                break;
            }
        }
        // Reached by failed frames too: the viewer gets the code in the detail word, then the loop
        // ends.
        header.result = code != 0 ? proto::RC_PARTIAL : proto::RC_OK;
        header.detail = code;
        SendBlockHeader(session, header);
    }
    // Closes the file after an early end; after a completed upload it is already closed and this
    // does nothing.
    file.Close();

    outcome.result = code != 0 ? proto::RC_PARTIAL : proto::RC_OK;
    outcome.detail = code;
    outcome.bytes = received;
    WriteLog(LOG_TRAFFIC, proto::LOGCODE_UPLOAD_RECEIVE,
             FormatText("Err[0x%X] tmpFileName[%s] Data[Rev]", static_cast<uint32_t>(outcome.result), tempPath.c_str())
                 .c_str(),
             outcome.lastFrame.data(), std::min(outcome.lastFrame.size(), kLogDataBytes));
    return outcome;
}
