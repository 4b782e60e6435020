// The engine: monitors per agent host, tree changes, the status list, the
// change counter, acknowledgements, the history as the viewers get it, and
// the lifetime of monitors and agents across threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "EngineTestSupport.h"
#include "collector/engine/AgentMonitor.h"
#include "collector/engine/Brantelcore.h"
#include "common/Protocol.h"

using namespace enginetest;

namespace {

// Drives the collector engine cycle by cycle against a fake tree and fake agents, and checks which
// monitors, status records, history and living agents result. A test changes the tree, sends the
// matching Notify call and sets the words its agents will report; the next cycle takes up the
// change, polls and evaluates. The alarm history is a global that the engine and the tests both
// write to, while the rest of the state sits in one EngineRig per test or case. The lifetime tests
// add a session thread or the engine's own thread and count created and destroyed agents to see
// who still holds one.
constexpr uint32_t kGroupA = 0x01000002u;
constexpr uint32_t kGroupB = 0x01000003u;
constexpr uint32_t kUps1 = 0x02000001u;
constexpr uint32_t kUps2 = 0x02000002u;
constexpr uint32_t kUps3 = 0x02000003u;

// An engine over a fake tree and fake agents, driven cycle by cycle.
struct EngineRig {
    // The tree source and the agent factory have to be in place before BuildMonitors or Start,
    // since the monitors are built from the entries of the one and get their agents from the
    // other.
    EngineRig() {
        tree = std::make_shared<FakeTree>();
        engine.SetTreeSource(tree);
        engine.SetAgentFactory(factory.Function());
    }
    // Asks the engine afresh on each call, so calls before and after a cycle can be compared. The
    // change counter that comes with the list is dropped; tests that need it call
    // GetChangeCounter.
    std::vector<StatusRecord> Status() {
        std::vector<StatusRecord> list;
        uint32_t counter = 0;
        engine.GetAlarmList(list, counter);
        return list;
    }
    // Keeps the order in which the engine lists the records, because several tests compare the
    // result with a whole vector.
    std::vector<uint32_t> StatusIds() {
        std::vector<uint32_t> ids;
        for (auto& r : Status())
            ids.push_back(r.upsId);
        return ids;
    }
    std::vector<uint32_t> Group(uint32_t group) {
        std::vector<uint32_t> ids;
        engine.GetUPSOfGroup(group, ids);
        return ids;
    }

    // Members are destroyed in reverse order, so the engine goes first, while the tree, the agent
    // factory and the home folder still exist. Moving the engine up would let it outlive what it
    // was given.
    EngineHome home;
    FakeAgentFactory factory;
    std::shared_ptr<FakeTree> tree;
    Brantelcore engine;
};

// Building monitors leaves the counter at 0 and the first cycle raises it to 1 even though there
// is nothing to poll. The second cycle changes nothing, so the counter stays at 1: it counts
// changes, not cycles.
TEST(EngineTest, CounterBecomesOneAfterTheFirstCycleWithoutUps) {
    EngineRig rig;
    rig.engine.BuildMonitors();
    EXPECT_EQ(rig.engine.GetChangeCounter(), 0u);
    rig.engine.RunCycle();
    EXPECT_EQ(rig.engine.GetChangeCounter(), 1u);
    rig.engine.RunCycle();
    EXPECT_EQ(rig.engine.GetChangeCounter(), 1u);
    EXPECT_TRUE(rig.Status().empty());
}

TEST(EngineTest, EntriesWithTheSameHostShareOneMonitor) {
    EngineRig rig;
    rig.tree->Put(kUps1, "10.0.0.5", AGENT_UPSMAN);
    rig.tree->Put(kUps2, "10.0.0.5", AGENT_SNMP_UPSMIB);
    rig.tree->Put(kUps3, "UPS-a");
    rig.tree->Put(0x02000004u, "ups-A");
    rig.engine.BuildMonitors();
    EXPECT_EQ(rig.engine.MonitorCount(), 3u);  // host texts differing in case are separate
    // The first entry of a host decides the agent's kind. The second one asks for
    // AGENT_SNMP_UPSMIB but joins the existing monitor, so its own kind has no effect.
    EXPECT_EQ(rig.factory.Agent("10.0.0.5")->Kind(), AGENT_UPSMAN);

    rig.factory.Agent("10.0.0.5")->SetWord(ST_AGENT_LOST);
    rig.factory.Agent("UPS-a")->SetWord(ST_NORMAL);
    rig.factory.Agent("ups-A")->SetWord(ST_NORMAL);
    rig.engine.RunCycle();
    // One monitor yields a record for each of its entries, so the single lost agent is listed
    // twice. The two normal hosts are left out. A lost agent already carries MON_ACKNOWLEDGED
    // although nobody has acknowledged it.
    const auto status = rig.Status();
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].upsId, kUps1);
    EXPECT_EQ(status[1].upsId, kUps2);
    for (const auto& r : status) {
        EXPECT_EQ(r.status, ST_AGENT_LOST);
        EXPECT_EQ(r.state, MON_ABNORMAL | MON_ACKNOWLEDGED);
        EXPECT_EQ(r.severity, 100u);
    }
    EXPECT_EQ(rig.factory.Agent("10.0.0.5")->polls, 1);  // one poll for both entries
}

