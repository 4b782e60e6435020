// Editing the configuration tree: adding a group or a PC, deleting a node and
// moving a UPS entry or a PC. Every edit acts on the nodes of its snapshots,
// looked up again (nothing is sent when one is no longer the same entry),
// takes the collector's edit lock and sends its request with the lock's
// token first. The reply is taken whole before the lock is given back (also
// when the exchange failed): the collector's configuration counter, and the
// change of the viewer's tree for a successful edit. Only then is shown what
// the reply reported: the unlock may show a box, under which polls and
// reloads go on, and the viewer's own edit must neither look like one made
// elsewhere nor leave a node it still uses to a reload.
//
// A refusal leaves the tree as it was. So does a reply whose ids would break
// the tree (an id the tree holds already or of another kind, another parent
// than the one sent, an entry for another node than the one sent): it is
// reported like a damaged tree download, its counter isn't taken, and the
// next poll loads the collector's tree again.
#include <algorithm>
#include <functional>
#include <memory>

#include "common/Frame.h"
#include "common/StatusBits.h"
#include "viewer/document/ReplyBody.h"
#include "viewer/document/VelmoDoc.h"

namespace {

constexpr int32_t kEFail = proto::RC_E_FAIL;
// Node kinds on the wire.
constexpr uint32_t kKindGroup = 1;
constexpr uint32_t kKindUps = 2;
constexpr uint32_t kKindPc = 3;

uint32_t WireKind(const CTreeNode& node) { return node.IsGroup() ? kKindGroup : node.IsUps() ? kKindUps : kKindPc; }

// Every UPS entry of the subtree (the node itself included).
void CollectUpsIds(const CTreeNode& node, std::vector<uint32_t>& ids) {
    if (node.IsUps()) ids.push_back(node.GetUpsId());
    for (size_t i = 0; i < node.GetChildCount(); ++i) CollectUpsIds(*node.GetChild(i), ids);
}

}  // namespace

int32_t CVelmoDoc::AddGroup(const CNodeSnapshot& parentNode, const std::string& name, const std::string& comment) {
    const CTreeNode* target = FindSameNode(parentNode);
    if (!target || !target->IsGroup()) return kEFail;
    const uint32_t parentId = target->GetGroupId();
    uint32_t token = 0;
    if (!LockEdit(token)) return kEFail;

    proto::FrameWriter frame;
    frame.Zeros(proto::FRAME_HEADER_SIZE);
    frame.Word(token);
    frame.Word(kKindGroup);
    frame.Word(parentId);
    frame.Word(1);
    frame.PackedString(name);
    frame.PackedString(comment);
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_ADD_NODES, std::move(frame.Buffer()), reply);
    int32_t result = kEFail;
    std::function<void()> report;  // shown once the lock is given back
    if (got.sent != 0) {
        report = [this, sent = got.sent] { ShowCommError(sent); };
    } else if (!got.accepted) {
        result = FailureCode(reply);
        report = [this, result, &name] { ShowError(result, 0, name, false); };
    } else {
        proto::FrameReader in = ReplyBody(reply);
        const uint32_t counter = in.Word();
        in.Word();  // kind
        const uint32_t replyParentId = in.Word();
        in.Word();  // count
        const uint32_t newId = in.Word();
        const int32_t code = in.Int();
        CTreeNode* parent = nullptr;
        if (!in.Ok()) {
            report = [this, &name] { ShowError(kEFail, 0, name, false); };
        } else if (code < 0) {
            result = code;
            report = [this, code, &name] { ShowError(code, 0, name, true); };
        } else if ((parent = JoiningParent(newId, NODE_KIND_GROUP, parentId, replyParentId)) == nullptr) {
            RefuseEditReply();
            report = [this] { ReportRefusedEditReply(); };
        } else {
            TakeEditCounter(counter);
            auto group = std::make_unique<CGroupNode>(newId, 0, 0);
            group->SetDisplayName(name);
            if (parent->AddChild(group.get())) group.release();
            result = 0;
            report = [this] { NotifyViews(WM_CONFIG_CHANGED, 0, 0); };
        }
    }
    UnlockEdit(token);
    if (report) report();
    return result;
}

