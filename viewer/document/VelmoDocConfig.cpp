// The configuration download (a TreeBlob in blocks, parsed into nodes), node
// properties and the edit lock they need.
#include <functional>
#include <set>

#include "common/Frame.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/Cp932Text.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/VelmoDoc.h"

namespace {

constexpr uint32_t kTreeChunk = 4024;          // the chunk size asked for
constexpr uint32_t kFirstPollMs = 200;         // the first status poll after a load
constexpr uint32_t IDS_ERROR = 61522;          // "エラー"
constexpr uint32_t IDS_LOCK_FAILED = 62527;    // "設定権の獲得に失敗しました。"
constexpr uint32_t IDS_UNLOCK_FAILED = 62526;  // "設定権の開放に失敗しました。"

uint32_t KindOf(const CTreeNode& node) { return node.IsGroup() ? 1 : node.IsUps() ? 2 : 3; }

// The ids of node and every node below it.
void CollectIds(const CTreeNode& node, std::set<uint32_t>& ids) {
    ids.insert(node.GetId());
    for (size_t i = 0; i < node.GetChildCount(); ++i) CollectIds(*node.GetChild(i), ids);
}

}  // namespace

bool CVelmoDoc::LoadConfiguration() {
    const FetchEnd end = GetTree(1, ROOT_GROUP_ID);
    m_treeFetch.Ended(end);
    if (end != FetchEnd::Taken) {
        // The viewer keeps the tree it had and says so.
        ReportFailedDownload(m_treeFetch.TakeFailureBox());
        return false;
    }
    IFrameTimers* timers = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        timers = m_frame.timers;
    }
    if (timers) timers->SetTimer(ID_TIMER_POLL, kFirstPollMs);
    return true;
}

FetchEnd CVelmoDoc::GetTree(int form, uint32_t nodeId) {
    std::vector<uint8_t> request(proto::VIEWER_BLOCK_FRAME_MIN, 0);
    const uint32_t transaction =
        BuildHeader(request.data(), proto::CMD_GET_TREE, proto::VIEWER_BLOCK_FRAME_MIN);
    proto::PutWord(request.data() + proto::OFF_PHASE, nodeId);
    proto::PutWord(request.data() + proto::OFF_PROGRESS, proto::BLOCK_OPEN);
    proto::PutWord(request.data() + proto::OFF_TOTAL, kTreeChunk);
    std::vector<uint8_t> blob;
    const BlockDownload got = DownloadBlocks(request, transaction, blob);
    // A tree that didn't arrive whole, or can't be read whole, is not taken.
    if (got.complete && (form != 1 || ParseTree(nodeId, blob.data(), blob.size()))) return FetchEnd::Taken;
    if (got.cut) return FetchEnd::Cut;
    if (got.result < 0) ShowError(got.result, 0, std::string_view(), false);
    return FetchEnd::Unreadable;
}

