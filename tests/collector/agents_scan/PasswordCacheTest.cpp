// The agent password cache: hits, misses, expiry by [password]
// agentrenewTime (with a clock the test moves), host texts that can't be
// cached, buffer fit, and probes of simulated UPSMAN and SNMP agents.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "collector/agents/AgentKinds.h"
#include "collector/agents/AgentPasswordCache.h"
#include "collector/agents/UPSMANIF.h"
#include "peers/HomeEnvironment.h"
#include "peers/SnmpSim.h"
#include "peers/UpsmanSim.h"
#include "platform/Snmp.h"

namespace {

// The program folder, and the SNMP layer of the kind-2 probes.
class Environment : public testpeers::HomeEnvironment {
public:
    Environment() : HomeEnvironment("pwcache") {}
    void SetUp() override {
        HomeEnvironment::SetUp();
        // GoogleTest runs a global environment's SetUp once, before the first test, so the SNMP
        // layer is up before any probe needs it.
        plat::SnmpInitialize();
    }
};

// GoogleTest takes ownership of the environment and deletes it, so this pointer is for access
// only. The cast is needed because the registration call returns the base class pointer.
Environment* const g_env = static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

void WriteSettings(const std::string& text) { g_env->home->WriteSettings(text); }

std::string ReadLog() { return g_env->home->Log(); }

class PasswordCache : public ::testing::Test {
protected:
    void SetUp() override {
        // Written anew before each test, so that an agentrenewTime set by an earlier test doesn't
        // change the expiry in this one.
        WriteSettings("[eventlog]\ndebuglog=1\n");
        // The clock reads the member at each call, so adding to now ages the stored entries
        // without any sleep.
        cache.SetClock([this] { return now; });
    }

    // Turns the result into text: "<miss>" for a miss, otherwise the password, which may be empty.
    // The buffer has one byte more than the size the cache is told. With size 8 it holds 9 '#'
    // bytes, and the last must still be '#' after a hit.
    std::string Lookup(int kind, const char* host, int size = 128) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '#');
        if (!cache.Lookup(kind, host, buffer.data(), size)) {
            // A miss leaves the caller's buffer alone.
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), '#'));
            return "<miss>";
        }
        EXPECT_EQ(buffer.back(), '#') << "written past the buffer";
        return buffer.data();
    }

    int64_t now = 1700000000;
    AgentPasswordCache cache;
};

TEST_F(PasswordCache, SettingsFileIsUPSdefInTheProgramFolder) {
    EXPECT_EQ(cache.SettingsPath(), g_env->Home() + "/UPSdef.ini");
}

TEST_F(PasswordCache, HitAfterStoreAndMissForUnknownAddress) {
    EXPECT_TRUE(cache.Store(AGENT_UPSMAN, "127.0.0.2", "secret"));
    EXPECT_EQ(Lookup(AGENT_UPSMAN, "127.0.0.2"), "secret");
    EXPECT_EQ(Lookup(AGENT_UPSMAN, "127.0.0.3"), "<miss>");
}

TEST_F(PasswordCache, ExpiryFollowsAgentRenewTime) {
    struct Case {
        const char* setting;  // value of [password] agentrenewTime, nullptr: absent
        int64_t age;          // seconds since the entry was stored
        bool hit;
    };
    // An age equal to the limit still hits, one second more misses: 600 hits and 601 misses. An
    // absent setting and -1 both act as 600, while -2 and -5 still hit after 1000000 s. A text
    // that is no number does not fall back to 600, since it already misses at 1 s.
    const Case cases[] = {
        {nullptr, 600, true},  {nullptr, 601, false}, {"600", 600, true},     {"600", 601, false},
        {"30", 30, true},      {"30", 31, false},     {"0", 0, true},         {"0", 1, false},
        {"-1", 600, true},     {"-1", 601, false},    {"-2", 1000000, true},  {"-5", 1000000, true},
        {"junk", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "<absent>") + " age " + std::to_string(c.age));
        // The absent case writes an empty file, so no key of another case can be read in its
        // place.
        WriteSettings(c.setting ? std::string("[password]\nagentrenewTime=") + c.setting + "\n" : "");
        // The clock goes back to the start before each store. The store replaces the entry left by
        // the previous case, so the age counts from this case alone.
        now = 1700000000;
        ASSERT_TRUE(cache.Store(AGENT_SNMP_UPSMIB, "10.1.2.3", "community"));
        now += c.age;
        EXPECT_EQ(Lookup(AGENT_SNMP_UPSMIB, "10.1.2.3"), c.hit ? "community" : "<miss>");
    }
}

