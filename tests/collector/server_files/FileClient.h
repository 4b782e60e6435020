// Block exchanges of the file commands as a viewer speaks them, byte layouts
// written out by hand: named-file requests, downloads chunk by chunk (every
// data frame checked on its own), uploads chunk by chunk.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>

#include <chrono>
#include <cstdint>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "collector/server/CollectorProcess.h"
#include "collector/server/ViewerClient.h"

namespace filetest {

using viewer::Body;
using viewer::Client;
using viewer::CollectorProcess;
using viewer::GetWord;
using viewer::MakeFrame;
using viewer::PasswordList;
using viewer::POLL;
using viewer::PutWord;
using viewer::Reply;

constexpr uint32_t READ_AGENT_FILE = 25, SEND_AGENT_FILE = 26, GET_FILE = 40, PUT_FILE = 41;
constexpr uint32_t FILE_USER = 10000, FILE_SYSTEM = 10001;
constexpr uint32_t ITEM_STRING = 0x1001, ITEM_BINARY = 0x1002;
// Phases (collector, +16) and requests (viewer, +20).
constexpr uint32_t START = 1, ACK = 2, END = 3, BUSY = 4, DATA = 5, NEXT_TARGET = 6;
constexpr uint32_t OPEN = 0, NEXT = 1, CANCEL = 2, COMPLETE = 3, INCOMPLETE = 4;
// Detail codes (+28).
constexpr uint32_t X_CREATE_FAILED = 3, X_BAD_REQUEST = 4, X_WRONG_COMMAND = 5, X_BAD_CHUNK = 6, X_AGENT_START_FAILED = 8,
                   X_CANCELLED = 9, X_NO_FILE = 14;

// A zeroed 48-byte block frame of a command with +16 and +20 (and +24 the chunk size).
inline std::vector<uint8_t> BlockFrame(uint32_t command, uint32_t transaction, uint32_t user, uint32_t word16,
                                       uint32_t request, uint32_t chunk = 0) {
    std::vector<uint8_t> frame(48, 0);
    PutWord(frame, 0, command);
    PutWord(frame, 4, 48);
    PutWord(frame, 8, transaction);
    PutWord(frame, 12, user);
    PutWord(frame, 16, word16);
    PutWord(frame, 20, request);
    PutWord(frame, 24, chunk);
    return frame;
}

// A named-file request: block words, then the ItemRecord at 48 {id, type,
// 0, name length + 1} and the name with its NUL from 64.
inline std::vector<uint8_t> NamedFileFrame(uint32_t command, uint32_t transaction, uint32_t user, uint32_t id,
                                           const std::string& name, uint32_t request = OPEN,
                                           uint32_t chunk = 3000, uint32_t type = ITEM_STRING) {
    std::vector<uint8_t> frame = BlockFrame(command, transaction, user, 0, request, chunk);
    frame.resize(64 + name.size() + 1, 0);
    PutWord(frame, 4, static_cast<uint32_t>(frame.size()));
    PutWord(frame, 48, id);
    PutWord(frame, 52, type);
    PutWord(frame, 56, 0);
    PutWord(frame, 60, static_cast<uint32_t>(name.size() + 1));
    std::copy(name.begin(), name.end(), frame.begin() + 64);
    return frame;
}

// An upload frame: BLOCK_NEXT, the data item at 48 {0, ITEM_BINARY, flag, n}, the bytes from 64.
inline std::vector<uint8_t> UploadFrame(uint32_t command, uint32_t transaction, uint32_t user,
                                        const std::string& bytes, uint32_t flag = 0) {
    std::vector<uint8_t> frame = BlockFrame(command, transaction, user, 0, NEXT);
    frame.resize(64 + bytes.size(), 0);
    PutWord(frame, 4, static_cast<uint32_t>(frame.size()));
    PutWord(frame, 48, 0);
    PutWord(frame, 52, ITEM_BINARY);
    PutWord(frame, 56, flag);
    PutWord(frame, 60, static_cast<uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), frame.begin() + 64);
    return frame;
}

// What a download brought.
struct Download {
    bool transportOk = true;
    std::optional<Reply> open;        // the first reply
    std::string data;                 // the chunks' bytes in order
    std::vector<uint32_t> chunkSizes;
    std::vector<uint32_t> busyPercents;  // BLOCK_BUSY replies (agent files)
    std::optional<Reply> last;        // the reply that ended it
};

