// Requests of the configuration commands and a reader of the downloaded tree,
// written out by hand from the protocol (words, packed strings, password
// lists) on top of the test viewer, independent of the collector's encoders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collector/server/ViewerClient.h"

namespace config {

using viewer::Body;
using viewer::Cursor;
using viewer::MakeFrame;
using viewer::Reply;

// Builds the configuration requests, sends them over one connection and decodes the replies. A
// Session has to Connect and then Logon before other requests, because its frames carry the user
// number taken at logon. Edit requests start with the token that Lock handed out. GetTree fetches
// a tree chunk by chunk under a single transaction number into a Download, ParseTree turns the
// collected bytes into a Tree, and WholeTree joins the two and rejects an incomplete transfer.
// AddAnswers unpacks the per-entry results of an add reply.
constexpr uint32_t GET_TREE = 12, GET_PROPERTIES = 13, ADD_NODES = 14, DELETE_NODES = 15, MOVE_NODE = 16,
                   LOCK = 17, UNLOCK = 18, SET_PROPERTIES = 23;

// Signed like Reply::Result(), so codes with the top bit set compare as negative numbers; a
// positive result such as 1 stays distinct from them.
constexpr int32_t LOCK_HELD = viewer::Code(0xC0040006), AGENT_PASSWORD = viewer::Code(0xC0040010),
                  AGENT_UNREACHABLE = viewer::Code(0xC0040012), DUPLICATE_IP = viewer::Code(0xC004001B),
                  NO_UPS = viewer::Code(0xC004000D), E_OUTOFMEMORY = viewer::Code(0x8007000E);

// The same numbers as the top byte of node ids: ROOT_GROUP is 0x01000001, so it is of kind 1.
constexpr uint32_t KIND_GROUP = 1, KIND_UPS = 2, KIND_PC = 3;
constexpr uint32_t AGENT_UPSMAN = 1;
// 55 = 32 + 16 + 4 + 2 + 1; of the six lowest bits the one worth 8 is clear.
constexpr uint32_t UPSMAN_CAPS = 55;  // monitor, schedule, shutdown, ping, 32
// Request word of a block frame, at offset 20: one BLOCK_OPEN starts a download, then each
// BLOCK_NEXT fetches one reply.
constexpr uint32_t BLOCK_OPEN = 0, BLOCK_NEXT = 1, BLOCK_CANCEL = 2;
// Word 16 of a download reply, telling which layout the rest of the frame has.
constexpr uint32_t PHASE_START = 1, PHASE_END = 3, PHASE_DATA = 5;
// Detail codes at offset 28 of the frame that ends a broken-off download.
constexpr uint32_t XFER_BAD_REQUEST = 4, XFER_WRONG_COMMAND = 5, XFER_BAD_CHUNK = 6;

// passwordList goes out exactly as given, so the caller scrambles the password first, or passes a
// deliberately bad list. The port has no usable default and must be set.
struct NewUPS {
    std::string name, comment, host, passwordList;
    uint32_t port = 0, agentKind = AGENT_UPSMAN;
};
// Tests fill this by position, so the field order must stay name, comment, address, kind.
struct NewPC {
    std::string name, comment, address;
    uint32_t pcKind = 1;
};
// master and last are UPS ids, 0 meaning none. SetGroups sends all the fields, so a caller
// changing one has to supply the others too.
struct GroupProps {
    uint32_t id = 0;
    std::string name, comment;
    uint32_t master = 0, last = 0;
};
struct PCProps {
    uint32_t id = 0;
    std::string name, comment, address;
};

// ---- the downloaded tree ----
struct TreePC {
    uint32_t id = 0;
    std::string name, address;
    uint32_t kind = 0, caps = 0;
};
struct TreeUPS {
    uint32_t id = 0;
    std::string name, host, model, computer, upsVersion, agentVersion;
    uint32_t kind = 0, caps = 0;
    std::vector<TreePC> pcs;
};
// The parent need not be in the same Tree: a user's download may list a group whose parent that
// user may not see.
struct TreeGroup {
    uint32_t parent = 0, id = 0;
    std::string name;
    std::vector<TreeUPS> ups;
};
// A flat list in download order; nesting shows only in the parent ids. The lookups return pointers
// into the vectors, valid while the Tree lives and is not changed.
struct Tree {
    uint32_t counter = 0;
    std::vector<TreeGroup> groups;
    const TreeGroup* Group(uint32_t id) const {
        for (const TreeGroup& g : groups)
            if (g.id == id) return &g;
        return nullptr;
    }
    const TreeUPS* UPS(uint32_t id) const {
        for (const TreeGroup& g : groups)
            for (const TreeUPS& u : g.ups)
                if (u.id == id) return &u;
        return nullptr;
    }
};

// Reads a form-1 blob; nullopt when a count or length runs past its end or
// bytes are left over.
inline std::optional<Tree> ParseTree(const std::vector<uint8_t>& blob) {
    // Cursor keeps a reference to the bytes of its Reply, so the wrapper needs a name that
    // outlives the cursor; a temporary would leave it dangling.
    Reply wrapped{blob};
    Cursor in(wrapped, 0);
    Tree tree;
    tree.counter = in.Word();
    const uint32_t groups = in.Word();
    // Counts come from the blob and may be absurd. The Bad() test ends the loop at the first read
    // past the end, so a count of 0xFFFFFFFF does not spin.
    for (uint32_t g = 0; g < groups && !in.Bad(); ++g) {
        TreeGroup group;
        group.parent = in.Word();
        group.id = in.Word();
        group.name = in.Str();
        const uint32_t upsCount = in.Word();
        for (uint32_t u = 0; u < upsCount && !in.Bad(); ++u) {
            TreeUPS ups;
            ups.id = in.Word();
            ups.name = in.Str();
            ups.host = in.Str();
            ups.model = in.Str();
            ups.computer = in.Str();
            ups.upsVersion = in.Str();
            ups.agentVersion = in.Str();
            ups.kind = in.Word();
            ups.caps = in.Word();
            const uint32_t pcs = in.Word();
            for (uint32_t p = 0; p < pcs && !in.Bad(); ++p) {
                TreePC pc;
                pc.id = in.Word();
                pc.name = in.Str();
                pc.address = in.Str();
                pc.kind = in.Word();
                pc.caps = in.Word();
                ups.pcs.push_back(pc);
            }
            group.ups.push_back(ups);
        }
        tree.groups.push_back(group);
    }
    // Bad() stays set once raised, so one check here covers all the reads above. The position
    // check catches surplus bytes.
    if (in.Bad() || in.At() != blob.size()) return std::nullopt;
    return tree;
}

// What one tree download brought.
struct Download {
    // The initial value means no usable first reply came; it is neither 0 nor one of the negative
    // codes.
    int32_t result = 0x7FFFFFFF;   // result of the first reply
    uint32_t announced = 0;        // total size in the first reply
    std::vector<uint8_t> blob;
    int dataFrames = 0;
    size_t largestChunk = 0;
    bool ended = false;            // a BLOCK_END frame closed it
    // Starts true and is only ever cleared, so a download without data frames also counts as
    // consistent; read it together with ended.
    bool consistent = true;        // every data frame's words matched its chunk
};

// ---- a logged-on viewer session ----
class Session {
public:
    bool Connect(uint16_t port) { return m_client.Connect(port); }
    // The user number is taken from the reply even when the logon is refused, so check the result
    // before relying on User().
    int32_t Logon(const std::string& name, const std::string& password) {
        return m_client.Logon(name, password, &m_user);
    }
    // For frames that need their own transaction number, and for dropping the connection in
    // mid-session.
    viewer::Client& Client() { return m_client; }
    uint32_t User() const { return m_user; }