// An empty host, an empty access string and the kinds 0 and 7 are each refused with
// ENGINE_E_INVALIDARG. A refusal leaves neither a monitor nor a group member behind, so the same
// id can be added afterwards with kind 4.
TEST(EngineTest, EntryThatCannotBeMonitoredGetsNoMonitor) {
    EngineRig rig;
    EXPECT_EQ(rig.engine.AddUPS(kUps1, 1, "", "pw", 5769, kGroupA), ENGINE_E_INVALIDARG);
    EXPECT_EQ(rig.engine.AddUPS(kUps1, 1, "h", "", 5769, kGroupA), ENGINE_E_INVALIDARG);
    EXPECT_EQ(rig.engine.AddUPS(kUps1, 0, "h", "pw", 5769, kGroupA), ENGINE_E_INVALIDARG);
    EXPECT_EQ(rig.engine.AddUPS(kUps1, 7, "h", "pw", 5769, kGroupA), ENGINE_E_INVALIDARG);
    EXPECT_FALSE(rig.engine.IsMonitored(kUps1));
    EXPECT_EQ(rig.engine.MonitorCount(), 0u);
    EXPECT_EQ(rig.engine.CountUPSOfGroup(kGroupA), 0);
    EXPECT_EQ(rig.engine.AddUPS(kUps1, 4, "h", "pw", 5769, kGroupA), 0);
    EXPECT_TRUE(rig.engine.IsMonitored(kUps1));
}

// NotifyUPSRemoved only announces the change; the next cycle compares with the tree and drops the
// entry. While kUps2 still uses the host the agent lives on, and only the removal of that last
// entry destroys it.
TEST(EngineTest, RemovedEntriesLeaveAtTheNextCycleAndTheLastOneEndsTheMonitor) {
    EngineRig rig;
    rig.tree->Put(kUps1, "10.0.0.5");
    rig.tree->Put(kUps2, "10.0.0.5");
    rig.engine.BuildMonitors();
    rig.engine.RunCycle();
    const uint32_t counter = rig.engine.GetChangeCounter();

    rig.tree->Erase(kUps1);
    rig.engine.NotifyUPSRemoved();
    EXPECT_TRUE(rig.engine.IsMonitored(kUps1));  // until the next cycle
    rig.engine.RunCycle();
    EXPECT_FALSE(rig.engine.IsMonitored(kUps1));
    EXPECT_TRUE(rig.engine.IsMonitored(kUps2));
    EXPECT_EQ(rig.engine.MonitorCount(), 1u);
    EXPECT_EQ(rig.factory.destroyed, 0);
    // Losing an entry counts as a change even though the monitor itself goes on, so a viewer
    // watching the counter learns of it.
    EXPECT_GT(rig.engine.GetChangeCounter(), counter);

    rig.tree->Erase(kUps2);
    rig.engine.NotifyUPSRemoved();
    rig.engine.RunCycle();
    EXPECT_EQ(rig.engine.MonitorCount(), 0u);
    EXPECT_EQ(rig.factory.destroyed, 1);
}

