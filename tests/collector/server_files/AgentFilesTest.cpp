// Agent schedule files through a real `kelda doexe` and simulated UPSMAN
// agents: read from one agent with progress, sent to one agent or to every
// UPS of a group, byte for byte; control right required; a cancel stops the
// agent; a silent viewer doesn't hold the exchange.
#include <cstdlib>
#include <map>
#include <set>

#include "FileClient.h"
#include "collector/model/TreeFileStore.h"
#include "collector/model/UPSTreeManager.h"
#include "peers/UpsmanSim.h"

using namespace filetest;

namespace {

// Test names and checks depend on this order: m_ups[i] is the entry of kHosts[i], and the last
// digit of an address, at index 8, becomes part of the entry's name.
const char* const kHosts[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};

// Printable text without '|' and zero bytes (agent chunks travel as text).
std::string TextFile(size_t size, unsigned seed = 0) {
    // The step of 7 shares no factor with 95, so the text runs through all 95 characters from 0x20
    // to 0x7E before it repeats after 95 bytes. With seed 0 it starts with 0x20, then 0x27. A
    // different seed shifts the pattern, so that tests can send distinguishable contents.
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) {
        char c = static_cast<char>(0x20 + (i * 7 + seed) % 95);
        if (c == '|') c = '\n';
        text += c;
    }
    return text;
}