int32_t CVelmoDoc::AddPc(const CNodeSnapshot& upsNode, int32_t kind, const std::string& name,
                         const std::string& comment, const std::string& address) {
    const CTreeNode* target = FindSameNode(upsNode);
    if (!target || !target->IsUps()) return kEFail;
    const uint32_t upsId = target->GetUpsId();
    uint32_t token = 0;
    if (!LockEdit(token)) return kEFail;

    proto::FrameWriter frame;
    frame.Zeros(proto::FRAME_HEADER_SIZE);
    frame.Word(token);
    frame.Word(kKindPc);
    frame.Word(upsId);
    frame.Word(1);
    frame.PackedString(name);
    frame.PackedString(comment);
    frame.PackedString(address);
    frame.Int(kind);
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_ADD_NODES, std::move(frame.Buffer()), reply);
    int32_t result = kEFail;
    std::function<void()> report;  // shown once the lock is given back
    if (got.sent != 0) {
        // Nothing more is reported.
    } else if (!got.accepted) {
        result = FailureCode(reply);
        report = [this, result, &name] { ShowError(result, 0, name, true); };
    } else {
        proto::FrameReader in = ReplyBody(reply);
        const uint32_t counter = in.Word();
        const bool counted = in.Ok();
        in.Word();  // kind
        const uint32_t replyParentId = in.Word();
        in.Word();  // count
        const uint32_t newId = in.Word();
        const int32_t code = in.Int();
        const uint32_t capabilities = in.Word();
        CTreeNode* parent = nullptr;
        // The counter is taken also when the entry is refused.
        if (!in.Ok()) {
            if (counted) TakeEditCounter(counter);
            report = [this, &name] { ShowError(kEFail, 0, name, true); };
        } else if (code < 0) {
            TakeEditCounter(counter);
            result = code;
            report = [this, code, &name] { ShowError(code, 0, name, true); };
        } else if ((parent = JoiningParent(newId, NODE_KIND_PC, upsId, replyParentId)) == nullptr) {
            RefuseEditReply();
            report = [this] { ReportRefusedEditReply(); };
        } else {
            TakeEditCounter(counter);
            auto pc = std::make_unique<CPcNode>(0, 0, newId);
            pc->SetDisplayName(name);
            pc->SetAddress(address);
            pc->SetKind(kind);
            pc->SetCapabilities(capabilities);
            if (parent->AddChild(pc.get())) pc.release();
            result = code;
        }
    }
    UnlockEdit(token);
    if (report) report();
    return result;
}

bool CVelmoDoc::DeleteNode(const CNodeSnapshot& node) {
    CTreeNode* target = FindSameNode(node);
    if (!target || target->IsRoot() || !target->GetParent()) return false;
    const uint32_t kind = WireKind(*target);
    const uint32_t targetId = target->GetId();
    // The parent the node really hangs under: a moved UPS entry keeps its
    // old group id until the next download.
    const uint32_t parentId = target->GetParent()->GetId();
    std::vector<uint32_t> upsIds;
    CollectUpsIds(*target, upsIds);
    uint32_t token = 0;
    if (!LockEdit(token)) return false;

    proto::FrameWriter frame;
    frame.Zeros(proto::FRAME_HEADER_SIZE);
    frame.Word(token);
    frame.Word(kind);
    frame.Word(parentId);
    frame.Word(1);
    frame.Word(targetId);
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_DELETE_NODES, std::move(frame.Buffer()), reply);
    bool removed = false;
    std::function<void()> report;  // shown once the lock is given back
    if (got.sent != 0) {
        report = [this, sent = got.sent] { ShowCommError(sent); };
    } else if (!got.accepted) {
        report = [this, code = FailureCode(reply), targetId] { ShowError(code, targetId, std::string_view(), false); };
    } else {
        removed = TakeDeleteReply(reply, kind, targetId, parentId, upsIds, report);
    }
    UnlockEdit(token);
    if (report) report();
    return removed;
}

