// The configuration commands: the tree download, node properties, the edit
// lock, and adding, deleting, moving and changing nodes. Reading is open to
// every logged-on user within the groups that user may see; every edit needs
// the edit lock, held by the session's own user, and the rights the tree
// checks per node. The handlers that add, delete or move UPS entries tell the
// engine and raise the configuration change counter themselves.
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "collector/engine/Brantelcore.h"
#include "collector/model/UPSTreeManager.h"
#include "collector/server/AgentPasswordCheck.h"
#include "collector/server/BlockTransfer.h"
#include "collector/server/ChangeCounter.h"
#include "collector/server/CommandHandlers.h"
#include "collector/server/EditLock.h"
#include "collector/server/HarlowCommunication.h"
#include "collector/server/TreeBlob.h"
#include "collector/service/ServiceLog.h"
#include "common/Utilities.h"
#include "common/PasswordScrambler.h"

namespace {

// Either bit is enough: the mask is tested for a non-zero overlap, so a user with the change right
// alone can read properties too.
constexpr uint32_t kSeeRights = RIGHT_VIEW | RIGHT_CHANGE;

// Reply sizes the handlers reserve from the request's counts; a reply that
// comes out larger is noted in the log (the reply itself grows as needed).
constexpr size_t kGroupPropertiesReserve = 348;
// These sizes are estimates for the log note only; no buffer is limited by them. Two UPS entries
// reserve 2 * 1096 + 24 = 2216 bytes, and a longer reply is still sent whole.
constexpr size_t kUPSPropertiesReserve = 1096;
constexpr size_t kPCPropertiesReserve = 368;
constexpr size_t kUPSBlobReserve = 4096;

// Smallest request entries, for the plausibility of a count: a node id; a
// name and a comment (two packed strings of at least 8 bytes each).
constexpr size_t kMinIdEntry = 4;
// The bytes left are divided by this before the entry vector is allocated, so a huge count can't
// cause a huge allocation. With 40 bytes left, 40 / 16 allows 2 entries and a count of 3 is
// refused. It is a lower bound; whether the real strings fit is found out while reading.
constexpr size_t kMinAddEntry = 16;
constexpr size_t kMinSetEntry = 4 + 16;

void NoteReservation(uint32_t code, size_t reserved, size_t actual, const char* label) {
    if (actual <= reserved) return;
    WriteLog(LOG_SOCKET, code,
             FormatText("FrameSize[%d] < %s[%d]", static_cast<int>(reserved), label, static_cast<int>(actual)).c_str());
}

// A range test: it holds only while the group code is the lowest, the PC code the highest and no
// foreign code lies between them.
bool ValidKind(uint32_t kind) { return kind >= NODE_KIND_GROUP && kind <= NODE_KIND_PC; }

// A request that does not fit its frame: a 16-byte RC_BAD_ARGUMENT reply.
bool RefuseMalformed(HarlowCommunication& session, const SessionRequest& request, uint32_t logCode) {
    session.SendHeader(request.command | proto::REPLY_FLAG, request.transactionId, proto::RC_BAD_ARGUMENT);
    session.LogTraffic(logCode, request.command, proto::RC_BAD_ARGUMENT, request);
    // Only the request is refused; the session goes on, so handlers can return this result
    // directly.
    return true;
}

// The edit check of every changing command: the session's user holds the
// lock and the token is the current one.
bool HoldsEditLock(const HarlowCommunication& session, uint32_t token) {
    return g_editLock.CheckHolder(session.UserId(), token);
}

// The configuration change counter after a command: raised once when the
// command changed anything.
uint32_t CounterAfter(bool changed) { return changed ? g_nChangeCount.Raise() : g_nChangeCount.Get(); }

// ---- properties ----

// The group whose rights decide on a node (under the tree lock).
NodeId DecidingGroupOf(const TreeNode& node) {
    // The rights are kept per group, so each kind climbs to its nearest group: a group answers for
    // itself, a UPS through its parent, a PC through its UPS. For PC 30 below UPS 20 below group
    // 10 the answer is 10. A PC without a parent yields NODE_NONE.
    if (node.IsGroup()) return node.GetId();
    if (node.IsUPS()) return node.GetParentId();
    const TreeNode* ups = node.GetParent();
    return ups ? ups->GetParentId() : NODE_NONE;
}

// One entry of the properties reply; its code.
int32_t AppendProperties(proto::FrameWriter& reply, uint32_t user, uint32_t kind, NodeId id) {
    // Held until the entry is written, because node points into the tree and another session could
    // delete it meanwhile. The lock is taken per entry, so two entries of one reply may show the
    // tree before and after an edit.
    plat::ScopedLock lock(g_treeManager.Lock());
    TreeNode* node = nullptr;
    if (kind == NODE_KIND_GROUP)
        node = g_treeManager.FindGroup(id);
    else if (kind == NODE_KIND_UPS)
        node = g_treeManager.FindUPS(id);
    else
        node = g_treeManager.FindPC(id);

    // Every entry starts with id and code. A failed entry ends there after 8 bytes, so a reader
    // must look at the code before it expects the strings.
    reply.Word(id);
    if (!node) {
        reply.Int(proto::RC_BAD_HANDLE);
        return proto::RC_BAD_HANDLE;
    }
    if (!(g_treeManager.GetRightsMask(user, DecidingGroupOf(*node)) & kSeeRights)) {
        reply.Int(proto::RC_NO_RIGHT);
        return proto::RC_NO_RIGHT;
    }
    reply.Int(proto::RC_OK);
    reply.PackedString(node->GetName());
    reply.PackedString(node->GetComment());
    if (kind == NODE_KIND_GROUP) {
        // The cast is valid because the lookup above was chosen by the same kind. The last branch
        // takes everything else as a PC, which relies on the caller having passed the kind through
        // ValidKind.
        const auto& group = static_cast<const GroupNode&>(*node);
        reply.Word(g_treeManager.GetRightsMask(user, id));
        reply.Word(group.GetMasterUPS());
        reply.Word(group.GetLastShutdownUPS());
    } else if (kind == NODE_KIND_UPS) {
        const auto& ups = static_cast<const UPSNode&>(*node);
        reply.PackedString(ups.GetHost());
        reply.PackedString(ups.GetModel());
        reply.PackedString(ups.GetComputerName());
        // The agent password goes only to users who may change the entry;
        // a user with the view right alone gets the absent string.
        std::string list;
        const bool mayChange = (g_treeManager.GetRightsMask(user, DecidingGroupOf(*node)) & RIGHT_CHANGE) != 0;
        // A password that can't be encoded is also sent as the absent string. One string is
        // written in either case, so the versions and words behind it keep their place in the
        // entry.
        if (mayChange && EncodePasswordText(ups.GetAccess(), list))
            reply.PackedString(list);
        else
            reply.AbsentString();
        reply.PackedString(ups.GetUPSVersion());
        reply.PackedString(ups.GetAgentVersion());
        reply.Word(ups.GetAgentPort());
        reply.Word(ups.GetAgentKind());
        reply.Word(ups.GetCapabilities());
    } else {
        const auto& pc = static_cast<const PCNode&>(*node);
        // A PC may have no address (a null pointer); the absent string then holds its place before
        // the two words.
        if (const char* address = pc.GetIPAddress())
            reply.PackedString(address);
        else
            reply.AbsentString();
        reply.Word(pc.GetPCKind());
        reply.Word(pc.GetCapabilities());
    }
    return proto::RC_OK;
}

// ---- adding ----

struct AddEntry {
    // The fields of each kind stand in the order ReadAddEntry takes them from the frame; those of
    // the other kinds keep their defaults.
    std::string name;
    std::string comment;
    std::string host;          // UPS
    std::string passwordList;  // UPS
    uint32_t port = 0;         // UPS
    uint32_t agentKind = 0;    // UPS
    std::string address;       // PC
    uint32_t pcKind = 0;       // PC
};

// The reader is asked once, after the last field, so this relies on a failed read staying on
// record in it. An unknown kind reads only name and comment and can still succeed; HandleAddNodes
// answers it later with RC_E_FAIL.
bool ReadAddEntry(proto::FrameReader& in, uint32_t kind, AddEntry& entry) {
    entry.name = in.PackedString();
    entry.comment = in.PackedString();
    if (kind == NODE_KIND_UPS) {
        entry.host = in.PackedString();
        entry.passwordList = in.PackedString();
        entry.port = in.Word();
        entry.agentKind = in.Word();
    } else if (kind == NODE_KIND_PC) {
        entry.address = in.PackedString();
        entry.pcKind = in.Word();
    }
    return in.Ok();
}

// A UPS entry: the agent password is checked before anything is added; a
// user who may not add under the group learns nothing about the agent.
int32_t AddUPSEntry(HarlowCommunication& session, NodeId group, const AddEntry& entry, NodeId& newId,
                    uint32_t& capabilities) {
    const uint32_t user = session.UserId();
    const std::string password = DecodePasswordText(entry.passwordList);
    // An overlong password is refused, not cut, since a shortened one would be a different
    // password. The host below is cut instead.
    if (password.size() > MAX_STORED_PASSWORD) return proto::RC_TOO_LONG;
    // Cut before the agent check, so the password is tried against the same host text that the
    // tree is then given.
    const std::string host = CutText(entry.host.c_str(), MAX_UPS_HOST);
    {
        // This early check is what keeps the agent check from running for a user without the
        // right. The block ends before CheckAgentPassword, so the tree lock isn't held during it
        // and parent must not be used afterwards.
        plat::ScopedLock lock(g_treeManager.Lock());
        GroupNode* parent = g_treeManager.FindGroup(group);
        if (!parent) return proto::RC_NO_GROUP;
        if (!g_treeManager.HasGroupRight(user, parent, RIGHT_CHANGE)) return proto::RC_NO_RIGHT;
    }
    int32_t code = CheckAgentPassword(session.PasswordCache(), entry.agentKind, host, entry.port, password);
    if (code != proto::RC_OK) return code;
    // The group may have been deleted or the rights changed since the lock was released, so user
    // and group are passed again and the code returned here is the one that counts.
    code = g_treeManager.AddUPS(user, group, entry.name.c_str(), entry.comment.c_str(), host.c_str(),
                                password.c_str(), entry.port, entry.agentKind, capabilities, newId);
    // The engine hears only of entries that were really added, and this function has released the
    // tree lock by then, in keeping with the order engine lock first.
    if (code == proto::RC_OK) g_collector.NotifyUPSAdded();
    return code;
}

// ---- changing properties ----

struct SetEntry {
    NodeId id = NODE_NONE;
    std::string name;
    std::string comment;
    NodeId masterUPS = NODE_NONE;    // group
    NodeId lastUPS = NODE_NONE;      // group
    std::string address;             // PC
};

// A UPS entry carries no more than id, name and comment, so its host, port and password can't be
// changed by this command. Its smallest form is 4 + 8 + 8 = 20 bytes, which is kMinSetEntry.
bool ReadSetEntry(proto::FrameReader& in, uint32_t kind, SetEntry& entry) {
    entry.id = in.Word();
    entry.name = in.PackedString();
    entry.comment = in.PackedString();
    if (kind == NODE_KIND_GROUP) {
        entry.masterUPS = in.Word();
        entry.lastUPS = in.Word();
    } else if (kind == NODE_KIND_PC) {
        entry.address = in.PackedString();
    }
    return in.Ok();
}

// The master or last-shutdown UPS of a group: RC_BAD_HANDLE for an id that
// names no group, RC_NO_RIGHT without the change right on it.
int32_t SetGroupUPS(uint32_t user, NodeId group, NodeId ups,
                    int32_t (UPSTreeManager::*setter)(NodeId, NodeId)) {
    // One lock spans the rights check and the setter, so the right can't be withdrawn or the group
    // deleted between the two.
    plat::ScopedLock lock(g_treeManager.Lock());
    GroupNode* node = g_treeManager.FindGroup(group);
    // The setters take no user, so the right has to be checked here. A missing group is let
    // through on purpose: the setter then supplies the code for it.
    if (node && !g_treeManager.HasGroupRight(user, node, RIGHT_CHANGE)) return proto::RC_NO_RIGHT;
    return (g_treeManager.*setter)(group, ups);
}

// Applies one entry: its code and whether a property was stored.
int32_t ApplySetEntry(uint32_t user, uint32_t kind, const SetEntry& entry, bool& stored) {
    // Each property is tried on its own, so a refused name doesn't keep the comment from being
    // stored. stored is only ever set to true, never cleared, which lets the caller pass one flag
    // through all entries.
    const int32_t nameCode = g_treeManager.SetNodeName(user, entry.id, entry.name.c_str());
    const int32_t commentCode = g_treeManager.SetNodeComment(user, entry.id, entry.comment.c_str());
    if (nameCode == proto::RC_OK || commentCode == proto::RC_OK) stored = true;
    // An entry has a single code for several properties, so later failures displace earlier ones.
    // If a group's name fails with A, its master UPS is accepted and its last-shutdown UPS fails
    // with B, the entry reports B; if only the name fails, A remains. A failing master hides the
    // code of the last-shutdown UPS.
    int32_t code = nameCode != proto::RC_OK ? nameCode : commentCode;
    if (kind == NODE_KIND_GROUP) {
        const int32_t masterCode = SetGroupUPS(user, entry.id, entry.masterUPS, &UPSTreeManager::SetMasterUPS);
        const int32_t lastCode = SetGroupUPS(user, entry.id, entry.lastUPS, &UPSTreeManager::SetLastShutdownUPS);
        if (masterCode == proto::RC_OK || lastCode == proto::RC_OK) stored = true;
        if (masterCode != proto::RC_OK)
            code = masterCode;
        else if (lastCode != proto::RC_OK)
            code = lastCode;
    } else if (kind == NODE_KIND_PC) {
        const int32_t addressCode = g_treeManager.SetPCAddress(user, entry.id, entry.address.c_str());
        if (addressCode == proto::RC_OK)
            stored = true;
        else
            code = addressCode;
    }
    return code;
}

}  // namespace