bool CVelmoDoc::ParseTree(uint32_t nodeId, const uint8_t* blob, size_t size) {
    CTreeNode* base = m_root->FindNode(nodeId);
    if (!base || !base->IsGroup()) return false;
    // Node ids are unique in the whole tree: the blob may use those of the
    // subtree it replaces, each once, and none of the rest of the tree.
    std::set<uint32_t> seen;
    CollectIds(*m_root, seen);
    std::set<uint32_t> replaced;
    CollectIds(*base, replaced);
    for (uint32_t id : replaced) seen.erase(id);
    auto fresh = [&seen](uint32_t id, uint32_t kind) { return IsNodeIdOfKind(id, kind) && seen.insert(id).second; };

    // The new subtree is built aside and takes the old one's place only when
    // the whole blob was read: a damaged blob leaves the tree as it was.
    proto::FrameReader in(blob, size);
    const uint32_t counter = in.Word();
    const uint32_t groupCount = in.Word();
    CGroupNode aside(base->GetGroupId(), 0, 0);
    aside.SetDisplayName(base->GetDisplayName());
    bool whole = in.Ok();
    for (uint32_t g = 0; g < groupCount && whole; ++g) {
        const uint32_t parentId = in.Word();
        const uint32_t groupId = in.Word();
        const std::string groupName = in.PackedString();
        const uint32_t upsCount = in.Word();
        whole = in.Ok() && fresh(groupId, NODE_KIND_GROUP);
        if (!whole) break;

        // The reloaded node itself stays (renamed); any other id is a new
        // group, dropped with what it holds when its parent isn't there.
        CTreeNode* group = nullptr;
        if (groupId == aside.GetGroupId()) {
            group = &aside;
            group->SetDisplayName(groupName);
        } else {
            auto made = std::make_unique<CGroupNode>(groupId, 0, 0);
            made->SetDisplayName(groupName);
            CTreeNode* parent = aside.FindNode(parentId);
            if (parent && parent->IsGroup() && parent->AddChild(made.get())) group = made.release();
        }

        for (uint32_t u = 0; u < upsCount && whole; ++u) {
            const uint32_t upsId = in.Word();
            const std::string name = in.PackedString();
            const std::string address = in.PackedString();
            const std::string model = in.PackedString();
            const std::string computer = in.PackedString();
            const std::string upsVersion = in.PackedString();
            const std::string agentVersion = in.PackedString();
            const uint32_t kind = in.Word();
            const uint32_t capabilities = in.Word();
            const uint32_t pcCount = in.Word();
            whole = in.Ok() && fresh(upsId, NODE_KIND_UPS);
            if (!whole) break;

            CTreeNode* ups = nullptr;
            if (group) {
                auto node = std::make_unique<CUpsNode>(0, upsId, 0);
                if (group->AddChild(node.get())) {
                    ups = node.release();
                    ups->SetDisplayName(name);
                    ups->SetAddress(address);
                    ups->SetModel(model);
                    ups->SetHostName(computer);
                    ups->SetCapabilities(capabilities);
                    ups->SetKind(static_cast<int32_t>(kind));
                    ups->SetUpsVersion(upsVersion);
                    ups->SetAgentVersion(agentVersion);
                }
            }

            for (uint32_t p = 0; p < pcCount && whole; ++p) {
                const uint32_t pcId = in.Word();
                const std::string pcName = in.PackedString();
                const std::string pcAddress = in.PackedString();
                const uint32_t pcKind = in.Word();
                const uint32_t pcCapabilities = in.Word();
                whole = in.Ok() && fresh(pcId, NODE_KIND_PC);
                if (!whole || !ups) continue;
                auto pc = std::make_unique<CPcNode>(0, 0, pcId);
                pc->SetDisplayName(pcName);
                pc->SetAddress(pcAddress);
                pc->SetKind(static_cast<int32_t>(pcKind));
                pc->SetCapabilities(pcCapabilities);
                if (ups->AddChild(pc.get())) pc.release();
            }
        }
    }
    if (!whole) return false;

    m_configCounter = counter;
    m_replacedCounter.reset();
    // The current group goes when the reload replaces it: the reloaded node
    // takes its place.
    if (m_currentGroupId != 0 && base->FindNode(m_currentGroupId) != nullptr) {
        m_currentGroupId = base->GetGroupId();
        base->SetSelected(true);
    }
    base->RemoveAllChildren();
    base->SetDisplayName(aside.GetDisplayName());
    while (aside.GetChildCount() > 0) {
        std::unique_ptr<CTreeNode> child(aside.GetChild(0));
        aside.DetachChild(child.get());
        if (base->AddChild(child.get())) child.release();
    }
    KeepListsToTree();
    return true;
}

// ---- properties ----

bool CVelmoDoc::GetProperties(const CNodeSnapshot& node, NodeProperties& out, size_t commentSize,
                              size_t addressSize) {
    CTreeNode* target = FindSameNode(node);
    if (!target) return false;
    const uint32_t kind = KindOf(*target);
    const uint32_t id = target->GetId();

    proto::FrameWriter frame;
    frame.Zeros(proto::FRAME_HEADER_SIZE);
    frame.Word(kind);
    frame.Word(1);
    frame.Word(id);
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_GET_PROPERTIES, std::move(frame.Buffer()), reply);
    if (got.sent != 0) {
        // The failure's box may run the event loop: target is not used again.
        ShowCommError(got.sent);
        return false;
    }
    if (!got.accepted) {
        ShowError(FailureCode(reply), id, std::string_view(), false);
        return false;
    }
    // The walk stays inside the reply's FrameSize.
    proto::FrameReader in(reply.data(), proto::GetWord(reply.data() + proto::OFF_FRAME_SIZE),
                          proto::FRAME_HEADER_SIZE);
    in.Word();  // kind
    in.Word();  // count
    const uint32_t entryId = in.Word();
    const int32_t code = in.Int();
    if (!in.Ok()) {
        ShowError(static_cast<int32_t>(0x80004005u), id, std::string_view(), false);
        return false;
    }
    if (code < 0) {
        ShowError(code, entryId, std::string_view(), false);
        return false;
    }
    if (entryId != id) return false;
    in.PackedString();  // name
    const std::string comment = in.PackedString();
    NodeProperties props;
    if (kind == 1) {
        props.rights = in.Word();
        props.masterUps = in.Word();
        props.lastShutdownUps = in.Word();
    } else if (kind == 3) {
        const std::string address = in.PackedString();
        const uint32_t pcKind = in.Word();
        if (in.Ok()) {
            props.address = CutCp932(address, addressSize == 0 ? 0 : addressSize - 1);
            target->SetKind(static_cast<int32_t>(pcKind));
        }
    }
    if (!in.Ok()) {
        ShowError(static_cast<int32_t>(0x80004005u), id, std::string_view(), false);
        return false;
    }
    props.comment = CutCp932(comment, commentSize == 0 ? 0 : commentSize - 1);
    out = props;
    return true;
}

