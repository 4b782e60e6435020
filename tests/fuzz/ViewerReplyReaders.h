// What fuzz_viewer_replies and its seed recorder (make_viewer_seeds) share:
// the readers an input picks, the nodes its option byte picks, and the start
// state of every run (a logged-on document with a small tree, a status list
// and a failure list), which the recorder brings about against a real
// collector and the fuzz target from the frames below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/AgentKinds.h"
#include "common/Frame.h"
#include "common/Protocol.h"
#include "viewer/document/CollectorScanner.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/SocketErrors.h"
#include "viewer/document/VelmoDoc.h"

namespace viewerfuzz {

// The first byte of an input, modulo the count.
enum class Reader : uint8_t {
    Logon,
    ServerInfo,
    Tree,            // the tree download and its parse
    TreeBlob,        // the bytes as a tree blob of the root
    SubtreeBlob,     // the bytes as a tree blob of group G1
    Properties,
    SetProperties,
    Status,
    Failures,
    FailureChanges,
    VitalData,       // the bytes as a posted live-data reply
    KeepAlive,       // the bytes as a posted keep-alive reply
    Users,
    LoginUser,       // the own user's record and rights
    GetFile,
    PutFile,
    ReadSchedule,
    SendSchedule,
    Shutdown,
    PowerOn,
    AgentSearch,
    SearchTargets,
    Discovery,       // the bytes as a host's answer to the discovery probe
    // The edits: replies whose words change the tree, the counter or the lists.
    AddGroup,        // under the target group
    AddPc,           // under the target UPS
    DeleteNode,      // the target
    MoveNode,        // the target onto the node of option bits 4-6
    RegisterUps,     // one agent under the target group
    EditLock,        // the edit lock taken and given back
    Acknowledge,     // the target UPS
    Unacknowledge,
    AddUser,
    ModifyUser,      // name, password and rights of user 2
    DeleteUser,      // user 2
    Count,
};

inline const char* ReaderName(Reader reader) {
    static const char* const kNames[] = {
        "logon", "server_info", "tree", "tree_blob", "subtree_blob", "properties", "set_properties", "status",
        "failures", "failure_changes", "vital_data", "keep_alive", "users", "login_user", "get_file", "put_file",
        "read_schedule", "send_schedule", "shutdown", "power_on", "agent_search", "search_targets", "discovery",
        "add_group", "add_pc", "delete_node", "move_node", "register_ups", "edit_lock", "acknowledge",
        "unacknowledge", "add_user", "modify_user", "delete_user"};
    static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Reader::Count));
    return kNames[static_cast<size_t>(reader)];
}

// The start tree:
//   root
//   +- G1   U1 (PCs pc1 with an address, pc2 without), U2
//   +- G2   U3
constexpr uint32_t kRoot = 0x01000001, kGroup1 = 0x01000002, kGroup2 = 0x01000003;
constexpr uint32_t kUps1 = 0x02000001, kUps2 = 0x02000002, kUps3 = 0x02000003;
constexpr uint32_t kPc1 = 0x03000001, kPc2 = 0x03000002;
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "secret1";

// The option byte: bits 0-2 pick the node a command acts on, bit 3 makes
// the progress window cancel at the first percent, bits 4-6 pick the node a
// move goes onto.
constexpr uint32_t kTargets[] = {kRoot, kGroup1, kGroup2, kUps1, kUps2, kUps3, kPc1, kPc2};
constexpr uint8_t kTargetCount = 8;
constexpr uint8_t kOptionCancel = 0x08;
constexpr uint8_t kOptionMoveShift = 4;

// What the edits send: the agent a registration names, the user that is
// changed and deleted (the second of the collector's user list).
constexpr const char* kRegisterAgent = "127.0.238.2";
constexpr uint32_t kOtherUser = 2;

// ---- reply streams ----
// The replies of a run one after the other, as the client hands them over:
// a frame's FrameSize says where the next begins. A header whose FrameSize
// is below 16 stands for an exchange that failed (the value picks the
// transport code); a frame longer than what is left is one cut short. When
// the stream has run out, every further exchange times out. The client
// hands over only replies of the request's transaction, so the transaction
// word is set to the request's.

