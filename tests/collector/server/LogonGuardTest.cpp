// Guessing passwords: failed logons slow the answers to their own address
// only. And the first-run administrator without a password: it logs on from
// the local machine only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "collector/server/CollectorProcess.h"
#include "collector/server/ViewerClient.h"

using namespace viewer;
using Clock = std::chrono::steady_clock;

namespace {

long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

TEST(LogonGuardTest, WrongPasswordsSlowOnlyTheirAddressAndARightLogonGetsInAfterTheDelay) {
    CollectorProcess collector;
    ASSERT_TRUE(collector.Start());

    // A burst of guesses from one address, all sent at once on their own
    // connections.
    constexpr int kGuesses = 5;
    std::vector<std::unique_ptr<Client>> guesses;
    const std::vector<uint8_t> wrong = MakeFrame(LOGON, 3, 0, Body().Str("admin").Str(PasswordList("guess")));
    const auto start = Clock::now();
    for (int i = 0; i < kGuesses; ++i) {
        guesses.push_back(std::make_unique<Client>());
        ASSERT_TRUE(guesses.back()->Connect(collector.Port(), "127.0.0.3"));
        ASSERT_TRUE(guesses.back()->Send(wrong));
    }

    // Meanwhile another address is answered at once.
    {
        Client other;
        ASSERT_TRUE(other.Connect(collector.Port(), "127.0.0.2"));
        const auto asked = Clock::now();
        EXPECT_EQ(other.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword), 0);
        EXPECT_LT(Ms(Clock::now() - asked), 500);
        auto off = other.Exchange(MakeFrame(LOGOFF, 4, other.User()));
        ASSERT_TRUE(off);
        EXPECT_EQ(off->Result(), 0);
    }

    // Every guess is refused; the answers come one after the other with
    // growing gaps.
    std::vector<long> answeredMs;
    for (auto& guess : guesses) {
        auto reply = guess->Read(15000);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Result(), BAD_LOGON);
        answeredMs.push_back(Ms(Clock::now() - start));
    }
    std::sort(answeredMs.begin(), answeredMs.end());
    EXPECT_LT(answeredMs.front(), 1000) << "the first wrong logon is answered at once";
    EXPECT_GE(answeredMs.back() - answeredMs.front(), 3000) << "five guesses went through in "
                                                             << answeredMs.back() - answeredMs.front() << " ms";
    EXPECT_GE(answeredMs[kGuesses - 1] - answeredMs[kGuesses - 2], 1500);

    // The right password from the guessed address: refused nothing, answered
    // after at most the current delay.
    Client right;
    ASSERT_TRUE(right.Connect(collector.Port(), "127.0.0.3"));
    const auto asked = Clock::now();
    EXPECT_EQ(right.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword), 0);
    EXPECT_LT(Ms(Clock::now() - asked), 6000);

    // Every logon was still logged, the refused ones included. The line of
    // the last logon may be written just after its answer went out.
    size_t lines = 0;
    for (int tries = 0; tries < 40 && lines < static_cast<size_t>(kGuesses + 1); ++tries) {
        if (tries > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string log = collector.Log();
        lines = 0;
        for (size_t at = log.find("IP Address=127.0.0.3"); at != std::string::npos;
             at = log.find("IP Address=127.0.0.3", at + 1))
            ++lines;
    }
    EXPECT_EQ(lines, static_cast<size_t>(kGuesses + 1));
}

struct FirstRunCase {
    const char* name;
    const char* source;
    int32_t result;
};

TEST(LogonGuardTest, AdministratorWithoutPasswordLogsOnFromTheLocalMachineOnly) {
    CollectorProcess collector;
    // A fresh install: no user list at all.
    ASSERT_EQ(std::remove((collector.Home() + "/UserList.ini").c_str()), 0);
    ASSERT_TRUE(collector.Start());
    {
        // The first-run administrator adds an operator without a password.
        Client local;
        ASSERT_TRUE(local.Connect(collector.Port(), "127.0.0.1"));
        ASSERT_EQ(local.Logon("", ""), 0);
        auto added = local.Exchange(MakeFrame(ADD_USER, 2, 1, Body().Str("op").Str(PasswordList("")).Word(0)));
        ASSERT_TRUE(added);
        ASSERT_EQ(added->Result(), 0);
        auto off = local.Exchange(MakeFrame(LOGOFF, 3, 1));
        ASSERT_TRUE(off);
        ASSERT_EQ(off->Result(), 0);
    }
    const FirstRunCase cases[] = {
        {"", "127.0.0.2", IP_REFUSED},   // the administrator from elsewhere
        {"", "127.0.0.1", 0},            // the local machine (or a tunnel)
        {"op", "127.0.0.2", 0},          // other users are not concerned
    };
    for (const FirstRunCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + c.source);
        Client client;
        ASSERT_TRUE(client.Connect(collector.Port(), c.source));
        EXPECT_EQ(client.Logon(c.name, ""), c.result);
        if (c.result == 0) {
            auto off = client.Exchange(MakeFrame(LOGOFF, 4, client.User()));
            ASSERT_TRUE(off);
            EXPECT_EQ(off->Result(), 0);
        } else {
            EXPECT_TRUE(client.ClosedWithin(5000));
        }
    }
    // The warning at start says so.
    const std::string log = collector.Log();
    EXPECT_NE(log.find(",16,"), std::string::npos) << log;
    EXPECT_NE(log.find("root user has no password"), std::string::npos) << log;
}

TEST(LogonGuardTest, AdministratorWithAPasswordLogsOnFromAnyAllowedAddressAndNoWarning) {
    CollectorProcess collector;
    ASSERT_TRUE(collector.Start());
    Client client;
    ASSERT_TRUE(client.Connect(collector.Port(), "127.0.0.2"));
    EXPECT_EQ(client.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword), 0);
    EXPECT_EQ(collector.Log().find("root user has no password"), std::string::npos);
}

}  // namespace