// ---- the edit lock ----

bool HandleLock(HarlowCommunication& session, const SessionRequest& request) {
    uint32_t token = 0;
    const int32_t result = g_editLock.Acquire(session.UserId(), token);
    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, result);
    // The word is sent on a refusal too, as 0, so the reply has one length whatever the result.
    reply.Word(result == proto::RC_OK ? token : 0);
    session.SendReply(reply);
    session.LogTraffic(proto::LOGCODE_LOCK, request.command, result, request);
    return true;
}

bool HandleUnlock(HarlowCommunication& session, const SessionRequest& request) {
    proto::FrameReader body = request.Body();
    const uint32_t token = body.Word();
    if (!body.Ok()) return RefuseMalformed(session, request, proto::LOGCODE_UNLOCK);
    // Release gets both the user and the token, and its code goes to the viewer unchanged; a
    // refused release doesn't end the session.
    const int32_t result = g_editLock.Release(session.UserId(), token);
    session.SendHeader(request.command | proto::REPLY_FLAG, request.transactionId, result);
    session.LogTraffic(proto::LOGCODE_UNLOCK, request.command, result, request);
    return true;
}

// ---- reading ----

bool HandleGetTree(HarlowCommunication& session, const SessionRequest& request) {
    // The same header serves twice: it is sent as the first reply and then handed to SendBlock,
    // which expects it exactly as it was sent.
    BlockHeader header;
    header.command = request.command;
    header.transactionId = request.transactionId;
    header.phase = proto::BLOCK_START;

    proto::FrameReader body = request.Body();
    const NodeId node = body.Word();
    proto::FrameWriter blob;
    size_t bufferSize = BLOCK_BUFFER_SMALL;
    if (!body.Ok()) {
        header.result = proto::RC_BAD_ARGUMENT;
    } else {
        // The engine is asked before the tree lock is taken (engine lock first).
        const bool monitoredUPS = NodeKindOf(node) == NODE_KIND_UPS && g_collector.IsMonitored(node);
        // Building a large tree can run out of memory. Catching that here turns it into an
        // RC_NO_MEMORY reply instead of an exception leaving the handler; a half-built blob is
        // never sent, since only RC_OK leads to the download.
        try {
            if (monitoredUPS) {
                bufferSize = BLOCK_BUFFER_LARGE;
                // The counter is read before the build starts. If an edit raises it from 7 to 8
                // during the build, the blob still says 7, and the viewer learns of 8 later and
                // reloads. Read afterwards, the 8 could hide a change the blob lacks.
                header.result = BuildUPSTreeBlob(session.UserId(), node, g_nChangeCount.Get(), blob);
                if (header.result == proto::RC_OK)
                    NoteReservation(request.command, kUPSBlobReserve, blob.Size(), "totalSize");
            } else {
                TreeBlobCounts counts;
                // A UPS the engine doesn't monitor comes here as well, not only groups; the
                // builder's code decides what the viewer is told about such an id.
                header.result = BuildGroupTreeBlob(session.UserId(), node, g_nChangeCount.Get(), blob, counts);
                if (header.result == proto::RC_OK)
                    NoteReservation(request.command, GroupTreeBlobReservation(counts), blob.Size(), "totalSize");
            }
        } catch (const std::bad_alloc&) {
            header.result = proto::RC_NO_MEMORY;
        }
    }
    // Set before the header goes out, because the first frame announces the size. After a failure
    // the total stays 0.
    if (header.result == proto::RC_OK) header.total = static_cast<uint32_t>(blob.Size());

    // A failed send also returns true: the session then ends through the failed connection, not
    // through this return value.
    if (!SendBlockHeader(session, header) || header.result != proto::RC_OK) return true;
    // The blob is a finished copy, so no tree lock is held while the viewer fetches its chunks,
    // and edits made meanwhile don't alter what it gets. It has to live until SendBlock returns,
    // as the chunks are taken from its buffer.
    SendBlock(session, blob.Buffer().data(), blob.Size(), request.command, header, bufferSize);
    return true;
}