bool CVelmoDoc::TakeDeleteReply(const std::vector<uint8_t>& reply, uint32_t kind, uint32_t targetId,
                                uint32_t parentId, const std::vector<uint32_t>& upsIds, std::function<void()>& report) {
    proto::FrameReader in = ReplyBody(reply);
    const uint32_t counter = in.Word();
    in.Word();  // kind
    const uint32_t replyParentId = in.Word();
    const uint32_t count = in.Word();
    if (!in.Ok()) return false;
    struct Entry {
        uint32_t id;
        int32_t code;
    };
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = in.Word();
        const int32_t code = in.Int();
        if (!in.Ok()) break;
        entries.push_back({id, code});
    }
    // One node was sent: only it may go, once, from the parent it was sent with.
    const auto deleted = std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.code >= 0; });
    const bool fits = std::all_of(entries.begin(), entries.end(),
                                  [targetId](const Entry& e) { return e.code < 0 || e.id == targetId; }) &&
                      deleted <= 1 && (deleted == 0 || replyParentId == parentId);
    if (!fits) {
        RefuseEditReply();
        report = [this] { ReportRefusedEditReply(); };
        return false;
    }
    TakeEditCounter(counter);

    bool removed = false;
    std::vector<int32_t> refusals;
    for (const Entry& entry : entries) {
        const uint32_t id = entry.id;
        if (entry.code < 0) {
            refusals.push_back(entry.code);
            continue;
        }
        // The deleted UPS entries take their status and failure entries with them.
        if (kind == kKindUps) {
            auto it = std::find_if(m_statusList.begin(), m_statusList.end(),
                                   [id](const StatusListEntry& e) { return e.UpsId() == id; });
            if (it != m_statusList.end()) {
                m_statusList.erase(it);
                if (CTreeNode* node = FindNodeById(id)) node->SetFlags(MON_ACKNOWLEDGED);
            }
        }
        for (uint32_t upsId : upsIds) {
            if (kind != kKindUps)
                std::erase_if(m_statusList, [upsId](const StatusListEntry& e) { return e.UpsId() == upsId; });
            m_failureMap.RemoveUps(upsId);
        }
        if (CTreeNode* parent = m_root->FindNode(replyParentId)) {
            parent->MarkLastChildSelected(id);
            removed = parent->RemoveChildById(id) || removed;
            m_targetId = parent->GetId();
        }
    }
    if (!refusals.empty()) {
        report = [this, refusals, targetId] {
            for (int32_t code : refusals) ShowError(code, targetId, std::string_view(), false);
        };
    }
    return removed;
}

bool CVelmoDoc::MoveNode(const CNodeSnapshot& nodeSnapshot, const CNodeSnapshot& parentSnapshot) {
    CTreeNode* node = FindSameNode(nodeSnapshot);
    CTreeNode* newParent = node ? FindSameNode(parentSnapshot) : nullptr;
    // Without the new parent its box has run the event loop: node is not used again.
    if (!newParent || node->IsGroup() || !node->GetParent()) return false;
    if (node->IsUps() && (!newParent->IsGroup() || newParent == node->GetParent())) return false;
    if (node->IsPc() && (!newParent->IsUps() || newParent == node->GetParent())) return false;
    const uint32_t kind = WireKind(*node);
    const uint32_t nodeId = node->GetId();
    uint32_t token = 0;
    if (!LockEdit(token)) return false;

    proto::FrameWriter frame;
    frame.Zeros(proto::FRAME_HEADER_SIZE);
    frame.Word(token);
    frame.Word(kind);
    frame.Word(nodeId);
    frame.Word(newParent->GetId());
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_MOVE_NODE, std::move(frame.Buffer()), reply);
    bool moved = false;
    std::function<void()> report;  // shown once the lock is given back
    if (got.sent != 0) {
        // Nothing more is reported.
    } else if (!got.accepted) {
        const int32_t result = ReplyResult(reply);
        if (result < 0)
            report = [this, result, nodeId] { ShowError(result, nodeId, std::string_view(), true); };
        else
            report = [this] { ShowError(kEFail, 0, std::string_view(), false); };
    } else {
        proto::FrameReader in = ReplyBody(reply);
        const uint32_t counter = in.Word();
        if (in.Ok()) TakeEditCounter(counter);
        // A reply that arrived ran no event loop (the exchange blocks this
        // thread): the nodes looked up are still the tree's until the unlock.
        CTreeNode* oldParent = node->GetParent();
        moved = node->MoveTo(newParent);
        if (moved) {
            if (oldParent->IsGroup()) oldParent->SetFlags(MON_ACKNOWLEDGED);
            if (newParent->IsGroup()) newParent->SetFlags(node->GetFlags());
        }
    }
    UnlockEdit(token);
    if (report) report();
    return moved;
}