TEST(EngineTest, AddedEntriesJoinAtTheNextCycleAndUnknownKindsAreRetried) {
    EngineRig rig;
    rig.engine.BuildMonitors();
    rig.engine.RunCycle();
    // The cycle passes over an entry whose kind has no driver and leaves it in the tree. Once the
    // entry has a usable kind, a new NotifyUPSAdded gets it monitored under the same id.
    rig.tree->Put(kUps1, "10.0.0.5", 9);  // no driver for this kind
    rig.engine.NotifyUPSAdded();
    rig.engine.RunCycle();
    EXPECT_FALSE(rig.engine.IsMonitored(kUps1));

    rig.tree->Put(kUps1, "10.0.0.5", AGENT_UPSMAN);
    rig.tree->Put(kUps2, "10.0.0.6", AGENT_UPSMAN, kGroupB);
    rig.engine.NotifyUPSAdded();
    rig.engine.RunCycle();
    EXPECT_TRUE(rig.engine.IsMonitored(kUps1));
    EXPECT_TRUE(rig.engine.IsMonitored(kUps2));
    EXPECT_EQ(rig.Group(kGroupB), (std::vector<uint32_t>{kUps2}));
}

// A move is held back until the next cycle, so group queries in between still give the old
// membership. The fake tree keeps naming kGroupA for kUps2 throughout, so the new group comes from
// the notice alone.
TEST(EngineTest, MovedEntryShowsUnderItsNewGroupFromTheNextCycle) {
    EngineRig rig;
    rig.tree->Put(kUps1, "a", 1, kGroupA);
    rig.tree->Put(kUps2, "b", 1, kGroupA);
    rig.engine.BuildMonitors();
    EXPECT_EQ(rig.Group(kGroupA), (std::vector<uint32_t>{kUps1, kUps2}));

    rig.engine.NotifyUPSMoved(kUps2, kGroupA);
    // Two moves are pending for kUps2, first to kGroupA and then to kGroupB; the cycle must apply
    // the last one, or the entry would stay where it was.
    rig.engine.NotifyUPSMoved(kUps2, kGroupB);  // a later move replaces the earlier
    rig.engine.NotifyUPSMoved(0x02000099u, kGroupB);  // not monitored: dropped
    EXPECT_EQ(rig.Group(kGroupA), (std::vector<uint32_t>{kUps1, kUps2}));
    rig.engine.RunCycle();
    EXPECT_EQ(rig.Group(kGroupA), (std::vector<uint32_t>{kUps1}));
    EXPECT_EQ(rig.Group(kGroupB), (std::vector<uint32_t>{kUps2}));
    EXPECT_EQ(rig.engine.CountUPSOfGroup(kGroupB), 1);
    // A group the engine has never seen counts as empty and is not an error.
    EXPECT_EQ(rig.engine.CountUPSOfGroup(0x01000009u), 0);
}

