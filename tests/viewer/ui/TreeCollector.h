// A collector stand-in for the main window on loopback: the logon, the named
// files (none), the status and failure lists (empty), the polls and
// keep-alive polls with the configuration counter the test sets, and the
// tree with its own counter, readable or not (a group announced that never
// comes). The tree is the root with groups below it, each with its UPS
// entries: G1 with U1 until the test sets others, then as many empty groups
// G2, G3, ... as moreGroups says.
//
// It takes the edits of the viewer's commands on that tree (the edit lock,
// properties, moves, new UPS entries) and shutdown batches, keeps every
// such request, and moves both counters on with each edit; a new group is
// answered with the id of G1 (a reply the viewer must refuse). It can drop
// the connection at the start of tree downloads, leave them or the status
// list unanswered, answer the tree with a damaged reply on a connection that
// stays open, cut the next poll or keep-alive, or reset the connection at
// the next unlock (the edit done).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/Protocol.h"
#include "viewer/document/FakeCollectorFixture.h"
#include "viewer/document/TreeNode.h"

namespace frametest {

class TreeCollector {
public:
    struct Ups {
        uint32_t id = 0;
        std::string name;
        std::string address;
        uint32_t capabilities = 0;
    };
    struct Group {
        uint32_t id = 0;
        std::string name;
        std::vector<Ups> ups;
    };

    enum Damage { kNone, kOtherTransaction, kFrameSizeBeyondLimit, kStalls };
    static constexpr uint32_t kToken = 77;
    std::atomic<uint32_t> counter{5};
    std::atomic<uint32_t> treeCounter{5};
    std::atomic<uint32_t> statusCounter{4};
    std::atomic<bool> treeReadable{true};
    std::atomic<int> treeDamage{kNone};
    std::atomic<uint32_t> moreGroups{0};   // G2, G3, ...
    std::atomic<int> cutTrees{0};          // tree downloads still to be cut off
    std::atomic<int> ignoredTrees{0};      // tree downloads still to be left unanswered
    std::atomic<int> ignoredStatus{0};     // status lists still to be left unanswered
    std::atomic<bool> cutPoll{false};      // the next poll is cut off
    std::atomic<bool> cutKeepAlive{false};   // the next keep-alive is cut off
    std::atomic<bool> resetAtUnlock{false};  // the next unlock's connection is reset
    std::atomic<int> polls{0};
    std::atomic<int> treeDownloads{0};

    void SetGroups(std::vector<Group> groups) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_groups = std::move(groups);
    }
    std::vector<Group> Groups() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_groups;
    }
    // Another operator's edit: the groups change and both counters move on.
    void ChangeElsewhere(const std::function<void(std::vector<Group>&)>& change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        change(m_groups);
        MoveCountersOn();
    }
    // The requests of that command that came (edits and batches only).
    std::vector<std::vector<uint8_t>> Seen(uint32_t command) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_seen.find(command);
        return it == m_seen.end() ? std::vector<std::vector<uint8_t>>() : it->second;
    }

    // When a tree download or a status list was asked for, and how many
    // polls had been answered by then.
    struct Asked {
        std::chrono::steady_clock::time_point at;
        int polls;
    };
    std::vector<Asked> TreesAsked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_treesAsked;
    }
    std::vector<Asked> StatusAsked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statusAsked;
    }