bool CVelmoDoc::SetProperties(const CNodeSnapshot& node, const std::string& name, const std::string& comment,
                              uint32_t masterUps, uint32_t lastShutdownUps, const std::string& address) {
    CTreeNode* target = FindSameNode(node);
    if (!target) return false;
    const uint32_t kind = KindOf(*target);
    const uint32_t id = target->GetId();
    uint32_t token = 0;
    if (!LockEdit(token)) return false;

    proto::FrameWriter frame;
    frame.Zeros(proto::FRAME_HEADER_SIZE);
    frame.Word(token);
    frame.Word(kind);
    frame.Word(1);
    frame.Word(id);
    frame.PackedString(name);
    frame.PackedString(comment);
    if (kind == 1) {
        frame.Word(masterUps);
        frame.Word(lastShutdownUps);
    } else if (kind == 3) {
        frame.PackedString(address);
    }
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_SET_PROPERTIES, std::move(frame.Buffer()), reply);
    // The reply is taken before the lock is given back: the unlock may show
    // a box, under which polls and reloads go on, and this edit's counter
    // must be the viewer's by then. What the reply reported is shown after.
    bool set = false;
    std::function<void()> report;
    if (got.sent != 0) {
        // Reported by the exchange.
    } else if (!got.accepted) {
        report = [this, code = FailureCode(reply), id] { ShowError(code, id, std::string_view(), false); };
    } else {
        // Offsets 16 (counter), 24 (entry count) and 32 (the entry's code), inside the reply.
        auto word = [&](size_t offset) -> uint32_t {
            return offset + 4 <= reply.size() ? proto::GetWord(reply.data() + offset) : 0;
        };
        if (reply.size() >= 20) TakeEditCounter(word(16));
        const bool oneEntry = word(24) == 1 && reply.size() >= 36;
        if (!oneEntry) {
            report = [this] { ShowMessageBox(LoadStringCp932(IDS_ERROR), MSGBOX_OK | MSGBOX_ICON_ERROR); };
        } else if (word(proto::OFF_USER_OR_RESULT) != 0) {
            report = [this, code = static_cast<int32_t>(word(32)), id] {
                ShowError(code, id, std::string_view(), true);
            };
        } else {
            // No event loop ran since target was looked up: a reply that
            // arrived blocked this thread.
            target->SetDisplayName(name);
            if (kind == 3 && !address.empty()) target->SetAddress(address);
            set = true;
        }
    }
    UnlockEdit(token);
    if (report) report();
    return set;
}

// ---- the edit lock ----

bool CVelmoDoc::LockEdit(uint32_t& token) {
    token = 0;
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_LOCK, std::vector<uint8_t>(proto::FRAME_HEADER_SIZE, 0), reply);
    if (got.sent != 0) {
        ShowCommError(got.sent);
        return false;
    }
    if (!got.accepted || reply.size() < 20) {
        ShowError(FailureCode(reply), 0, std::string_view(), false);
        AddMessageId(MSG_LEVEL_ERROR, IDS_LOCK_FAILED, 0, std::string());
        return false;
    }
    token = proto::GetWord(reply.data() + 16);
    return true;
}

bool CVelmoDoc::UnlockEdit(uint32_t token) {
    std::vector<uint8_t> request(proto::FRAME_HEADER_SIZE + 4, 0);
    proto::PutWord(request.data() + 16, token);
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_UNLOCK, std::move(request), reply);
    if (got.sent != 0) {
        ShowCommError(got.sent);
        return false;
    }
    if (!got.accepted) {
        ShowError(FailureCode(reply), 0, std::string_view(), false);
        AddMessageId(MSG_LEVEL_ERROR, IDS_UNLOCK_FAILED, 0, std::string());
        return false;
    }
    return true;
}
