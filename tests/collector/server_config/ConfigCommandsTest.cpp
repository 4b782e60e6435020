// The configuration commands against a real collector ("kelda doexe") with
// simulated UPSMAN agents on loopback addresses: the edit lock, adding,
// changing, moving and deleting nodes, the tree download, the tree file, the
// engine following the changes, and the refusals for tokens, rights and
// malformed requests.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "collector/model/TreeFileStore.h"
#include "collector/model/TreeNode.h"
#include "collector/server/CollectorProcess.h"
#include "collector/server_config/ConfigClient.h"
#include "peers/UpsmanSim.h"

namespace {

using namespace config;
using viewer::CollectorProcess;
using viewer::PasswordFromList;
using viewer::PasswordList;
using viewer::ROOT_GROUP;

// Drives a running collector over its protocol and checks the replies, the downloaded tree, the
// tree file and the engine against each other. The fixture starts the simulated agents, gives them
// their passwords, starts the collector and logs the administrator on. A test then takes the lock,
// edits with the token and looks at the outcome. ViewOf and ViewOfFile reduce the download and the
// file to the same TreeView so the two can be compared, while Monitored and EngineAsked are polled
// through WaitFor because the engine follows an edit in its own time.
constexpr const char* kAgent2 = "127.0.0.2";
constexpr const char* kAgent3 = "127.0.0.3";
constexpr const char* kAgent4 = "127.0.0.4";
// Nothing listens there: connections are refused at once.
constexpr const char* kNoAgent = "127.0.0.9";
// Test passwords stay within 11 bytes: a password list has twelve numbers and one of them is the
// terminator. They differ from each other so that a mix-up shows.
constexpr const char* kPassword2 = "Pw7qZ";
constexpr const char* kPassword3 = "Other9";
constexpr const char* kPassword4 = "Fourth4";
constexpr const char* kWrongPassword = "WrongPw1";

// The kind sits in the top byte and a running number below it. GroupId(1) equals ROOT_GROUP, so
// the first group a test adds is GroupId(2), whereas UPS and PC numbers begin at 1.
constexpr uint32_t GroupId(uint32_t n) { return 0x01000000u | n; }
constexpr uint32_t UPSId(uint32_t n) { return 0x02000000u | n; }
constexpr uint32_t PCId(uint32_t n) { return 0x03000000u | n; }

// Polls a condition every 200 ms up to the bound.
bool WaitFor(const std::function<bool()>& condition, int boundMs) {
    // The condition is tried before the deadline is looked at, so it runs at least once even with
    // a bound of 0. A slow condition can carry the wait past the bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The engine monitors a UPS exactly when the tree download of its id is the
// one-UPS form; otherwise the id is no group and the download is refused.
bool Monitored(Session& session, uint32_t ups) {
    Download d = session.GetTree(ups, 4024);
    // Word 4 of the one-UPS form is the UPS id. The size test must come first because GetWord does
    // not check its range.
    return d.result == 0 && d.blob.size() >= 8 && viewer::GetWord(d.blob, 4) == ups;
}

// Searches the log gathered so far, so a caller interested in later traffic has to clear that
// agent's log beforehand.
bool EngineAsked(testpeers::UpsmanSim& sim, const std::string& agent) {
    for (const std::string& line : sim.Log(agent))
        if (line.find("UPS_GET_VITALDATA") != std::string::npos) return true;
    return false;
}

// ---- comparable pictures of the tree ----
struct PCView {
    std::string name, address;
    uint32_t kind, caps;
    // std::tie compares by reference without copying strings. A field added to the struct has to
    // be added here too, or differences in it go unnoticed.
    auto Key() const { return std::tie(name, address, kind, caps); }
    bool operator==(const PCView& o) const { return Key() == o.Key(); }
};
struct UPSView {
    uint32_t group;
    std::string name, host;
    uint32_t kind, caps;
    std::map<uint32_t, PCView> pcs;
    // Model, computer name and versions are not part of the picture, so a difference in them does
    // not make two views unequal.
    bool operator==(const UPSView& o) const {
        return std::tie(group, name, host, kind, caps) == std::tie(o.group, o.name, o.host, o.kind, o.caps) &&
               pcs == o.pcs;
    }
};
struct TreeView {
    // Keyed by id, so comparing views ignores the order in which groups were listed; GroupIds and
    // ParentsComeFirst check the order separately.
    std::map<uint32_t, std::pair<uint32_t, std::string>> groups;  // id -> parent, name
    std::map<uint32_t, UPSView> ups;
    bool operator==(const TreeView& o) const { return groups == o.groups && ups == o.ups; }
};

// Flattens the download: a UPS entry records its group's id, and its PCs hang below it by id.
TreeView ViewOf(const Tree& tree) {
    TreeView view;
    for (const TreeGroup& g : tree.groups) {
        view.groups[g.id] = {g.parent, g.name};
        for (const TreeUPS& u : g.ups) {
            UPSView& v = view.ups[u.id];
            v = UPSView{g.id, u.name, u.host, u.kind, u.caps, {}};
            for (const TreePC& p : u.pcs) v.pcs[p.id] = PCView{p.name, p.address, p.kind, p.caps};
        }
    }
    return view;
}

// Recurses through the nested nodes and collects them in the same flat maps that ViewOf fills. The
// view is added to, not cleared, so the caller passes an empty one.
void ViewOfFile(const GroupNode& group, TreeView& view) {
    const bool root = group.GetParent() == nullptr;
    // The download names the root as its own parent, while the model's root has none. Using the
    // root's own id here makes the two pictures agree.
    view.groups[group.GetId()] = {root ? group.GetId() : group.GetParentId(), group.GetName()};
    for (TreeNode* child : group.GetChildren()) {
        if (child->IsGroup()) {
            ViewOfFile(static_cast<const GroupNode&>(*child), view);
        } else if (child->IsUPS()) {
            const auto& u = static_cast<const UPSNode&>(*child);
            UPSView& v = view.ups[u.GetId()];
            v = UPSView{group.GetId(), u.GetName(), u.GetHost(), u.GetAgentKind(), u.GetCapabilities(), {}};
            for (TreeNode* p : u.GetChildren()) {
                // Cast without a kind check: this relies on a UPS entry having nothing but PCs as
                // children.
                const auto& pc = static_cast<const PCNode&>(*p);
                // An absent address is a null pointer in the model and an empty string in the
                // download. Building a std::string from null is undefined, so it is mapped to ""
                // first.
                v.pcs[pc.GetId()] =
                    PCView{pc.GetName(), pc.GetIPAddress() ? pc.GetIPAddress() : "", pc.GetPCKind(), pc.GetCapabilities()};
            }
        }
    }
}

// Reads upssys.krd of a program folder with the model's own reader.
struct FileTree {
    // Starts at a value other than the 1 that the tests expect from a successful import.
    int imported = -2;
    GroupNode root;
    FileTree(const std::string& home) {
        // The root must have its id before the import, because Import fills the tree below the
        // node it is given.
        root.Init(nullptr, ROOT_GROUP, "root", "");
        TreeFileStore store;
        store.SetPath(home + "/upssys.krd");
        imported = store.Import(root);
    }
    TreeView View() const {
        TreeView view;
        ViewOfFile(root, view);
        return view;
    }
    // Null for an unknown id as well as for a group or PC. The node belongs to this FileTree and
    // must not be used after it is gone.
    const UPSNode* FindUPS(uint32_t id) const {
        TreeNode* node = root.FindById(id);
        return node && node->IsUPS() ? static_cast<const UPSNode*>(node) : nullptr;
    }
};

// The groups of a tree appear after their parents (the root first).
bool ParentsComeFirst(const Tree& tree) {
    std::set<uint32_t> seen;
    std::set<uint32_t> listed;
    // All ids are collected first, so that a parent missing from the download altogether can be
    // told from one that merely comes too late.
    for (const TreeGroup& g : tree.groups) listed.insert(g.id);
    for (const TreeGroup& g : tree.groups) {
        // With root 1, group 4 below 3 and group 3 below 1, the order 1, 4, 3 fails at 4, while 1,
        // 3, 4 passes. A parent that is not listed at all is accepted.
        if (g.id != ROOT_GROUP && listed.count(g.parent) && !seen.count(g.parent)) return false;
        seen.insert(g.id);
    }
    return true;
}

// Keeps the download order, so comparing the result with a vector checks the sequence as well as
// the set.
std::vector<uint32_t> GroupIds(const Tree& tree) {
    std::vector<uint32_t> ids;
    for (const TreeGroup& g : tree.groups) ids.push_back(g.id);
    return ids;
}

class ConfigCommandsTest : public ::testing::Test {
protected:
    // The collector's port is asked for only after Start. A failed ASSERT in SetUp makes
    // googletest skip the test body.
    void SetUp() override {
        sim = std::make_unique<testpeers::UpsmanSim>(std::vector<std::string>{kAgent2, kAgent3, kAgent4});
        ASSERT_TRUE(sim->Started());
        // This is the password the agent reports, which the collector checks against the one in an
        // add request; Agent("Ups1", kAgent2, kPassword2) succeeds because the two agree.
        ASSERT_TRUE(sim->Set(kAgent2, "info.20", kPassword2));
        ASSERT_TRUE(sim->Set(kAgent3, "info.20", kPassword3));
        ASSERT_TRUE(sim->Set(kAgent4, "info.20", kPassword4));
        ASSERT_TRUE(collector.Start());
        ASSERT_TRUE(admin.Connect(collector.Port()));
        ASSERT_EQ(admin.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword), 0);
    }

    // Uses the simulator's one port for whatever host is given, kNoAgent included, so an entry for
    // that address fails on the address and not on a missing port.
    NewUPS Agent(const std::string& name, const std::string& host, const std::string& password) {
        NewUPS ups;
        ups.name = name;
        ups.comment = "comment of " + name;
        ups.host = host;
        ups.passwordList = PasswordList(password);
        ups.port = static_cast<uint32_t>(sim->AgentPort());
        return ups;
    }

    // Adds a user through the protocol with the given {group, mask} rights.
    uint32_t AddUser(const std::string& name, const std::string& password,
                     const std::vector<std::pair<uint32_t, uint32_t>>& rights) {
        // Returns the new user's number, or 0 when there is no reply or a refusal; callers test
        // for 0.
        Body body;
        body.Str(name).Str(PasswordList(password)).Word(static_cast<uint32_t>(rights.size()));
        for (const auto& r : rights) body.Word(r.first).Word(r.second);
        auto reply = admin.Exchange(viewer::ADD_USER, body);
        return reply && reply->Result() == 0 ? reply->Word(16) : 0;
    }

    // Members are destroyed in reverse order, so the administrator's connection goes first and the
    // agents last, after the collector that talks to them.
    std::unique_ptr<testpeers::UpsmanSim> sim;
    CollectorProcess collector;
    Session admin;
};

// ---------------------------------------------------------------------------

TEST_F(ConfigCommandsTest, EditSessionIsAppliedFollowedByTheEngineAndKeptAcrossARestart) {
    // Later counter checks are relative to this value, so they do not depend on what the counter
    // starts from.
    const uint32_t counter0 = admin.ChangeCounter();
    uint32_t token = 0;
    ASSERT_EQ(admin.Lock(token), 0);
    uint32_t again = 0;
    EXPECT_EQ(admin.Lock(again), 0);
    EXPECT_EQ(again, token) << "the holder taking the lock again gets the same token";

    // Three groups, the second name taken (case does not count): one failed
    // entry, the counter rises once.
    auto added = admin.AddGroups(token, ROOT_GROUP, {"East", "EAST", "West"});
    ASSERT_TRUE(added);
    EXPECT_EQ(added->Result(), 1);
    // 32 + 3 * 8 = 56 bytes: the refused entry gets its id and code words as well.
    EXPECT_EQ(added->Size(), 32u + 3 * 8);
    EXPECT_EQ(added->Word(16), counter0 + 1);
    EXPECT_EQ(added->Word(20), KIND_GROUP);
    EXPECT_EQ(added->Word(24), ROOT_GROUP);
    auto groups = AddAnswers(*added, false);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].code, 0);
    EXPECT_EQ(groups[0].id, GroupId(2));
    EXPECT_EQ(groups[1].code, viewer::DUPLICATE_NAME);
    EXPECT_EQ(groups[2].code, 0);
    // The refused "EAST" used up no number, so West gets 3 and not 4.
    EXPECT_EQ(groups[2].id, GroupId(3));
    EXPECT_EQ(admin.ChangeCounter(), counter0 + 1);
    // rack is predicted here and confirmed by the add just below.
    const uint32_t east = GroupId(2), west = GroupId(3), rack = GroupId(4);
    added = admin.AddGroups(token, east, {"Rack"});
    ASSERT_TRUE(added);
    ASSERT_EQ(AddAnswers(*added, false).at(0).id, rack);

    // UPS entries: the agent's password is checked through a probe.
    const int connections3 = sim->Connections(kAgent3);
    // One request with three outcomes: the right password, a wrong one, and an address where no
    // agent answers. A bad entry does not stop the others.
    added = admin.AddUPS(token, east,
                         {Agent("Ups1", kAgent2, kPassword2), Agent("Ups2", kAgent3, kWrongPassword),
                          Agent("Ups3", kNoAgent, "any")});
    ASSERT_TRUE(added);
    EXPECT_EQ(added->Result(), 1);
    auto entries = AddAnswers(*added, true);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].code, 0);
    EXPECT_EQ(entries[0].id, UPSId(1));
    EXPECT_EQ(entries[0].caps, UPSMAN_CAPS);
    EXPECT_EQ(entries[1].code, AGENT_PASSWORD) << "the agent reports another password";
    EXPECT_EQ(entries[2].code, AGENT_UNREACHABLE);
    EXPECT_GT(sim->Connections(kAgent3), connections3) << "the wrong password was checked with the agent";
    const uint32_t ups1 = UPSId(1);
    // Drops what the agent logged during the add, so the later EngineAsked check can't be met by
    // the probe.
    sim->ClearLog(kAgent2);

    // A password a password list can't hold is refused before any agent is
    // asked; a second entry for a known agent is answered from the session's
    // cache (no new connection) and refused for its address.
    const int connections2 = sim->Connections(kAgent2);
    const int connections3b = sim->Connections(kAgent3);
    NewUPS overlong = Agent("Ups4", kAgent3, "");
    // All twelve numbers carry a byte and none is left for the terminator. Agent() got an empty
    // password only because its list is replaced here.
    overlong.passwordList = viewer::OverlongPasswordList("abcdefghijkl");
    added = admin.AddUPS(token, west, {overlong, Agent("Ups5", kAgent2, kPassword2)});
    ASSERT_TRUE(added);
    entries = AddAnswers(*added, true);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].code, viewer::TOO_LONG);
    // The password is right this time, so the refusal comes from the address that Ups1 already
    // has.
    EXPECT_EQ(entries[1].code, DUPLICATE_IP);
    EXPECT_EQ(sim->Connections(kAgent3), connections3b);
    EXPECT_EQ(sim->Connections(kAgent2), connections2);

    // PCs under the UPS entry; a PC needs a UPS entry as parent.
    added = admin.AddPCs(token, ups1,
                         {{"PcA", "first", "127.0.0.50", 1}, {"PcB", "second", "127.0.0.51", 1}, {"PcC", "", "", 2}});
    ASSERT_TRUE(added);
    EXPECT_EQ(added->Result(), 0);
    entries = AddAnswers(*added, true);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, PCId(1));
    // An addressed PC of kind 1 gets 16, while PcC, of kind 2 and without an address, gets 0.
    EXPECT_EQ(entries[0].caps, 16u);
    EXPECT_EQ(entries[2].id, PCId(3));
    EXPECT_EQ(entries[2].caps, 0u);
    // The parent is a group. The request is well formed, so the refusal arrives as the entry's
    // code.
    added = admin.AddPCs(token, east, {{"PcX", "", "127.0.0.52", 1}});
    ASSERT_TRUE(added);
    EXPECT_EQ(AddAnswers(*added, true).at(0).code, NO_UPS);

    // Properties of the UPS entry, the password as a password list.
    auto props = admin.GetProperties(KIND_UPS, {ups1, UPSId(0x77)});
    ASSERT_TRUE(props);
    EXPECT_EQ(props->Result(), 1) << "one id is unknown";
    {
        // From 16 on come the kind and the count, then per id the id, its code and, if the code is
        // 0, the properties.
        Cursor in(*props, 16);
        EXPECT_EQ(in.Word(), KIND_UPS);
        EXPECT_EQ(in.Word(), 2u);
        EXPECT_EQ(in.Word(), ups1);
        EXPECT_EQ(in.Int(), 0);
        EXPECT_EQ(in.Str(), "Ups1");
        EXPECT_EQ(in.Str(), "comment of Ups1");
        EXPECT_EQ(in.Str(), kAgent2);
        // Strings that come from the agent are read only to move the cursor on; the order of the
        // reads is the layout under test.
        in.Str();  // model
        in.Str();  // computer name
        EXPECT_EQ(PasswordFromList(in.Str()), kPassword2);
        in.Str();  // UPS version
        in.Str();  // agent version
        EXPECT_EQ(in.Word(), static_cast<uint32_t>(sim->AgentPort()));
        EXPECT_EQ(in.Word(), config::AGENT_UPSMAN);
        EXPECT_EQ(in.Word(), UPSMAN_CAPS);
        // The unknown id contributes just these two words, so the reply must end right after its
        // code.
        EXPECT_EQ(in.Word(), UPSId(0x77));
        EXPECT_EQ(in.Int(), viewer::BAD_HANDLE);
        EXPECT_FALSE(in.Bad());
        EXPECT_EQ(in.At(), props->bytes.size());
    }

    // Group and PC properties.
    auto set = admin.SetGroups(token, {{east, "EastWing", "new comment", ups1, ups1}});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->Result(), 0);
    // Entries of a set reply begin at 28, one word earlier than the 32 of an add reply.
    EXPECT_EQ(set->Size(), 28u + 8);
    EXPECT_EQ(set->Word(28), east);
    EXPECT_EQ(set->Word(32), 0u);
    set = admin.SetPCs(token, {{PCId(1), "PcA2", "c1", "127.0.0.60"}, {PCId(2), "PcB2", "c2", "127.0.0.61"}});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->Result(), 0);
    props = admin.GetProperties(KIND_GROUP, {east});
    ASSERT_TRUE(props);
    {
        // Starts at 24, past the kind and count words, directly on the first entry.
        Cursor in(*props, 24);
        EXPECT_EQ(in.Word(), east);
        EXPECT_EQ(in.Int(), 0);
        EXPECT_EQ(in.Str(), "EastWing");
        EXPECT_EQ(in.Str(), "new comment");
        EXPECT_EQ(in.Word(), 7u) << "the administrator's rights mask";
        EXPECT_EQ(in.Word(), ups1);
        EXPECT_EQ(in.Word(), ups1);
    }
    props = admin.GetProperties(KIND_PC, {PCId(2), PCId(3)});
    ASSERT_TRUE(props);
    {
        Cursor in(*props, 24);
        EXPECT_EQ(in.Word(), PCId(2));
        EXPECT_EQ(in.Int(), 0);
        EXPECT_EQ(in.Str(), "PcB2");
        EXPECT_EQ(in.Str(), "c2");
        EXPECT_EQ(in.Str(), "127.0.0.61");
        EXPECT_EQ(in.Word(), 1u);
        EXPECT_EQ(in.Word(), 16u);
        EXPECT_EQ(in.Word(), PCId(3));
        EXPECT_EQ(in.Int(), 0);
        EXPECT_EQ(in.Str(), "PcC");
        EXPECT_EQ(in.Str(), "");
        // Read as words because Str() would return "" without showing the length. An empty text is
        // stored as (0 + 4) / 4 * 4 = 4 bytes, so the words are 4 and then 0.
        EXPECT_EQ(in.Word(), 4u) << "an absent address: L = 4";
        EXPECT_EQ(in.Word(), 0u);
        EXPECT_EQ(in.Word(), 2u);
        EXPECT_EQ(in.Word(), 0u);
        EXPECT_EQ(in.At(), props->bytes.size());
    }

    // The engine follows the addition: it polls the new agent and serves the
    // one-UPS form of the tree.
    EXPECT_TRUE(WaitFor([&] { return EngineAsked(*sim, kAgent2); }, 30000));
    // The reply to the add does not mean that the engine already runs the UPS, so its tree form is
    // polled for.
    ASSERT_TRUE(WaitFor([&] { return Monitored(admin, ups1); }, 30000));
    {
        Download one = admin.GetTree(ups1, 4024);
        // A named Reply, since the cursor only refers to its bytes. Reading starts at 4, on the
        // UPS id.
        Reply blob{one.blob};
        Cursor in(blob, 4);
        EXPECT_EQ(in.Word(), ups1);
        EXPECT_EQ(in.Str(), "Ups1");
        EXPECT_EQ(in.Str(), kAgent2);
        for (int i = 0; i < 4; ++i) in.Str();
        EXPECT_EQ(in.Word(), config::AGENT_UPSMAN);
        EXPECT_EQ(in.Word(), UPSMAN_CAPS);
        EXPECT_EQ(in.Word(), 3u);
        // In this form a PC is just id, name and caps; its address and kind appear only in the
        // whole tree.
        EXPECT_EQ(in.Word(), PCId(1));
        EXPECT_EQ(in.Str(), "PcA2");
        EXPECT_EQ(in.Word(), 16u);
        EXPECT_EQ(in.Word(), PCId(2));
        in.Str();
        in.Word();
        EXPECT_EQ(in.Word(), PCId(3));
        in.Str();
        EXPECT_EQ(in.Word(), 0u);
        EXPECT_FALSE(in.Bad());
        EXPECT_EQ(in.At(), one.blob.size()) << "form 2 carries neither password nor port";
    }

    // Moves: the UPS to another group (the old group forgets it as master
    // and last UPS), a group below a younger group, and a group below its
    // own descendant (refused).
    const uint32_t beforeMove = admin.ChangeCounter();
    // ups1 is still the master and last UPS of east from the SetGroups above, which is what gives
    // the check after the move something to clear.
    auto moved = admin.Move(token, KIND_UPS, ups1, west);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->Result(), 0);
    EXPECT_EQ(moved->Size(), 20u);
    EXPECT_EQ(moved->Word(16), beforeMove + 1);
    props = admin.GetProperties(KIND_GROUP, {east});
    ASSERT_TRUE(props);
    // master and last are the final two words of a group entry. Counting from the end avoids
    // depending on the padded lengths of name and comment.
    EXPECT_EQ(props->Word(props->Size() - 8), 0u);
    EXPECT_EQ(props->Word(props->Size() - 4), 0u);
    moved = admin.Move(token, KIND_GROUP, west, rack);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->Result(), 0);
    // west has just been put below rack, so this move would close a loop. The refusal carries 0
    // where a successful move has the new counter.
    moved = admin.Move(token, KIND_GROUP, rack, west);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->Result(), viewer::E_FAIL);
    EXPECT_EQ(moved->Word(16), 0u);

    // The download in many small chunks. West (3) now lies below Rack (4):
    // it must still come after its parent.
    Download d = admin.GetTree(ROOT_GROUP, 16);
    ASSERT_EQ(d.result, 0);
    EXPECT_TRUE(d.ended);
    EXPECT_TRUE(d.consistent);
    EXPECT_EQ(d.blob.size(), d.announced);
    EXPECT_GT(d.dataFrames, 10);
    EXPECT_EQ(d.largestChunk, 16u);
    auto tree = ParseTree(d.blob);
    ASSERT_TRUE(tree);
    // No edit lies between the download and this poll, so both must report the same counter.
    EXPECT_EQ(tree->counter, admin.ChangeCounter());
    // By number this is 1, 2, 4, 3: the order follows the nesting and not the ids.
    EXPECT_EQ(GroupIds(*tree), (std::vector<uint32_t>{ROOT_GROUP, east, rack, west}));
    EXPECT_TRUE(ParentsComeFirst(*tree));
    ASSERT_TRUE(tree->Group(ROOT_GROUP));
    EXPECT_EQ(tree->Group(ROOT_GROUP)->parent, ROOT_GROUP);
    ASSERT_TRUE(tree->Group(west));
    EXPECT_EQ(tree->Group(west)->parent, rack);
    const TreeUPS* ups = tree->UPS(ups1);
    ASSERT_TRUE(ups);
    EXPECT_EQ(tree->Group(west)->ups.size(), 1u);
    ASSERT_EQ(ups->pcs.size(), 3u);
    EXPECT_EQ(ups->pcs[0].address, "127.0.0.60");
    EXPECT_EQ(ups->pcs[2].address, "");
    EXPECT_EQ(ups->pcs[2].kind, 2u);

    // The tree file holds what the download shows, the password included.
    {
        // Read while the collector is still running, so the edits must already have reached the
        // disk by themselves.
        FileTree file(collector.Home());
        ASSERT_EQ(file.imported, 1);
        EXPECT_TRUE(file.View() == ViewOf(*tree));
        ASSERT_TRUE(file.FindUPS(ups1));
        // The password is not part of a TreeView, and neither is the port, so both are compared
        // separately.
        EXPECT_EQ(file.FindUPS(ups1)->GetAccess(), kPassword2);
        EXPECT_EQ(file.FindUPS(ups1)->GetAgentPort(), static_cast<uint32_t>(sim->AgentPort()));
    }

    // A restart keeps the configuration, and the engine monitors the UPS again.
    const TreeView beforeRestart = ViewOf(*tree);
    ASSERT_EQ(collector.Stop(), 0);
    ASSERT_TRUE(collector.Start());
    // The administrator's connection ended with the old process, so the rest of the test uses a
    // new session.
    Session again2;
    ASSERT_TRUE(again2.Connect(collector.Port()));
    ASSERT_EQ(again2.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword), 0);
    auto reloaded = again2.WholeTree();
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(ViewOf(*reloaded) == beforeRestart);
    ASSERT_TRUE(WaitFor([&] { return Monitored(again2, ups1); }, 30000));

    // Deleting: the UPS (the engine lets go of it), then a group with its subtree.
    ASSERT_EQ(again2.Lock(token), 0);
    const uint32_t beforeDelete = again2.ChangeCounter();
    auto deleted = again2.Delete(token, KIND_UPS, west, {ups1, UPSId(0x55)});
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->Result(), 1);
    EXPECT_EQ(deleted->Size(), 32u + 2 * 8);
    EXPECT_EQ(deleted->Word(16), beforeDelete + 1) << "raised once";
    EXPECT_EQ(deleted->Word(24), west) << "the echoed word";
    EXPECT_EQ(deleted->Word(32), ups1);
    EXPECT_EQ(deleted->Word(36), 0u);
    // The second entry starts at 32 + 8 = 40 with its id, so its code is at 44.
    EXPECT_EQ(static_cast<int32_t>(deleted->Word(44)), viewer::BAD_HANDLE);
    // The engine releases the UPS some time after the reply. From then on the id is neither
    // monitored nor a group, and the download is refused.
    EXPECT_TRUE(WaitFor([&] { return again2.GetTree(ups1, 4024).result == viewer::BAD_HANDLE; }, 30000));
    // west was moved below rack, so it goes along with it; only the root and east may remain.
    deleted = again2.Delete(token, KIND_GROUP, east, {rack});
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->Result(), 0);
    tree = again2.WholeTree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(GroupIds(*tree), (std::vector<uint32_t>{ROOT_GROUP, east}));
    {
        FileTree file(collector.Home());
        ASSERT_EQ(file.imported, 1);
        EXPECT_TRUE(file.View() == ViewOf(*tree));
    }

    EXPECT_EQ(again2.Unlock(token), 0);
    EXPECT_EQ(again2.Unlock(token), LOCK_HELD) << "nothing held any more";

    // No agent password, right or wrong, reached the log.
    const std::string log = collector.Log();
    // An empty log would pass the searches below without proving anything.
    EXPECT_FALSE(log.empty());
    for (const char* secret : {kPassword2, kPassword3, kWrongPassword})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// ---------------------------------------------------------------------------

