// Support for the UPS command tests: a collector home with users, groups,
// UPS entries and rights (the tree file written by the model's tree manager
// in this process), and a viewer that speaks the UPS commands. The viewer's
// byte layouts are written out here by hand, independent of the collector's
// encoders.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "collector/model/TreeFileStore.h"
#include "collector/model/UPSTreeManager.h"
#include "collector/server/CollectorProcess.h"
#include "collector/server/ViewerClient.h"

namespace upstest {

using viewer::Body;
using viewer::Client;
using viewer::Code;
using viewer::MakeFrame;
using viewer::Reply;

// Command and result codes as the protocol defines them.
constexpr uint32_t GET_UPS_DATA = 9, SCAN_AGENTS = 33, GET_STATUS = 34, ACKNOWLEDGE = 35, SHUTDOWN = 36,
                   UNACKNOWLEDGE = 37, GET_MESSAGES = 48, GET_NEW_MESSAGES = 49, WAKE_UP = 50, POLL = 51;
// The first five have the top bit set and are negative as int32_t, while NOT_ACKNOWLEDGED and
// ALREADY_ACKNOWLEDGED are positive. A refusal is therefore detected by comparing with 0, not by
// testing the sign.
constexpr int32_t NO_RIGHT = Code(0xC0040002), BAD_HANDLE = Code(0xC0040008), NO_UPS = Code(0xC004000D),
                  SCAN_BUSY = Code(0xC0040011), BAD_ARGUMENT = Code(0xC004001E),
                  NOT_ACKNOWLEDGED = 0x0004000F, ALREADY_ACKNOWLEDGED = 0x00040200;
// Block phases and requests.
constexpr uint32_t BLOCK_START = 1, BLOCK_ACK = 2, BLOCK_END = 3, BLOCK_DATA = 5, BLOCK_NEXT = 1;
// Item types and data codes.
constexpr uint32_t ITEM_INT = 1, ITEM_FLOAT = 2, ITEM_STRING = 0x1001;
// D_NAME and D_IP_ADDRESS are missing from IsTextCode because the tests expect the collector to
// leave them out of its replies, so the parser does not have to read them.
constexpr uint32_t D_LOAD = 5, D_BACKUP_TIME = 9, D_NAME = 20, D_MODEL = 23, D_AGENT_KIND = 24,
                   D_IP_ADDRESS = 26, D_COMPUTER_NAME = 27, D_MANUFACTURER = 31;
// Status bits and state bits.
constexpr uint32_t ST_ON_BATTERY = 0x10, ST_OVERLOAD = 0x20, ST_BATTERY_LOW = 0x100, MON_ABNORMAL = 0x2, MON_ACKNOWLEDGED = 0x4;
constexpr uint32_t OP_DONE = 3;
constexpr uint32_t ROOT = 0x01000001;

// The users of every test home: number, name, password.
struct TestUser {
    // For the three ordinary users this number is written to the user list as NUMBER; the root
    // user's section carries none.
    uint32_t number;
    const char* name;
    // Kept in plain form because Logon takes it as it is, while UserListText passes it through
    // PasswordList for the file.
    const char* password;
};
constexpr TestUser kAdmin{1, "admin", "secret1"};
constexpr TestUser kViewer{2, "viewer", "view2"};      // view right on group G1
constexpr TestUser kOperator{3, "operator", "oper3"};  // view and control on G1
constexpr TestUser kOutsider{4, "outsider", "out4"};   // no right at all

inline std::string UserListText() {
    // NUM and NEXT are fixed text: four users, with 4 as the highest number in use. Adding a user
    // means changing both, together with the loop below.
    std::string text = "[USERNUM]\nNUM=4\nNEXT=5\n";
    text += std::string("[ROOTUSER]\nNAME=") + kAdmin.name + "\nPASSWORD=" + viewer::PasswordList(kAdmin.password) +
            "\nACCESSRIGHT=0\n";
    int k = 0;
    for (const TestUser& user : {kViewer, kOperator, kOutsider}) {
        // The section index and the user number differ: the loop starts at 1 with kViewer, so
        // [USER1] holds NUMBER=2 and [USER3] holds NUMBER=4.
        text += "[USER" + std::to_string(++k) + "]\nNAME=" + user.name +
                "\nPASSWORD=" + viewer::PasswordList(user.password) + "\nACCESSRIGHT=0\nNUMBER=" +
                std::to_string(user.number) + "\n";
    }
    return text;
}

// One UPS entry to create.
struct UpsEntry {
    std::string name;
    std::string host;
    uint32_t kind;
    int port;
    // Used as an index without a range check, so it must be 0 or 1.
    int group;  // index into the groups (0 = G1, 1 = G2)
};

// A collector home: two groups below the root (G1 with rights for viewer
// and operator, G2 without), the UPS entries given, and the users above.
class UpsCollector {
public:
    // program: the collector program to start (KELDA_BIN, or a wrapper that
    // starts it).
    explicit UpsCollector(const std::vector<UpsEntry>& entries, const std::string& settings = "",
                          const std::string& program = KELDA_BIN)
        : collector(program) {
        // Duplicate addresses are allowed here for the collector and below for the local tree,
        // since entries such as U1 and U4 share one host. The extra settings follow directly, so
        // lines without a section header of their own land in [UPS].
        collector.AddSettings("[UPS]\nDUPLIP=1\n" + settings);
        collector.WriteFile("UserList.ini", UserListText());
        // The tree manager of this process writes the tree file of the home.
        ::setenv("KELDA_HOME", collector.Home().c_str(), 1);
        // The tree holds a pointer to the store, so the store is declared first and destroyed
        // last. Both are gone when the constructor ends, before Start() launches the collector on
        // the finished file.
        TreeFileStore store;
        store.SetPath(collector.Home() + "/upssys.krd");
        store.SetLimits(100, 50, 10, 16);
        UPSTreeManager tree(&store);
        tree.SetLimits(100, 50, 16);
        tree.SetDuplicateAddressAllowed(true);
        for (const char* name : {"G1", "G2"}) {
            NodeId id = 0;
            EXPECT_EQ(tree.AddGroup(1, ROOT, name, "", id), 0);
            // The id is stored even if AddGroup failed, which keeps groups[0] as G1 and groups[1]
            // as G2. The failure itself is reported by EXPECT_EQ, because the ASSERT macros cannot
            // be used in a constructor.
            groups.push_back(id);
        }
        for (const UpsEntry& entry : entries) {
            NodeId id = 0;
            uint32_t caps = 0;
            EXPECT_EQ(tree.AddUPS(1, groups[static_cast<size_t>(entry.group)], entry.name.c_str(), "",
                                  entry.host.c_str(), "upsman", static_cast<uint32_t>(entry.port), entry.kind, caps,
                                  id),
                      0)
                << entry.name;
            // Ids are kept in the order of the entries given, so a test finds its unit by the
            // position in its own list.
            ups.push_back(id);
        }
        std::vector<int32_t> results;
        // Right 1 is view, and 1 | 4 adds control for the operator. Neither user gets anything on
        // G2, and the outsider is left out of both calls, which is what the NO_RIGHT cases depend
        // on.
        EXPECT_EQ(tree.SetRights(1, kViewer.number, {groups[0]}, {1}, results), 0);
        EXPECT_EQ(tree.SetRights(1, kOperator.number, {groups[0]}, {1 | 4}, results), 0);
    }

