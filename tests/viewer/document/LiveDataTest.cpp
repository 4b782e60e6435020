// The document's live side against a real collector whose UPS entries are
// simulated UPSMAN agents: measured values polled into the cache through the
// posted replies, the change counters followed, a UPS going on battery in
// the status and failure lists, acknowledged and withdrawn.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "DocumentFixture.h"
#include "MainFrameSteps.h"
#include "SimTree.h"
#include "common/AgentCodes.h"
#include "common/AgentKinds.h"
#include "common/Frame.h"
#include "common/StatusBits.h"
#include "peers/UpsmanSim.h"

using doctest::MainFrameSteps;
using doctest::SimTree;
using doctest::ViewerSide;
using viewer::CollectorProcess;

namespace {

constexpr const char* kAdmin = CollectorProcess::kAdmin;
constexpr const char* kPassword = CollectorProcess::kAdminPassword;
const std::vector<std::string> kAgents = {"127.0.38.2", "127.0.38.3", "127.0.38.4"};

VitalDataBlock ValuesOf(CVelmoDoc& doc, uint32_t upsId) {
    VitalDataBlock block;
    CTreeNode* node = doc.FindNodeById(upsId);
    if (!node || !node->GetVitalData(block)) block.count = 0;
    return block;
}

const VitalItem* FindItem(const VitalDataBlock& block, int32_t code) {
    for (uint32_t i = 0; i < block.count; ++i)
        if (block.items[i].code == code) return &block.items[i];
    return nullptr;
}

class LiveDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Started());
        doctest::WriteUserList(collector, {{2, "viewer", "view2"}, {3, "editor", "edit3"}});
        ASSERT_TRUE(doctest::BuildSimTree(collector,
                                          {{"U1", kAgents[0], 0}, {"U2", kAgents[1], 0}, {"U3", kAgents[2], 1}},
                                          sim.AgentPort(), {{2, 0, 1}, {3, 0, 3}}, tree));
        doctest::InstallCollectorData(collector);
        ASSERT_TRUE(collector.Start());
        viewer = std::make_unique<ViewerSide>(collector.Port());
        frame = std::make_unique<MainFrameSteps>(*viewer);
    }
    void TearDown() override {
        if (viewer && viewer->doc->IsLoggedIn()) viewer->doc->Logout();
        frame.reset();
        viewer.reset();
    }
    CVelmoDoc& Doc() { return *viewer->doc; }
    uint32_t U1() const { return tree.ups[0]; }
    uint32_t U2() const { return tree.ups[1]; }
    uint32_t U3() const { return tree.ups[2]; }

    const FailureRecord* Failure(uint32_t upsId, uint32_t alarm) {
        CFailureMap& map = Doc().GetFailureMap();
        for (size_t i = 0; i < map.GetCount(); ++i)
            if (map.GetAt(i, m_record) && m_record.upsId == upsId && (m_record.alarms & alarm)) return &m_record;
        return nullptr;
    }
    const StatusListEntry* Status(uint32_t upsId) {
        for (const StatusListEntry& e : Doc().GetStatusEntries())
            if (e.UpsId() == upsId) return &e;
        return nullptr;
    }

    testpeers::UpsmanSim sim{kAgents};
    CollectorProcess collector;
    SimTree tree;
    std::unique_ptr<ViewerSide> viewer;
    std::unique_ptr<MainFrameSteps> frame;
    FailureRecord m_record;
};

}  // namespace

