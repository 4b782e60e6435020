// The configuration download (a TreeBlob in blocks, parsed into nodes), node
// properties and the edit lock they need.
#include <chrono>
#include <thread>

#include "common/Frame.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/Cp932Text.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/VelmoDoc.h"

namespace {

constexpr uint32_t kTreeChunk = 4024;          // the chunk size asked for
constexpr uint32_t kFirstPollMs = 200;         // the first status poll after a load
constexpr uint32_t kBusyPauseMs = 200;
constexpr size_t kDataItemFlag = 60;           // collector data frame: ItemRecord at 52
constexpr size_t kDataItemLength = 64;
constexpr size_t kDataChunk = 68;
constexpr uint32_t IDS_ERROR = 61522;          // "エラー"
constexpr uint32_t IDS_LOCK_FAILED = 62527;    // "設定権の獲得に失敗しました。"
constexpr uint32_t IDS_UNLOCK_FAILED = 62526;  // "設定権の開放に失敗しました。"

uint32_t KindOf(const CTreeNode& node) { return node.IsGroup() ? 1 : node.IsUps() ? 2 : 3; }

}  // namespace

bool CVelmoDoc::LoadConfiguration() {
    if (!GetTree(1, ROOT_GROUP_ID)) return false;
    IFrameTimers* timers = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        timers = m_frame.timers;
    }
    if (timers) timers->SetTimer(ID_TIMER_POLL, kFirstPollMs);
    return true;
}

bool CVelmoDoc::GetTree(int form, uint32_t nodeId) {
    std::vector<uint8_t> request(proto::VIEWER_BLOCK_FRAME_MIN, 0);
    const uint32_t transaction =
        BuildHeader(request.data(), proto::CMD_GET_TREE, proto::VIEWER_BLOCK_FRAME_MIN);
    proto::PutWord(request.data() + proto::OFF_PHASE, nodeId);
    proto::PutWord(request.data() + proto::OFF_PROGRESS, proto::BLOCK_OPEN);
    proto::PutWord(request.data() + proto::OFF_TOTAL, kTreeChunk);
    const uint32_t waits = static_cast<uint32_t>(m_commTimeout);

    std::vector<uint8_t> reply;
    // Words of the reply; what lies past its end reads as 0.
    auto word = [&](size_t offset) -> uint32_t {
        return offset + 4 <= reply.size() ? proto::GetWord(reply.data() + offset) : 0;
    };
    auto result = [&]() { return static_cast<int32_t>(word(proto::OFF_USER_OR_RESULT)); };
    bool failed = Request(request, reply, waits) != 0 || result() != 0;
    // The blob grows with the chunks that arrive, never past the size the
    // collector announced.
    std::vector<uint8_t> blob;
    bool sized = false;
    uint64_t announced = 0;
    uint32_t delivered = 0, total = 0;
    if (!failed && word(proto::OFF_DETAIL) == 0) {
        announced = word(proto::OFF_TOTAL);
        sized = true;
        proto::PutWord(request.data() + proto::OFF_PROGRESS, proto::BLOCK_NEXT);
        for (;;) {
            if (Request(request, reply, waits) != 0 || result() != 0) {
                failed = true;
                break;
            }
            const uint32_t phase = word(proto::OFF_PHASE);
            if (phase == proto::BLOCK_END) break;
            if (phase == proto::BLOCK_BUSY) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
                continue;
            }
            if (phase != proto::BLOCK_DATA) continue;
            // The chunk must lie inside the reply.
            if (reply.size() < kDataChunk) {
                failed = true;
                break;
            }
            if (word(kDataItemFlag) != 0) continue;
            delivered = word(proto::OFF_PROGRESS);
            total = word(proto::OFF_TOTAL);
            const uint32_t length = word(kDataItemLength);
            if (length > reply.size() - kDataChunk || blob.size() + length > announced) {
                failed = true;
                break;
            }
            blob.insert(blob.end(), reply.begin() + kDataChunk, reply.begin() + kDataChunk + length);
        }
    }

    if (reply.size() < proto::FRAME_HEADER_SIZE || word(proto::OFF_COMMAND) != (proto::CMD_GET_TREE | proto::REPLY_FLAG) ||
        word(proto::OFF_TRANSACTION) != transaction)
        return false;
    if (!failed && sized && delivered == total && blob.size() == total) {
        if (form == 1) ParseTree(nodeId, blob.data(), blob.size());
    } else if (result() < 0) {
        ShowError(result(), 0, std::string_view(), false);
    }
    return true;
}