    // The collector must end cleanly, and its sanitizers (in the test build)
    // must have found nothing.
    ~UpsCollector() {
        // Stopping comes before the directory scan because sanitizers may write reports, such as
        // those on leaks, only while the process exits.
        EXPECT_EQ(collector.Stop(), 0) << "exit status of the collector";
        DIR* dir = ::opendir(collector.Home().c_str());
        if (!dir) return;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // The sanitizer runtime appends the process id to log_path, giving names like
            // "sanitizer.1234". Searching with rfind from position 0 matches the prefix at the
            // start of the name only.
            if (name.rfind("sanitizer.", 0) == 0)
                ADD_FAILURE() << "sanitizer report of the collector:\n" << collector.ReadFile(name);
        }
        ::closedir(dir);
    }

    bool Start() {
        // Sanitizer reports of the collector go to files of its home.
        const std::string log = "log_path=" + collector.Home() + "/sanitizer";
        ::setenv("ASAN_OPTIONS", log.c_str(), 1);
        ::setenv("UBSAN_OPTIONS", (log + ":print_stacktrace=1").c_str(), 1);
        // The options must be in the environment before this call, as the collector inherits them
        // when it is started. They stay set for the whole test process until another home
        // overwrites them.
        return collector.Start();
    }

    // A logged-on viewer.
    std::unique_ptr<Client> Connect(const TestUser& user) {
        auto client = std::make_unique<Client>();
        // These checks do not abort, so the caller gets a non-null client even when the connection
        // or the logon failed; the test is then already marked as failed.
        EXPECT_TRUE(client->Connect(collector.Port()));
        EXPECT_EQ(client->Logon(user.name, user.password), 0) << user.name;
        return client;
    }