TEST_F(ConfigCommandsTest, EditsNeedTheLockHeldByTheSessionsOwnUser) {
    // Mask 7 on the root is the mask the administrator's properties show, so the refusals below
    // come from the token and not from missing rights.
    ASSERT_NE(AddUser("alice", "alicepw", {{ROOT_GROUP, 7}}), 0u);
    uint32_t token = 0;
    ASSERT_EQ(admin.Lock(token), 0);
    auto added = admin.AddGroups(token, ROOT_GROUP, {"Keep"});
    ASSERT_TRUE(added);
    const uint32_t keep = AddAnswers(*added, false).at(0).id;
    // Released so that alice can take the lock further down; this also leaves token as a stale
    // token for the administrator to try.
    ASSERT_EQ(admin.Unlock(token), 0);

    Session alice;
    ASSERT_TRUE(alice.Connect(collector.Port()));
    ASSERT_EQ(alice.Logon("alice", "alicepw"), 0);

    // Each edit command with a token its session may not use: the code,
    // the reply size, and nothing changed.
    struct Edit {
        // The commands answer a bad token differently: add and set say LOCK_HELD, delete and move
        // say NO_RIGHT, and the size of the refusal depends on the command.
        const char* what;
        // Session and token are parameters, so the same four edits can be repeated for each
        // pairing of user and token.
        std::function<std::optional<Reply>(Session&, uint32_t)> send;
        int32_t code;
        uint32_t size;
    };
    const std::vector<Edit> edits = {
        {"add", [](Session& s, uint32_t t) { return s.AddGroups(t, ROOT_GROUP, {"Intruder"}); }, LOCK_HELD, 16},
        {"delete", [keep](Session& s, uint32_t t) { return s.Delete(t, KIND_GROUP, ROOT_GROUP, {keep}); },
         viewer::NO_RIGHT, 16},
        {"move", [keep](Session& s, uint32_t t) { return s.Move(t, KIND_GROUP, keep, ROOT_GROUP); },
         viewer::NO_RIGHT, 20},
        {"set", [keep](Session& s, uint32_t t) { return s.SetGroups(t, {{keep, "Renamed", "", 0, 0}}); },
         LOCK_HELD, 28},
    };
    // An ASSERT in here leaves only this lambda, not the test, so the situations that follow are
    // still tried. It has to return void for ASSERT to compile.
    auto refuseAll = [&](Session& session, uint32_t badToken, const char* situation) {
        for (const Edit& edit : edits) {
            auto reply = edit.send(session, badToken);
            ASSERT_TRUE(reply) << situation << ": " << edit.what;
            EXPECT_EQ(reply->Result(), edit.code) << situation << ": " << edit.what;
            EXPECT_EQ(reply->Size(), edit.size) << situation << ": " << edit.what;
        }
    };

    // alice holds the lock: admin can't use her token (nor guess the next).
    uint32_t aliceToken = 0;
    ASSERT_EQ(alice.Lock(aliceToken), 0);
    // Tokens count up by one for each new grant, across users.
    EXPECT_EQ(aliceToken, token + 1);
    // Starts at a value other than 0, so the check below proves that the refusal wrote a zero
    // token.
    uint32_t refused = 99;
    EXPECT_EQ(admin.Lock(refused), LOCK_HELD);
    EXPECT_EQ(refused, 0u);
    refuseAll(admin, aliceToken, "another session's token");
    refuseAll(admin, token, "the admin's stale token");
    refuseAll(alice, aliceToken + 1, "a token not handed out");
    // Someone who doesn't hold the lock gets NO_RIGHT, while the holder with a wrong token gets
    // BAD_HANDLE. Neither attempt may release the lock, which the successful unlock afterwards
    // confirms.
    EXPECT_EQ(admin.Unlock(aliceToken), viewer::NO_RIGHT);
    EXPECT_EQ(alice.Unlock(aliceToken + 1), viewer::BAD_HANDLE);
    EXPECT_EQ(alice.Unlock(aliceToken), 0);

    // Released: the old token no longer edits, for anybody.
    refuseAll(alice, aliceToken, "a released token");
    refuseAll(admin, aliceToken, "a released token of another user");

    auto tree = admin.WholeTree();
    ASSERT_TRUE(tree);
    // Had any refused edit gone through, "Intruder" would be listed, keep would be missing, or its
    // name would have changed.
    EXPECT_EQ(GroupIds(*tree), (std::vector<uint32_t>{ROOT_GROUP, keep}));
    ASSERT_TRUE(tree->Group(keep));
    EXPECT_EQ(tree->Group(keep)->name, "Keep");

    // The end of the holder's session frees the lock.
    ASSERT_EQ(alice.Lock(aliceToken), 0);
    // Closed without an unlock: the collector has to notice the lost connection by itself, hence
    // the polling.
    alice.Client().Close();
    uint32_t next = 0;
    EXPECT_TRUE(WaitFor([&] { return admin.Lock(next) == 0; }, 10000));
    // Refused attempts in the polling loop use up no number, so the next token is exactly one
    // higher.
    EXPECT_EQ(next, aliceToken + 1);
    added = admin.AddGroups(next, ROOT_GROUP, {"Mine"});
    ASSERT_TRUE(added);
    EXPECT_EQ(added->Result(), 0);
}