private:
    void Note(std::vector<Asked>& asked) {
        std::lock_guard<std::mutex> lock(m_mutex);
        asked.push_back({std::chrono::steady_clock::now(), polls.load()});
    }
    // The answer to the first request of a tree download, damaged as told.
    bool SendTreeStart(testpeers::FakeConnection& c, const std::vector<uint8_t>& request) {
        std::vector<uint8_t> reply = Block(request, Tree());
        switch (treeDamage.load()) {
        case kOtherTransaction: testpeers::PutFrameWord(reply, 8, testpeers::FrameWord(request, 8) + 1); break;
        case kFrameSizeBeyondLimit: testpeers::PutFrameWord(reply, 4, 0x7FFFFFF0); break;
        case kStalls: return c.Send(reply.data(), 20);
        default: break;
        }
        return c.Send(reply);
    }
    void MoveCountersOn() {
        const uint32_t next = counter + 1;
        treeCounter = next;
        counter = next;
    }
    Group* FindGroup(uint32_t id) {
        for (Group& g : m_groups)
            if (g.id == id) return &g;
        return nullptr;
    }
    Ups* FindUps(uint32_t id, Group** in = nullptr) {
        for (Group& g : m_groups)
            for (Ups& u : g.ups)
                if (u.id == id) {
                    if (in) *in = &g;
                    return &u;
                }
        return nullptr;
    }
    // The packed string at offset of a request.
    static std::string PackedAt(const std::vector<uint8_t>& request, size_t offset) {
        const uint32_t length = testpeers::FrameWord(request, offset);
        if (offset + 4 + length > request.size()) return std::string();
        const char* text = reinterpret_cast<const char*>(request.data() + offset + 4);
        return std::string(text, strnlen(text, length));
    }

    std::vector<uint8_t> Tree() {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint32_t more = moreGroups;
        const uint32_t groups = 1 + static_cast<uint32_t>(m_groups.size()) + more;
        doctest::Body blob;
        blob.Word(treeCounter).Word(treeReadable ? groups : groups + 1);
        blob.Word(ROOT_GROUP_ID).Word(ROOT_GROUP_ID).Str("root").Word(0);
        for (const Group& g : m_groups) {
            blob.Word(ROOT_GROUP_ID).Word(g.id).Str(g.name).Word(static_cast<uint32_t>(g.ups.size()));
            for (const Ups& u : g.ups)
                blob.Word(u.id).Str(u.name).Str(u.address).Str("").Str("").Str("").Str("").Word(1).Word(
                    u.capabilities).Word(0);
        }
        for (uint32_t g = 0; g < more; ++g)
            blob.Word(ROOT_GROUP_ID).Word(0x01000003 + g).Str("G" + std::to_string(2 + g)).Word(0);
        return blob.bytes;
    }
    // One answer of a block download of data: the start, one chunk, the end.
    std::vector<uint8_t> Block(const std::vector<uint8_t>& request, const std::vector<uint8_t>& data) {
        const uint32_t size = static_cast<uint32_t>(data.size());
        if (testpeers::FrameWord(request, 20) == 0) {
            m_chunkSent = false;
            return doctest::BlockReply(request, 0, 1, 0, size);
        }
        if (m_chunkSent) return doctest::BlockReply(request, 0, 3, size, size);
        m_chunkSent = true;
        return doctest::DataReply(request, size, size, data);
    }
    std::vector<uint8_t> Properties(const std::vector<uint8_t>& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint32_t kind = testpeers::FrameWord(request, 16), id = testpeers::FrameWord(request, 24);
        std::string name = "root";
        if (const Group* g = FindGroup(id)) name = g->name;
        if (const Ups* u = FindUps(id)) name = u->name;
        doctest::Body body;
        body.Word(kind).Word(1).Word(id).Word(0).Str(name).Str("");
        if (kind == 1) body.Word(7).Word(0).Word(0);  // every right, no master or last UPS
        return doctest::Reply(request, 0, body);
    }
    // The viewer's edits on the tree; each moves the counters on.
    std::vector<uint8_t> Edit(const std::vector<uint8_t>& request) {
        using testpeers::FrameWord;
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint32_t command = FrameWord(request, 0);
        m_seen[command].push_back(request);
        switch (command) {
        case proto::CMD_SET_PROPERTIES: {
            const uint32_t kind = FrameWord(request, 20), id = FrameWord(request, 28);
            const std::string name = PackedAt(request, 32);
            if (Group* g = FindGroup(id)) g->name = name;
            if (Ups* u = FindUps(id)) u->name = name;
            MoveCountersOn();
            return testpeers::ReplyFrame(request, 0, {counter.load(), kind, 1, id, 0});
        }
        case proto::CMD_MOVE_NODE: {
            Group* from = nullptr;
            Group* to = FindGroup(FrameWord(request, 28));
            if (Ups* u = FindUps(FrameWord(request, 24), &from); u && to) {
                const Ups moved = *u;
                std::erase_if(from->ups, [&](const Ups& x) { return x.id == moved.id; });
                to->ups.push_back(moved);
            }
            MoveCountersOn();
            return testpeers::ReplyFrame(request, 0, {counter.load()});
        }
        case proto::CMD_ADD_NODES: {
            const uint32_t parent = FrameWord(request, 24);
            if (FrameWord(request, 20) == 1) {  // a group: G1's id, which the viewer holds
                MoveCountersOn();
                return testpeers::ReplyFrame(request, 0, {counter.load(), 1, parent, 1, 0x01000002, 0});
            }
            const uint32_t id = 0x02000000 + 0x80 + static_cast<uint32_t>(m_seen[command].size());
            if (Group* g = FindGroup(parent)) g->ups.push_back({id, PackedAt(request, 32), "", 0});
            MoveCountersOn();
            return testpeers::ReplyFrame(request, 0, {counter.load(), FrameWord(request, 20), parent, 1, id, 0, 0});
        }
        default:  // a shutdown batch: started, then ended at the first poll
            if (FrameWord(request, 16) == 0) return testpeers::ReplyFrame(request, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0});
            return testpeers::ReplyFrame(request, 0, {3, 0, 0, 0, 0, 0, 0, 0, 0});
        }
    }
    void Serve(testpeers::FakeConnection& c) {
        for (;;) {
            const std::vector<uint8_t> request = c.ReadFrame(20000);
            if (request.empty()) return;
            std::vector<uint8_t> reply;
            switch (testpeers::FrameWord(request, 0)) {
            case proto::CMD_LOGON: reply = testpeers::ReplyFrame(request, 0, {1, 1, 2}); break;
            case proto::CMD_GET_UPS_DATA:
                if (cutPoll.exchange(false)) return;  // the connection drops
                ++polls;
                reply = testpeers::ReplyFrame(request, 0, {counter.load(), statusCounter.load(), 0, 0, 0, 0, 0, 0});
                break;
            case proto::CMD_POLL:
                if (cutKeepAlive.exchange(false)) return;
                reply = testpeers::ReplyFrame(request, 0, {counter.load(), 0, 0});
                break;
            case proto::CMD_GET_TREE:
                if (testpeers::FrameWord(request, 20) == 0) {
                    ++treeDownloads;
                    Note(m_treesAsked);
                    if (cutTrees > 0) {
                        --cutTrees;
                        return;  // the connection drops
                    }
                    if (ignoredTrees > 0) {
                        --ignoredTrees;
                        continue;  // no reply within the wait
                    }
                    if (!SendTreeStart(c, request)) return;
                    continue;
                }
                reply = Block(request, Tree());
                break;
            case proto::CMD_GET_STATUS:
                Note(m_statusAsked);
                if (ignoredStatus > 0) {
                    --ignoredStatus;
                    continue;
                }
                reply = testpeers::ReplyFrame(request, 0, {statusCounter.load(), 0});
                break;
            case proto::CMD_GET_MESSAGES:
            case proto::CMD_GET_NEW_MESSAGES: reply = Block(request, {0, 0, 0, 0}); break;
            case proto::CMD_GET_FILE: reply = doctest::BlockReply(request, 0, 1, 0, 0, 14); break;  // no such file
            case proto::CMD_PUT_FILE: reply = doctest::BlockReply(request, 1, 1, 0, 0); break;
            case proto::CMD_GET_PROPERTIES: reply = Properties(request); break;
            case proto::CMD_LOCK: reply = testpeers::ReplyFrame(request, 0, {kToken}); break;
            case proto::CMD_UNLOCK:
                if (resetAtUnlock.exchange(false)) {
                    c.Reset();
                    return;
                }
                reply = testpeers::ReplyFrame(request, 0);
                break;
            case proto::CMD_SET_PROPERTIES:
            case proto::CMD_MOVE_NODE:
            case proto::CMD_ADD_NODES:
            case proto::CMD_SHUTDOWN: reply = Edit(request); break;
            default: reply = testpeers::ReplyFrame(request, 0); break;
            }
            if (!c.Send(reply)) return;
        }
    }

    mutable std::mutex m_mutex;
    std::vector<Group> m_groups{{0x01000002, "G1", {{0x02000001, "U1", "10.0.0.1", 0}}}};
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> m_seen;
    bool m_chunkSent = false;
    std::vector<Asked> m_treesAsked;
    std::vector<Asked> m_statusAsked;

public:
    // Last: its thread serves with the members above.
    testpeers::FakeCollector fake{{[this](testpeers::FakeConnection& c) { Serve(c); }}};
};

}  // namespace frametest