    viewer::CollectorProcess collector;
    std::vector<NodeId> groups;
    std::vector<NodeId> ups;
};

// Repeats probe (every 200 ms, at most boundMs) until it holds.
inline bool WaitFor(const std::function<bool()>& probe, int boundMs = 30000) {
    // The steady clock keeps the bound independent of changes to the system time. The bound is
    // checked between probes only, so a slow probe can overrun it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (probe()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // One last probe catches a condition that came true during the final sleep. It also means that
    // a bound of 0 still probes once.
    return probe();
}

// ---- the status list ----
struct StatusEntry {
    // The nine words stand in the order in which GetStatus reads them. state carries the MON_ bits
    // and status the ST_ bits.
    uint32_t state, upsId, status, abnormalTime, severity, changeTime, fault, ackTime, ackUser;
    std::string ackName;
};

struct StatusList {
    uint32_t counter = 0;
    std::vector<StatusEntry> entries;
    // The pointer refers into entries, so it is valid only while this list lives and is unchanged.
    // Null means the unit is not listed, for example because the user may not see it.
    const StatusEntry* Find(uint32_t upsId) const {
        for (const StatusEntry& e : entries)
            if (e.upsId == upsId) return &e;
        return nullptr;
    }
};

// An empty list is a valid answer, as for a user without rights; nullopt means that the reply was
// refused or malformed.
inline std::optional<StatusList> GetStatus(Client& client) {
    auto reply = client.Exchange(MakeFrame(GET_STATUS, 21, client.User()));
    if (!reply || reply->Command() != (GET_STATUS | 0x8000) || reply->Result() != 0) return std::nullopt;
    StatusList list;
    viewer::Cursor in(*reply, 16);
    list.counter = in.Word();
    const uint32_t count = in.Word();
    // Testing Bad() in each round ends the loop soon after a failed read, so a wrong count cannot
    // keep it running up to four billion times.
    for (uint32_t i = 0; i < count && !in.Bad(); ++i) {
        StatusEntry e{};
        uint32_t* words[] = {&e.state,     &e.upsId, &e.status,  &e.abnormalTime, &e.severity,
                             &e.changeTime, &e.fault, &e.ackTime, &e.ackUser};
        for (uint32_t* w : words) *w = in.Word();
        e.ackName = in.Str();
        list.entries.push_back(e);
    }
    // The cursor must stop exactly at the end of the reply, so surplus bytes are rejected as well
    // as missing ones.
    if (in.Bad() || in.At() != reply->bytes.size()) return std::nullopt;
    return list;
}

// ---- data items ----
struct Item {
    // size and value stay 0 for text items, and text stays empty for the others.
    uint32_t id = 0, type = 0, flag = 0, size = 0, value = 0;
    std::string text;  // text items
    float AsFloat() const {
        float f;
        // Copies the bit pattern instead of converting the number: the word 0x420C0000 becomes
        // 35.0f, where a cast would give about 1.1 billion.
        std::memcpy(&f, &value, sizeof f);
        return f;
    }
};
struct UpsRecord {
    uint32_t upsId = 0, status = 0, pollTime = 0;
    std::vector<Item> items;
};
struct GroupRecord {
    uint32_t group = 0;
    // Result of this group alone. One group can carry NO_RIGHT or NO_UPS while the reply as a
    // whole succeeds with result 0.
    int32_t code = 0;
    std::vector<UpsRecord> ups;
};
struct DataReply {
    uint32_t configCounter = 0, statusCounter = 0, historyNotice = 0;
    std::vector<GroupRecord> groups;
};

// Parses a data reply; text items are those of the codes the protocol sends
// as texts.
inline bool IsTextCode(uint32_t code) {
    // This choice decides the layout GetUpsData reads, so a text code missing here would shift the
    // reading of everything after that item.
    return code == 23 || code == 25 || code == 27 || code == 29 || code == 31;
}