    // Allows 30 s instead of the client's default 5 s, since the answer to AddUPS can wait for
    // agents to be probed.
    std::optional<Reply> Exchange(uint32_t command, const Body& body) {
        return m_client.Exchange(MakeFrame(command, ++m_transaction, m_user, body), 30000);
    }

    // CMD_LOCK: the result and the token.
    int32_t Lock(uint32_t& token) {
        // Both grant and refusal are 20 bytes: the header and one token word. With any other reply
        // the token is left untouched.
        auto reply = Exchange(LOCK, Body());
        if (!reply || reply->Size() != 20) return 0x7FFFFFFF;
        token = reply->Word(16);
        return reply->Result();
    }
    int32_t Unlock(uint32_t token) {
        auto reply = Exchange(UNLOCK, Body().Word(token));
        if (!reply || reply->Size() != 16) return 0x7FFFFFFF;
        return reply->Result();
    }
    std::optional<Reply> AddGroups(uint32_t token, uint32_t parent, const std::vector<std::string>& names) {
        // Four leading words, then a name and comment per group. The count is taken from the
        // vector, so it always matches the entries.
        Body body;
        body.Word(token).Word(KIND_GROUP).Word(parent).Word(static_cast<uint32_t>(names.size()));
        for (const std::string& name : names) body.Str(name).Str("comment of " + name);
        return Exchange(ADD_NODES, body);
    }
    std::optional<Reply> AddUPS(uint32_t token, uint32_t group, const std::vector<NewUPS>& entries) {
        Body body;
        body.Word(token).Word(KIND_UPS).Word(group).Word(static_cast<uint32_t>(entries.size()));
        for (const NewUPS& e : entries)
            body.Str(e.name).Str(e.comment).Str(e.host).Str(e.passwordList).Word(e.port).Word(e.agentKind);
        return Exchange(ADD_NODES, body);
    }
    std::optional<Reply> AddPCs(uint32_t token, uint32_t ups, const std::vector<NewPC>& entries) {
        Body body;
        body.Word(token).Word(KIND_PC).Word(ups).Word(static_cast<uint32_t>(entries.size()));
        for (const NewPC& e : entries) body.Str(e.name).Str(e.comment).Str(e.address).Word(e.pcKind);
        return Exchange(ADD_NODES, body);
    }
    std::optional<Reply> Delete(uint32_t token, uint32_t kind, uint32_t parent, const std::vector<uint32_t>& ids) {
        Body body;
        body.Word(token).Word(kind).Word(parent).Word(static_cast<uint32_t>(ids.size()));
        for (uint32_t id : ids) body.Word(id);
        return Exchange(DELETE_NODES, body);
    }
    std::optional<Reply> Move(uint32_t token, uint32_t kind, uint32_t node, uint32_t parent) {
        return Exchange(MOVE_NODE, Body().Word(token).Word(kind).Word(node).Word(parent));
    }
    std::optional<Reply> SetGroups(uint32_t token, const std::vector<GroupProps>& entries) {
        Body body;
        body.Word(token).Word(KIND_GROUP).Word(static_cast<uint32_t>(entries.size()));
        for (const GroupProps& e : entries) body.Word(e.id).Str(e.name).Str(e.comment).Word(e.master).Word(e.last);
        return Exchange(SET_PROPERTIES, body);
    }
    std::optional<Reply> SetPCs(uint32_t token, const std::vector<PCProps>& entries) {
        Body body;
        body.Word(token).Word(KIND_PC).Word(static_cast<uint32_t>(entries.size()));
        for (const PCProps& e : entries) body.Word(e.id).Str(e.name).Str(e.comment).Str(e.address);
        return Exchange(SET_PROPERTIES, body);
    }
    // Carries no token: reading properties does not need the edit lock.
    std::optional<Reply> GetProperties(uint32_t kind, const std::vector<uint32_t>& ids) {
        Body body;
        body.Word(kind).Word(static_cast<uint32_t>(ids.size()));
        for (uint32_t id : ids) body.Word(id);
        return Exchange(GET_PROPERTIES, body);
    }
    // Without a reply this returns the same 0xDEADBEEF that Reply::Word gives for a missing word.
    uint32_t ChangeCounter() {
        auto reply = Exchange(viewer::POLL, Body());
        return reply ? reply->Word(16) : 0xDEADBEEF;
    }

