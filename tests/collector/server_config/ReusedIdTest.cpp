// A UPS entry deleted and another registered a moment later gets the freed
// id: a real collector ("kelda doexe") with simulated UPSMAN agents must poll,
// name and shut down the new entry at its own agent, never at the agent of
// the entry that was deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "collector/model/TreeFileStore.h"
#include "collector/model/TreeNode.h"
#include "collector/server/CollectorProcess.h"
#include "collector/server_config/ConfigClient.h"
#include "collector/server_ups/UpsTestSupport.h"
#include "peers/UpsmanSim.h"

namespace {

using namespace config;
using viewer::CollectorProcess;
using viewer::PasswordList;
using viewer::ROOT_GROUP;

constexpr const char* kAgentB = "127.0.0.2";
constexpr const char* kAgentX = "127.0.0.3";
constexpr const char* kPasswordB = "PwB7";
constexpr const char* kPasswordX = "PwX9";
constexpr const char* kComputerB = "HOST-OF-B";
constexpr const char* kComputerX = "HOST-OF-X";

// How many polls of the collector's engine an agent has had since its log
// was cleared (each poll asks for the vital data once).
int Polls(testpeers::UpsmanSim& sim, const std::string& agent) {
    const std::vector<std::string> texts = sim.Texts(agent);
    return static_cast<int>(std::count(texts.begin(), texts.end(), "UPS_GET_VITALDATA"));
}

// The computer name a data reply carries for a UPS, or "" when it carries none.
std::string ComputerNameIn(const upstest::DataReply& data, uint32_t ups) {
    for (const upstest::GroupRecord& group : data.groups)
        for (const upstest::UpsRecord& record : group.ups)
            if (record.upsId == ups)
                for (const upstest::Item& item : record.items)
                    if (item.id == upstest::D_COMPUTER_NAME) return item.text;
    return "";
}

// The computer name the tree file holds for a UPS entry.
std::string ComputerNameInTreeFile(const std::string& home, uint32_t ups) {
    GroupNode root;
    root.Init(nullptr, ROOT_GROUP, "root", "");
    TreeFileStore store;
    store.SetPath(home + "/upssys.krd");
    store.Import(root);
    TreeNode* node = root.FindById(ups);
    return node && node->IsUPS() ? static_cast<UPSNode*>(node)->GetComputerName() : "<no entry>";
}

class ReusedIdTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<testpeers::UpsmanSim>(std::vector<std::string>{kAgentB, kAgentX});
        ASSERT_TRUE(sim->Started());
        ASSERT_TRUE(sim->Set(kAgentB, {{"info.20", kPasswordB}, {"info.5", kComputerB}}));
        ASSERT_TRUE(sim->Set(kAgentX, {{"info.20", kPasswordX}, {"info.5", kComputerX}}));
        ASSERT_TRUE(collector.Start());
        ASSERT_TRUE(admin.Connect(collector.Port()));
        ASSERT_EQ(admin.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword), 0);
        ASSERT_EQ(admin.Lock(token), 0);
    }

    // Registers a UPS entry under the root; its id (0 when refused). The
    // agent's log is cleared afterwards: the password check polls it once.
    uint32_t Register(const std::string& name, const std::string& host, const std::string& password) {
        NewUPS ups;
        ups.name = name;
        ups.host = host;
        ups.passwordList = PasswordList(password);
        ups.port = static_cast<uint32_t>(sim->AgentPort());
        auto reply = admin.AddUPS(token, ROOT_GROUP, {ups});
        sim->ClearLog(host);
        if (!reply) return 0;
        std::vector<AddAnswer> answers = AddAnswers(*reply, true);
        return answers.size() == 1 && answers[0].code == 0 ? answers[0].id : 0;
    }

    // A viewer's data request for the root group, asking the computer name.
    std::optional<upstest::DataReply> Data() {
        return upstest::GetUpsData(admin.Client(), {{ROOT_GROUP, {upstest::D_COMPUTER_NAME, upstest::D_LOAD}}});
    }

    std::unique_ptr<testpeers::UpsmanSim> sim;
    CollectorProcess collector;
    Session admin;
    uint32_t token = 0;
};

TEST_F(ReusedIdTest, EntryTakingADeletedEntrysIdIsServedByItsOwnAgent) {
    const uint32_t ups = Register("UPS-B", kAgentB, kPasswordB);
    ASSERT_NE(ups, 0u);
    ASSERT_TRUE(upstest::WaitFor([&] { return Polls(*sim, kAgentB) > 0; }, 15000));
    ASSERT_TRUE(upstest::WaitFor([&] {
        auto data = Data();
        return data && ComputerNameIn(*data, ups) == kComputerB;
    }, 15000));
    EXPECT_EQ(ComputerNameInTreeFile(collector.Home(), ups), kComputerB);

    // Right after a poll cycle has begun, UPS-B is deleted and UPS-X
    // registered: both changes fall within one cycle.
    sim->ClearLog(kAgentB);
    ASSERT_TRUE(upstest::WaitFor([&] { return Polls(*sim, kAgentB) > 0; }, 15000));
    auto deleted = admin.Delete(token, KIND_UPS, ROOT_GROUP, {ups});
    ASSERT_TRUE(deleted);
    ASSERT_EQ(deleted->Result(), 0);
    ASSERT_EQ(Register("UPS-X", kAgentX, kPasswordX), ups) << "the freed id is given out again";

    // The viewer polls as it does every few seconds; no reply ever names
    // UPS-B's computer for the entry, and UPS-X's agent is polled.
    bool namedB = false;
    bool namedX = false;
    EXPECT_TRUE(upstest::WaitFor([&] {
        auto data = Data();
        if (data) {
            namedB = namedB || ComputerNameIn(*data, ups) == kComputerB;
            namedX = namedX || ComputerNameIn(*data, ups) == kComputerX;
        }
        return namedX && Polls(*sim, kAgentX) > 0;
    }, 20000)) << "UPS-X's agent polled " << Polls(*sim, kAgentX) << " times";
    EXPECT_FALSE(namedB);
    EXPECT_EQ(ComputerNameInTreeFile(collector.Home(), ups), kComputerX);

    // From then on the deleted entry's agent hears nothing.
    sim->ClearLog(kAgentB);
    sim->ClearLog(kAgentX);
    EXPECT_TRUE(upstest::WaitFor([&] { return Polls(*sim, kAgentX) >= 2; }, 20000));
    EXPECT_EQ(sim->Texts(kAgentB), std::vector<std::string>{});

    // A shutdown of the entry reaches UPS-X's agent alone.
    viewer::Client& client = admin.Client();
    auto first = client.Exchange(upstest::BatchRequest(upstest::SHUTDOWN, client.User(), ups));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->Result(), 0);
    ASSERT_EQ(first->Word(20), 1u);
    auto progress = upstest::PollUntilDone(client, upstest::SHUTDOWN, 1);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->at(ups).state, upstest::OP_DONE);
    EXPECT_EQ(progress->at(ups).result, 0);
    const std::vector<std::string> toX = sim->Texts(kAgentX);
    EXPECT_TRUE(std::any_of(toX.begin(), toX.end(),
                            [](const std::string& text) { return text.find("SHUTDOWN") != std::string::npos; }));
    EXPECT_EQ(sim->Texts(kAgentB), std::vector<std::string>{});
}

}  // namespace