// Fixture with three simulated agents, one collector process and three viewer sessions. SetUp
// writes the tree first, then starts the collector, and only then adds the users through the
// admin's session, because their rights refer to the id of the group created in the tree.
class AgentFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.Started());
        // The tree: group "G" with one UPS per simulated agent.
        ASSERT_EQ(::setenv("KELDA_HOME", m_collector.Home().c_str(), 1), 0);
        {
            // The tree is built in this process through the model classes while KELDA_HOME names
            // the collector's home. The inner scope destroys the store and the tree before the
            // variable is removed and the collector starts.
            TreeFileStore store;
            UPSTreeManager tree(&store);
            ASSERT_EQ(tree.AddGroup(ROOT_USER_NUMBER, ROOT_GROUP_ID, "G", "", m_group), MODEL_OK);
            ASSERT_EQ(tree.AddGroup(ROOT_USER_NUMBER, ROOT_GROUP_ID, "E", "", m_empty), MODEL_OK);
            for (const char* host : kHosts) {
                uint32_t caps = 0;
                NodeId id = 0;
                const std::string name = std::string("ups") + host[8];
                // The agents share one port and differ only in their address, so a file that
                // arrives at the wrong host shows up as a wrong target.
                ASSERT_EQ(tree.AddUPS(ROOT_USER_NUMBER, m_group, name.c_str(), "", host, "upsman",
                                      static_cast<uint32_t>(m_sim.AgentPort()), AGENT_UPSMAN, caps, id),
                          MODEL_OK);
                m_ups.push_back(id);
            }
        }
        ::unsetenv("KELDA_HOME");
        m_collector.AddSettings("[TIMEOUT]\nTIMEOUT=100\n");
        ASSERT_TRUE(m_collector.Start());
        ASSERT_TRUE(m_admin.Connect(m_collector.Port()));
        ASSERT_EQ(m_admin.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword), 0);
        // alice may see and change the group, bob may also control it.
        AddUser("alice", 1 | 2);
        // Bob's mask is 5, without the change bit 2 that alice has in her mask 3. His successful
        // reads and uploads therefore show that control is enough without the right to change.
        AddUser("bob", 1 | 4);
        ASSERT_TRUE(m_alice.Connect(m_collector.Port()));
        ASSERT_EQ(m_alice.Logon("alice", "pw"), 0);
        ASSERT_TRUE(m_bob.Connect(m_collector.Port()));
        ASSERT_EQ(m_bob.Logon("bob", "pw"), 0);
        // The collector is already running and may have contacted the agents, so the logs are
        // emptied to let the tests count only what arrives from here on.
        for (const char* host : kHosts) m_sim.ClearLog(host);
    }

    // Grants the mask on m_group alone, which leaves the new user without a right on the root
    // group. It needs m_admin to be logged on, since the frame carries that session's user number.
    void AddUser(const std::string& name, uint32_t mask) {
        auto added = m_admin.Exchange(MakeFrame(viewer::ADD_USER, 2, m_admin.User(),
                                                Body().Str(name).Str(PasswordList("pw")).Word(1).Word(m_group).Word(mask)));
        ASSERT_TRUE(added && added->Result() == 0);
    }

    // Opens a read of an agent's file, waiting (bounded) for the engine to
    // monitor the agent.
    std::optional<viewer::Reply> OpenRead(Client& client, uint32_t ups) {
        std::optional<viewer::Reply> open;
        for (int i = 0; i < 50; ++i) {
            open = client.Exchange(BlockFrame(READ_AGENT_FILE, 10, client.User(), ups, OPEN, 3000));
            // Only the "agent start failed" refusal is worth another try; a lost connection, a
            // success or a different error goes back to the caller at once. Fifty tries with 200
            // ms pauses give about 10 s, after which the last refusal is returned. An agent that
            // is busy with another read gives the same code, so a test that expects that refusal
            // must not come through here.
            if (!open || open->Result() != 1 || open->Word(28) != X_AGENT_START_FAILED) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return open;
    }

    // A refused opening leaves transportOk true and last empty, so callers have to look at open as
    // well. After a good opening, FollowDownload polls with the same chunk size of 3000, for at
    // most 2000 frames.
    Download ReadAgentFile(Client& client, uint32_t ups) {
        Download out;
        out.open = OpenRead(client, ups);
        if (!out.open) {
            out.transportOk = false;
            return out;
        }
        if (out.open->Result() == 0) FollowDownload(client, READ_AGENT_FILE, client.User(), 3000, out, 2000);
        return out;
    }

    // The agent-side requests of one kind that a host received.
    int Requests(const std::string& host, const std::string& prefix) {
        // Counts log lines that contain the text anywhere, not just at their start, and a line
        // counts once. "READ_NETFILE" alone takes in any request with that word, while the form
        // with the bracketed chunk name narrows the count to chunk requests.
        int n = 0;
        for (const std::string& line : m_sim.Log(host))
            if (line.find(prefix) != std::string::npos) ++n;
        return n;
    }

    // Filled from words 16, 32 and 28 of a poll reply, in that order. A detail of 0 means the file
    // reached the target.
    struct TargetReport {
        uint32_t phase, target, detail;
    };
    // The polls after an upload: every report of a finished target, until
    // BLOCK_END or a failure.
    std::vector<TargetReport> PollTargets(Client& client, std::optional<viewer::Reply>* failed = nullptr) {
        // The END reply is itself the report of the last target, so three UPS entries give two
        // NEXT_TARGET reports and one END. The loop is bounded by 1000 polls with 20 ms pauses,
        // about 20 s; if it runs out, the list simply has no END, which callers notice by its size
        // or last phase.
        std::vector<TargetReport> reports;
        for (int i = 0; i < 1000; ++i) {
            auto reply = client.Exchange(BlockFrame(SEND_AGENT_FILE, 400, client.User(), 0, NEXT));
            if (!reply || reply->Result() != 0) {
                // An empty optional here means the connection gave no reply, a filled one holds
                // the refusal. Reports gathered before the failure are still returned.
                if (failed) *failed = reply;
                break;
            }
            EXPECT_EQ(reply->Size(), 52u);
            const uint32_t phase = reply->Word(16);
            // In this exchange DATA carries progress rather than file bytes: word 20 is the
            // percentage so far, out of the 100 in word 24.
            if (phase == DATA) {
                EXPECT_LE(reply->Word(20), 100u);
                EXPECT_EQ(reply->Word(24), 100u);
            }
            if (phase == NEXT_TARGET || phase == END) reports.push_back({phase, reply->Word(32), reply->Word(28)});
            if (phase == END) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return reports;
    }

    // Polls for up to about 10 s, because the collector is a separate process and may remove its
    // temporary file only after its last reply. ListFiles adds nothing for a folder it can't open,
    // so a missing TEMP counts as empty too.
    bool WaitTempEmpty() {
        for (int i = 0; i < 100; ++i) {
            std::map<std::string, std::string> files;
            ListFiles(m_collector.Home() + "/TEMP", "", files);
            if (files.empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Members are destroyed in reverse order, so the sessions go first, then the collector, and
    // the simulated agents last. Keep m_sim ahead of m_collector so that the agents outlive the
    // process that talks to them.
    testpeers::UpsmanSim m_sim{{kHosts[0], kHosts[1], kHosts[2]}};
    CollectorProcess m_collector;
    NodeId m_group = 0;
    NodeId m_empty = 0;  // a group without UPS entries
    std::vector<NodeId> m_ups;
    Client m_admin, m_alice, m_bob;
};

TEST_F(AgentFiles, AScheduleFileIsReadByteExactWithProgress) {
    // 401 bytes is just over two agent chunks: 2000 bytes make ten chunks elsewhere in these
    // tests, so a chunk holds 200, and 200 + 200 + 1 gives the three chunk requests expected
    // below. The single byte at the end exercises a short last chunk.
    const std::string content = TextFile(401);
    ASSERT_TRUE(m_sim.ServeFile(kHosts[0], "dw_term.dat", content));
    // Slow chunks, so that the polls see the agent at work.
    ASSERT_TRUE(m_sim.Set(kHosts[0], "delay.READ_NETFILE", "300"));
    Download read = ReadAgentFile(m_bob, m_ups[0]);
    ASSERT_TRUE(read.transportOk);
    ASSERT_EQ(read.open->Result(), 0);
    EXPECT_EQ(read.open->Word(16), START);
    EXPECT_EQ(read.open->Size(), 52u);
    ASSERT_TRUE(read.last);
    EXPECT_EQ(read.last->Result(), 0);
    EXPECT_EQ(read.last->Word(16), END);
    EXPECT_EQ(read.data, content);
    // Progress rises to 100, which comes with the file.
    ASSERT_GE(read.busyPercents.size(), 2u);
    EXPECT_TRUE(std::is_sorted(read.busyPercents.begin(), read.busyPercents.end()));
    // FollowDownload records percentages from BUSY replies only, so the 100 must have come as one
    // of those and not just be implied by the data.
    EXPECT_EQ(read.busyPercents.back(), 100u);
    EXPECT_LT(read.busyPercents.front(), 100u);
    EXPECT_EQ(Requests(kHosts[0], "READ_NETFILE [READ_NETFILE_CHUNK]"), 3);
    EXPECT_TRUE(WaitTempEmpty());
}

TEST_F(AgentFiles, AScheduleFileReachesEveryUpsOfAGroup) {
    const std::string content = TextFile(401, 5);
    Upload up = SendUpload(m_bob, BlockFrame(SEND_AGENT_FILE, 20, m_bob.User(), m_group, OPEN), SEND_AGENT_FILE,
                           content);
    ASSERT_TRUE(up.transportOk);
    ASSERT_EQ(up.open->Result(), 0);
    EXPECT_EQ(up.open->Word(16), START);
    ASSERT_TRUE(up.last);
    // This END closes only the transfer from viewer to collector. How the delivery to the agents
    // went is learned from the polls that follow.
    EXPECT_EQ(up.last->Word(16), END);
    EXPECT_EQ(up.last->Word(28), 0u);

    const std::vector<TargetReport> reports = PollTargets(m_bob);
    ASSERT_EQ(reports.size(), 3u);
    std::set<uint32_t> targets;
    for (size_t i = 0; i < reports.size(); ++i) {
        // With three reports, indexes 0 and 1 must be NEXT_TARGET and index 2 END. The order of
        // the targets is left open, hence the set; three reports that yield three different ids
        // also show that no UPS was reported twice.
        EXPECT_EQ(reports[i].phase, i + 1 < reports.size() ? NEXT_TARGET : END);
        EXPECT_EQ(reports[i].detail, 0u);
        targets.insert(reports[i].target);
    }
    EXPECT_EQ(targets, std::set<uint32_t>(m_ups.begin(), m_ups.end()));
    for (const char* host : kHosts) {
        const testpeers::ReceivedFile got = m_sim.Received(host);
        EXPECT_TRUE(got.valid) << host;
        EXPECT_EQ(got.size, 401) << host;
        EXPECT_EQ(got.data, content) << host;
    }
    EXPECT_TRUE(WaitTempEmpty());
}

TEST_F(AgentFiles, AScheduleFileSentToOneUpsReachesOnlyIt) {
    const std::string content = TextFile(401, 9);
    Upload up = SendUpload(m_admin, BlockFrame(SEND_AGENT_FILE, 20, m_admin.User(), m_ups[1], OPEN),
                           SEND_AGENT_FILE, content);
    ASSERT_TRUE(up.last);
    ASSERT_EQ(up.last->Word(16), END);
    std::vector<TargetReport> reports = PollTargets(m_admin);
    // The engine may not monitor the agent yet right after the start.
    for (int i = 0; i < 25 && reports.size() == 1 && reports[0].detail == X_AGENT_START_FAILED; ++i) {
        // The END report finished the exchange, so another poll would not help and the whole
        // upload is repeated. Up to 25 rounds with 200 ms pauses allow at least 5 s for monitoring
        // to begin.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        up = SendUpload(m_admin, BlockFrame(SEND_AGENT_FILE, 20, m_admin.User(), m_ups[1], OPEN), SEND_AGENT_FILE,
                        content);
        reports = PollTargets(m_admin);
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].phase, END);
    EXPECT_EQ(reports[0].target, m_ups[1]);
    EXPECT_EQ(reports[0].detail, 0u);
    EXPECT_EQ(m_sim.Received(kHosts[1]).data, content);
    EXPECT_EQ(Requests(kHosts[0], "SEND_NETFILE"), 0);
    EXPECT_EQ(Requests(kHosts[2], "SEND_NETFILE"), 0);
}

TEST_F(AgentFiles, AGroupWithoutUpsEndsAtTheFirstPoll) {
    Upload up = SendUpload(m_admin, BlockFrame(SEND_AGENT_FILE, 20, m_admin.User(), m_empty, OPEN), SEND_AGENT_FILE,
                           TextFile(50));
    ASSERT_TRUE(up.last);
    ASSERT_EQ(up.last->Word(16), END);
    const std::vector<TargetReport> reports = PollTargets(m_admin);
    ASSERT_EQ(reports.size(), 1u);
    // The upload itself is accepted, and the failure appears only here: the poll has result 0 and
    // phase END, with the error in the detail word. As there is no UPS to name, the target is the
    // group's own id.
    EXPECT_EQ(reports[0].phase, END);
    EXPECT_EQ(reports[0].target, m_empty);
    EXPECT_EQ(reports[0].detail, X_AGENT_START_FAILED);
    // Nothing more arrives and the session answers in step.
    EXPECT_FALSE(m_admin.Read(300));
    auto poll = m_admin.Exchange(MakeFrame(POLL, 21, m_admin.User()));
    ASSERT_TRUE(poll);
    // The echoed transaction number shows that the reply belongs to this poll and that no leftover
    // frame was waiting ahead of it.
    EXPECT_EQ(poll->Transaction(), 21u);
    for (const char* host : kHosts) EXPECT_EQ(Requests(host, "SEND_NETFILE"), 0) << host;
    EXPECT_TRUE(WaitTempEmpty());
}

TEST_F(AgentFiles, WithoutTheControlRightNothingReachesAnAgent) {
    auto read = m_alice.Exchange(BlockFrame(READ_AGENT_FILE, 30, m_alice.User(), m_ups[0], OPEN, 3000));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Result(), viewer::NO_RIGHT);
    EXPECT_EQ(read->Word(16), START);
    EXPECT_EQ(read->Size(), 52u);
    // The group and a single entry inside it are both tried, as the right is needed for either
    // kind of target.
    for (uint32_t target : {m_group, m_ups[0]}) {
        auto send = m_alice.Exchange(BlockFrame(SEND_AGENT_FILE, 31, m_alice.User(), target, OPEN));
        ASSERT_TRUE(send);
        EXPECT_EQ(send->Result(), viewer::NO_RIGHT);
        EXPECT_EQ(send->Size(), 52u);
    }
    // Unknown ids and the root group, on which alice has no right either.
    for (uint32_t target : {0u, 0x02000099u, static_cast<uint32_t>(ROOT_GROUP_ID)}) {
        // Ids that don't exist get the same NO_RIGHT as an existing node without a right, so the
        // answer doesn't reveal which ids are in use.
        auto reply = m_alice.Exchange(BlockFrame(READ_AGENT_FILE, 32, m_alice.User(), target, OPEN, 3000));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Result(), viewer::NO_RIGHT);
    }
    // The session goes on in step.
    auto poll = m_alice.Exchange(MakeFrame(POLL, 33, m_alice.User()));
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->Transaction(), 33u);
    for (const char* host : kHosts) {
        EXPECT_EQ(Requests(host, "READ_NETFILE"), 0) << host;
        EXPECT_EQ(Requests(host, "SEND_NETFILE"), 0) << host;
    }
}