// An id the tree gives to another entry between two cycles (one deleted, one
// added under its freed number) counts as not monitored until the next cycle
// removes it and adds it again; an entry of the same agent keeps its monitor
// and only follows its group. The other entry of the old host keeps its
// monitor throughout.
TEST(EngineTest, IdGivenToAnotherEntryFollowsItFromTheNextCycle) {
    struct Case {
        const char* what;
        uint32_t id;
        EngineUPSEntry next;
        bool monitoredMeanwhile;  // before the next cycle
        bool sameMonitor;         // the id keeps the monitor it had
        const char* host;         // of the id's monitor after the cycle
        int kind, port;           // of that monitor's agent
        int agentsMade;           // by the cycle
    };
    // Every case starts with kUps1 and kUps2 on host "a" (kUps1 made its
    // agent) and kUps3 alone on "c", all of kind 1 on port 5769.
    const Case cases[] = {
        {"another host", kUps1, {"b", "secret", 1, 5769, kGroupA}, false, false, "b", 1, 5769, 1},
        {"the shared host, another port", kUps1, {"a", "secret", 1, 6000, kGroupA}, false, true, "a", 1, 5769, 0},
        {"its own host, another port", kUps3, {"c", "secret", 1, 6000, kGroupA}, false, false, "c", 1, 6000, 1},
        {"another kind", kUps3, {"c", "secret", 3, 5769, kGroupA}, false, false, "c", 3, 5769, 1},
        {"another access string", kUps3, {"c", "other", 1, 5769, kGroupA}, false, false, "c", 1, 5769, 1},
        {"the same agent in another group", kUps3, {"c", "secret", 1, 5769, kGroupB}, true, true, "c", 1, 5769, 0},
    };
    // Each case gets its own rig, so agents made, poll counts and pending notices do not carry
    // over from one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        rig.tree->Put(kUps1, "a", 1, kGroupA);
        rig.tree->Put(kUps2, "a", 1, kGroupA);
        rig.tree->Put(kUps3, "c", 1, kGroupA);
        rig.engine.BuildMonitors();
        // Both agents report a low battery so that all three entries are on the status list;
        // without an alarm the list could not show that an id is left out before the cycle.
        rig.factory.Agent("a")->SetWord(ST_BATTERY_LOW);
        rig.factory.Agent("c")->SetWord(ST_BATTERY_LOW);
        rig.engine.RunCycle();
        // Holding both monitors here also makes the later pointer comparison reliable: as long as
        // the old monitor is alive, a new one cannot be created at its address and pass for it.
        const std::shared_ptr<AgentMonitor> shared = rig.engine.FindMonitor(kUps2);
        const std::shared_ptr<AgentMonitor> before = rig.engine.FindMonitor(c.id);
        ASSERT_TRUE(shared && before);
        const int made = rig.factory.created;
        const int sharedPolls = rig.factory.Agent("a")->polls;

        // The id is erased and put back before any cycle runs, so the engine never sees the tree
        // without it. It can notice the exchange only by comparing the entry's host, port, kind
        // and access string with those it knows.
        rig.tree->Erase(c.id);
        rig.engine.NotifyUPSRemoved();
        rig.tree->Put(c.id, c.next);
        rig.engine.NotifyUPSAdded();
        EXPECT_EQ(rig.engine.IsMonitored(c.id), c.monitoredMeanwhile);
        const std::vector<uint32_t> listed = rig.StatusIds();
        // The status list has to agree with IsMonitored: an id that now means another agent must
        // not show the old agent's low battery. With only the group changed, the record stays.
        EXPECT_EQ(std::count(listed.begin(), listed.end(), c.id), c.monitoredMeanwhile ? 1 : 0);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), kUps2), 1);

        rig.engine.RunCycle();
        const std::shared_ptr<AgentMonitor> after = rig.engine.FindMonitor(c.id);
        ASSERT_TRUE(after);
        // For the shared host with port 6000, kUps2 keeps the monitor of "a" alive, so kUps1 joins
        // it again and the agent stays on port 5769. For kUps3, alone on "c", the old monitor ends
        // and a new agent is made with port 6000.
        EXPECT_EQ(after == before, c.sameMonitor);
        EXPECT_EQ(after->Host(), c.host);
        auto* agent = dynamic_cast<FakeAgent*>(after->Agent().get());
        ASSERT_TRUE(agent);
        EXPECT_EQ(agent->Kind(), c.kind);
        EXPECT_EQ(agent->getPort(), c.port);
        EXPECT_EQ(rig.factory.created - made, c.agentsMade);
        EXPECT_EQ(rig.engine.FindMonitor(kUps2), shared);
        // The monitor of the untouched entry must be the same object and must still be polled, not
        // merely be found under its id.
        EXPECT_GT(rig.factory.Agent("a")->polls, sharedPolls);
        const std::vector<uint32_t> group = rig.Group(c.next.groupId);
        EXPECT_EQ(std::count(group.begin(), group.end(), c.id), 1);
    }
}

// A poll of an id's old monitor that is still running when the cycle gives
// the id the monitor of its new agent leaves nothing under the id.
TEST(EngineTest, PollOfTheReplacedMonitorLeavesNothingUnderTheId) {
    EngineRig rig;
    std::atomic<bool> hold{false};
    plat::Event started(true, false);
    plat::Event release(true, false);
    // The hook runs inside the poll. With hold unset the old agent returns at once, so the first
    // cycle can finish. The new agent sets its own word here because it is made during a cycle and
    // the test cannot reach it beforehand.
    rig.factory.onPoll = [&](FakeAgent& agent) {
        if (agent.getHost() == "new") {
            agent.SetWord(ST_NORMAL);
        } else if (hold) {
            started.Set();
            release.Wait(20000);
            agent.SetWord(ST_BATTERY_LOW);
        }
    };
    rig.tree->Put(kUps1, "old");
    rig.engine.BuildMonitors();
    rig.factory.Agent("old")->SetWord(ST_NORMAL);
    rig.engine.RunCycle();

    hold = true;
    // StartCycle returns while its polls are still running, which RunCycle would not do here: the
    // old agent waits for release. Waiting for started makes sure the poll is under way before the
    // tree changes.
    rig.engine.StartCycle();
    ASSERT_EQ(started.Wait(20000), plat::WAIT_SIGNALED);
    rig.tree->Erase(kUps1);
    rig.engine.NotifyUPSRemoved();
    rig.tree->Put(kUps1, "new");
    rig.engine.NotifyUPSAdded();
    // This cycle replaces the monitor while the old poll is still blocked. Only then is release
    // set, so the old agent's ST_BATTERY_LOW arrives after the id has changed hands. Setting
    // release earlier would let the old poll finish first and test nothing.
    rig.engine.StartCycle();
    release.Set();
    ASSERT_TRUE(rig.engine.WaitPolls(20000));

    EXPECT_TRUE(rig.StatusIds().empty());
    OneItemList data;
    uint32_t pollTime = 0;
    // The result has to be missing in three places: the status list, the data of the id, which
    // comes from the new agent, and the alarm history.
    EXPECT_EQ(rig.engine.GetDataItems(kUps1, data.list, pollTime, data.text, sizeof data.text), 1);
    EXPECT_EQ(data.list.status, ST_NORMAL);
    const std::vector<uint32_t> history = HistoryBits();
    EXPECT_EQ(std::count(history.begin(), history.end(), ST_BATTERY_LOW), 0);
}