bool CVelmoDoc::ParseTree(uint32_t nodeId, const uint8_t* blob, size_t size) {
    proto::FrameReader in(blob, size);
    const uint32_t counter = in.Word();
    const uint32_t groupCount = in.Word();
    if (!in.Ok()) return false;
    m_configCounter = counter;

    CTreeNode* base = m_root->FindNode(nodeId);
    if (!base || !base->IsGroup()) return false;
    // The current group goes when the reload replaces it: the reloaded node
    // takes its place.
    if (m_currentGroupId != 0 && base->FindNode(m_currentGroupId) != nullptr) {
        m_currentGroupId = base->GetGroupId();
        base->SetSelected(true);
    }
    base->RemoveAllChildren();

    bool madeUps = false;
    for (uint32_t g = 0; g < groupCount && in.Ok(); ++g) {
        const uint32_t parentId = in.Word();
        const uint32_t groupId = in.Word();
        const std::string groupName = in.PackedString();
        const uint32_t upsCount = in.Word();
        if (!in.Ok()) break;

        // The reloaded node itself stays; any other id is a new group.
        CTreeNode* group = nullptr;
        std::unique_ptr<CTreeNode> made;
        if (groupId == base->GetGroupId()) {
            group = base;
            group->SetDisplayName(groupName);
        } else {
            made = std::make_unique<CGroupNode>(groupId, 0, 0);
            made->SetDisplayName(groupName);
            CTreeNode* parent = m_root->FindNode(parentId);
            if (parent && parent->IsGroup() && parent->AddChild(made.get())) group = made.release();
        }

        for (uint32_t u = 0; u < upsCount && in.Ok(); ++u) {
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
            if (!in.Ok()) break;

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
                    madeUps = true;
                }
            }

            for (uint32_t p = 0; p < pcCount && in.Ok(); ++p) {
                const uint32_t pcId = in.Word();
                const std::string pcName = in.PackedString();
                const std::string pcAddress = in.PackedString();
                const uint32_t pcKind = in.Word();
                const uint32_t pcCapabilities = in.Word();
                if (!in.Ok() || !ups) continue;
                auto pc = std::make_unique<CPcNode>(0, 0, pcId);
                pc->SetDisplayName(pcName);
                pc->SetAddress(pcAddress);
                pc->SetKind(static_cast<int32_t>(pcKind));
                pc->SetCapabilities(pcCapabilities);
                if (ups->AddChild(pc.get())) pc.release();
            }
        }
    }
    return madeUps;
}

// ---- properties ----

bool CVelmoDoc::GetProperties(NodeProperties& out, size_t commentSize, size_t addressSize) {
    CTreeNode* target = GetTargetNode();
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

bool CVelmoDoc::SetProperties(const std::string& name, const std::string& comment, uint32_t masterUps,
                              uint32_t lastShutdownUps, const std::string& address) {
    CTreeNode* target = GetTargetNode();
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
    UnlockEdit(token);
    if (got.sent != 0) return false;
    if (!got.accepted) {
        ShowError(FailureCode(reply), id, std::string_view(), false);
        return false;
    }
    // Offsets 16 (counter), 24 (entry count) and 32 (the entry's code), inside the reply.
    auto word = [&](size_t offset) -> uint32_t {
        return offset + 4 <= reply.size() ? proto::GetWord(reply.data() + offset) : 0;
    };
    if (reply.size() >= 20) m_configCounter = word(16);
    const bool oneEntry = word(24) == 1 && reply.size() >= 36;
    if (!oneEntry) {
        ShowMessageBox(LoadStringCp932(IDS_ERROR), MSGBOX_OK | MSGBOX_ICON_ERROR);
        return false;
    }
    if (word(proto::OFF_USER_OR_RESULT) != 0) {
        ShowError(static_cast<int32_t>(word(32)), id, std::string_view(), true);
        return false;
    }
    target->SetDisplayName(name);
    if (kind == 3 && !address.empty()) target->SetAddress(address);
    return true;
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