TEST_F(AgentFiles, ACancelStopsTheAgentsRead) {
    // Ten chunks delayed by 300 ms each keep the agent busy for about 3 s, long enough for the
    // second opening and the cancel to fall within the running read.
    ASSERT_TRUE(m_sim.ServeFile(kHosts[0], "dw_term.dat", TextFile(2000)));
    ASSERT_TRUE(m_sim.Set(kHosts[0], "delay.READ_NETFILE", "300"));
    auto open = OpenRead(m_bob, m_ups[0]);
    ASSERT_TRUE(open);
    ASSERT_EQ(open->Result(), 0);
    auto busy = m_bob.Exchange(BlockFrame(READ_AGENT_FILE, 11, m_bob.User(), 0, NEXT, 3000));
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->Word(16), BUSY);

    // A second read of the same agent can't start while this one runs: said
    // in the answer to its opening request, nothing arrives unasked.
    auto second = m_admin.Exchange(BlockFrame(READ_AGENT_FILE, 12, m_admin.User(), m_ups[0], OPEN, 3000));
    // The request goes out directly instead of through OpenRead, which would treat this very
    // refusal as a reason to wait and try again.
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Result(), 1);
    EXPECT_EQ(second->Word(28), X_AGENT_START_FAILED);
    EXPECT_FALSE(m_admin.Read(500));
    auto poll = m_admin.Exchange(MakeFrame(POLL, 13, m_admin.User()));
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->Transaction(), 13u);

    // A cancel is answered as a failure, result 1 with X_CANCELLED, under the cancel's own
    // transaction number. The longer wait of 15 s leaves the collector time to stop the agent's
    // read before it answers.
    auto cancelled = m_bob.Exchange(BlockFrame(READ_AGENT_FILE, 14, m_bob.User(), 0, CANCEL, 3000), 15000);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->Result(), 1);
    EXPECT_EQ(cancelled->Word(28), X_CANCELLED);
    EXPECT_EQ(cancelled->Transaction(), 14u);
    // The agent was asked for fewer than the ten chunks of the file.
    EXPECT_LT(Requests(kHosts[0], "READ_NETFILE [READ_NETFILE_CHUNK]"), 10);
    EXPECT_TRUE(WaitTempEmpty());
    // The agent is free again.
    ASSERT_TRUE(m_sim.Set(kHosts[0], "delay.READ_NETFILE", "0"));
    // Reading the whole file again proves more than a good opening would: no state of the
    // cancelled read may leak into the new one. OpenRead's retries cover the moment until the
    // agent is released.
    EXPECT_EQ(ReadAgentFile(m_bob, m_ups[0]).data, TextFile(2000));
}