TEST_F(PasswordCache, SettingIsReadAtEveryLookupAndAMissKeepsTheEntry) {
    ASSERT_TRUE(cache.Store(AGENT_UPSMAN, "127.0.0.2", "pw"));
    // 700 s is past the 600 s that apply while the setting is absent. The second lookup then hits
    // without another store, which works only if the miss left the entry in place and the new
    // setting was read.
    now += 700;
    EXPECT_EQ(Lookup(AGENT_UPSMAN, "127.0.0.2"), "<miss>");
    WriteSettings("[password]\nagentrenewTime=-2\n");
    EXPECT_EQ(Lookup(AGENT_UPSMAN, "127.0.0.2"), "pw");
}

TEST_F(PasswordCache, KindMustMatchAndStoreReplacesTheEntry) {
    ASSERT_TRUE(cache.Store(AGENT_UPSMAN, "127.0.0.2", "first"));
    EXPECT_EQ(Lookup(AGENT_SNMP_UPSMIB, "127.0.0.2"), "<miss>");
    EXPECT_EQ(Lookup(AGENT_UPSMAN, "127.0.0.2"), "first");

    // The second store comes at 500 s and the last lookup at 1100 s. Measured from the first store
    // the entry would have expired, so the hit there shows that the time was replaced too.
    now += 500;
    ASSERT_TRUE(cache.Store(AGENT_SNMP_UPSMIB, "127.0.0.2", "second"));
    // There is one entry per address, and the kind is a part of it: storing another kind for the
    // same address drops the former kind's password.
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(Lookup(AGENT_UPSMAN, "127.0.0.2"), "<miss>");
    // The replacement carries its own time: 600 s from the second store.
    now += 600;
    EXPECT_EQ(Lookup(AGENT_SNMP_UPSMIB, "127.0.0.2"), "second");
}

TEST_F(PasswordCache, OnlyDottedIPv4HostsAreCached) {
    // Names are refused even where they would resolve, as are three or five parts, a part above
    // 255, IPv6 and the empty text.
    for (const char* host : {"upshost", "localhost", "192.168.1", "1.2.3.4.5", "256.1.1.1", "::1", ""}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(cache.Store(AGENT_UPSMAN, host, "pw"));
        EXPECT_EQ(Lookup(AGENT_UPSMAN, host), "<miss>");
    }
    EXPECT_FALSE(cache.Store(AGENT_UPSMAN, nullptr, "pw"));
    EXPECT_FALSE(cache.Lookup(AGENT_UPSMAN, nullptr, nullptr, 0));
    EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(PasswordCache, PasswordMustFitWithRoomToSpare) {
    // Seven characters and the ending zero take 8 bytes, yet 8 is a miss: the size must be at
    // least the length plus 2, here 9. The miss at 8 keeps the entry, so the next lookup finds it.
    ASSERT_TRUE(cache.Store(AGENT_UPSMAN, "127.0.0.2", "1234567"));
    EXPECT_EQ(Lookup(AGENT_UPSMAN, "127.0.0.2", 8), "<miss>");
    EXPECT_EQ(Lookup(AGENT_UPSMAN, "127.0.0.2", 9), "1234567");
    EXPECT_FALSE(cache.Lookup(AGENT_UPSMAN, "127.0.0.2", nullptr, 128));

    // An empty password is a real entry. By the same rule it needs 2 bytes, and a hit gives ""
    // where a miss gives "<miss>".
    ASSERT_TRUE(cache.Store(AGENT_UPSMAN, "127.0.0.3", ""));
    EXPECT_EQ(Lookup(AGENT_UPSMAN, "127.0.0.3", 1), "<miss>");
    EXPECT_EQ(Lookup(AGENT_UPSMAN, "127.0.0.3", 2), "");
}

// ---- probes ----

class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSettings("[eventlog]\ndebuglog=1\n");
        sim = std::make_unique<testpeers::UpsmanSim>(std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no probe runs against a
        // simulator that didn't start.
        ASSERT_TRUE(sim->Started());
        // These two are static calls, not members of the fixture, so they are made before each
        // test rather than relying on what another test set.
        UPSMANIF::SetAgentPort(0);
        UPSMANIF::SetPasswordRestoreKey(0);
    }

    std::unique_ptr<testpeers::UpsmanSim> sim;
    // This cache keeps its own clock, so the lookups that follow a probe rely on running well
    // inside the renew time.
    AgentPasswordCache cache;
};