constexpr int kTransportFailures[] = {COMM_TIMEOUT, COMM_RECV_FAILED, COMM_FRAME_SIZE, COMM_SEND_FAILED,
                                      WSA_ECONNRESET, COMM_NOT_CONNECTED};
constexpr uint32_t kTransportFailureCount = sizeof kTransportFailures / sizeof kTransportFailures[0];

class ReplyStream : public IRequestExchange {
public:
    void Reset(const uint8_t* data, size_t size) {
        m_data = data;
        m_size = size;
        m_at = 0;
    }

    int Exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, uint32_t) override {
        reply.clear();
        const size_t left = m_size - m_at;
        if (left < proto::FRAME_HEADER_SIZE) {
            m_at = m_size;
            return COMM_TIMEOUT;
        }
        const uint32_t frameSize = proto::GetWord(m_data + m_at + proto::OFF_FRAME_SIZE);
        if (frameSize < proto::FRAME_HEADER_SIZE) {
            m_at += proto::FRAME_HEADER_SIZE;
            return kTransportFailures[frameSize % kTransportFailureCount];
        }
        if (frameSize > left) {
            m_at = m_size;
            return COMM_FRAME_SIZE;
        }
        reply.assign(m_data + m_at, m_data + m_at + frameSize);
        m_at += frameSize;
        proto::PutWord(reply.data() + proto::OFF_TRANSACTION, proto::GetWord(request.data() + proto::OFF_TRANSACTION));
        return 0;
    }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_at = 0;
};

// ---- running a reader ----

// The progress window: cancels at the first percent when asked to.
class Progress : public IProgressSink {
public:
    explicit Progress(bool cancel) : m_cancel(cancel) {}
    void PostProgress(uint32_t, int64_t) override {}
    int64_t SendProgress(uint32_t code, int64_t) override { return code == PROGRESS_PERCENT && m_cancel ? 1 : 0; }

private:
    bool m_cancel;
};

// The agent search's window: takes the results, never cancels.
class SearchWindow : public IAgentSearchWindow {
public:
    void PostSearchResults(std::vector<AgentSearchResult>) override {}
    long SendSearchMessage(uint32_t) override { return 0; }
    void PostSearchCutShort(std::string) override {}
};

