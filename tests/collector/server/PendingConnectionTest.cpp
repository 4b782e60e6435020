// Connections that never log on: however many are open, idle or stalled
// inside their first frame, they hold no session slot and no thread, so an
// administrator from another address still gets in at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "collector/server/CollectorProcess.h"
#include "collector/server/ProcessProbe.h"
#include "collector/server/ViewerClient.h"

using namespace viewer;
using Clock = std::chrono::steady_clock;

namespace {

long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// Logs on as the administrator from source; the result and how long the
// answer took.
int32_t TimedAdminLogon(Client& client, uint16_t port, const char* source, long& tookMs) {
    const auto start = Clock::now();
    if (!client.Connect(port, source)) return 0x7FFFFFFF;
    const int32_t result = client.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword);
    tookMs = Ms(Clock::now() - start);
    return result;
}

struct CrowdCase {
    const char* what;
    size_t connections;
    bool stalled;  // each sends the start of a logon header, then nothing
};

TEST(PendingConnectionTest, ConnectionsThatNeverLogOnDoNotKeepTheAdministratorOut) {
    // The largest crowd needs more descriptors than the usual limit.
    const bool manyDescriptors = RaiseDescriptorLimit(4096);
    bool crowdLeftOut = false;
    const CrowdCase cases[] = {
        {"10 idle", 10, false},
        {"100 stalled", 100, true},
        {"3000 idle", 3000, false},
    };
    const std::vector<uint8_t> logon =
        MakeFrame(LOGON, 5, 0, Body().Str("admin").Str(PasswordList("secret1")));
    const std::vector<uint8_t> headStart(logon.begin(), logon.begin() + 10);

    for (const CrowdCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.connections > 500 && !manyDescriptors) {
            crowdLeftOut = true;
            continue;
        }
        CollectorProcess collector;
        ASSERT_TRUE(collector.Start());
        // The collector at rest: its own threads and descriptors.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long baseThreads = ProcessThreads(collector.Pid());
        const long baseDescriptors = ProcessDescriptors(collector.Pid());
        ASSERT_GT(baseThreads, 0);

        RawConnections crowd;
        const auto opening = Clock::now();
        for (size_t i = 0; i < c.connections && Clock::now() - opening < std::chrono::seconds(30); ++i) {
            if (!crowd.Open(collector.Port(), "127.0.0.1", 2000)) break;
            if (c.stalled) crowd.SendOnLast(headStart);
        }
        ASSERT_EQ(crowd.Count(), c.connections);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        Client admin;
        long took = 0;
        EXPECT_EQ(TimedAdminLogon(admin, collector.Port(), "127.0.0.2", took), 0);
        EXPECT_LT(took, 2000) << "the administrator waited " << took << " ms";

        // A discovery probe from another address is still answered.
        Client probe;
        ASSERT_TRUE(probe.Connect(collector.Port(), "127.0.0.3"));
        auto found = probe.Exchange(MakeFrame(DISCOVER, 123457, 0, Body().Word(0).Word(0).Word(0).Word(0).Word(0).Word(0)), 2000);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->Result(), 0);

        // No thread per connection, and the collector does not keep every
        // connection open.
        const long threads = ProcessThreads(collector.Pid());
        const long descriptors = ProcessDescriptors(collector.Pid());
        EXPECT_LE(threads, baseThreads + 2) << "threads at rest " << baseThreads;
        EXPECT_LT(descriptors, baseDescriptors + 600) << "descriptors at rest " << baseDescriptors;

        auto off = admin.Exchange(MakeFrame(LOGOFF, 9, admin.User()));
        ASSERT_TRUE(off);
        EXPECT_EQ(off->Result(), 0);
        crowd.CloseAll();
    }
    if (crowdLeftOut) GTEST_SKIP() << "the descriptor limit can't be raised to 4096: the largest crowd was left out";
}

TEST(PendingConnectionTest, ConnectionWithoutAWholeFirstRequestIsClosedAfterTheLogonDeadline) {
    CollectorProcess collector;
    ASSERT_TRUE(collector.Start());
    Client idle, stalled;
    ASSERT_TRUE(idle.Connect(collector.Port()));
    ASSERT_TRUE(stalled.Connect(collector.Port()));
    std::vector<uint8_t> partial = MakeFrame(LOGON, 6, 0);
    PutWord(partial, 4, 64);  // 16 of 64 bytes, then nothing
    ASSERT_TRUE(stalled.Send(partial));
    const auto start = Clock::now();

    bool sent = false;
    EXPECT_TRUE(idle.ClosedWithin(20000, &sent));
    EXPECT_FALSE(sent) << "an idle connection is closed without a reply";
    const long waited = Ms(Clock::now() - start);
    EXPECT_GE(waited, 5000);
    EXPECT_LE(waited, 15000);

    auto refused = stalled.Read(5000);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Command(), 0x8001u);
    EXPECT_EQ(refused->Transaction(), 6u);
    EXPECT_EQ(refused->Result(), FRAME_SHORT);
    EXPECT_TRUE(stalled.ClosedWithin(2000));
}

TEST(PendingConnectionTest, FirstRequestIsALogonOrAProbeOfModestSize) {
    CollectorProcess collector;
    ASSERT_TRUE(collector.Start());
    {
        // A logon with further words appended is read as ever.
        Client padded;
        ASSERT_TRUE(padded.Connect(collector.Port()));
        Body body;
        body.Str("admin").Str(PasswordList("secret1"));
        for (int i = 0; i < 256; ++i) body.Word(0);
        auto reply = padded.Exchange(MakeFrame(LOGON, 7, 0, body));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Result(), 0);
    }
    {
        // A first request of 64 KiB is none of those: refused unread.
        Client large;
        ASSERT_TRUE(large.Connect(collector.Port()));
        std::vector<uint8_t> header = MakeFrame(LOGON, 8, 0);
        PutWord(header, 4, 0x10000);
        auto reply = large.Exchange(header);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Transaction(), 8u);
        EXPECT_EQ(reply->Result(), FRAME_TOO_BIG);
        EXPECT_TRUE(large.ClosedWithin(2000));
    }
}

TEST(PendingConnectionTest, AddressTheAllowListRefusesNeverHoldsTheOnlySlot) {
    CollectorProcess collector;
    collector.AddSettings("[userthread]\ninit=1\nmax=1\ntime=20000\n");
    collector.WriteFile("System/sec.ini", "[VELMO_IP_LIST]\nallallow=0\nnum=1\nip1=127.0.0.2\nipm1=\n");
    ASSERT_TRUE(collector.Start());

    // Idle connections and a refused logon from a refused address.
    RawConnections idle;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(idle.Open(collector.Port(), "127.0.0.5", 2000));
    Client refused;
    ASSERT_TRUE(refused.Connect(collector.Port(), "127.0.0.5"));
    const auto start = Clock::now();
    EXPECT_EQ(refused.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword), IP_REFUSED);
    EXPECT_LT(Ms(Clock::now() - start), 2000);
    refused.Close();

    Client admin;
    long took = 0;
    EXPECT_EQ(TimedAdminLogon(admin, collector.Port(), "127.0.0.2", took), 0);
    EXPECT_LT(took, 2000);
}

}  // namespace
