// Finding UPS agents through the collector's scan and registering them:
// against a real collector scanning a loopback network where simulated
// agents listen, and against a scripted collector for what the registration
// sends and how its reply joins the tree.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "FakeCollectorFixture.h"
#include "OperationsFixture.h"
#include "ScanScript.h"
#include "common/AgentCodes.h"
#include "common/AgentKinds.h"
#include "common/Protocol.h"
#include "peers/FakeCollector.h"

using optest::Operations;

namespace {

constexpr uint32_t IDS_REGISTERING = 62549, IDS_PLEASE_WAIT = 62578, IDS_SCAN_BUSY = 62547;

// The search window: batches as they come, questions answered as told.
class SearchWindow : public IAgentSearchWindow {
public:
    void PostSearchResults(std::vector<AgentSearchResult> batch) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        batches.push_back(std::move(batch));
    }
    long SendSearchMessage(uint32_t code) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        messages.push_back(code);
        if (code == AGENT_SEARCH_ASK_CANCEL) ++asked;
        return code == AGENT_SEARCH_ASK_CANCEL && cancelAt > 0 && asked >= cancelAt ? 1 : 0;
    }
    void PostSearchCutShort(std::string text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        cutShort.push_back(plat::Cp932ToUtf8(text));
    }
    std::vector<AgentSearchResult> All() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<AgentSearchResult> all;
        for (const auto& b : batches) all.insert(all.end(), b.begin(), b.end());
        return all;
    }
    std::vector<std::vector<AgentSearchResult>> batches;
    std::vector<uint32_t> messages;
    std::vector<std::string> cutShort;  // UTF-8
    int asked = 0;
    int cancelAt = 0;  // answer cancel to this question (0: never)

private:
    std::mutex m_mutex;
};

const AgentSearchResult* Find(const std::vector<AgentSearchResult>& results, const std::string& address) {
    for (const AgentSearchResult& r : results)
        if (r.address == address) return &r;
    return nullptr;
}

UpsAgentEntry Entry(const std::string& name, const std::string& address, const std::string& password,
                    int32_t kind = AGENT_UPSMAN) {
    UpsAgentEntry e;
    e.upsName = name;
    e.address = address;
    e.password = password;
    e.agentKind = kind;
    e.model = "MODEL-" + name;
    e.hostName = "host-" + name;
    return e;
}

class AgentSearch : public Operations {
protected:
    void Begin(int octet) {
        m_octet = octet;
        Operations::Begin(octet, 2, 1, {});
        if (HasFatalFailure()) return;
        ASSERT_TRUE(sim->Set(Agent(1), {{"info.5", "HOST-B"}, {"info.10", "MODEL-B"}, {"info.11", "NAME-B"}}));
        ASSERT_TRUE(LoginAdmin());
    }
    std::string Network() const { return "127.0." + std::to_string(m_octet) + ".0"; }
};