// Runs the reader on a document in the start state. bytes is what the
// readers of raw bytes take; localFile a small file to upload or send.
inline void RunReader(CVelmoDoc& doc, Reader reader, uint8_t option, const std::vector<uint8_t>& bytes,
                      const std::string& localFile) {
    const uint32_t target = kTargets[option % kTargetCount];
    doc.SetTargetNode(target);
    Progress progress((option & kOptionCancel) != 0);
    std::string path;
    switch (reader) {
    case Reader::Logon: doc.Login("127.0.0.1", kUser, kPassword); break;
    case Reader::ServerInfo: doc.GetServerInfo(); break;
    case Reader::Tree: doc.LoadConfiguration(); break;
    case Reader::TreeBlob: doc.ParseTree(kRoot, bytes.data(), bytes.size()); break;
    case Reader::SubtreeBlob: doc.ParseTree(kGroup1, bytes.data(), bytes.size()); break;
    case Reader::Properties: {
        NodeProperties properties;
        doc.GetProperties(doc.TakeSnapshot(target), properties);
        break;
    }
    case Reader::SetProperties:
        doc.SetProperties(doc.TakeSnapshot(target), "U1", "comment", kUps1, kUps2, "127.0.0.9");
        break;
    case Reader::Status: {
        bool unacknowledged = false;
        doc.GetStatusList(unacknowledged);
        break;
    }
    case Reader::Failures: doc.GetFailureList(true); break;
    case Reader::FailureChanges: doc.GetFailureList(false); break;
    case Reader::VitalData: doc.ApplyVitalDataReply(bytes); break;
    case Reader::KeepAlive: doc.ApplyKeepAliveReply(bytes); break;
    case Reader::Users: {
        size_t count = 0;
        doc.GetUserList(count);
        break;
    }
    case Reader::LoginUser: {
        std::string name, password;
        std::vector<std::string> groupNames;
        std::vector<uint32_t> rights, groupIds;
        doc.GetLoginUser(name, password, groupNames, rights, groupIds);
        break;
    }
    case Reader::GetFile: doc.GetNamedFile(progress, path, proto::FILE_USER, "column.ini"); break;
    case Reader::PutFile: doc.PutNamedFile(progress, localFile, proto::FILE_USER, "seed.ini"); break;
    case Reader::ReadSchedule: doc.ReadScheduleFile(progress, target, path); break;
    case Reader::SendSchedule: doc.SendScheduleFile(progress, localFile, target); break;
    case Reader::Shutdown: {
        ShutdownParams params;
        params.mode = 1;
        params.delay = 0;
        doc.DoShutdown(progress, target, params);
        break;
    }
    case Reader::PowerOn: doc.DoPowerOn(progress, target); break;
    case Reader::AgentSearch: {
        SearchWindow window;
        doc.SearchAgents(window);
        break;
    }
    case Reader::SearchTargets: {
        std::vector<std::string> texts;
        uint32_t maximum = 0;
        doc.GetSearchTargets(texts, 4, maximum);
        break;
    }
    case Reader::Discovery: {
        CollectorFound found;
        CCollectorScanner::ParseDiscoveryReply(bytes, found);
        break;
    }
    case Reader::AddGroup: doc.AddGroup(doc.TakeSnapshot(target), "G3", "comment"); break;
    case Reader::AddPc: doc.AddPc(doc.TakeSnapshot(target), 1, "pc3", "comment", "127.0.0.10"); break;
    case Reader::DeleteNode: doc.DeleteNode(doc.TakeSnapshot(target)); break;
    case Reader::MoveNode:
        doc.MoveNode(doc.TakeSnapshot(target), doc.TakeSnapshot(kTargets[(option >> kOptionMoveShift) % kTargetCount]));
        break;
    case Reader::RegisterUps: {
        UpsAgentEntry entry;
        entry.upsName = "U4";
        entry.address = kRegisterAgent;
        entry.password = "upsman";
        entry.agentKind = AGENT_UPSMAN;
        std::vector<UpsAgentEntry> refused;
        std::vector<int32_t> codes;
        doc.RunRegisterUps(doc.TakeSnapshot(target), {entry}, refused, codes);
        break;
    }
    case Reader::EditLock: {
        uint32_t token = 0;
        if (doc.LockEdit(token)) doc.UnlockEdit(token);
        break;
    }
    case Reader::Acknowledge: doc.SetAcknowledge(proto::CMD_ACKNOWLEDGE, true); break;
    case Reader::Unacknowledge: doc.SetAcknowledge(proto::CMD_UNACKNOWLEDGE, true); break;
    case Reader::AddUser: {
        int32_t number = -1;
        doc.AddUser("user3", "pw3", {{kGroup1, RIGHT_VIEW | RIGHT_CHANGE}, {kGroup2, RIGHT_VIEW}}, number);
        break;
    }
    case Reader::ModifyUser: {
        const std::string name = "watcher2", password = "watch2";
        const std::map<uint32_t, uint32_t> rights = {{kGroup1, RIGHT_VIEW}, {kGroup2, RIGHT_VIEW | RIGHT_CHANGE}};
        ModifyAccepted accepted;
        doc.ModifyUser(MODIFY_USER_NAME | MODIFY_USER_PASSWORD | MODIFY_USER_RIGHTS, kOtherUser, &name, &password,
                       &rights, accepted);
        break;
    }
    case Reader::DeleteUser: doc.DeleteUser(kOtherUser); break;
    case Reader::Count: break;
    }
    if (!path.empty()) std::remove(path.c_str());
}