bool HandleGetProperties(HarlowCommunication& session, const SessionRequest& request) {
    proto::FrameReader body = request.Body();
    const uint32_t kind = body.Word();
    if (!body.Ok()) return RefuseMalformed(session, request, proto::LOGCODE_GET_PROPERTIES);
    // A request with an unknown kind is well formed, so it gets a longer reply that echoes the
    // kind, unlike the bare header for a malformed one. The count isn't even read in this case.
    if (!ValidKind(kind)) {
        proto::FrameWriter reply =
            HarlowCommunication::StartReply(request.command, request.transactionId, proto::RC_BAD_ARGUMENT);
        reply.Word(kind);
        session.SendReply(reply);
        session.LogTraffic(proto::LOGCODE_GET_PROPERTIES, request.command, proto::RC_BAD_ARGUMENT, request);
        return true;
    }
    const uint32_t count = body.Word();
    if (!body.Ok() || count > body.Remaining() / kMinIdEntry)
        return RefuseMalformed(session, request, proto::LOGCODE_GET_PROPERTIES);
    // The check above has shown that count ids fit in the rest of the frame, so the reads below
    // need no check of their own.
    std::vector<NodeId> ids(count);
    for (NodeId& id : ids) id = body.Word();

    int32_t result = proto::RC_OK;
    // The result is written as RC_OK for now; the final one is known only after the loop and is
    // patched in before sending.
    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, result);
    reply.Word(kind);
    reply.Word(count);
    for (NodeId id : ids) {
        // Stop before the reply reaches the frame limit.
        if (reply.Size() >= proto::MAX_FRAME_SIZE) {
            result = proto::RC_E_OUTOFMEMORY;
            break;
        }
        // One failed id makes the whole reply RC_PARTIAL, yet the loop goes on, and the code in
        // each entry tells which ids failed.
        if (AppendProperties(reply, session.UserId(), kind, id) != proto::RC_OK) result = proto::RC_PARTIAL;
    }
    if (result == proto::RC_E_OUTOFMEMORY) {
        // The entries collected so far are dropped and a bare header is sent, so the viewer never
        // takes a cut list for a complete one.
        session.SendHeader(request.command | proto::REPLY_FLAG, request.transactionId, result);
    } else {
        reply.Patch(proto::OFF_USER_OR_RESULT, static_cast<uint32_t>(result));
        const size_t perEntry = kind == NODE_KIND_GROUP ? kGroupPropertiesReserve
                                : kind == NODE_KIND_UPS ? kUPSPropertiesReserve
                                                        : kPCPropertiesReserve;
        // The 24 bytes are the 16-byte header and the words kind and count. Three groups reserve 3
        // * 348 + 24 = 1068 bytes.
        NoteReservation(proto::LOGCODE_GET_PROPERTIES, size_t{count} * perEntry + 24, reply.Size(),
                        "SendHeader->FrameSize");
        session.SendReply(reply);
    }
    session.LogTraffic(proto::LOGCODE_GET_PROPERTIES, request.command, result, request);
    return true;
}