TEST_F(AgentSearch, FindsTheSimulatedAgentsAndRegistersThem) {
    Begin(139);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Doc().SetSearchTargets({Network()}));
    std::vector<std::string> targets;
    uint32_t maximum = 0;
    ASSERT_TRUE(Doc().GetSearchTargets(targets, 16, maximum));
    EXPECT_EQ(targets, (std::vector<std::string>{Network()}));
    EXPECT_EQ(maximum, 4u);

    // The search runs on a worker of the window, as under the new-UPS window.
    SearchWindow window;
    std::thread worker([&] { Doc().SearchAgents(window); });
    worker.join();
    EXPECT_FALSE(Doc().IsSearchRunning());
    const std::vector<AgentSearchResult> found = window.All();
    ASSERT_EQ(found.size(), 2u);
    for (const auto& batch : window.batches) EXPECT_FALSE(batch.empty()) << "a batch is posted only with results";
    const AgentSearchResult* b = Find(found, Agent(1));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->computerName, "HOST-B");
    EXPECT_EQ(b->locationName, "NAME-B");
    EXPECT_EQ(b->model, "MODEL-B");
    EXPECT_EQ(b->agentKind, AGENT_UPSMAN);
    ASSERT_NE(Find(found, Agent(0)), nullptr);
    EXPECT_EQ(Find(found, Agent(0))->model, "SIM-UPS 1000");
    // The document's list holds the same, in arrival order.
    const std::vector<AgentSearchResult> kept = Doc().GetSearchResults();
    ASSERT_EQ(kept.size(), found.size());
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].address, found[i].address);

    // Register both, one again with a wrong password, and one nobody answers for.
    const uint32_t g1 = tree.groups[0];
    Doc().SetTargetNode(g1);
    const std::vector<UpsAgentEntry> entries = {
        Entry("UPS-A", Agent(0), "upsman"), Entry("UPS-B", Agent(1), "upsman"),
        Entry("UPS-A2", Agent(0), "wrong"), Entry("UPS-X", "127.0." + std::to_string(m_octet) + ".77", "upsman")};
    std::vector<UpsAgentEntry> refused;
    std::vector<int32_t> codes;
    viewer->recorder.timers.clear();
    EXPECT_TRUE(Doc().RunRegisterUps(Doc().TakeSnapshot(g1), entries, refused, codes));

    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].upsName, "UPS-A2");
    EXPECT_EQ(refused[0].password, "wrong");
    EXPECT_EQ(codes, (std::vector<int32_t>{proto::RC_AGENT_PASSWORD}));
    // Both refusals were shown; the unreachable agent is not offered again.
    EXPECT_EQ(viewer->boxes.shown.size(), 2u);

    EXPECT_EQ(viewer->recorder.operations.back(), OP_REGISTER_UPS);
    const auto progress = Progress();
    ASSERT_GE(progress.size(), 7u);
    EXPECT_EQ(progress[0], std::make_pair(uint32_t{PROGRESS_RESET}, int64_t{0}));
    EXPECT_EQ(progress[1], std::make_pair(uint32_t{PROGRESS_TEXT_ID}, int64_t{IDS_REGISTERING}));
    const std::vector<std::pair<uint32_t, int64_t>> tail(progress.end() - 5, progress.end());
    EXPECT_EQ(tail, (std::vector<std::pair<uint32_t, int64_t>>{
                        {PROGRESS_PERCENT, 25}, {PROGRESS_PERCENT, 50}, {PROGRESS_PERCENT, 75},
                        {PROGRESS_PERCENT, 100}, {PROGRESS_DONE, 100}}));
    EXPECT_TRUE(viewer->recorder.HasTimer(ID_TIMER_POLL, 0));
    EXPECT_TRUE(viewer->recorder.HasTimer(ID_TIMER_POLL, 500));

    // The viewer's tree has the two new entries with what was entered.
    const CTreeNode* group = Doc().FindNodeById(g1);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(doctest::ChildNames(group), (std::vector<std::string>{"UPS-A", "UPS-B"}));
    const CTreeNode* a = group->GetChild(0);
    EXPECT_TRUE(a->IsUps());
    EXPECT_EQ(a->GetAddress(), Agent(0));
    EXPECT_EQ(a->GetModel(), "MODEL-UPS-A");
    EXPECT_EQ(a->GetHostName(), "host-UPS-A");
    EXPECT_EQ(a->GetKind(), AGENT_UPSMAN);
    EXPECT_TRUE(a->CheckPassword("upsman"));
    EXPECT_NE(a->GetCapabilities(), 0u);
    EXPECT_EQ(Doc().GetLastRegisteredUps().name, "UPS-B");
    // And so has the collector's.
    ASSERT_TRUE(Doc().LoadConfiguration());
    EXPECT_EQ(doctest::ChildNames(Doc().FindNodeById(g1)), (std::vector<std::string>{"UPS-A", "UPS-B"}));
}