// A call changes what the next one returns: the reply clears the history notice, and texts new to
// the tree, such as the model, are sent once and then left out.
inline std::optional<DataReply> GetUpsData(Client& client, const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& request) {
    Body body;
    body.Word(static_cast<uint32_t>(request.size()));
    for (const auto& [group, codes] : request) {
        // Requesting D_LOAD and D_BACKUP_TIME of one group gives the words 1, group, 2, 5, 9. An
        // empty request is the single word 0.
        body.Word(group).Word(static_cast<uint32_t>(codes.size()));
        for (uint32_t code : codes) body.Word(code);
    }
    auto reply = client.Exchange(MakeFrame(GET_UPS_DATA, 22, client.User(), body));
    if (!reply || reply->Command() != (GET_UPS_DATA | 0x8000) || reply->Result() != 0) return std::nullopt;
    DataReply data;
    viewer::Cursor in(*reply, 16);
    data.configCounter = in.Word();
    data.statusCounter = in.Word();
    data.historyNotice = in.Word();
    // Four words after the counters must be zero, which puts the group count at offset 16 + 12 +
    // 16 = 44.
    for (int i = 0; i < 4; ++i)
        if (in.Word() != 0) return std::nullopt;
    const uint32_t groups = in.Word();
    for (uint32_t g = 0; g < groups && !in.Bad(); ++g) {
        GroupRecord group;
        group.group = in.Word();
        group.code = in.Int();
        // The unit count is read for a refused group too; it is then 0 and the next group follows
        // directly.
        const uint32_t k = in.Word();
        for (uint32_t u = 0; u < k && !in.Bad(); ++u) {
            UpsRecord ups;
            ups.upsId = in.Word();
            ups.status = in.Word();
            ups.pollTime = in.Word();
            const uint32_t j = in.Word();
            for (uint32_t n = 0; n < j && !in.Bad(); ++n) {
                Item item;
                item.id = in.Word();
                item.type = in.Word();
                item.flag = in.Word();
                if (IsTextCode(item.id)) {
                    // A text item has no size and value words; its string follows the flag at
                    // once.
                    item.text = in.Str();
                } else {
                    item.size = in.Word();
                    item.value = in.Word();
                }
                ups.items.push_back(item);
            }
            group.ups.push_back(ups);
        }
        data.groups.push_back(group);
    }
    if (in.Bad() || in.At() != reply->bytes.size()) return std::nullopt;
    return data;
}

// ---- block downloads ----
// The 52-byte viewer frame of a block exchange.
inline std::vector<uint8_t> BlockFrame(uint32_t command, uint32_t transaction, uint32_t user, uint32_t w16,
                                       uint32_t w20, uint32_t w24) {
    // Words from offset 28 on stay zero. Download and PollUntilDone share this frame but fill
    // words 16, 20 and 24 differently.
    std::vector<uint8_t> frame(52, 0);
    viewer::PutWord(frame, 0, command);
    viewer::PutWord(frame, 4, 52);
    viewer::PutWord(frame, 8, transaction);
    viewer::PutWord(frame, 12, user);
    viewer::PutWord(frame, 16, w16);
    viewer::PutWord(frame, 20, w20);
    viewer::PutWord(frame, 24, w24);
    return frame;
}

// Downloads a block exchange that the request frame opens; the bytes, or
// nothing on any deviation from the exchange.
inline std::optional<std::vector<uint8_t>> Download(Client& client, const std::vector<uint8_t>& request,
                                                    uint32_t chunk = 1000) {
    // Taken from the request so that the follow-up frames continue the same command.
    const uint32_t command = viewer::GetWord(request, 0);
    auto first = client.Exchange(request);
    if (!first || first->Command() != (command | 0x8000) || first->Size() != 52 || first->Result() != 0 ||
        first->Word(16) != BLOCK_START)
        return std::nullopt;
    const uint32_t total = first->Word(24);
    std::vector<uint8_t> data;
    // The cap keeps a collector that never sends BLOCK_END from holding the test forever.
    for (int round = 0; round < 100000; ++round) {
        auto next = client.Exchange(BlockFrame(command, 100 + round, client.User(), 0, BLOCK_NEXT, chunk));
        if (!next || next->Command() != (command | 0x8000) || next->Result() != 0) return std::nullopt;
        if (next->Word(16) == BLOCK_END) break;
        if (next->Word(16) != BLOCK_DATA || next->Size() < 68) return std::nullopt;
        const uint32_t length = next->Word(64);
        // Data starts at offset 68, so a full chunk of 1000 bytes makes a frame of 1068. The size
        // test above guarantees that the length word at 64 is present.
        if (68 + length != next->Size() || length > chunk) return std::nullopt;
        data.insert(data.end(), next->bytes.begin() + 68, next->bytes.end());
        // Word 20 is the running total including this chunk: a block of 2500 bytes reports 1000,
        // 2000 and 2500, with word 24 at 2500 throughout.
        if (next->Word(20) != data.size() || next->Word(24) != total) return std::nullopt;
    }
    // Catches an end that comes before the announced total has arrived.
    if (data.size() != total) return std::nullopt;
    return data;
}

