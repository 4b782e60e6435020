// The document against a scripted fake collector: the fake answers the logon
// (user 1, version 1.2) and hands every other request to the test's answer,
// keeping the requests it saw; and the block-transfer replies the tests
// build by hand.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DocumentFixture.h"
#include "peers/FakeCollector.h"

namespace doctest {

// The reply to a request; an empty reply ends the connection.
using Answer = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;

// Words and packed strings of a reply body (or of a blob), written by hand.
class Body {
public:
    Body& Word(uint32_t value) {
        testpeers::PutFrameWord(bytes, bytes.size(), value);
        return *this;
    }
    Body& Str(const std::string& text) {
        const size_t length = (text.size() + 4) / 4 * 4;
        Word(static_cast<uint32_t>(length));
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.resize(bytes.size() + length - text.size(), 0);
        return *this;
    }
    std::vector<uint8_t> bytes;
};

// A reply to request with result and body; FrameSize is the real size.
inline std::vector<uint8_t> Reply(const std::vector<uint8_t>& request, int32_t result, const Body& body) {
    std::vector<uint8_t> frame = testpeers::ReplyFrame(request, result);
    frame.insert(frame.end(), body.bytes.begin(), body.bytes.end());
    testpeers::PutFrameWord(frame, 4, static_cast<uint32_t>(frame.size()));
    return frame;
}

// A 52-byte block header reply.
inline std::vector<uint8_t> BlockReply(const std::vector<uint8_t>& request, int32_t result, uint32_t phase,
                                       uint32_t progress, uint32_t total, uint32_t detail = 0, uint32_t target = 0) {
    return testpeers::ReplyFrame(request, result, {phase, progress, total, detail, target, 0, 0, 0, 0});
}

// A collector data frame carrying chunk; itemLength is what its ItemRecord claims.
inline std::vector<uint8_t> DataReply(const std::vector<uint8_t>& request, uint32_t delivered, uint32_t total,
                                      const std::string& chunk, uint32_t itemLength) {
    std::vector<uint8_t> frame = BlockReply(request, 0, 5, delivered, total);
    testpeers::PutFrameWord(frame, 52, 0);
    testpeers::PutFrameWord(frame, 56, 0x1002);
    testpeers::PutFrameWord(frame, 60, 0);
    testpeers::PutFrameWord(frame, 64, itemLength);
    frame.insert(frame.end(), chunk.begin(), chunk.end());
    testpeers::PutFrameWord(frame, 4, static_cast<uint32_t>(frame.size()));
    return frame;
}

// The same, the ItemRecord claiming just the chunk.
inline std::vector<uint8_t> DataReply(const std::vector<uint8_t>& request, uint32_t delivered, uint32_t total,
                                      const std::vector<uint8_t>& chunk) {
    return DataReply(request, delivered, total, std::string(chunk.begin(), chunk.end()),
                     static_cast<uint32_t>(chunk.size()));
}

class FakeCollectorTest : public ::testing::Test {
protected:
    // Starts the fake and logs the document on to it (unless login is false).
    void Start(Answer answer, bool login = true) {
        constexpr uint32_t kLogon = 1;
        auto script = [this, answer](testpeers::FakeConnection& c) {
            for (;;) {
                const std::vector<uint8_t> request = c.ReadFrame(20000);
                if (request.empty()) return;
                if (testpeers::FrameWord(request, 0) == kLogon) {
                    c.Send(testpeers::ReplyFrame(request, 0, {1, 1, 2}));
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    seen.push_back(request);
                }
                const std::vector<uint8_t> reply = answer(request);
                if (reply.empty()) return;
                c.Send(reply);
            }
        };
        fake = std::make_unique<testpeers::FakeCollector>(std::vector<testpeers::FakeCollector::Script>{script});
        viewer = std::make_unique<ViewerSide>(fake->Port(), std::string(), commTimeout);
        if (!login) return;
        ASSERT_TRUE(viewer->doc->Login("127.0.0.1", "admin", "secret1"));
    }
    void TearDown() override {
        viewer.reset();
        fake.reset();
    }

    // The requests the fake saw after the logon, in order.
    std::vector<std::vector<uint8_t>> SeenRequests() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    std::vector<uint32_t> SeenCommands() {
        std::vector<uint32_t> commands;
        for (const auto& r : SeenRequests()) commands.push_back(testpeers::FrameWord(r, 0));
        return commands;
    }
    CVelmoDoc& Doc() { return *viewer->doc; }

    // The document's [COMM] timeout: its reply waits and how long a block
    // download goes on without data.
    int commTimeout = 10;
    std::unique_ptr<testpeers::FakeCollector> fake;
    std::unique_ptr<ViewerSide> viewer;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> seen;
};

}  // namespace doctest