TEST_F(AgentSearch, ASecondSearchIsRefusedAndACancelEndsTheFirstWhileTheWaitWatches) {
    Begin(140);
    if (HasFatalFailure()) return;
    // The agents' network plus three where nobody answers keep the scan busy.
    ASSERT_TRUE(Doc().SetSearchTargets({Network(), "127.0.141.0", "127.0.142.0", "127.0.143.0"}));

    SearchWindow window;
    window.cancelAt = 3;
    std::thread worker([&] { Doc().SearchAgents(window); });
    for (int i = 0; i < 200 && !Doc().IsSearchRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Doc().IsSearchRunning());

    // Another viewer can't search meanwhile.
    doctest::ViewerSide other(collector->Port());
    ASSERT_TRUE(other.doc->Login("127.0.0.1", optest::kWatcher, optest::kWatcherPassword));
    SearchWindow otherWindow;
    other.doc->SearchAgents(otherWindow);
    EXPECT_EQ(otherWindow.messages, (std::vector<uint32_t>{AGENT_SEARCH_NOT_STARTED}));
    ASSERT_EQ(other.boxes.shown.size(), 1u);
    EXPECT_EQ(other.boxes.shown[0].text, LoadStringCp932(IDS_SCAN_BUSY));
    EXPECT_FALSE(other.doc->IsSearchRunning());
    other.doc->Logout();

    // The wait under the progress window lasts until the search has ended.
    viewer->recorder.timers.clear();
    Doc().RunWaitSearch();
    EXPECT_FALSE(Doc().IsSearchRunning());
    worker.join();
    EXPECT_EQ(window.asked, 3) << "no question after the cancel";
    EXPECT_EQ(viewer->recorder.operations.back(), OP_WAIT_SEARCH);
    const auto progress = Progress();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[1], std::make_pair(uint32_t{PROGRESS_TEXT_ID}, int64_t{IDS_PLEASE_WAIT}));
    EXPECT_EQ(progress[2], std::make_pair(uint32_t{PROGRESS_PERCENT}, int64_t{0}));
    EXPECT_EQ(progress.back(), std::make_pair(uint32_t{PROGRESS_DONE}, int64_t{0}));
    for (const auto& timer : viewer->recorder.timers)
        EXPECT_NE(timer.first, ID_TIMER_POLL) << "the wait leaves the poll timer alone";

    // The collector ended the cancelled scan: a new one starts.
    SearchWindow again;
    again.cancelAt = 1;
    Doc().SearchAgents(again);
    EXPECT_TRUE(std::find(again.messages.begin(), again.messages.end(), AGENT_SEARCH_NOT_STARTED) ==
                again.messages.end());
}

// The collector dies in the middle of a search (as in a crash or a power
// cut): the agents found before stay, and the search says it was cut short
// instead of ending as done.
TEST_F(AgentSearch, ASearchCutByTheCollectorsEndKeepsWhatItFoundAndSaysSo) {
    Begin(195);
    if (HasFatalFailure()) return;
    // The agents' network first, then three where nobody answers: a few
    // seconds each, so the search runs on after the agents are found.
    ASSERT_TRUE(Doc().SetSearchTargets({Network(), "127.0.196.0", "127.0.197.0", "127.0.198.0"}));

    SearchWindow window;
    std::thread worker([&] { Doc().SearchAgents(window); });
    bool foundBoth = false;
    for (int i = 0; i < 600 && !foundBoth; ++i) {
        foundBoth = window.All().size() == 2;
        if (!foundBoth) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool runningThen = Doc().IsSearchRunning();
    ASSERT_EQ(::kill(collector->Pid(), SIGKILL), 0);
    EXPECT_TRUE(collector->WaitExit(10000));
    worker.join();
    ASSERT_TRUE(foundBoth) << "the agents of the first network were not found";
    ASSERT_TRUE(runningThen) << "the search had ended before the collector did";

    EXPECT_FALSE(Doc().IsSearchRunning());
    std::vector<std::string> found;
    for (const AgentSearchResult& r : Doc().GetSearchResults()) found.push_back(r.address);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{Agent(0), Agent(1)}));
    // The window and the log say the search did not finish, and why.
    ASSERT_EQ(window.cutShort.size(), 1u);
    EXPECT_EQ(window.cutShort[0].rfind("検索を中断しました [", 0), 0u) << window.cutShort[0];
    int logged = 0;
    for (const optest::LoggedMessage& m : Messages())
        if (m.text == window.cutShort[0] && m.level == MSG_LEVEL_ERROR) ++logged;
    EXPECT_EQ(logged, 1);
    EXPECT_TRUE(std::find(window.messages.begin(), window.messages.end(), AGENT_SEARCH_NOT_STARTED) ==
                window.messages.end());
}

// ---- entries of a scan reply ----

using scantest::PutItem;
using scantest::PutWord;
using scantest::Text;