TEST_F(LiveDataTest, PollFillsTheCacheAndFollowsTheCounters) {
    ASSERT_TRUE(frame->Connect(kAdmin, kPassword));
    CVitalDataCache& cache = Doc().GetVitalDataCache();
    EXPECT_EQ(cache.GetUpsCount(), 3u);
    EXPECT_EQ(cache.GetGroupIds(), (std::vector<uint32_t>{tree.g1, tree.g2}));
    // A new UPS shows "nothing collected" until its first reply.
    EXPECT_EQ(ValuesOf(Doc(), U3()).status, ST_UNKNOWN);

    ASSERT_TRUE(frame->PollUntil([&] { return ValuesOf(Doc(), U3()).status == ST_NORMAL; }));
    // The default layout asks for input and output voltage, input frequency,
    // load and battery capacity (and the texts, which go to the node).
    const VitalDataBlock values = ValuesOf(Doc(), U1());
    EXPECT_EQ(values.status, ST_NORMAL);
    ASSERT_EQ(values.count, 5u);
    ASSERT_NE(FindItem(values, DATA_LOAD), nullptr);
    EXPECT_FLOAT_EQ(FindItem(values, DATA_LOAD)->AsFloat(), 35.0f);
    EXPECT_EQ(FindItem(values, DATA_BACKUP_TIME), nullptr);  // its column is hidden
    CTreeNode* u1 = Doc().FindNodeById(U1());
    ASSERT_NE(u1, nullptr);
    EXPECT_EQ(u1->GetModel(), "SIM-UPS 1000");
    EXPECT_EQ(u1->GetHostName(), "SIMHOST-2");
    EXPECT_NE(u1->GetUpdateTime(), 0u);
    EXPECT_TRUE(viewer->recorder.HasHint(WM_UPDATE_VALUES));
    EXPECT_TRUE(viewer->recorder.HasTimer(ID_TIMER_KEEPALIVE, static_cast<uint32_t>(Doc().GetKeepAlivePeriod())));

    // Nothing changed since: a poll sets no change bit.
    ASSERT_TRUE(frame->Poll());
    EXPECT_EQ(frame->lastBits, 0u);

    // A group made by another viewer raises the configuration counter: the
    // next poll reloads the tree.
    ViewerSide other(collector.Port());
    ASSERT_TRUE(other.doc->ConnectAndLoad("127.0.0.1", "editor", "edit3", false));
    other.doc->SetTargetNode(tree.g1);
    ASSERT_EQ(other.doc->AddGroup(other.doc->TakeSnapshot(tree.g1), "G1-1", "added elsewhere"), 0);
    EXPECT_TRUE(other.doc->Logout());
    ASSERT_TRUE(frame->Poll());
    EXPECT_TRUE(frame->lastBits & CHANGE_CONFIG);
    EXPECT_EQ(frame->configReloads, 1);
    EXPECT_EQ(doctest::ChildNames(Doc().FindNodeById(tree.g1)), (std::vector<std::string>{"U1", "U2", "G1-1"}));
    EXPECT_EQ(Doc().GetChangeBits(), 0u);
    // The reloaded tree gets its values on the next poll.
    ASSERT_TRUE(frame->PollUntil([&] { return ValuesOf(Doc(), U1()).count == 5; }));

    // The keep-alive poll carries the configuration counter too.
    ASSERT_TRUE(frame->KeepAlive());
    EXPECT_EQ(frame->lastBits, 0u);
}