// ---- editing ----

bool HandleAddNodes(HarlowCommunication& session, const SessionRequest& request) {
    proto::FrameReader body = request.Body();
    const uint32_t token = body.Word();
    const uint32_t kind = body.Word();
    const NodeId parent = body.Word();
    const uint32_t count = body.Word();
    // The first 48 bytes logged end at the earliest after the first entry's
    // comment, so an agent password list never reaches the log.
    if (!body.Ok()) return RefuseMalformed(session, request, proto::LOGCODE_ADD_NODES);
    // The lock is checked before the count, so a user without it gets RC_LOCK_HELD even if the
    // entries wouldn't fit the frame.
    if (!HoldsEditLock(session, token)) {
        session.SendHeader(request.command | proto::REPLY_FLAG, request.transactionId, proto::RC_LOCK_HELD);
        session.LogTraffic(proto::LOGCODE_ADD_NODES, request.command, proto::RC_LOCK_HELD, request);
        return true;
    }
    if (count > body.Remaining() / kMinAddEntry) return RefuseMalformed(session, request, proto::LOGCODE_ADD_NODES);
    // Every entry is read before any is applied: a request that does not
    // fit its frame changes nothing.
    std::vector<AddEntry> entries(count);
    for (AddEntry& entry : entries)
        if (!ReadAddEntry(body, kind, entry)) return RefuseMalformed(session, request, proto::LOGCODE_ADD_NODES);

    const uint32_t user = session.UserId();
    int32_t result = proto::RC_OK;
    bool changed = false;
    // The answers are collected apart from the reply, because the result and the change counter
    // stand in front of them and are known only after the last entry.
    proto::FrameWriter answers;
    // Entries are applied one by one without rollback: if the second of three fails, the first
    // stays added and the third is still tried.
    for (const AddEntry& entry : entries) {
        NodeId newId = NODE_NONE;
        uint32_t capabilities = 0;
        int32_t code;
        if (kind == NODE_KIND_GROUP) {
            code = g_treeManager.AddGroup(user, parent, entry.name.c_str(), entry.comment.c_str(), newId);
            // A group's answer is 8 bytes, id and code; a UPS or PC adds its capabilities and
            // takes 12. newId is still NODE_NONE if the call fails before setting it.
            answers.Word(newId);
            answers.Int(code);
        } else if (kind == NODE_KIND_UPS || kind == NODE_KIND_PC) {
            if (kind == NODE_KIND_UPS)
                code = AddUPSEntry(session, parent, entry, newId, capabilities);
            else
                code = g_treeManager.AddPC(user, newId, entry.pcKind, parent, entry.name.c_str(),
                                           entry.comment.c_str(), capabilities, entry.address.c_str());
            answers.Word(newId);
            answers.Int(code);
            answers.Word(capabilities);
        } else {
            code = proto::RC_E_FAIL;  // no answer entry for a kind the tree doesn't know
        }
        if (code == proto::RC_OK)
            changed = true;
        else
            result = proto::RC_PARTIAL;
    }

    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, result);
    // The whole batch raises the counter at most once: adding five nodes moves it from 7 to 8, and
    // if none was added the current value is reported.
    reply.Word(CounterAfter(changed));
    reply.Word(kind);
    reply.Word(parent);
    // The count of the request, also for a kind without answer entries.
    reply.Word(count);
    reply.Bytes(answers.Buffer().data(), answers.Size());
    // The 32 bytes are the header and four words, the 12 the longest answer. Three UPS entries
    // give 3 * 12 + 32 = 68 bytes.
    NoteReservation(proto::LOGCODE_ADD_NODES, size_t{count} * 12 + 32, reply.Size(), "SendHeader->FrameSize");
    session.SendReply(reply);
    session.LogTraffic(proto::LOGCODE_ADD_NODES, request.command, result, request);
    return true;
}