TEST(SearchEntry, ParsedWithinTheEntryAndTheFieldSizes) {
    std::vector<uint8_t> entry;
    PutWord(entry, 6);
    PutWord(entry, 1);
    PutItem(entry, DATA_IP_ADDRESS, proto::ITEM_STRING, Text("127.0.0.2"));
    PutItem(entry, DATA_COMPUTER_NAME, proto::ITEM_STRING, Text(std::string(80, 'c')));
    PutItem(entry, 99, proto::ITEM_INT, "\x01\x02\x03\x04");  // unknown: skipped
    PutItem(entry, DATA_NAME, proto::ITEM_STRING, Text("room 1"));
    PutItem(entry, DATA_MODEL, proto::ITEM_STRING, Text(std::string(40, 'm')));
    PutItem(entry, DATA_AGENT_KIND, proto::ITEM_INT, std::string("\x02\x00\x00\x00", 4));
    const size_t whole = entry.size();
    entry.push_back(0xEE);  // the next entry's first byte

    AgentSearchResult r;
    const uint8_t* next = CVelmoDoc::ParseSearchEntry(entry.data(), entry.data() + entry.size(), r);
    EXPECT_EQ(next, entry.data() + whole);
    EXPECT_EQ(r.address, "127.0.0.2");
    EXPECT_EQ(r.computerName, std::string(63, 'c'));
    EXPECT_EQ(r.locationName, "room 1");
    EXPECT_EQ(r.model, std::string(31, 'm'));
    EXPECT_EQ(r.agentKind, 2);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> notOne;
    PutWord(notOne, 1);
    PutWord(notOne, 5);
    PutItem(notOne, DATA_IP_ADDRESS, proto::ITEM_STRING, Text("127.0.0.9"));
    std::vector<uint8_t> pastEnd;
    PutWord(pastEnd, 1);
    PutWord(pastEnd, 1);
    PutItem(pastEnd, DATA_IP_ADDRESS, proto::ITEM_STRING, Text("127.0.0.9"));
    pastEnd.resize(pastEnd.size() - 3);
    std::vector<uint8_t> tooMany;
    PutWord(tooMany, 1000);
    PutWord(tooMany, 1);
    PutItem(tooMany, DATA_IP_ADDRESS, proto::ITEM_STRING, Text("127.0.0.9"));
    const Case bad[] = {{"second word not 1", notOne}, {"item past the end", pastEnd},
                        {"more items than bytes", tooMany}, {"shorter than its words", {1, 0, 0}}};
    for (const Case& c : bad) {
        AgentSearchResult out;
        out.address = "stale";
        EXPECT_EQ(CVelmoDoc::ParseSearchEntry(c.bytes.data(), c.bytes.data() + c.bytes.size(), out), nullptr)
            << c.what;
        EXPECT_EQ(out.address, "") << c.what;
    }
}

// ---- a search whose poll fails, against a scripted collector ----

// The first poll brings one agent; the second fails as the case says.
// Whatever failed, the agent stays and the search ends cut short, telling
// the window and the log what ended it; it asks nothing more.
TEST(SearchCutShort, APollThatFailsEndsTheSearchUnfinished) {
    struct Case {
        const char* what;
        scantest::PollAnswer second;
        const char* said;  // UTF-8
    };
    const Case cases[] = {
        {"connection closed", [](const std::vector<uint8_t>&) { return std::vector<uint8_t>(); },
         "検索を中断しました [受信エラー]"},
        {"collector refused",
         [](const std::vector<uint8_t>& r) { return testpeers::ReplyFrame(r, proto::RC_NOT_LOGGED_IN); },
         "検索を中断しました [再ログインしてください。]"},
        {"reply of another command",
         [](const std::vector<uint8_t>& r) {
             std::vector<uint8_t> reply = scantest::PollReply(r, scantest::kScanRunning, {});
             testpeers::PutFrameWord(reply, 0, proto::CMD_LOGON | proto::REPLY_FLAG);
             return reply;
         },
         "検索を中断しました [エラー 0x80004005]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto seen = std::make_shared<scantest::SeenFrames>();
        const scantest::PollAnswer first = [](const std::vector<uint8_t>& r) {
            return scantest::PollReply(r, scantest::kScanRunning, {scantest::AgentEntry("10.1.2.3", "M-1")});
        };
        testpeers::FakeCollector fake({scantest::ScanCollector({first, c.second}, seen)});
        doctest::ViewerSide viewer(fake.Port());
        ASSERT_TRUE(viewer.doc->Login("127.0.0.1", "admin", "secret1"));

        SearchWindow window;
        viewer.doc->SearchAgents(window);

        EXPECT_FALSE(viewer.doc->IsSearchRunning());
        const std::vector<AgentSearchResult> kept = viewer.doc->GetSearchResults();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].address, "10.1.2.3");
        EXPECT_EQ(window.All().size(), 1u);
        EXPECT_EQ(window.cutShort, (std::vector<std::string>{c.said}));
        const std::vector<std::string> log = viewer.Messages();
        EXPECT_EQ(std::count(log.begin(), log.end(), std::string(c.said) + "|"), 1);
        EXPECT_TRUE(viewer.boxes.shown.empty());
        // The logon, the start and the two polls: no cancel, nothing after.
        EXPECT_EQ(seen->Frames().size(), 4u);
    }
}