// Follows a download whose first reply was good: BLOCK_NEXT with the chunk
// size until BLOCK_END or a failure. Checks each data frame's layout.
inline void FollowDownload(Client& client, uint32_t command, uint32_t user, uint32_t chunk, Download& out,
                           int maxFrames = 10000, int busyPauseMs = 50) {
    uint32_t delivered = 0;
    for (int i = 0; i < maxFrames; ++i) {
        auto reply = client.Exchange(BlockFrame(command, 200 + static_cast<uint32_t>(i), user, 0, NEXT, chunk));
        if (!reply) {
            out.transportOk = false;
            return;
        }
        EXPECT_EQ(reply->Command(), command | 0x8000);
        EXPECT_EQ(reply->Transaction(), 200u + static_cast<uint32_t>(i));
        out.last = reply;
        if (reply->Result() != 0 || reply->Word(16) == END) return;
        if (reply->Word(16) == BUSY) {
            out.busyPercents.push_back(reply->Word(20));
            EXPECT_EQ(reply->Size(), 52u);
            EXPECT_EQ(reply->Word(24), 100u);
            std::this_thread::sleep_for(std::chrono::milliseconds(busyPauseMs));
            continue;
        }
        EXPECT_EQ(reply->Word(16), DATA);
        const uint32_t length = reply->Word(64);
        // The data item: id 0, binary, valid, its length exactly the chunk.
        EXPECT_EQ(reply->Word(52), 0u);
        EXPECT_EQ(reply->Word(56), ITEM_BINARY);
        EXPECT_EQ(reply->Word(60), 0u);
        EXPECT_EQ(reply->Size(), 68u + length);
        if (reply->Size() != 68u + length) return;
        out.chunkSizes.push_back(length);
        out.data.append(reply->bytes.begin() + 68, reply->bytes.end());
        delivered += length;
        EXPECT_EQ(reply->Word(20), delivered);
    }
    ADD_FAILURE() << "download did not end";
}

// A named-file download.
inline Download GetNamedFile(Client& client, uint32_t id, const std::string& name, uint32_t chunk = 3000) {
    Download out;
    out.open = client.Exchange(NamedFileFrame(GET_FILE, 100, client.User(), id, name, OPEN, chunk));
    if (!out.open) {
        out.transportOk = false;
        return out;
    }
    if (out.open->Result() == 0 && out.open->Word(28) == 0) FollowDownload(client, GET_FILE, client.User(), chunk, out);
    return out;
}

// What an upload got back.
struct Upload {
    bool transportOk = true;
    std::optional<Reply> open;
    std::vector<Reply> acks;
    std::optional<Reply> last;  // answer to the closing frame (or the one that failed)
};

// Uploads data in chunks of at most chunk bytes (and not more than the
// collector offers), ending with a short or empty chunk and BLOCK_COMPLETE,
// as the viewer does. Stops at the first refused frame.
inline Upload SendUpload(Client& client, std::vector<uint8_t> openFrame, uint32_t command, const std::string& data,
                         size_t chunk = 956) {
    Upload out;
    out.open = client.Exchange(openFrame);
    if (!out.open) {
        out.transportOk = false;
        return out;
    }
    if (out.open->Result() != 0) return out;
    chunk = std::min<size_t>(chunk, out.open->Word(20));
    size_t sent = 0;
    for (uint32_t tid = 300;; ++tid) {
        const std::string piece = data.substr(sent, chunk);
        auto reply = client.Exchange(UploadFrame(command, tid, client.User(), piece));
        if (!reply) {
            out.transportOk = false;
            return out;
        }
        out.last = reply;
        if (reply->Result() != 0) return out;
        out.acks.push_back(*reply);
        sent += piece.size();
        if (piece.size() < chunk) break;
    }
    out.last = client.Exchange(BlockFrame(command, 999, client.User(), 0, sent == data.size() ? COMPLETE : INCOMPLETE));
    if (!out.last) out.transportOk = false;
    return out;
}

inline Upload PutNamedFile(Client& client, uint32_t id, const std::string& name, const std::string& data,
                           size_t chunk = 956) {
    return SendUpload(client, NamedFileFrame(PUT_FILE, 50, client.User(), id, name, OPEN, 184), PUT_FILE, data,
                      chunk);
}

// Every regular file below a folder with its contents, by relative path.
inline void ListFiles(const std::string& root, const std::string& relative, std::map<std::string, std::string>& out) {
    DIR* dir = ::opendir((root + "/" + relative).c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat info {};
        if (::lstat((root + "/" + path).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            ListFiles(root, path, out);
        } else {
            std::ifstream in(root + "/" + path, std::ios::binary);
            out[path] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    ::closedir(dir);
}

// Bytes of every value, with the separators and zero bytes among them.
inline std::string BinaryBytes(size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

}  // namespace filetest