// ---------------------------------------------------------------------------

TEST_F(ConfigCommandsTest, RightsDecideWhatAUserSeesAndChanges) {
    uint32_t token = 0;
    ASSERT_EQ(admin.Lock(token), 0);
    auto added = admin.AddGroups(token, ROOT_GROUP, {"G1", "G2", "G3"});
    ASSERT_TRUE(added);
    // Predicted ids: the root is 1, the three groups take 2 to 4, and G4 follows as 5.
    const uint32_t g1 = GroupId(2), g2 = GroupId(3), g3 = GroupId(4), g4 = GroupId(5);
    added = admin.AddGroups(token, g3, {"G4"});
    ASSERT_TRUE(added);
    ASSERT_EQ(AddAnswers(*added, false).at(0).id, g4);
    // An add succeeds only if an agent confirms the password, so each of the three UPS entries
    // needs a simulated agent of its own.
    added = admin.AddUPS(token, g1, {Agent("U1", kAgent2, kPassword2)});
    ASSERT_TRUE(added);
    const uint32_t u1 = AddAnswers(*added, true).at(0).id;
    added = admin.AddUPS(token, g3, {Agent("U3", kAgent3, kPassword3)});
    ASSERT_TRUE(added);
    const uint32_t u3 = AddAnswers(*added, true).at(0).id;
    // Placed directly in the root, to show that listing the root to alice does not reveal its UPS
    // entries.
    added = admin.AddUPS(token, ROOT_GROUP, {Agent("U0", kAgent4, kPassword4)});
    ASSERT_TRUE(added);
    const uint32_t u0 = AddAnswers(*added, true).at(0).id;
    added = admin.AddPCs(token, u3, {{"P3", "", "127.0.0.70", 1}});
    ASSERT_TRUE(added);
    const uint32_t p3 = AddAnswers(*added, true).at(0).id;
    ASSERT_EQ(u3, UPSId(2));
    ASSERT_EQ(admin.Unlock(token), 0);

    // alice: view on G1 and G4 (below G3, which she may not see), change on G2.
    ASSERT_NE(AddUser("alice", "alicepw", {{g1, 1}, {g2, 2}, {g4, 1}}), 0u);
    Session alice;
    ASSERT_TRUE(alice.Connect(collector.Port()));
    ASSERT_EQ(alice.Logon("alice", "alicepw"), 0);

    auto tree = alice.WholeTree();
    ASSERT_TRUE(tree);
    // G2 is listed although alice has only the change right there, and G4 although its parent is
    // left out.
    EXPECT_EQ(GroupIds(*tree), (std::vector<uint32_t>{ROOT_GROUP, g1, g2, g4}));
    EXPECT_TRUE(tree->Group(ROOT_GROUP)->ups.empty()) << "the root is listed, its UPS entries are not hers to see";
    EXPECT_TRUE(tree->UPS(u1));
    EXPECT_FALSE(tree->UPS(u3));
    EXPECT_FALSE(tree->UPS(u0));
    EXPECT_EQ(alice.GetTree(g3, 4024).result, viewer::NO_RIGHT);
    Download below = alice.GetTree(g4, 4024);
    ASSERT_EQ(below.result, 0);
    auto sub = ParseTree(below.blob);
    ASSERT_TRUE(sub);
    EXPECT_EQ(GroupIds(*sub), (std::vector<uint32_t>{g4}));
    // The parent word still names G3, so a reader must cope with a parent that is not in the list.
    EXPECT_EQ(sub->groups[0].parent, g3);
    // Both must be monitored first: an id the engine doesn't serve yet is answered with
    // BAD_HANDLE, which would hide the NO_RIGHT expected for alice.
    ASSERT_TRUE(WaitFor([&] { return Monitored(admin, u3) && Monitored(admin, u1); }, 30000));
    EXPECT_EQ(alice.GetTree(u3, 4024).result, viewer::NO_RIGHT);
    EXPECT_TRUE(Monitored(alice, u1));

    // Properties: a code per id.
    struct PropsCase {
        uint32_t kind, id;
        int32_t code;
        uint32_t mask;  // groups: the rights mask reported
    };
    // The root is refused here although it appears in alice's tree: being listed does not give
    // access to its properties.
    for (const PropsCase& c : std::vector<PropsCase>{{KIND_GROUP, g1, 0, 1},
                                                     {KIND_GROUP, g2, 0, 2},
                                                     {KIND_GROUP, g3, viewer::NO_RIGHT, 0},
                                                     {KIND_GROUP, ROOT_GROUP, viewer::NO_RIGHT, 0},
                                                     {KIND_UPS, u1, 0, 0},
                                                     {KIND_UPS, u3, viewer::NO_RIGHT, 0},
                                                     {KIND_UPS, u0, viewer::NO_RIGHT, 0},
                                                     {KIND_PC, p3, viewer::NO_RIGHT, 0}}) {
        auto props = alice.GetProperties(c.kind, {c.id});
        ASSERT_TRUE(props);
        // One id per request, so the overall result is 1 exactly when that id is refused.
        EXPECT_EQ(props->Result(), c.code == 0 ? 0 : 1) << std::hex << c.id;
        EXPECT_EQ(props->Word(24), c.id);
        EXPECT_EQ(static_cast<int32_t>(props->Word(28)), c.code) << std::hex << c.id;
        if (c.code != 0) {
            // 24 bytes up to the first entry, then its id and code: 24 + 8 = 32.
            EXPECT_EQ(props->Size(), 32u) << "a refused entry carries no properties";
        } else if (c.kind == KIND_GROUP) {
            Cursor in(*props, 32);
            in.Str();
            in.Str();
            EXPECT_EQ(in.Word(), c.mask);
        }
    }

    // The agent password (as a password list) goes only to users who may
    // change the entry: alice sees U1 but gets the absent string.
    const auto agentPasswordOf = [](Session& who, uint32_t ups) {
        auto reply = who.GetProperties(KIND_UPS, {ups});
        if (!reply) return std::string("<no reply>");
        Cursor in(*reply, 32);
        for (int i = 0; i < 5; ++i) in.Str();  // name, comment, host, model, computer name
        const std::string list = in.Str();
        return in.Bad() ? std::string("<bad>") : list;
    };
    EXPECT_EQ(agentPasswordOf(alice, u1), "");
    EXPECT_EQ(PasswordFromList(agentPasswordOf(admin, u1)), kPassword2);

    // Changes need the change right on every group concerned.
    ASSERT_EQ(alice.Lock(token), 0);
    // The add of U0 has already connected to this agent, so only an increase from here on counts.
    const int probes4 = sim->Connections(kAgent4);
    added = alice.AddGroups(token, g1, {"Sub1"});
    ASSERT_TRUE(added);
    EXPECT_EQ(AddAnswers(*added, false).at(0).code, viewer::NO_RIGHT);
    added = alice.AddGroups(token, g2, {"Sub2"});
    ASSERT_TRUE(added);
    EXPECT_EQ(AddAnswers(*added, false).at(0).code, 0);
    // This address already belongs to U0, yet the answer is NO_RIGHT: the right is judged before
    // the address.
    added = alice.AddUPS(token, g1, {Agent("U9", kAgent4, kPassword4)});
    ASSERT_TRUE(added);
    EXPECT_EQ(AddAnswers(*added, true).at(0).code, viewer::NO_RIGHT);
    EXPECT_EQ(sim->Connections(kAgent4), probes4) << "no agent is asked for a user who may not add there";

    // A mixed request: the entry for G1 must fail as a whole while the one for G2 takes effect.
    // The codes are at 32 and 40, each after its id.
    auto set = alice.SetGroups(token, {{g1, "G1", "comment of G1", u1, u1}, {g2, "G2", "comment of G2", u1, 0}});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->Result(), 1);
    EXPECT_EQ(static_cast<int32_t>(set->Word(32)), viewer::NO_RIGHT);
    EXPECT_EQ(set->Word(40), 0u);
    auto props = admin.GetProperties(KIND_GROUP, {g1, g2});
    ASSERT_TRUE(props);
    {
        // Skips the id, code, name, comment and rights mask to reach G1's master and last words.
        Cursor in(*props, 24);
        in.Word();
        in.Int();
        in.Str();
        in.Str();
        in.Word();
        EXPECT_EQ(in.Word(), 0u) << "G1's master UPS is not hers to set";
        EXPECT_EQ(in.Word(), 0u) << "nor its last-shutdown UPS";
        EXPECT_EQ(in.Word(), g2);
        in.Int();
        in.Str();
        in.Str();
        in.Word();
        EXPECT_EQ(in.Word(), u1);
    }
    set = alice.SetPCs(token, {{p3, "P3", "", "127.0.0.71"}});
    ASSERT_TRUE(set);
    EXPECT_EQ(static_cast<int32_t>(set->Word(32)), viewer::NO_RIGHT);

    // Both ids are out of her reach: u3 lies in a group she can't see, and on g1 she has only the
    // view right.
    auto deleted = alice.Delete(token, KIND_UPS, g3, {u3, g1});
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->Result(), 1);
    EXPECT_EQ(static_cast<int32_t>(deleted->Word(36)), viewer::NO_RIGHT);
    EXPECT_EQ(static_cast<int32_t>(deleted->Word(44)), viewer::NO_RIGHT);
    // alice may change the target G2 but not G1, where the UPS is now; both ends need the right.
    auto moved = alice.Move(token, KIND_UPS, u1, g2);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->Result(), viewer::NO_RIGHT) << "no change right on the old group";
    EXPECT_EQ(alice.Unlock(token), 0);

    auto full = admin.WholeTree();
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->UPS(u3));
    EXPECT_TRUE(full->Group(g1));
    // Exactly one entry in G1 means that U1 was not moved away and the refused U9 was not added.
    // The test on U1 avoids following a null group pointer if the entry is gone.
    EXPECT_EQ(full->UPS(u1) ? full->Group(g1)->ups.size() : 0u, 1u);
}