// Brings a document to the start state with the exchanges it runs: logon,
// the tree, the status list, the whole failure list. True when logged on
// with the start tree.
inline bool BringToStart(CVelmoDoc& doc) {
    bool unacknowledged = false;
    return doc.Login("127.0.0.1", kUser, kPassword) && doc.LoadConfiguration() &&
           doc.GetStatusList(unacknowledged) && doc.GetFailureList(true) && doc.FindNodeById(kPc2) != nullptr &&
           doc.FindNodeById(kUps3) != nullptr;
}

// ---- the start state's replies, written by hand ----

class Words {
public:
    Words& Word(uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    Words& Str(const std::string& text) {
        const size_t length = (text.size() + 4) / 4 * 4;
        Word(static_cast<uint32_t>(length));
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.resize(bytes.size() + length - text.size(), 0);
        return *this;
    }
    Words& Raw(const std::vector<uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    std::vector<uint8_t> bytes;
};

// A reply frame of command with the body; the transaction is set by the stream.
inline std::vector<uint8_t> Frame(uint32_t command, const std::vector<uint8_t>& body, int32_t result = 0) {
    Words frame;
    frame.Word(command | 0x8000).Word(static_cast<uint32_t>(16 + body.size())).Word(0).Word(static_cast<uint32_t>(result));
    return frame.Raw(body).bytes;
}

// A block download of data: the start, one data frame, the end.
inline std::vector<uint8_t> Download(uint32_t command, const std::vector<uint8_t>& data) {
    const uint32_t size = static_cast<uint32_t>(data.size());
    Words start, chunk, end;
    start.Word(1).Word(0).Word(size).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0);
    chunk.Word(5).Word(size).Word(size).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0);
    chunk.Word(0).Word(0x1002).Word(0).Word(size).Raw(data);
    end.Word(3).Word(size).Word(size).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0);
    Words all;
    return all.Raw(Frame(command, start.bytes)).Raw(Frame(command, chunk.bytes)).Raw(Frame(command, end.bytes)).bytes;
}

inline std::vector<uint8_t> StartTreeBlob() {
    Words blob;
    auto ups = [&blob](uint32_t id, const char* name, const char* host, uint32_t pcs) {
        blob.Word(id).Str(name).Str(host).Str("SIM-UPS 1000").Str("SIMHOST").Str("1.0").Str("2.0").Word(1).Word(55)
            .Word(pcs);
    };
    blob.Word(3).Word(3);
    blob.Word(kRoot).Word(kRoot).Str("root").Word(0);
    blob.Word(kRoot).Word(kGroup1).Str("G1").Word(2);
    ups(kUps1, "U1", "127.0.38.2", 2);
    blob.Word(kPc1).Str("pc1").Str("127.0.0.9").Word(1).Word(8);
    blob.Word(kPc2).Str("pc2").Word(4).Word(0).Word(2).Word(0);
    ups(kUps2, "U2", "127.0.38.3", 0);
    blob.Word(kRoot).Word(kGroup2).Str("G2").Word(1);
    ups(kUps3, "U3", "127.0.38.4", 0);
    return blob.bytes;
}

// Logon, tree, status list, failure list: the replies BringToStart takes.
inline std::vector<uint8_t> StartFrames() {
    Words all;
    all.Raw(Frame(1, Words().Word(1).Word(1).Word(2).bytes));
    all.Raw(Download(12, StartTreeBlob()));
    Words status;
    status.Word(4).Word(2);
    status.Word(2).Word(kUps1).Word(0x10).Word(1000).Word(1).Word(1000).Word(0).Word(0).Word(0).Word(4).Word(0);
    status.Word(6).Word(kUps3).Word(0x4).Word(1100).Word(1).Word(1100).Word(0).Word(1200).Word(1).Str("admin");
    all.Raw(Frame(34, status.bytes));
    Words history;
    history.Word(2);
    history.Word(1).Word(kUps1).Word(2).Word(0x10).Word(1000).Word(0).Word(4).Word(0);
    history.Word(2).Word(kUps3).Word(6).Word(0x4).Word(1100).Word(1200).Str("admin");
    all.Raw(Download(48, history.bytes));
    return all.bytes;
}

}  // namespace viewerfuzz
