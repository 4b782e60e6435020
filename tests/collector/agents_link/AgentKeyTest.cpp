// The restore key of the agent password ([password] agentkey of UPSdef.ini):
// how it is read, that the engine start applies it, and that a UPSMAN driver
// hands out the password the agent scrambled with it.
#include <cstdint>
#include <memory>
#include <string>

#include "LinkFixture.h"
#include "collector/agents/AgentSettings.h"
#include "collector/agents/UpsmanReply.h"
#include "collector/engine/Brantelcore.h"
#include "collector/engine/UPSTreeSource.h"
#include "platform/Sync.h"
#include "peers/MemoryTree.h"

using namespace linktest;

namespace {

class AgentKey : public LinkTest {
protected:
    void TearDown() override {
        WriteSettings("");
        LinkTest::TearDown();
    }
    // UPSdef.ini with the log settings and the given extra lines.
    void WriteSettings(const std::string& extra) {
        WriteFile(Home() + "/UPSdef.ini", "[eventlog]\ndebuglog=1\n" + extra);
    }
};

TEST_F(AgentKey, ReadFromTheSettingsFile) {
    struct Case {
        const char* lines;
        uint8_t key;
    };
    const Case cases[] = {
        {"", 0},
        {"[password]\nagentrenewTime=600\n", 0},
        {"[password]\nagentkey=90\n", 90},
        {"[password]\nagentkey=0\n", 0},
        {"[password]\nagentkey=1\n", 1},
        {"[password]\nagentkey=255\n", 255},
        {"[PASSWORD]\nAgentKey=17\n", 17},
        {"[password]\nagentkey=256\n", 0},
        {"[password]\nagentkey=-1\n", 0},
        {"[password]\nagentkey=-90\n", 0},
        {"[password]\nagentkey=99999999999\n", 0},
        {"[password]\nagentkey=abc\n", 0},
        {"[password]\nagentkey=\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        WriteSettings(c.lines);
        UPSMANIF::SetPasswordRestoreKey(0x33);  // a key from before must not survive
        LoadAgentSettings();
        EXPECT_EQ(c.key, UPSMANIF::GetPasswordRestoreKey());
    }
}

TEST_F(AgentKey, EngineStartAppliesTheKey) {
    WriteSettings("[password]\nagentkey=165\n");
    Brantelcore engine;
    engine.SetTreeSource(std::make_shared<testpeers::MemoryTree>());
    ASSERT_NE(nullptr, engine.Start(60000));
    engine.Stop();
    EXPECT_EQ(plat::WAIT_SIGNALED, engine.WaitThread(10000));
    EXPECT_EQ(165, UPSMANIF::GetPasswordRestoreKey());
}

std::string Scrambled(const std::string& clear, uint8_t key) {
    std::string out = clear;
    for (char& c : out) c = static_cast<char>(static_cast<uint8_t>(c) ^ key);
    return out;
}

TEST_F(AgentKey, AgentPasswordIsRestoredWithTheKey) {
    // Includes a Shift_JIS character: every byte is restored, none is lost.
    const std::string clear = "Secret-1\x88\x9f";
    for (const int key : {0, 0x5A, 0xFF}) {
        SCOPED_TRACE(key);
        const std::string sent = Scrambled(clear, static_cast<uint8_t>(key));
        // The reply is cut into fields (double-byte aware) before the
        // restore, so the scrambled text must come through as one field.
        ASSERT_EQ(std::vector<std::string>{sent}, SplitUpsmanFields(sent + "|"));
        ASSERT_EQ(std::string::npos, sent.find('\0'));

        WriteSettings("[password]\nagentkey=" + std::to_string(key) + "\n");
        LoadAgentSettings();
        ASSERT_TRUE(sim->Set(kAgentA, "info.20", sent));

        auto agent = std::make_shared<UPSMANIF>();
        agent->setTarget(kAgentA, UPSMAN_PORT, "typed-password", 2000);
        ASSERT_NE(0, agent->getDataFromTarget());
        char buffer[64] = {};
        ASSERT_EQ(1, agent->getAgentPassword(buffer, sizeof buffer));
        EXPECT_EQ(clear, std::string(buffer));
    }
    const std::string log = ReadFile(Home() + "/kelda.log");
    EXPECT_EQ(std::string::npos, log.find("Secret-1"));
    EXPECT_EQ(std::string::npos, log.find("agentkey"));
}

}  // namespace