// ---------------------------------------------------------------------------

TEST_F(ConfigCommandsTest, MalformedRequestsAreRefusedAndChangeNothing) {
    uint32_t token = 0;
    // The token is valid throughout, so the refusals below are due to the bodies alone.
    ASSERT_EQ(admin.Lock(token), 0);
    auto added = admin.AddGroups(token, ROOT_GROUP, {"Keep"});
    ASSERT_TRUE(added);
    const uint32_t keep = AddAnswers(*added, false).at(0).id;
    // Taken after the setup add, because the test ends by comparing against this tree and counter.
    auto before = admin.WholeTree();
    ASSERT_TRUE(before);
    const uint32_t counter = admin.ChangeCounter();

    struct Case {
        const char* what;
        uint32_t command;
        Body body;
        int32_t code;
        uint32_t size;
    };
    // Divisible by 4, so the length passes for a properly padded string and only the bounds check
    // can refuse it.
    const uint32_t huge = 0x7FFFFFFC;
    std::vector<Case> cases = {
        {"properties without a body", GET_PROPERTIES, Body(), viewer::BAD_ARGUMENT, 16},
        {"properties kind out of range", GET_PROPERTIES, Body().Word(9).Word(1).Word(keep), viewer::BAD_ARGUMENT, 20},
        {"properties count past the end", GET_PROPERTIES, Body().Word(KIND_GROUP).Word(1000).Word(keep),
         viewer::BAD_ARGUMENT, 16},
        {"add count past the end", ADD_NODES,
         Body().Word(token).Word(KIND_GROUP).Word(ROOT_GROUP).Word(2).Str("Lost").Str(""), viewer::BAD_ARGUMENT, 16},
        {"add count huge", ADD_NODES, Body().Word(token).Word(KIND_GROUP).Word(ROOT_GROUP).Word(0xFFFFFFFF),
         viewer::BAD_ARGUMENT, 16},
        {"add string length past the end", ADD_NODES,
         Body().Word(token).Word(KIND_GROUP).Word(ROOT_GROUP).Word(1).Word(huge).Word(0).Word(0),
         viewer::BAD_ARGUMENT, 16},
        {"add UPS entry cut short", ADD_NODES,
         Body().Word(token).Word(KIND_UPS).Word(keep).Word(1).Str("U").Str("").Str(kAgent2).Str(PasswordList("x")),
         viewer::BAD_ARGUMENT, 16},
        {"add without entries' header", ADD_NODES, Body().Word(token).Word(KIND_GROUP), viewer::BAD_ARGUMENT, 16},
        {"delete count past the end", DELETE_NODES,
         Body().Word(token).Word(KIND_GROUP).Word(0).Word(0x40000000).Word(keep), viewer::BAD_ARGUMENT, 16},
        {"set count past the end", SET_PROPERTIES,
         Body().Word(token).Word(KIND_GROUP).Word(5).Word(keep).Str("Other").Str("").Word(0).Word(0),
         viewer::BAD_ARGUMENT, 16},
        {"set kind out of range", SET_PROPERTIES, Body().Word(token).Word(7).Word(1).Word(keep).Str("Other").Str(""),
         viewer::BAD_ARGUMENT, 28},
        {"set PC entry without its address", SET_PROPERTIES,
         Body().Word(token).Word(KIND_PC).Word(1).Word(PCId(1)).Str("Pc").Str(""), viewer::BAD_ARGUMENT, 16},
        {"move cut short", MOVE_NODE, Body().Word(token).Word(KIND_GROUP), viewer::BAD_ARGUMENT, 20},
        {"unlock without token", UNLOCK, Body(), viewer::BAD_ARGUMENT, 16},
    };
    for (const Case& c : cases) {
        auto reply = admin.Exchange(c.command, c.body);
        ASSERT_TRUE(reply) << c.what;
        // A reply repeats the command with bit 0x8000 set, for refusals too.
        EXPECT_EQ(reply->Command(), c.command | 0x8000) << c.what;
        EXPECT_EQ(reply->Result(), c.code) << c.what;
        EXPECT_EQ(reply->Size(), c.size) << c.what;
    }
    // A tree request without its node id: refused in the first block header.
    auto first = admin.Exchange(GET_TREE, Body());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Size(), 52u);
    EXPECT_EQ(first->Result(), viewer::BAD_ARGUMENT);

    // An add of a kind the tree doesn't know: every entry fails and no answer
    // entry is written; the count word still carries the count of the request.
    auto unknown = admin.Exchange(ADD_NODES, Body().Word(token).Word(9).Word(ROOT_GROUP).Word(2).Str("A").Str("").Str("B").Str(""));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->Result(), 1);
    EXPECT_EQ(unknown->Size(), 32u);
    EXPECT_EQ(unknown->Word(20), 9u);
    // AddAnswers would find no entries here in spite of the count of 2, since the reply ends at
    // byte 32.
    EXPECT_EQ(unknown->Word(28), 2u);

    // Covers all the requests above, including the unknown kind, whose result was 1 and not an
    // error code.
    EXPECT_EQ(admin.ChangeCounter(), counter);
    auto after = admin.WholeTree();
    ASSERT_TRUE(after);
    EXPECT_TRUE(ViewOf(*after) == ViewOf(*before));
    EXPECT_EQ(admin.Unlock(token), 0);
}