bool HandleDeleteNodes(HarlowCommunication& session, const SessionRequest& request) {
    proto::FrameReader body = request.Body();
    const uint32_t token = body.Word();
    const uint32_t kind = body.Word();
    // This word and kind are only returned to the viewer; what is deleted depends on the ids
    // alone.
    const uint32_t echo = body.Word();
    const uint32_t count = body.Word();
    if (!body.Ok()) return RefuseMalformed(session, request, proto::LOGCODE_DELETE_NODES);
    if (!HoldsEditLock(session, token)) {
        // The code for a missing edit lock differs by command: deleting and moving answer
        // RC_NO_RIGHT, adding and changing properties RC_LOCK_HELD.
        session.SendHeader(request.command | proto::REPLY_FLAG, request.transactionId, proto::RC_NO_RIGHT);
        session.LogTraffic(proto::LOGCODE_DELETE_NODES, request.command, proto::RC_NO_RIGHT, request);
        return true;
    }
    // The reply takes 8 bytes per id: it must stay below the frame limit.
    if (count > body.Remaining() / kMinIdEntry || 32 + size_t{count} * 8 >= proto::MAX_FRAME_SIZE)
        return RefuseMalformed(session, request, proto::LOGCODE_DELETE_NODES);
    std::vector<NodeId> ids(count);
    for (NodeId& id : ids) id = body.Word();

    const uint32_t user = session.UserId();
    int32_t result = proto::RC_OK;
    bool changed = false;
    proto::FrameWriter answers;
    for (NodeId id : ids) {
        const int32_t code = g_treeManager.DeleteNode(user, id);
        if (code == proto::RC_OK) {
            // The engine is told after every successful delete, whatever the node's kind, and
            // without the id.
            g_collector.NotifyUPSRemoved();
            changed = true;
        } else {
            result = proto::RC_PARTIAL;
        }
        // The answers keep the order of the request, one per id. An id listed twice gets two, the
        // second from a tree in which the first delete has already taken effect.
        answers.Word(id);
        answers.Int(code);
    }

    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, result);
    reply.Word(CounterAfter(changed));
    reply.Word(kind);
    reply.Word(echo);
    reply.Word(count);
    reply.Bytes(answers.Buffer().data(), answers.Size());
    session.SendReply(reply);
    session.LogTraffic(proto::LOGCODE_DELETE_NODES, request.command, result, request);
    return true;
}