// ---- what registration sends ----

using testpeers::FakeCollector;
using testpeers::FakeConnection;
using testpeers::FrameWord;
using testpeers::ReplyFrame;

// A collector that logs on, gives the edit lock (token 77) and answers each
// new UPS entry with added(request); anything else is refused.
FakeCollector::Script RegisteringCollector(std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> added) {
    return [added](FakeConnection& c) {
        for (int round = 0; round < 100; ++round) {
            const std::vector<uint8_t> request = c.ReadFrame(20000);
            if (request.empty()) return;
            switch (FrameWord(request, 0)) {
            case proto::CMD_LOGON: c.Send(ReplyFrame(request, 0, {1, 1, 2})); break;
            case proto::CMD_LOCK: c.Send(ReplyFrame(request, 0, {77})); break;
            case proto::CMD_UNLOCK: c.Send(ReplyFrame(request, 0)); break;
            case proto::CMD_ADD_NODES: c.Send(added(request)); break;
            default: c.Send(ReplyFrame(request, static_cast<int32_t>(proto::RC_BAD_COMMAND))); break;
            }
        }
    };
}

TEST(Registration, PortByKindAndPasswordsTooLongStayHome) {
    constexpr uint32_t kGroup = 0x01000007;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> adds;
    uint32_t nextUps = 0x02000010;
    FakeCollector fake({RegisteringCollector([&](const std::vector<uint8_t>& request) {
        std::lock_guard<std::mutex> lock(mutex);
        adds.push_back(request);
        return ReplyFrame(request, 0, {5, 2, kGroup, 1, nextUps++, 0, CAP_SHUTDOWN | CAP_WEB});
    })});
    doctest::ViewerSide viewer(fake.Port());
    ASSERT_TRUE(viewer.doc->Login("127.0.0.1", "admin", "secret1"));
    ASSERT_TRUE(viewer.doc->GetRootNode()->AddChild(new CGroupNode(kGroup, 0, 0)));
    viewer.doc->SetTargetNode(kGroup);

    std::vector<UpsAgentEntry> entries = {Entry("k1", "10.0.0.1", "pw", AGENT_UPSMAN),
                                          Entry("k2", "10.0.0.2", "pw", AGENT_SNMP_PRIVATE),
                                          Entry("k3", "10.0.0.3", "pw", AGENT_SNMP_UPSMIB),
                                          Entry("k4", "10.0.0.4", "pw", AGENT_SNMP_318),
                                          Entry("long", "10.0.0.5", "twelve-bytes", AGENT_UPSMAN)};
    std::vector<UpsAgentEntry> refused;
    std::vector<int32_t> codes;
    ASSERT_TRUE(viewer.doc->RunRegisterUps(viewer.doc->TakeSnapshot(kGroup), entries, refused, codes));

    // The long password never left the viewer; its entry may be entered again.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].upsName, "long");
    EXPECT_EQ(codes, (std::vector<int32_t>{proto::RC_TOO_LONG}));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(adds.size(), 4u);
    const uint32_t ports[] = {5769, 161, 161, 161};
    for (size_t i = 0; i < adds.size(); ++i) {
        const std::vector<uint8_t>& r = adds[i];
        EXPECT_EQ(FrameWord(r, 16), 77u) << "the lock's token";
        EXPECT_EQ(FrameWord(r, 20), 2u);
        EXPECT_EQ(FrameWord(r, 24), kGroup);
        EXPECT_EQ(FrameWord(r, 28), 1u);
        // name "k<n>" (PackedString of 4), absent comment (4 zero bytes), the
        // address (12), the password list, then port and kind.
        EXPECT_EQ(FrameWord(r, 32), 4u);
        EXPECT_EQ(FrameWord(r, 40), 4u);
        EXPECT_EQ(FrameWord(r, 44), 0u);
        EXPECT_EQ(FrameWord(r, r.size() - 8), ports[i]) << i;
        EXPECT_EQ(FrameWord(r, r.size() - 4), static_cast<uint32_t>(entries[i].agentKind)) << i;
    }
    const CTreeNode* group = viewer.doc->FindNodeById(kGroup);
    EXPECT_EQ(doctest::ChildNames(group), (std::vector<std::string>{"k1", "k2", "k3", "k4"}));
    EXPECT_EQ(group->GetChild(1)->GetCapabilities(), static_cast<uint32_t>(CAP_SHUTDOWN | CAP_WEB));
    EXPECT_EQ(viewer.doc->GetConfigCounter(), 5u);
}