// ---------------------------------------------------------------------------

TEST_F(ConfigCommandsTest, TreeDownloadChunksAndEndings) {
    uint32_t token = 0;
    ASSERT_EQ(admin.Lock(token), 0);
    std::vector<std::string> names;
    // Each name pads to 60 bytes, so a group takes 4 + 4 + 4 + 60 + 4 = 76 bytes and forty of them
    // 3040, enough to need more than one chunk of 1976.
    for (int i = 0; i < 40; ++i) names.push_back("Group-" + std::to_string(i) + std::string(50, 'x'));
    auto added = admin.AddGroups(token, ROOT_GROUP, names);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->Result(), 0);
    ASSERT_EQ(admin.Unlock(token), 0);

    // A chunk size far above the buffer: chunks of at most 2048 - 72 bytes.
    Download big = admin.GetTree(ROOT_GROUP, 1000000);
    ASSERT_EQ(big.result, 0);
    EXPECT_TRUE(big.ended);
    EXPECT_TRUE(big.consistent);
    EXPECT_GT(big.announced, 1976u);
    // Division rounded up: 3100 bytes would give (3100 + 1975) / 1976 = 2 frames, a full one and
    // the rest.
    EXPECT_EQ(big.dataFrames, static_cast<int>((big.announced + 1975) / 1976));
    EXPECT_EQ(big.largestChunk, 1976u);
    auto tree = ParseTree(big.blob);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->groups.size(), 41u);

    // Unknown nodes.
    EXPECT_EQ(admin.GetTree(GroupId(0x999), 4024).result, viewer::BAD_HANDLE);
    // This test adds no UPS, so even the first UPS number is unknown.
    EXPECT_EQ(admin.GetTree(UPSId(1), 4024).result, viewer::BAD_HANDLE);

    // Endings of a started download, each followed by a working session.
    struct Ending {
        const char* what;
        uint32_t command;
        uint32_t request;
        uint32_t chunk;
        // 0 means that neither the size nor the detail word of the closing reply is checked.
        uint32_t size;
        uint32_t detail;
    };
    for (const Ending& e : std::vector<Ending>{{"cancel", GET_TREE, BLOCK_CANCEL, 100, 52, XFER_BAD_REQUEST},
                                               {"another command", viewer::POLL, BLOCK_NEXT, 100, 52, XFER_WRONG_COMMAND},
                                               {"chunk 0", GET_TREE, BLOCK_NEXT, 0, 0, XFER_BAD_CHUNK}}) {
        // Chosen outside the session's own counting. It can be reused for each ending, since the
        // download before it is over.
        const uint32_t transaction = 900;
        // Sent frame by frame, because GetTree would run the download to its end.
        auto start = admin.Client().Exchange(MakeFrame(GET_TREE, transaction, admin.User(),
                                                       Session::BlockFrame(ROOT_GROUP, BLOCK_OPEN, 100)));
        ASSERT_TRUE(start) << e.what;
        ASSERT_EQ(start->Result(), 0) << e.what;
        // One data frame first, so that the next frame breaks off a download which is really under
        // way.
        auto data = admin.Client().Exchange(MakeFrame(GET_TREE, transaction, admin.User(),
                                                      Session::BlockFrame(ROOT_GROUP, BLOCK_NEXT, 100)));
        ASSERT_TRUE(data) << e.what;
        EXPECT_EQ(data->Word(16), PHASE_DATA) << e.what;
        auto end = admin.Client().Exchange(
            MakeFrame(e.command, transaction, admin.User(), Session::BlockFrame(ROOT_GROUP, e.request, e.chunk)));
        ASSERT_TRUE(end) << e.what;
        // While a download is open its reply frames are those of GET_TREE, even when the frame
        // sent was a POLL.
        EXPECT_EQ(end->Command(), GET_TREE | 0x8000) << e.what;
        EXPECT_EQ(end->Result(), 1) << e.what;
        if (e.size) {
            EXPECT_EQ(end->Size(), e.size) << e.what;
            EXPECT_EQ(end->Word(28), e.detail) << e.what;
        }
        // An ordinary request must work again on the same connection, and a broken-off download
        // must not have raised the counter.
        EXPECT_EQ(admin.ChangeCounter(), tree->counter) << e.what << ": the session goes on";
    }
}

}  // namespace