TEST_F(LiveDataTest, OnBatteryIsListedAcknowledgedAndWithdrawn) {
    ASSERT_TRUE(frame->Connect(kAdmin, kPassword));
    ASSERT_TRUE(sim.Set(kAgents[0], "vital.29", "192"));  // U1 on battery, battery low
    ASSERT_TRUE(frame->PollUntil([&] {
        const StatusListEntry* e = Status(U1());
        return e && (e->words[StatusListEntry::STATUS] & ST_ON_BATTERY) && Failure(U1(), ST_ON_BATTERY);
    }));
    CTreeNode* u1 = Doc().FindNodeById(U1());
    CTreeNode* g1 = Doc().FindNodeById(tree.g1);
    ASSERT_TRUE(u1 && g1);
    EXPECT_TRUE(u1->GetStatus() & ST_ON_BATTERY);
    EXPECT_TRUE(u1->GetFlags() & MON_ABNORMAL);
    EXPECT_FALSE(u1->GetFlags() & MON_ACKNOWLEDGED);
    EXPECT_TRUE(g1->GetFlags() & MON_ABNORMAL);
    EXPECT_FALSE(g1->GetFlags() & MON_ACKNOWLEDGED);
    EXPECT_TRUE(frame->blinking);
    EXPECT_TRUE(viewer->recorder.HasHint(WM_FAILURES_CHANGED));
    EXPECT_EQ(Failure(U1(), ST_ON_BATTERY)->ackTime, 0u);
    // The value of the poll carries the status word as well.
    EXPECT_TRUE(ValuesOf(Doc(), U1()).status & ST_ON_BATTERY);

    // A group target acknowledges nothing.
    Doc().SetTargetNode(tree.g1);
    EXPECT_FALSE(Doc().SetAcknowledge(proto::CMD_ACKNOWLEDGE, true));
    Doc().SetTargetNode(U1());
    EXPECT_FALSE(Doc().SetAcknowledge(proto::CMD_ACKNOWLEDGE, false));

    const size_t failures = Doc().GetFailureMap().GetCount();
    ASSERT_TRUE(Doc().SetAcknowledge(proto::CMD_ACKNOWLEDGE, true));
    frame->UpdateStatusList();
    frame->UpdateFailureList(false);
    ASSERT_NE(Status(U1()), nullptr);
    EXPECT_TRUE(Status(U1())->words[StatusListEntry::STATE] & MON_ACKNOWLEDGED);
    EXPECT_EQ(Status(U1())->ackUserName, kAdmin);
    EXPECT_TRUE(u1->GetFlags() & MON_ACKNOWLEDGED);
    EXPECT_TRUE(g1->GetFlags() & MON_ACKNOWLEDGED);
    EXPECT_FALSE(frame->blinking);
    // The acknowledged failure replaces the one held.
    EXPECT_EQ(Doc().GetFailureMap().GetCount(), failures);
    ASSERT_NE(Failure(U1(), ST_ON_BATTERY), nullptr);
    EXPECT_NE(Failure(U1(), ST_ON_BATTERY)->ackTime, 0u);
    EXPECT_EQ(Failure(U1(), ST_ON_BATTERY)->userName, kAdmin);

    // Acknowledging again is answered with a status, not a failure.
    const size_t messages = Doc().GetMessageLog().GetCount();
    EXPECT_TRUE(Doc().SetAcknowledge(proto::CMD_ACKNOWLEDGE, true));
    EXPECT_EQ(Doc().GetMessageLog().GetCount(), messages);

    // Withdrawn: the UPS waits for acknowledgement again.
    ASSERT_TRUE(Doc().SetAcknowledge(proto::CMD_UNACKNOWLEDGE, true));
    frame->UpdateStatusList();
    ASSERT_NE(Status(U1()), nullptr);
    EXPECT_FALSE(Status(U1())->words[StatusListEntry::STATE] & MON_ACKNOWLEDGED);
    EXPECT_FALSE(u1->GetFlags() & MON_ACKNOWLEDGED);
    EXPECT_TRUE(frame->blinking);
    EXPECT_TRUE(Doc().SetAcknowledge(proto::CMD_UNACKNOWLEDGE, true));  // not acknowledged: a status

    // Mains back and acknowledged: the UPS leaves the status list and its
    // node and group are normal again.
    ASSERT_TRUE(sim.Set(kAgents[0], "vital.29", "1"));
    ASSERT_TRUE(frame->PollUntil([&] { return IsNormalStatusWord(u1->GetStatus()); }));
    ASSERT_TRUE(Doc().SetAcknowledge(proto::CMD_ACKNOWLEDGE, true));
    ASSERT_TRUE(frame->PollUntil([&] {
        frame->UpdateStatusList();
        return Status(U1()) == nullptr;
    }));
    EXPECT_EQ(u1->GetFlags(), MON_ACKNOWLEDGED);
    EXPECT_EQ(u1->GetStatus(), ST_NORMAL);
    EXPECT_FALSE(g1->GetFlags() & MON_ABNORMAL);
    EXPECT_FALSE(frame->blinking);

    // The whole failure list after a new login holds the same history.
    ViewerSide again(collector.Port());
    MainFrameSteps second(again);
    ASSERT_TRUE(second.Connect("viewer", "view2"));
    EXPECT_EQ(again.doc->GetFailureMap().GetCount(), Doc().GetFailureMap().GetCount());
    EXPECT_TRUE(again.doc->Logout());
}