// ---- alarm messages ----
struct Message {
    uint32_t sequence, upsId, state, alarmBits, time, ackTime;
    std::string ackName;
    // Orders by sequence, then by unit, so messages of different units under one sequence stay
    // distinct in a sorted container. The other fields are ignored: a copy with a changed ackTime
    // counts as the same message.
    bool operator<(const Message& o) const { return std::tie(sequence, upsId) < std::tie(o.sequence, o.upsId); }
};

inline std::optional<std::vector<Message>> GetMessages(Client& client, uint32_t command) {
    auto bytes = Download(client, MakeFrame(command, 30, client.User()));
    if (!bytes) return std::nullopt;
    Reply wrapped;
    // The cursor reads from a Reply, so the joined block is wrapped in one. Reading starts at 0
    // instead of 16 because the block has no frame header.
    wrapped.bytes = *bytes;
    viewer::Cursor in(wrapped, 0);
    const uint32_t count = in.Word();
    std::vector<Message> list;
    for (uint32_t i = 0; i < count && !in.Bad(); ++i) {
        Message m{};
        m.sequence = in.Word();
        m.upsId = in.Word();
        m.state = in.Word();
        m.alarmBits = in.Word();
        m.time = in.Word();
        m.ackTime = in.Word();
        m.ackName = in.Str();
        list.push_back(m);
    }
    if (in.Bad() || in.At() != bytes->size()) return std::nullopt;
    return list;
}

// ---- shutdown and wake-up ----
inline std::vector<uint8_t> BatchRequest(uint32_t command, uint32_t user, uint32_t target, uint32_t reserved = 0,
                                         uint32_t last = 0, uint32_t mode = 1, int32_t delay = -1,
                                         uint32_t restart = 0) {
    std::vector<uint8_t> frame(48, 0);
    viewer::PutWord(frame, 0, command);
    viewer::PutWord(frame, 4, 48);
    viewer::PutWord(frame, 8, 40);
    viewer::PutWord(frame, 12, user);
    viewer::PutWord(frame, 16, reserved);
    viewer::PutWord(frame, 20, target);
    viewer::PutWord(frame, 24, last);
    viewer::PutWord(frame, 28, mode);
    // The default of -1 goes out as 0xFFFFFFFF.
    viewer::PutWord(frame, 32, static_cast<uint32_t>(delay));
    viewer::PutWord(frame, 36, restart);
    return frame;
}

struct Progress {
    uint32_t upsId, state;
    int32_t result;
};

// Polls the progress of a started batch (first reply already read) until
// the collector ends it; the last entries of every target.
inline std::optional<std::map<uint32_t, Progress>> PollUntilDone(Client& client, uint32_t command, uint32_t targets,
                                                                 int boundMs = 60000) {
    std::map<uint32_t, Progress> last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (uint32_t round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
        // The transaction number grows with each round, starting at 200.
        auto reply = client.Exchange(BlockFrame(command, 200 + round, client.User(), 1, 0, 60));
        if (!reply || reply->Command() != (command | 0x8000) || reply->Result() != 0 || reply->Word(24) != 0)
            return std::nullopt;
        const uint32_t count = reply->Word(28);
        // Entries of 16 bytes start at offset 52, so two targets need exactly 84 bytes. Each reply
        // must list the full number of targets, including those already finished.
        if (count != targets || reply->Size() != 52 + 16 * count) return std::nullopt;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = 52 + 16 * i;
            Progress p{reply->Word(at), reply->Word(at + 4), static_cast<int32_t>(reply->Word(at + 8))};
            if (reply->Word(at + 12) != 0) return std::nullopt;
            // A later round overwrites the earlier entry of the same unit, leaving its latest
            // state.
            last[p.upsId] = p;
        }
        // Tested after the entries are stored, because the closing reply carries the final states
        // too.
        if (reply->Word(16) == BLOCK_END) return last;
        if (reply->Word(16) != BLOCK_ACK) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Reached only when the time bound passes without BLOCK_END; the progress gathered so far is
    // dropped.
    return std::nullopt;
}

}  // namespace upstest