TEST(EngineTest, StatusListHoldsAbnormalAndUnacknowledgedUps) {
    EngineRig rig;
    rig.tree->Put(kUps1, "a");
    rig.tree->Put(kUps2, "b");
    rig.engine.BuildMonitors();
    auto a = rig.factory.Agent("a");
    auto b = rig.factory.Agent("b");
    a->SetWord(ST_NORMAL);
    b->SetWord(ST_NORMAL);
    rig.engine.RunCycle();
    EXPECT_TRUE(rig.StatusIds().empty());

    b->SetWord(ST_BATTERY_LOW);
    const uint32_t before = rig.engine.GetChangeCounter();
    rig.engine.RunCycle();
    EXPECT_EQ(rig.StatusIds(), (std::vector<uint32_t>{kUps2}));
    EXPECT_GT(rig.engine.GetChangeCounter(), before);

    // Normal again but not acknowledged: stays listed.
    b->SetWord(ST_NORMAL);
    rig.engine.RunCycle();
    EXPECT_EQ(rig.StatusIds(), (std::vector<uint32_t>{kUps2}));
    const auto record = rig.Status()[0];
    // State 0 means that neither MON_ABNORMAL nor MON_ACKNOWLEDGED is set. The record still
    // carries the fault mark and the severity 700 of the alarm that is over, so a viewer can tell
    // why it is listed.
    EXPECT_EQ(record.state, 0u);
    EXPECT_EQ(record.fault, 1u);
    EXPECT_EQ(record.severity, 700u);

    // Acknowledged: listed until the next cycle finds it normal and acknowledged.
    EXPECT_EQ(rig.engine.Acknowledge(kUps2, 3), 0);
    EXPECT_EQ(rig.StatusIds(), (std::vector<uint32_t>{kUps2}));
    EXPECT_EQ(rig.Status()[0].ackUser, 3u);
    rig.engine.RunCycle();
    EXPECT_TRUE(rig.StatusIds().empty());
}

TEST(EngineTest, AcknowledgementResults) {
    EngineRig rig;
    rig.tree->Put(kUps1, "a");
    rig.engine.BuildMonitors();
    // The test needs an alarm that starts unacknowledged, so that the first Acknowledge below has
    // something to do.
    rig.factory.Agent("a")->SetWord(ST_TEMPERATURE);
    rig.engine.RunCycle();

    EXPECT_EQ(rig.engine.Acknowledge(0x02000099u, 1), proto::RC_BAD_HANDLE);
    // A group id is refused just like an unknown UPS id; acknowledging a group does not reach its
    // members.
    EXPECT_EQ(rig.engine.Acknowledge(kGroupA, 1), proto::RC_BAD_HANDLE);
    EXPECT_EQ(rig.engine.CancelAcknowledge(kGroupA, 1), proto::RC_BAD_HANDLE);

    // Only calls that change something raise the counter. Starting from c0, the first
    // acknowledgement gives c0 + 1, the repeated one is refused and adds nothing, and the
    // withdrawal gives c0 + 2.
    const uint32_t c0 = rig.engine.GetChangeCounter();
    EXPECT_EQ(rig.engine.Acknowledge(kUps1, 2), 0);
    EXPECT_EQ(rig.engine.GetChangeCounter(), c0 + 1);
    EXPECT_EQ(rig.engine.Acknowledge(kUps1, 2), proto::RC_ALREADY_ACKNOWLEDGED);
    EXPECT_EQ(rig.engine.CancelAcknowledge(kUps1, 2), 0);
    EXPECT_EQ(rig.engine.GetChangeCounter(), c0 + 2);
    EXPECT_EQ(rig.engine.CancelAcknowledge(kUps1, 2), proto::RC_NOT_ACKNOWLEDGED);
}