bool HandleMoveNode(HarlowCommunication& session, const SessionRequest& request) {
    proto::FrameReader body = request.Body();
    const uint32_t token = body.Word();
    body.Word();  // kind: the node's own id tells what it is
    const NodeId node = body.Word();
    const NodeId newParent = body.Word();

    int32_t result;
    // Stays 0 in a refused reply; unlike the other editing commands, a failed move doesn't report
    // the current counter.
    uint32_t counter = 0;
    if (!body.Ok()) {
        result = proto::RC_BAD_ARGUMENT;
    } else if (!HoldsEditLock(session, token)) {
        result = proto::RC_NO_RIGHT;
    } else {
        result = g_treeManager.MoveNode(session.UserId(), node, newParent);
        if (result == proto::RC_OK) {
            // The engine keeps each UPS entry's group; tell it whatever kind
            // word the viewer sent.
            if (NodeKindOf(node) == NODE_KIND_UPS) g_collector.NotifyUPSMoved(node, newParent);
            // Raised after the engine has been told, so a viewer that reloads because of the new
            // count finds the engine already informed of the move.
            counter = g_nChangeCount.Raise();
        }
    }
    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, result);
    reply.Word(counter);
    session.SendReply(reply);
    session.LogTraffic(proto::LOGCODE_MOVE_NODE, request.command, result, request);
    return true;
}