TEST_F(AgentFiles, ASilentViewerDoesNotHoldAnAgentRead) {
    ASSERT_TRUE(m_sim.ServeFile(kHosts[0], "dw_term.dat", TextFile(2000)));
    ASSERT_TRUE(m_sim.Set(kHosts[0], "delay.READ_NETFILE", "1500"));
    // Ten chunks at 1.5 s each outlast the 10-s bound of the exchange.
    auto open = OpenRead(m_bob, m_ups[0]);
    // From here on bob sends nothing, so the collector has to end the exchange by itself and close
    // the connection. At 1.5 s a chunk, a 10 s bound leaves room for about seven requests, which
    // is why fewer than ten are expected below.
    ASSERT_TRUE(open && open->Result() == 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_bob.ClosedWithin(25000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    // The agent's read was stopped and its file removed.
    EXPECT_LT(Requests(kHosts[0], "READ_NETFILE [READ_NETFILE_CHUNK]"), 10);
    EXPECT_TRUE(WaitTempEmpty());
}

TEST_F(AgentFiles, AnUploadThatFailsReachesNoAgent) {
    auto open = m_bob.Exchange(BlockFrame(SEND_AGENT_FILE, 40, m_bob.User(), m_group, OPEN));
    ASSERT_TRUE(open && open->Result() == 0);
    ASSERT_TRUE(m_bob.Exchange(UploadFrame(SEND_AGENT_FILE, 41, m_bob.User(), TextFile(100))));
    // The last argument sets the flag word of the data item, which is 0 in a valid chunk. The 100
    // bytes before it were in order, so the test covers an upload that breaks off after part of
    // the file has arrived.
    auto refused = m_bob.Exchange(UploadFrame(SEND_AGENT_FILE, 42, m_bob.User(), "abc", 1));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Result(), 1);
    EXPECT_EQ(refused->Word(28), X_BAD_CHUNK);
    // The absence of a request can only be checked after some time has passed; without this pause
    // the counts could be zero merely because a send had not reached the agents yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const char* host : kHosts) EXPECT_EQ(Requests(host, "SEND_NETFILE"), 0) << host;
    EXPECT_TRUE(WaitTempEmpty());
}

}  // namespace