// A UPS that has been normal from the start counts as acknowledged, so the withdrawal succeeds. It
// lists the UPS without a cycle, whereas an acknowledged UPS leaves the list only at the next one.
TEST(EngineTest, WithdrawnAcknowledgementListsTheUpsAtOnce) {
    EngineRig rig;
    rig.tree->Put(kUps1, "a");
    rig.engine.BuildMonitors();
    rig.factory.Agent("a")->SetWord(ST_NORMAL);
    rig.engine.RunCycle();
    EXPECT_TRUE(rig.StatusIds().empty());
    EXPECT_EQ(rig.engine.CancelAcknowledge(kUps1, 1), 0);
    EXPECT_EQ(rig.StatusIds(), (std::vector<uint32_t>{kUps1}));
}

TEST(EngineTest, HistoryIsPairedWithEveryUpsOfTheExactHost) {
    EngineRig rig;
    rig.tree->Put(kUps1, "ups-a");
    rig.tree->Put(kUps2, "ups-a");
    rig.tree->Put(kUps3, "UPS-A");
    rig.engine.BuildMonitors();
    rig.factory.Agent("ups-a")->SetWord(ST_NORMAL);
    rig.factory.Agent("UPS-A")->SetWord(ST_NORMAL);
    rig.engine.RunCycle();
    rig.factory.Agent("ups-a")->SetWord(ST_ON_BATTERY);
    rig.engine.RunCycle();
    // This entry's host has no UPS, so it has no id to be reported under and must not appear in
    // the result.
    g_alarmHistory.Add("elsewhere", ST_AGENT_LOST, 5, MON_ABNORMAL);

    std::vector<HistoryRecord> list;
    // The one on-battery entry becomes two records, one for each UPS on ups-a, and both carry
    // sequence 1. The first normal poll was therefore not recorded. The return value 1 is not the
    // number of records.
    EXPECT_EQ(rig.engine.GetAlarmHistory(0, 0, 0, list), 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].upsId, kUps1);
    EXPECT_EQ(list[1].upsId, kUps2);
    EXPECT_EQ(list[0].sequence, 1u);
    EXPECT_EQ(list[0].alarmBits, ST_ON_BATTERY);
    EXPECT_EQ(list[0].state, MON_ABNORMAL | MON_ACKNOWLEDGED);
    EXPECT_NE(list[0].time, 0u);

    // Nothing for a viewer that has seen these.
    const int32_t seenTime = static_cast<int32_t>(list[0].time);
    list.clear();
    rig.engine.GetAlarmHistory(2, seenTime, 0, list);
    EXPECT_TRUE(list.empty());
}

// The notice is raised when an added host already has history or a monitor, and TakeHistoryNotice
// resets it. The history match ignores case, since OLD-HOST finds old-host, unlike the exact match
// that decides on sharing a monitor.
TEST(EngineTest, HistoryNoticeTellsOfAHostWithHistoryOrMonitor) {
    EngineRig rig;
    g_alarmHistory.Add("old-host", ST_AGENT_LOST, 5, MON_ABNORMAL);
    EXPECT_EQ(rig.engine.AddUPS(kUps1, 1, "new-host", "pw", 5769, kGroupA), 0);
    EXPECT_EQ(rig.engine.TakeHistoryNotice(), 0u);
    EXPECT_EQ(rig.engine.AddUPS(kUps2, 1, "OLD-HOST", "pw", 5769, kGroupA), 0);
    EXPECT_EQ(rig.engine.TakeHistoryNotice(), 1u);
    EXPECT_EQ(rig.engine.TakeHistoryNotice(), 0u);  // taken
    EXPECT_EQ(rig.engine.AddUPS(kUps3, 1, "new-host", "pw", 5769, kGroupA), 0);
    EXPECT_EQ(rig.engine.TakeHistoryNotice(), 1u);  // shares a monitor
}