bool HandleSetProperties(HarlowCommunication& session, const SessionRequest& request) {
    proto::FrameReader body = request.Body();
    const uint32_t token = body.Word();
    const uint32_t kind = body.Word();
    const uint32_t count = body.Word();
    if (!body.Ok()) return RefuseMalformed(session, request, proto::LOGCODE_SET_PROPERTIES);

    int32_t refusal = proto::RC_OK;
    if (!HoldsEditLock(session, token))
        refusal = proto::RC_LOCK_HELD;
    else if (!ValidKind(kind))
        refusal = proto::RC_BAD_ARGUMENT;
    if (refusal != proto::RC_OK) {
        // A refusal repeats kind and count but carries no entries, so the viewer has to look at
        // the result before it reads count answers.
        proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, refusal);
        reply.Word(g_nChangeCount.Get());
        reply.Word(kind);
        reply.Word(count);
        session.SendReply(reply);
        session.LogTraffic(proto::LOGCODE_SET_PROPERTIES, request.command, refusal, request);
        return true;
    }
    if (count > body.Remaining() / kMinSetEntry)
        return RefuseMalformed(session, request, proto::LOGCODE_SET_PROPERTIES);
    // All entries are read before the first is applied, so a frame that breaks off in the last one
    // changes nothing.
    std::vector<SetEntry> entries(count);
    for (SetEntry& entry : entries)
        if (!ReadSetEntry(body, kind, entry))
            return RefuseMalformed(session, request, proto::LOGCODE_SET_PROPERTIES);

    const uint32_t user = session.UserId();
    int32_t result = proto::RC_OK;
    bool stored = false;
    proto::FrameWriter answers;
    for (const SetEntry& entry : entries) {
        // stored is shared by all entries and says nothing about this one; its own outcome is in
        // code alone.
        const int32_t code = ApplySetEntry(user, kind, entry, stored);
        if (code != proto::RC_OK) result = proto::RC_PARTIAL;
        answers.Word(entry.id);
        answers.Int(code);
    }

    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, result);
    // Follows what was stored, not the result. With one entry whose name is refused and whose
    // comment is accepted, the reply says RC_PARTIAL and the counter still rises, because the tree
    // did change.
    reply.Word(CounterAfter(stored));
    reply.Word(kind);
    reply.Word(count);
    reply.Bytes(answers.Buffer().data(), answers.Size());
    // The header and three words make 28 bytes, each id with its code 8: four entries give 4 * 8 +
    // 28 = 60.
    NoteReservation(proto::LOGCODE_SET_PROPERTIES, size_t{count} * 8 + 28, reply.Size(),
                    "proph->Header.FrameSize");
    session.SendReply(reply);
    session.LogTraffic(proto::LOGCODE_SET_PROPERTIES, request.command, result, request);
    return true;
}