    // The viewer's block frame: 48 bytes, node at 16, Request at 20, chunk at 24.
    static Body BlockFrame(uint32_t node, uint32_t request, uint32_t chunk) {
        Body body;
        body.Word(node).Word(request).Word(chunk);
        // 16 header bytes + 3 words + these 5 zero words = 48 bytes.
        for (int i = 0; i < 5; ++i) body.Word(0);
        return body;
    }

    // A whole CMD_GET_TREE exchange with the given chunk size (bounded in frames).
    Download GetTree(uint32_t node, uint32_t chunk) {
        Download d;
        // One number serves the whole download. Session::Exchange would raise it for each frame,
        // so the frames below go through the client directly.
        const uint32_t transaction = ++m_transaction;
        auto first = m_client.Exchange(MakeFrame(GET_TREE, transaction, m_user, BlockFrame(node, BLOCK_OPEN, chunk)));
        if (!first || first->Command() != (GET_TREE | 0x8000) || first->Size() != 52) return d;
        d.result = first->Result();
        d.announced = first->Word(24);
        if (d.result != 0 || first->Word(16) != PHASE_START) return d;
        // The bound keeps a collector that never sends an end frame from hanging the test; running
        // out leaves ended false.
        for (int frames = 0; frames < 100000; ++frames) {
            auto reply = m_client.Exchange(MakeFrame(GET_TREE, transaction, m_user, BlockFrame(node, BLOCK_NEXT, chunk)));
            if (!reply || reply->Transaction() != transaction || reply->Result() != 0) return d;
            if (reply->Word(16) == PHASE_END) {
                d.ended = reply->Size() == 52;
                return d;
            }
            if (reply->Word(16) != PHASE_DATA || reply->Size() < 68) return d;
            // The chunk starts at 68, right after its length word, so a 16-byte chunk makes a
            // frame of 84 bytes.
            const uint32_t length = reply->Word(64);
            if (reply->Word(52) != 0 || reply->Word(56) != 0x1002 || reply->Word(60) != 0 ||
                reply->Size() != 68 + length)
                d.consistent = false;
            // Appends what really arrived rather than the stated length, so a wrong length clears
            // consistent instead of causing a read out of range.
            d.blob.insert(d.blob.end(), reply->bytes.begin() + 68, reply->bytes.end());
            // Word 20 is the running total including this chunk (16, 32, 48 with 16-byte chunks),
            // hence the check after the append.
            if (reply->Word(20) != d.blob.size() || reply->Word(24) != d.announced) d.consistent = false;
            d.largestChunk = std::max<size_t>(d.largestChunk, length);
            ++d.dataFrames;
        }
        return d;
    }