TEST_F(LiveDataTest, TheFirstAlarmOfAUpsAddedElsewhereIsKeptUntilTheTreeHoldsIt) {
    // The agent of the UPS another viewer registers, on battery from the
    // start (registration uses the agent port 5769).
    const std::string host = "127.0.54.2";
    testpeers::UpsmanSim agent({host}, 5769);
    ASSERT_TRUE(agent.Started()) << "port 5769 on " << host << " is taken";
    ASSERT_TRUE(agent.Set(host, "vital.29", "192"));
    ASSERT_TRUE(frame->Connect(kAdmin, kPassword));

    ViewerSide other(collector.Port());
    ASSERT_TRUE(other.doc->ConnectAndLoad("127.0.0.1", "editor", "edit3", false));
    other.doc->SetTargetNode(tree.g1);
    UpsAgentEntry entry;
    entry.upsName = "U4";
    entry.address = host;
    entry.password = "upsman";
    entry.agentKind = AGENT_UPSMAN;
    std::vector<UpsAgentEntry> refused;
    std::vector<int32_t> codes;
    ASSERT_TRUE(other.doc->RunRegisterUps(other.doc->TakeSnapshot(tree.g1), {entry}, refused, codes));
    ASSERT_TRUE(refused.empty());
    const uint32_t u4 = other.doc->GetLastRegisteredUps().upsId;
    ASSERT_NE(other.doc->FindNodeById(u4), nullptr);
    EXPECT_TRUE(other.doc->Logout());

    // The failure changes come before this viewer has loaded the tree again
    // (its notice may still be open): the alarm is kept all the same.
    bool listed = false;
    for (int round = 0; round < 100 && !listed; ++round) {
        frame->UpdateFailureList(false);
        listed = Failure(u4, ST_ON_BATTERY) != nullptr;
        if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(listed);
    EXPECT_EQ(Doc().FindNodeById(u4), nullptr);

    // The next poll sees the new configuration counter: the tree now holds
    // the UPS, and its alarm is still there.
    ASSERT_TRUE(frame->Poll());
    EXPECT_EQ(frame->configReloads, 1);
    ASSERT_NE(Doc().FindNodeById(u4), nullptr);
    EXPECT_NE(Failure(u4, ST_ON_BATTERY), nullptr);
}

TEST_F(LiveDataTest, AViewerSeesOnlyItsGroups) {
    ViewerSide side(collector.Port());
    MainFrameSteps steps(side);
    ASSERT_TRUE(steps.Connect("viewer", "view2"));
    EXPECT_EQ(doctest::ChildNames(side.doc->GetRootNode()), (std::vector<std::string>{"G1"}));
    EXPECT_EQ(side.doc->GetVitalDataCache().GetUpsCount(), 2u);
    ASSERT_TRUE(steps.PollUntil([&] { return ValuesOf(*side.doc, U2()).status == ST_NORMAL; }));
    EXPECT_EQ(ValuesOf(*side.doc, U2()).count, 5u);
    EXPECT_TRUE(side.doc->Logout());
}

namespace {

// Fifty UPS entries, each on an agent of its own, all on battery.
class FiftyUpsTest : public ::testing::Test {
protected:
    static std::vector<std::string> Agents() {
        std::vector<std::string> agents;
        for (int i = 0; i < 50; ++i) agents.push_back("127.0.39." + std::to_string(2 + i));
        return agents;
    }
    static std::string LongName() {
        std::string name = "operator-on-duty-";
        name.resize(63, 'n');
        return name;
    }
    void SetUp() override {
        ASSERT_TRUE(sim.Started());
        std::vector<doctest::SimUps> entries;
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(sim.Set(agents[static_cast<size_t>(i)], "vital.29", "192"));
            entries.push_back({"ups-" + std::to_string(i), agents[static_cast<size_t>(i)], i % 2});
        }
        doctest::WriteUserList(collector, {{2, LongName(), "long2"}});
        ASSERT_TRUE(doctest::BuildSimTree(collector, entries, sim.AgentPort(), {{2, 0, 1}, {2, 1, 1}}, tree));
        doctest::InstallCollectorData(collector);
        ASSERT_TRUE(collector.Start());
    }

    std::vector<std::string> agents = Agents();
    testpeers::UpsmanSim sim{agents};
    CollectorProcess collector;
    SimTree tree;
};

}  // namespace