TEST(EngineTest, ForwardingOperationsOfAnUnknownUps) {
    EngineRig rig;
    OneItemList data;
    // Starts at 7 so that the 0 expected at the end must have been written by the engine.
    uint32_t pollTime = 7;
    int32_t state = 0, value = 0;
    EXPECT_EQ(rig.engine.GetDataItems(kUps1, data.list, pollTime, data.text, sizeof data.text), 0);
    EXPECT_EQ(rig.engine.GetScheduleFile(kUps1, "/tmp/x"), 0);
    EXPECT_EQ(rig.engine.SetScheduleFile(kUps1, "/tmp/x"), 0);
    EXPECT_EQ(rig.engine.GetTransferState(kUps1, state, value), 0);
    EXPECT_EQ(rig.engine.CancelTransfer(kUps1), 0);
    // Most of these calls answer 0 for an unknown UPS, but GetCommandProgress answers -1. It also
    // does so for code 37 on a known UPS, while code 36 there gets the agent's own
    // AGENT_NOT_SUPPORTED.
    EXPECT_EQ(rig.engine.GetCommandProgress(36, kUps1, state, value), -1);

    rig.engine.AddUPS(kUps1, 3, "h", "public", 161, kGroupA);
    EXPECT_EQ(rig.engine.GetCommandProgress(37, kUps1, state, value), -1);
    EXPECT_EQ(rig.engine.GetCommandProgress(36, kUps1, state, value), AGENT_NOT_SUPPORTED);
    EXPECT_EQ(rig.engine.GetTransferState(kUps1, state, value), 1);
    EXPECT_EQ(rig.engine.CancelTransfer(kUps1), 1);
    EXPECT_EQ(rig.engine.GetDataItems(kUps1, data.list, pollTime, data.text, sizeof data.text), 1);
    EXPECT_EQ(pollTime, 0u);  // never polled
}

// ---- threads ----

// A monitor a session has found stays alive, with its agent, after the
// engine removed its last entry; the agent is closed when the session lets go.
TEST(EngineLifetimeTest, SessionKeepsTheMonitorItFound) {
    EngineRig rig;
    rig.tree->Put(kUps1, "a");
    rig.engine.BuildMonitors();
    rig.engine.RunCycle();

    // From here the engine and the test share ownership. The cycle gives up the engine's part, so
    // the agent count stays at 0 destroyed until held is reset.
    std::shared_ptr<AgentMonitor> held = rig.engine.FindMonitor(kUps1);
    ASSERT_TRUE(held);
    rig.tree->Erase(kUps1);
    rig.engine.NotifyUPSRemoved();
    rig.engine.RunCycle();
    EXPECT_FALSE(rig.engine.IsMonitored(kUps1));
    EXPECT_EQ(rig.factory.destroyed, 0);

    OneItemList data;
    uint32_t pollTime = 0;
    // The call goes to the monitor directly, as the engine no longer knows the id. The poll time
    // of the first cycle is still there.
    EXPECT_EQ(held->GetDataItems(data.list, pollTime, data.text, sizeof data.text), 1);
    EXPECT_NE(pollTime, 0u);
    held.reset();
    EXPECT_EQ(rig.factory.destroyed, 1);
}