TEST_F(Probe, UpsmanAgentReportsItsPasswordWhichIsCached) {
    ASSERT_TRUE(sim->Set("127.0.0.2", "info.20", "agent-pw"));
    char buffer[128] = {};
    // The agent's own info.20 text comes back, not the "typed" password handed in.
    ASSERT_TRUE(cache.Probe(AGENT_UPSMAN, "127.0.0.2", sim->AgentPort(), "typed", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "agent-pw");

    char again[128] = {};
    ASSERT_TRUE(cache.Lookup(AGENT_UPSMAN, "127.0.0.2", again, sizeof again));
    EXPECT_STREQ(again, "agent-pw");
    // The debug log is switched on in SetUp, so the password would show here if the probe or the
    // lookup logged it.
    EXPECT_EQ(ReadLog().find("agent-pw"), std::string::npos);
}

TEST_F(Probe, UnreachableAgentOrUnknownKindLearnsNothing) {
    // This stops the simulated agent at .3 from accepting connections. The two calls with unknown
    // kinds go to .2, which does answer, so there the kind alone decides.
    ASSERT_TRUE(sim->Set("127.0.0.3", "listen", "0"));
    char buffer[128] = "untouched";
    EXPECT_FALSE(cache.Probe(AGENT_UPSMAN, "127.0.0.3", sim->AgentPort(), "typed", buffer, sizeof buffer));
    EXPECT_FALSE(cache.Probe(9, "127.0.0.2", sim->AgentPort(), "typed", buffer, sizeof buffer));
    EXPECT_FALSE(cache.Probe(0, "127.0.0.2", sim->AgentPort(), "typed", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(Probe, PasswordTooLongForTheBufferIsNoAnswer) {
    ASSERT_TRUE(sim->Set("127.0.0.2", "info.20", "0123456789"));
    // Ten characters leave no room for the ending zero in 10 bytes. The password is refused whole
    // rather than cut, and isn't cached either, so no later lookup can return it.
    char buffer[10] = {};
    EXPECT_FALSE(cache.Probe(AGENT_UPSMAN, "127.0.0.2", sim->AgentPort(), "typed", buffer, sizeof buffer));
    EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(Probe, HostGivenAsNameIsProbedButNeverCached) {
    ASSERT_TRUE(sim->Set("127.0.0.1", "info.20", "by-name"));
    char buffer[128] = {};
    ASSERT_TRUE(cache.Probe(AGENT_UPSMAN, "localhost", sim->AgentPort(), "typed", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "by-name");
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_FALSE(cache.Lookup(AGENT_UPSMAN, "localhost", buffer, sizeof buffer));
}

TEST_F(Probe, SnmpAgentAnswersWithTheTypedCommunity) {
    testpeers::SnmpSim snmp(std::string(KELDA_TEST_DATA) + "/snmp", "std_normal", "1.3.6.1.2.1.33.1.4.1.0");
    ASSERT_TRUE(snmp.Started()) << snmp.LogTail();
    // The SNMP layer gets the simulator's port here, which is why the probe below can pass 0 as
    // its port.
    plat::SnmpSetAgentPort(snmp.Port());

    char buffer[128] = {};
    // Unlike the UPSMAN probe, this one returns the text it was given: the agent's answer confirms
    // the community, and that is what gets cached.
    ASSERT_TRUE(cache.Probe(AGENT_SNMP_UPSMIB, "127.0.0.1", 0, "std_normal", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "std_normal");
    char cached[128] = {};
    ASSERT_TRUE(cache.Lookup(AGENT_SNMP_UPSMIB, "127.0.0.1", cached, sizeof cached));
    EXPECT_STREQ(cached, "std_normal");
    // The two SNMP kinds are kept apart as well, though address and community would be the same.
    EXPECT_FALSE(cache.Lookup(AGENT_SNMP_PRIVATE, "127.0.0.1", cached, sizeof cached));
}

}  // namespace