TEST_F(FiftyUpsTest, LongStatusListAndFullDataRefreshFit) {
    ViewerSide operatorSide(collector.Port());
    MainFrameSteps operatorFrame(operatorSide);
    CVelmoDoc& op = *operatorSide.doc;
    ASSERT_TRUE(operatorFrame.Connect(LongName(), "long2"));
    ASSERT_TRUE(operatorFrame.PollUntil([&] {
        size_t onBattery = 0;
        for (const StatusListEntry& e : op.GetStatusEntries())
            if (e.words[StatusListEntry::STATUS] & ST_ON_BATTERY) ++onBattery;
        return onBattery == 50;
    }, 60000));
    for (uint32_t ups : tree.ups) {
        op.SetTargetNode(ups);
        ASSERT_TRUE(op.SetAcknowledge(proto::CMD_ACKNOWLEDGE, true));
    }

    // Fifty entries, each with a 63-byte name: far more than 4096 bytes.
    ViewerSide adminSide(collector.Port());
    MainFrameSteps adminFrame(adminSide);
    CVelmoDoc& doc = *adminSide.doc;
    ASSERT_TRUE(adminFrame.Connect(kAdmin, kPassword));
    ASSERT_EQ(doc.GetStatusEntries().size(), 50u);
    for (const StatusListEntry& e : doc.GetStatusEntries()) {
        EXPECT_EQ(e.ackUserName, LongName());
        EXPECT_TRUE(e.words[StatusListEntry::STATE] & MON_ACKNOWLEDGED);
    }
    EXPECT_FALSE(adminFrame.blinking);

    // Every column shown: every value and text of fifty UPS entries in one reply.
    CLayoutSettings& layout = doc.GetLayoutSettings();
    for (int i = 0; i < layout.GetColumnCount(); ++i) layout.SetColumnVisible(i, true);
    ASSERT_TRUE(adminFrame.PollUntil([&] {
        for (uint32_t ups : tree.ups)
            if (ValuesOf(doc, ups).count < 12) return false;
        return true;
    }));
    for (uint32_t ups : tree.ups) {
        const VitalDataBlock values = ValuesOf(doc, ups);
        EXPECT_TRUE(values.status & ST_ON_BATTERY);
        EXPECT_NE(FindItem(values, DATA_BATTERY_LIFE), nullptr);
        EXPECT_EQ(doc.FindNodeById(ups)->GetModel(), "SIM-UPS 1000");
    }
    EXPECT_TRUE(doc.Logout());
    EXPECT_TRUE(op.Logout());
}

namespace {

// The main window as the layout sees it.
class WindowRecorder : public ILayoutWindow {
public:
    bool GetPlacement(bool& maximized) override {
        maximized = this->maximized;
        return true;
    }
    bool GetWindowRect(int& l, int& t, int& w, int& h) override {
        l = left, t = top, w = width, h = height;
        return true;
    }
    bool IsMaximized() override { return maximized; }
    void ShowMaximized() override { maximized = true; }
    void ShowNormal() override { maximized = false; }
    void MoveWindow(int l, int t, int w, int h) override { left = l, top = t, width = w, height = h; }
    void GetScreenSize(int& w, int& h) override { w = 1920, h = 1080; }
    void GetClientSize(int& w, int& h) override { w = 1000, h = 700; }
    bool IsSystemPaneShown() override { return systemPane; }
    bool IsOutputPaneShown() override { return outputPane; }
    void ToggleSystemPane() override { systemPane = !systemPane; }
    void ToggleOutputPane() override { outputPane = !outputPane; }
    void SetSplitterSizes(int a, int b, int c, int d) override { x0 = a, x0min = b, y0 = c, y0min = d; }
    void GetSplitterSizes(int& a, int& b, int& c, int& d) override { a = x0, b = x0min, c = y0, d = y0min; }

