// The agent search against a scripted collector: entries of a scan reply
// built by hand, and a collector that takes the logon and the scan's start
// and then answers each poll as the test says, down to closing the
// connection.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/AgentCodes.h"
#include "common/Protocol.h"
#include "peers/FakeCollector.h"

namespace scantest {

inline void PutWord(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void PutItem(std::vector<uint8_t>& out, uint32_t id, uint32_t type, const std::string& data) {
    PutWord(out, id);
    PutWord(out, type);
    PutWord(out, 0);
    PutWord(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}
inline std::string Text(const std::string& s) { return s + std::string(1, '\0'); }

// One agent of a poll reply: its address and model.
inline std::vector<uint8_t> AgentEntry(const std::string& address, const std::string& model) {
    std::vector<uint8_t> entry;
    PutWord(entry, 2);
    PutWord(entry, 1);
    PutItem(entry, DATA_IP_ADDRESS, proto::ITEM_STRING, Text(address));
    PutItem(entry, DATA_MODEL, proto::ITEM_STRING, Text(model));
    return entry;
}

constexpr uint32_t kScanRunning = 2;
constexpr uint32_t kScanEnded = 3;

// A poll reply: the count at 16, the scan's state at 20, the entries from 44.
inline std::vector<uint8_t> PollReply(const std::vector<uint8_t>& request, uint32_t state,
                                      const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> frame =
        testpeers::ReplyFrame(request, 0, {static_cast<uint32_t>(entries.size()), state, 0, 0, 0, 0, 0});
    for (const std::vector<uint8_t>& entry : entries) frame.insert(frame.end(), entry.begin(), entry.end());
    testpeers::PutFrameWord(frame, 4, static_cast<uint32_t>(frame.size()));
    return frame;
}

// What a poll gets: a reply, or (empty) the connection closed.
using PollAnswer = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;

// The frames the collector read, in order.
struct SeenFrames {
    std::vector<std::vector<uint8_t>> Frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    void Add(const std::vector<uint8_t>& frame) {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(frame);
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> frames;
};

// Logs on, starts the scan, then answers the polls in turn (the last answer
// again when they run out); anything else is refused.
inline testpeers::FakeCollector::Script ScanCollector(std::vector<PollAnswer> polls,
                                                      std::shared_ptr<SeenFrames> seen) {
    return [polls = std::move(polls), seen](testpeers::FakeConnection& c) {
        size_t next = 0;
        for (int round = 0; round < 200; ++round) {
            const std::vector<uint8_t> request = c.ReadFrame(20000);
            if (request.empty()) return;
            seen->Add(request);
            const uint32_t command = testpeers::FrameWord(request, 0);
            std::vector<uint8_t> reply;
            if (command == proto::CMD_LOGON) {
                reply = testpeers::ReplyFrame(request, 0, {1, 1, 2});
            } else if (command == proto::CMD_SCAN_AGENTS && testpeers::FrameWord(request, 16) == 0) {
                reply = testpeers::ReplyFrame(request, 0, {0, 1, 0, 0, 0, 0, 0});
            } else if (command == proto::CMD_SCAN_AGENTS && !polls.empty()) {
                reply = polls[std::min(next++, polls.size() - 1)](request);
                if (reply.empty()) return;
            } else {
                reply = testpeers::ReplyFrame(request, proto::RC_BAD_COMMAND);
            }
            c.Send(reply);
        }
    };
}

}  // namespace scantest