// The progress window whose thread runs a reload just before the
// registration's reply is taken there: the reload's tree holds the new
// entry already (under the progress window the polls go on).
class ReloadFirst : public IProgressSink {
public:
    ReloadFirst(CVelmoDoc& doc, std::vector<uint8_t> tree) : m_doc(doc), m_tree(std::move(tree)) {}
    void PostProgress(uint32_t, int64_t) override {}
    int64_t SendProgress(uint32_t, int64_t) override { return 0; }
    void SendToWindow(const std::function<void()>& call) override {
        if (!m_tree.empty()) {
            EXPECT_TRUE(m_doc.ParseTree(ROOT_GROUP_ID, m_tree.data(), m_tree.size()));
        }
        m_tree.clear();
        call();
    }

private:
    CVelmoDoc& m_doc;
    std::vector<uint8_t> m_tree;
};

// The entry the collector has just added is in the reloaded tree: as the
// same entry (its id, name and address, under the group sent) it has
// joined, and the configuration counter stays the reload's; another entry
// under its id is a reply that would break the tree.
TEST(Registration, AnEntryAReloadBroughtFirstHasJoined) {
    constexpr uint32_t kGroup = 0x01000007, kNew = 0x02000010;
    constexpr uint32_t kReplyCounter = 5, kReloadCounter = 6;
    FakeCollector fake({RegisteringCollector([&](const std::vector<uint8_t>& request) {
        return ReplyFrame(request, 0, {kReplyCounter, 2, kGroup, 1, kNew, 0, CAP_SHUTDOWN});
    })});
    struct Case {
        const char* what;
        const char* reloaded;  // the name under the new id in the reloaded tree
        bool joined;
    };
    const Case cases[] = {{"the same entry", "k1", true}, {"another entry under its id", "other", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doctest::ViewerSide viewer(fake.Port());
        ASSERT_TRUE(viewer.doc->Login("127.0.0.1", "admin", "secret1"));
        ASSERT_TRUE(viewer.doc->GetRootNode()->AddChild(new CGroupNode(kGroup, 0, 0)));
        doctest::Body tree;
        tree.Word(kReloadCounter).Word(2);
        tree.Word(ROOT_GROUP_ID).Word(ROOT_GROUP_ID).Str("root").Word(0);
        tree.Word(ROOT_GROUP_ID).Word(kGroup).Str("G").Word(1);
        tree.Word(kNew).Str(c.reloaded).Str("10.0.0.1").Str("").Str("").Str("").Str("").Word(1).Word(0).Word(0);
        ReloadFirst progress(*viewer.doc, tree.bytes);

        int32_t code = -1;
        EXPECT_EQ(viewer.doc->AddUps(progress, kGroup, Entry("k1", "10.0.0.1", "pw", AGENT_UPSMAN), 5769, code),
                  c.joined);
        EXPECT_EQ(code, c.joined ? 0 : proto::RC_E_FAIL);
        EXPECT_EQ(doctest::ChildNames(viewer.doc->FindNodeById(kGroup)), (std::vector<std::string>{c.reloaded}));
        EXPECT_EQ(viewer.doc->GetConfigCounter(), kReloadCounter);
        EXPECT_EQ(viewer.HasMessage("ファイルの獲得に失敗しました。"), !c.joined);
        EXPECT_EQ(viewer.boxes.shown.size(), c.joined ? 0u : 1u);
        EXPECT_EQ(viewer.doc->IsReloadOwed(), !c.joined);
    }
}

}  // namespace