// Sessions query and acknowledge while the collector thread adds and removes
// the entries of a host that is being polled. Run under the address
// sanitizer, a monitor or agent freed while in use fails the test.
TEST(EngineLifetimeTest, SessionsAndTreeChangesDuringPolls) {
    EngineRig rig;
    rig.tree->Put(kUps1, "a");
    rig.engine.BuildMonitors();
    rig.engine.RunCycle();

    std::atomic<bool> done{false};
    std::thread session([&] {
        OneItemList data;
        while (!done) {
            uint32_t pollTime = 0;
            rig.engine.GetDataItems(kUps1, data.list, pollTime, data.text, sizeof data.text);
            rig.engine.Acknowledge(kUps1, 2);
            rig.engine.CancelAcknowledge(kUps1, 2);
            std::vector<StatusRecord> status;
            uint32_t counter = 0;
            rig.engine.GetAlarmList(status, counter);
            std::vector<HistoryRecord> history;
            rig.engine.GetAlarmHistory(0, 0, 0, history);
            int32_t state = 0, percent = 0;
            // The monitor is used outside the engine, so only this shared pointer keeps it alive
            // when the main thread removes the entry at the same moment.
            if (auto monitor = rig.engine.FindMonitor(kUps1))
                monitor->GetTransferState(state, percent);
        }
    });
    // Even rounds remove the entry and odd rounds add it, so monitor and agent are made and
    // dropped again and again under the running session. Round 199 is odd and leaves the entry in
    // the tree.
    for (int round = 0; round < 200; ++round) {
        if (round % 2 == 0) {
            rig.tree->Erase(kUps1);
            rig.engine.NotifyUPSRemoved();
        } else {
            rig.tree->Put(kUps1, "a");
            rig.engine.NotifyUPSAdded();
        }
        // The factory may have no agent for the host, for instance in a round that follows a
        // removal, hence the check.
        if (auto agent = rig.factory.Agent("a"))
            agent->SetWord(round % 4 == 1 ? ST_BATTERY_LOW : ST_NORMAL);
        rig.engine.RunCycle();
    }
    done = true;
    // The session must have ended before the count: a monitor it still held would keep an agent
    // alive that the engine has already given up, and the sum would be off by one.
    session.join();
    EXPECT_EQ(rig.factory.created, rig.factory.destroyed + (rig.engine.IsMonitored(kUps1) ? 1 : 0));
}

// A poll that hangs on a dead agent gives up when the engine stops, so the
// service's timed wait for the collector thread is met; no poll starts
// after the stop.
TEST(EngineLifetimeTest, StopEndsAPollInProgress) {
    EngineRig rig;
    rig.tree->Put(kUps1, "dead");
    rig.tree->Put(kUps2, "other");
    plat::Event pollStarted(true, false);
    // The hook is set before Start, because the engine's thread builds the monitors and begins to
    // poll by itself.
    rig.factory.onPoll = [&](FakeAgent& agent) {
        if (agent.getHost() != "dead")
            return;
        pollStarted.Set();
        // The agent's own wait: bounded, and ended by the discontinued flag.
        for (int i = 0; i < 600 && !agent.isDiscontinued(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    ASSERT_NE(rig.engine.Start(1), nullptr);
    ASSERT_EQ(pollStarted.Wait(20000), plat::WAIT_SIGNALED);
    rig.engine.Stop();
    // The fake poll would last 600 times 50 ms, that is 30 s, but the wait allows 20 s. It can
    // succeed only if Stop sets the discontinued flag and the poll heeds it.
    EXPECT_EQ(rig.engine.WaitThread(20000), plat::WAIT_SIGNALED);
    auto dead = rig.factory.Agent("dead");
    auto other = rig.factory.Agent("other");
    ASSERT_TRUE(dead && other);
    EXPECT_TRUE(dead->isDiscontinued());
    EXPECT_TRUE(other->isDiscontinued());
    EXPECT_EQ(dead->polls, 1);  // busy in every cycle while its poll hung
    // The thread has ended, so the count must stay as it is; a poll started late would raise it
    // during the pause.
    const int otherPolls = other->polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(other->polls, otherPolls);
}

// Stop is remembered when it comes before Start. The thread still starts and builds the monitors,
// so the agent exists, but it is already discontinued and is never polled.
TEST(EngineLifetimeTest, StopBeforeTheThreadRunsEndsItAtOnce) {
    EngineRig rig;
    rig.tree->Put(kUps1, "a");
    rig.engine.Stop();
    ASSERT_NE(rig.engine.Start(60000), nullptr);
    EXPECT_EQ(rig.engine.WaitThread(20000), plat::WAIT_SIGNALED);
    EXPECT_TRUE(rig.factory.Agent("a")->isDiscontinued());
    EXPECT_EQ(rig.factory.Agent("a")->polls, 0);
}

TEST(EngineLifetimeTest, ReleaseMonitorsClosesTheAgents) {
    EngineRig rig;
    rig.tree->Put(kUps1, "a");
    rig.tree->Put(kUps2, "b");
    rig.engine.BuildMonitors();
    rig.engine.RunCycle();
    // Drops the monitors although the tree still holds both entries. Nobody else holds an agent
    // here, so both are destroyed before the call returns.
    rig.engine.ReleaseMonitors();
    EXPECT_EQ(rig.engine.MonitorCount(), 0u);
    EXPECT_EQ(rig.factory.destroyed, 2);
    EXPECT_FALSE(rig.engine.IsMonitored(kUps1));
}

}  // namespace