    bool maximized = false;
    int left = 0, top = 0, width = 0, height = 0;
    bool systemPane = true, outputPane = true;
    int x0 = 0, x0min = 0, y0 = 0, y0min = 0;
};

void Attach(ViewerSide& side, ILayoutWindow& window) {
    DocumentFrame frame;
    frame.mainWindow = &side.recorder;
    frame.timers = &side.recorder;
    frame.messageBoxes = &side.boxes;
    frame.replies = &side.recorder;
    frame.progress = &side.recorder;
    frame.layoutWindow = &window;
    side.doc->SetFrame(frame);
}

}  // namespace

TEST_F(LiveDataTest, LayoutFollowsTheUserThroughTheCollector) {
    WindowRecorder window;
    window.left = 10, window.top = 20, window.width = 800, window.height = 600;
    window.outputPane = false;
    window.x0 = 200, window.x0min = 50, window.y0 = 300, window.y0min = 60;
    Attach(*viewer, window);
    ASSERT_TRUE(frame->Connect(kAdmin, kPassword));
    CLayoutSettings& layout = Doc().GetLayoutSettings();
    layout.SetColumnVisible(4, false);  // input voltage
    layout.SetColumnWidth(2, 77);
    ASSERT_TRUE(Doc().SaveColumnSettings());
    ASSERT_TRUE(Doc().Logout());

    const std::string stored = collector.ReadFile("User/admin/column.ini");
    for (const char* key : {"[COLUMN]", "num0=20", "val0=1", "width0=60", "num4=1", "val4=0", "width2=77", "num19=31",
                            "val19=0", "width19=100", "[WINDOW]", "max=0", "[SCREEN]", "cx=10", "cy=20", "width=800",
                            "hight=600", "[SPLITWINDOW]", "tree=1", "list=0", "x0=200", "x0min=50", "y0=300",
                            "y0min=60"})
        EXPECT_NE(stored.find(key), std::string::npos) << key << "\n" << stored;
    EXPECT_EQ(stored.find("\nnum="), std::string::npos);  // the count is never written

    // The next login of the user gets the same layout and window.
    ViewerSide next(collector.Port());
    WindowRecorder other;
    other.maximized = true;
    Attach(next, other);
    ASSERT_TRUE(next.doc->ConnectAndLoad("127.0.0.1", kAdmin, kPassword, false));
    EXPECT_FALSE(other.maximized);
    EXPECT_EQ(std::make_tuple(other.left, other.top, other.width, other.height), std::make_tuple(10, 20, 800, 600));
    EXPECT_TRUE(other.systemPane);
    EXPECT_FALSE(other.outputPane);
    EXPECT_EQ(std::make_tuple(other.x0, other.x0min, other.y0, other.y0min), std::make_tuple(200, 50, 300, 60));
    const auto& columns = next.doc->GetLayoutSettings().GetColumns();
    EXPECT_EQ(columns[4].visible, 0);
    EXPECT_EQ(columns[2].width, 77);
    // The live-data request follows the columns: input voltage is no longer asked.
    const std::vector<uint8_t> request = next.doc->BuildVitalDataRequest({tree.g1});
    EXPECT_EQ(proto::GetWord(request.data() + 24), 6u);  // 27 23 2 3 5 8
    EXPECT_EQ(proto::GetWord(request.data() + 36), 2u);
    EXPECT_TRUE(next.doc->Logout());
}