    // The whole tree below the root, parsed.
    std::optional<Tree> WholeTree(uint32_t chunk = 4024) {
        Download d = GetTree(viewer::ROOT_GROUP, chunk);
        if (d.result != 0 || !d.ended || !d.consistent || d.blob.size() != d.announced) return std::nullopt;
        return ParseTree(d.blob);
    }

private:
    viewer::Client m_client;
    uint32_t m_user = 0;
    // The first request gets 101, clear of the fixed 7 that Client::Logon uses.
    uint32_t m_transaction = 100;
};

// The entries {id, code[, caps]} of an add reply.
struct AddAnswer {
    uint32_t id = 0;
    int32_t code = 0;
    uint32_t caps = 0;
};
// Entries begin at 32, after the header and four words. They take 8 bytes, or 12 with caps for UPS
// and PC adds; a wrong withCaps shifts all entries after the first.
inline std::vector<AddAnswer> AddAnswers(const Reply& reply, bool withCaps) {
    std::vector<AddAnswer> answers;
    Cursor in(reply, 32);
    for (uint32_t i = 0; i < reply.Word(28) && !in.Bad(); ++i) {
        AddAnswer a;
        a.id = in.Word();
        a.code = in.Int();
        if (withCaps) a.caps = in.Word();
        // A half-read entry is dropped, so the result can be shorter than the count word; callers
        // check the size before indexing.
        if (!in.Bad()) answers.push_back(a);
    }
    return answers;
}

}  // namespace config
