// Block exchanges: contents that travel between the collector and a viewer in
// a series of frames, one viewer frame answered by one collector frame.
//
// Download (collector -> viewer): the handler sends its first reply (Phase
// BLOCK_START, with whatever its command puts there) itself, then calls
// SendBlock (bytes in memory) or SendFileBlocks (a file). Each following
// viewer frame must be the same command with Request BLOCK_NEXT and the chunk
// size it can take at offset 24; it is answered by a BLOCK_DATA frame
// (ItemRecord {0, ITEM_BINARY, 0, n} at 52, the n bytes at 68, FrameSize
// 68 + n, offset 20 the bytes delivered so far, 24 the total), and once
// everything is delivered by a 52-byte BLOCK_END header. Any other frame
// (a cancel included) ends the download with Result 1 and XFER_BAD_REQUEST
// or XFER_WRONG_COMMAND.
//
// Upload (viewer -> collector): ReceiveFileBlocks answers the opening
// request (BLOCK_START, offset 20 the most data bytes one frame may carry)
// and then takes BLOCK_NEXT frames with an ItemRecord at 48 (data from 64)
// until BLOCK_COMPLETE. The bytes go to a temporary file; a target file is
// replaced only when the whole upload has arrived, so a cancelled, cut or
// refused upload leaves the target as it was.
//
// Every wait for the viewer's next frame is bounded by the session's frame
// bound (HarlowCommunication::ReadNextFrame); a viewer that stalls ends the
// exchange and its session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class HarlowCommunication;

// The 52-byte header of the collector's block frames.
struct BlockHeader {
    uint32_t command = 0;        // the request's command (the frame carries command | 0x8000)
    uint32_t transactionId = 0;
    int32_t result = 0;
    uint32_t phase = 0;          // +16 BLOCK_START ... BLOCK_NEXT_TARGET
    uint32_t progress = 0;       // +20 bytes delivered so far (or a percentage)
    uint32_t total = 0;          // +24 total size (or 100)
    uint32_t detail = 0;         // +28 0 or an XFER_* code
    uint32_t target = 0;         // +32 target id

    // The 52 bytes with FrameSize 52; the words 36-51 are 0.
    std::vector<uint8_t> Build() const;
};

// Sends the header as a 52-byte frame. False when the send failed (the
// session then ends).
bool SendBlockHeader(HarlowCommunication& session, const BlockHeader& header);

// What an exchange ended with, for the handler's log line.
struct BlockOutcome {
    int32_t result = 0;          // Result of the last frame sent (0 or 1)
    uint32_t detail = 0;         // 0 or the XFER_* code the exchange ended with
    bool readFailed = false;     // the viewer's next frame couldn't be read
    uint64_t bytes = 0;          // bytes delivered or received
    std::vector<uint8_t> lastFrame;  // the last viewer frame read (may be empty)
};

// Largest viewer frame a download reads between chunks.
constexpr size_t BLOCK_REQUEST_MAX = 1024;
// Buffer sizes of the downloads: chunks of at most bufferSize - 72 bytes.
constexpr size_t BLOCK_BUFFER_SMALL = 2048;
constexpr size_t BLOCK_BUFFER_LARGE = 4096;
constexpr size_t BLOCK_CHUNK_RESERVE = 72;
// Largest upload frame, and the data bytes one upload frame may carry.
constexpr size_t BLOCK_UPLOAD_FRAME_MAX = 2048;
constexpr uint32_t BLOCK_UPLOAD_CHUNK_MAX = 1980;

// 0 when the viewer frame is the given command with Request BLOCK_NEXT, else
// XFER_BAD_REQUEST (same command, another Request, a frame too short to
// carry one) or XFER_WRONG_COMMAND (another command).
uint32_t CheckBlockRequest(const std::vector<uint8_t>& frame, uint32_t command);

// Download of size bytes at data. header is the first reply as it was sent:
// when its result or detail is non-zero nothing happens. bufferSize bounds
// the chunks (BLOCK_BUFFER_SMALL or BLOCK_BUFFER_LARGE).
BlockOutcome SendBlock(HarlowCommunication& session, const void* data, size_t size, uint32_t command,
                       BlockHeader header, size_t bufferSize);

// Download of a file (its size as it is when the exchange starts; a file
// that is missing counts as empty; one of 4 GiB or more can't be described
// and ends the exchange with XFER_OPEN_FAILED on the first chunk). header as
// for SendBlock. The file is opened on the first chunk; a file that can't be
// opened or read ends the exchange with a 16-byte frame and XFER_OPEN_FAILED.
BlockOutcome SendFileBlocks(HarlowCommunication& session, const std::string& path, uint32_t command,
                            BlockHeader header, size_t bufferSize);

// Upload into tempPath (created or emptied here). openRequest is the opening
// request's word at offset 20 (must be BLOCK_OPEN). With a targetPath, the
// completed upload replaces the target atomically (a temporary file beside
// it, flushed, renamed over it); failure: XFER_COPY_FAILED, the target as it
// was. A data frame that would take the upload past maxBytes ends it with
// XFER_CREATE_FAILED, as a full disk does. Returns with outcome.detail =
// the code the upload ended with (0 when complete). The caller removes
// tempPath afterwards.
BlockOutcome ReceiveFileBlocks(HarlowCommunication& session, uint32_t transactionId, uint32_t command,
                               uint32_t openRequest, const std::string& tempPath, const std::string& targetPath,
                               uint64_t maxBytes = UINT64_MAX);

