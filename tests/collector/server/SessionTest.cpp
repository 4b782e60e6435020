// The collector's viewer sessions seen from a viewer: logon rules, the frame
// reader's answers to malformed frames, session slots, idle time-out and stop.
#include <gtest/gtest.h>

#include <thread>

#include "collector/server/CollectorProcess.h"
#include "collector/server/ViewerClient.h"
#include "collector/server_config/ConfigClient.h"
#include "peers/UpsmanSim.h"

using namespace viewer;

namespace {

// Runs a real collector process for a test and talks to it over loopback with hand-built frames. A
// test first adds settings or files, then starts the collector, logs a Client on and sends
// requests with that client's user number. Checks are made on the reply's command, size,
// transaction and result, and often on whether the connection closes afterwards, since some errors
// end a session and others leave it usable. Later tests look at slots, time-outs, the stop, the
// allow list and the log from outside the process.
class SessionTest : public ::testing::Test {
protected:
    // ASSERT needs a function returning void, which is why this reports failure through gtest and
    // not by a return value. A failed ASSERT leaves this helper only, though it still fails the
    // test.
    void StartCollector() { ASSERT_TRUE(m_collector.Start()) << "collector did not start"; }

    // A connection logged on as the administrator.
    void LogonAdmin(Client& client) {
        // Leaves the connection open and the administrator logged on, so a test calling this twice
        // for two clients would have its second logon refused with ALREADY_LOGGED_IN unless the
        // first session had ended.
        ASSERT_TRUE(client.Connect(m_collector.Port()));
        ASSERT_EQ(client.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword), 0);
    }

    // Polls and expects the 28-byte poll reply.
    static void ExpectPollWorks(Client& client, uint32_t transaction = 5) {
        // Doubles as the proof that a session outlived an earlier error. The reply command is the
        // request's with 0x8000 added: POLL is 0x33, its answer 0x8033. The 28 bytes are the
        // 16-byte header and three more words.
        auto reply = client.Exchange(MakeFrame(POLL, transaction, client.User()));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Command(), 0x8033u);
        EXPECT_EQ(reply->Size(), 28u);
        EXPECT_EQ(reply->Transaction(), transaction);
        EXPECT_EQ(reply->Result(), 0);
    }

    // Not running until a test starts it, so settings and files can still be added. Its port is
    // already known before the launch, which the port-in-use test relies on.
    CollectorProcess m_collector;
};

// The refusal has its own reply command instead of 0x8033, but it still echoes the transaction, so
// a viewer can match it to the request.
TEST_F(SessionTest, RequestBeforeLogonIsRefusedAndEndsTheSession) {
    StartCollector();
    Client client;
    ASSERT_TRUE(client.Connect(m_collector.Port()));
    auto reply = client.Exchange(MakeFrame(POLL, 42, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Command(), REPLY_NOT_LOGGED_IN);
    EXPECT_EQ(reply->Size(), 16u);
    EXPECT_EQ(reply->Transaction(), 42u);
    EXPECT_EQ(reply->Result(), NOT_LOGGED_IN);
    EXPECT_TRUE(client.ClosedWithin(5000));
}

TEST_F(SessionTest, LogonReplyCarriesUserNumberAndVersion) {
    StartCollector();
    Client client;
    ASSERT_TRUE(client.Connect(m_collector.Port()));
    // The frame is sent by hand because the test needs the whole reply, not just the result that
    // Logon returns.
    auto reply = client.Exchange(MakeFrame(LOGON, 99, 0, Body().Str("admin").Str(PasswordList("secret1"))));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Command(), 0x8001u);
    // The 16-byte header, then the user number at 16 and the two version words at 20 and 24.
    EXPECT_EQ(reply->Size(), 28u);
    EXPECT_EQ(reply->Transaction(), 99u);
    EXPECT_EQ(reply->Result(), 0);
    EXPECT_EQ(reply->Word(16), 1u);
    EXPECT_EQ(reply->Word(20), 1u);  // product version 1, 2
    EXPECT_EQ(reply->Word(24), 2u);
    ExpectPollWorks(client);
}

// One name and password pair with the result the logon must give; 0 means accepted.
struct LogonCase {
    const char* name;
    const char* password;
    int32_t result;
};

TEST_F(SessionTest, LogonChecksNameWithoutCaseAndPasswordExactly) {
    StartCollector();
    const LogonCase cases[] = {
        {"admin", "secret1", 0},
        {"ADMIN", "secret1", 0},       // the name in other case
        {"admin", "SECRET1", BAD_LOGON},  // the password in other case
        {"admin", "wrong", BAD_LOGON},
        {"nobody", "secret1", BAD_LOGON},
        {"", "", BAD_LOGON},
    };
    // Each row gets its own connection, as both a refused logon and a logoff end the session.
    for (const LogonCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.password);
        Client client;
        ASSERT_TRUE(client.Connect(m_collector.Port()));
        auto reply = client.Exchange(MakeFrame(LOGON, 3, 0, Body().Str(c.name).Str(PasswordList(c.password))));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Result(), c.result);
        if (c.result != 0) {
            // A refused logon must not give away a user number or the product version, so these
            // words are zero.
            EXPECT_EQ(reply->Word(16), 0u);
            EXPECT_EQ(reply->Word(20), 0u);
            EXPECT_TRUE(client.ClosedWithin(5000)) << "a refused logon ends the session";
        } else {
            // The administrator has to be logged off before the next row. Without it the "ADMIN"
            // row would meet ALREADY_LOGGED_IN instead of 0.
            EXPECT_EQ(client.Exchange(MakeFrame(LOGOFF, 4, 1))->Result(), 0);
            EXPECT_TRUE(client.ClosedWithin(5000));
        }
    }
}

TEST_F(SessionTest, SecondLogonOfALoggedOnUserIsRefusedInAnyCaseUntilTheFirstEnds) {
    StartCollector();
    Client first;
    LogonAdmin(first);

    // The password is right in each round, so the refusal can only come from the user being logged
    // on. "ADMIN" and "Admin" show that the comparison ignores case here too.
    for (const char* name : {"admin", "ADMIN", "Admin"}) {
        Client second;
        ASSERT_TRUE(second.Connect(m_collector.Port()));
        EXPECT_EQ(second.Logon(name, "secret1"), ALREADY_LOGGED_IN) << name;
        EXPECT_TRUE(second.ClosedWithin(5000));
    }

    // The first logs off: a logon in other case gets in, and after that
    // connection is dropped, the user gets in again.
    auto off = first.Exchange(MakeFrame(LOGOFF, 8, first.User()));
    // The port and user are tried again only after the logoff is answered and the connection
    // closed, so the third logon doesn't race with the end of the first session.
    ASSERT_TRUE(off);
    EXPECT_EQ(off->Command(), 0x8002u);
    EXPECT_EQ(off->Result(), 0);
    EXPECT_TRUE(first.ClosedWithin(5000));

    Client third;
    ASSERT_TRUE(third.Connect(m_collector.Port()));
    EXPECT_EQ(third.Logon("ADMIN", "secret1"), 0);
    // No LOGOFF is sent, so the collector has to notice the lost connection itself before it frees
    // the user.
    third.Close();  // dropped without logoff

    int32_t result = 1;
    // When the collector notices the drop isn't fixed, so the logon is repeated, with up to 50
    // pauses of 100 ms, about 5 s in all. The result starts at 1 only to let the loop begin.
    for (int attempt = 0; attempt < 50 && result != 0; ++attempt) {
        Client fourth;
        ASSERT_TRUE(fourth.Connect(m_collector.Port()));
        // A new client is needed in each round because a refused logon closes its connection.
        result = fourth.Logon("aDmIn", "secret1");
        if (result != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(result, 0);
}

TEST_F(SessionTest, LogoffWithAnotherUserNumberIsRefusedAndTheSessionGoesOn) {
    StartCollector();
    Client client;
    LogonAdmin(client);
    // The administrator's number is 1, so 7 belongs to somebody else. The result is the same
    // BAD_LOGON as for a wrong password, but here the session stays open.
    auto reply = client.Exchange(MakeFrame(LOGOFF, 11, 7));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Command(), 0x8002u);
    EXPECT_EQ(reply->Size(), 16u);
    EXPECT_EQ(reply->Result(), BAD_LOGON);
    ExpectPollWorks(client);
}

TEST_F(SessionTest, UnknownCommandIsAnsweredAndTheSessionGoesOn) {
    StartCollector();
    Client client;
    LogonAdmin(client);
    // 99 is no known command. The answer carries the general REPLY_BAD_COMMAND, and only the
    // transaction ties it to the request.
    auto reply = client.Exchange(MakeFrame(99, 12, client.User()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Command(), REPLY_BAD_COMMAND);
    EXPECT_EQ(reply->Size(), 16u);
    EXPECT_EQ(reply->Transaction(), 12u);
    EXPECT_EQ(reply->Result(), BAD_COMMAND);
    ExpectPollWorks(client);
}

TEST_F(SessionTest, DiscoveryProbeAnswersOnceAndOnlyAFortyByteProbe) {
    // The patch number must come back in the reply at offset 24. The description is set as well,
    // to show that a probe does not report it.
    m_collector.AddSettings("[systeminfo]\npatch=7\n[KELDA]\nexplain=main site\n");
    StartCollector();
    {
        Client client;
        ASSERT_TRUE(client.Connect(m_collector.Port()));
        // Six words after the 16-byte header make the 40 bytes a probe must have.
        auto reply = client.Exchange(MakeFrame(DISCOVER, 123457, 0, Body().Word(0).Word(0).Word(0).Word(0).Word(0).Word(0)));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Command(), 0x8018u);
        EXPECT_EQ(reply->Transaction(), 123457u);
        EXPECT_EQ(reply->Result(), 0);
        EXPECT_EQ(reply->Word(16), 1u);
        EXPECT_EQ(reply->Word(20), 2u);
        EXPECT_EQ(reply->Word(24), 7u);
        for (size_t at = 28; at <= 40; at += 4) EXPECT_EQ(reply->Word(at), 0u) << at;
        EXPECT_EQ(reply->Word(44), 1u);  // the system's name only
        EXPECT_EQ(reply->Word(48), 1u);
        EXPECT_EQ(reply->Word(52), 28u);
        EXPECT_EQ(reply->Word(56), 0x1001u);
        EXPECT_EQ(reply->Word(60), 0u);
        // The item starts at 52 with its number, 0x1001, a zero word and its length at 64; its
        // bytes follow at 68. The reply therefore ends at 68 plus that length.
        const uint32_t length = reply->Word(64);
        EXPECT_EQ(reply->Size(), 68u + length);
        EXPECT_TRUE(client.ClosedWithin(5000));
    }
    {
        Client client;
        ASSERT_TRUE(client.Connect(m_collector.Port()));
        // A seventh word makes 44 bytes. The probe is well formed as a frame, yet it is dropped
        // without an answer instead of being refused with an error.
        ASSERT_TRUE(client.Send(MakeFrame(DISCOVER, 123457, 0, Body().Word(0).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0))));
        bool sent = false;
        EXPECT_TRUE(client.ClosedWithin(5000, &sent));
        EXPECT_FALSE(sent) << "a 44-byte probe gets no reply";
    }
}

TEST_F(SessionTest, SystemInformationCarriesNameAndDescription) {
    m_collector.AddSettings("[KELDA]\nexplain=main site\n");
    StartCollector();
    Client client;
    LogonAdmin(client);
    auto reply = client.Exchange(MakeFrame(GET_SYSTEM_INFO, 21, client.User()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Command(), 0x8026u);
    EXPECT_EQ(reply->Result(), 0);
    EXPECT_EQ(reply->Word(24), 0u);  // no patch number set
    // Two items here against one in the discovery reply: a logged-on viewer also gets the
    // description.
    ASSERT_EQ(reply->Word(44), 2u);
    // Walk the two items: 28 (the system's name), then 50 (the description).
    size_t at = 52;
    EXPECT_EQ(reply->Word(at), 28u);
    // An item is four words and then its bytes, so the next one lies 16 plus the length further
    // on. With a name of 10 bytes the step goes from 52 to 78.
    at += 16 + reply->Word(at + 12);
    ASSERT_EQ(reply->Word(at), 50u);
    EXPECT_EQ(reply->Word(at + 4), 0x1001u);
    EXPECT_EQ(reply->Word(at + 12), 10u);  // "main site" and its NUL
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->bytes.data() + at + 16)), "main site");
    // Nothing may follow the second item: its four words and 10 bytes end the frame.
    EXPECT_EQ(reply->Size(), at + 16 + 10);
    ExpectPollWorks(client);
}

// ---- malformed frames ----

TEST_F(SessionTest, HeaderArrivingInPiecesIsReadWhole) {
    StartCollector();
    Client client;
    LogonAdmin(client);
    const std::vector<uint8_t> frame = MakeFrame(POLL, 77, client.User());
    // Cuts the 16-byte header into bytes 0-2, 3-8 and 9-15. The cuts fall inside the command, size
    // and transaction words, so a reader that expects a whole word per read would fail.
    for (size_t at : {0, 3, 9}) {
        const size_t end = at == 9 ? frame.size() : (at == 0 ? 3 : 9);
        ASSERT_TRUE(client.Send(std::vector<uint8_t>(frame.begin() + at, frame.begin() + end)));
        // The pause keeps the pieces apart; sent back to back, they could reach the collector in a
        // single read.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Command(), 0x8033u);
    EXPECT_EQ(reply->Transaction(), 77u);
}

// A size to write into the header, whatever is really sent, and the refusal it must bring.
struct BadSizeCase {
    const char* what;
    uint32_t frameSize;
    int32_t result;
};

TEST_F(SessionTest, FrameSizesOutsideTheLimitsAreRefusedAndEndTheSession) {
    StartCollector();
    // The header alone is 16 bytes, so 8 and 0 can't be valid. The upper limit is exclusive:
    // 0x500000 itself is already too big.
    const BadSizeCase cases[] = {
        {"below the header", 8, BAD_ARGUMENT},
        {"zero", 0, BAD_ARGUMENT},
        {"5 MiB", 0x500000, FRAME_TOO_BIG},
        {"far above", 0xFFFFFFF0u, FRAME_TOO_BIG},
    };
    for (const BadSizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Client client;
        LogonAdmin(client);
        std::vector<uint8_t> frame = MakeFrame(POLL, 31, client.User());
        // Only the size word changes and just 16 bytes go out. The collector has to answer from
        // the header alone; waiting for the announced bytes would make the exchange time out.
        PutWord(frame, 4, c.frameSize);
        auto reply = client.Exchange(frame);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Command(), 0x8033u);
        EXPECT_EQ(reply->Size(), 16u);
        // The size is bad but the rest of the header is still used, so the refusal names the right
        // command and transaction.
        EXPECT_EQ(reply->Transaction(), 31u);
        EXPECT_EQ(reply->Result(), c.result);
        EXPECT_TRUE(client.ClosedWithin(5000));
    }
}

TEST_F(SessionTest, LargestAllowedFrameIsReadAndALaterSmallFrameIsNotHeldBack) {
    StartCollector();
    Client client;
    LogonAdmin(client);
    std::vector<uint8_t> big = MakeFrame(POLL, 51, client.User());
    // One byte below the refused size, 5,242,879 bytes in all. A poll needs no body, so the
    // filling is read and ignored.
    big.resize(0x500000 - 1, 0xAB);
    PutWord(big, 4, static_cast<uint32_t>(big.size()));
    auto reply = client.Exchange(big, 20000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Command(), 0x8033u);
    EXPECT_EQ(reply->Result(), 0);
    // If any of the filling were left unread, it would be taken for the next header and this poll
    // would fail. Transaction 52 shows the answer is not a late one to the big frame.
    ExpectPollWorks(client, 52);
}

TEST_F(SessionTest, ConnectionEndingInsideAFrameGetsFrameShort) {
    StartCollector();
    Client client;
    LogonAdmin(client);
    // Four words after the header make 32 bytes really sent, against the 100 announced below.
    std::vector<uint8_t> frame = MakeFrame(POLL, 61, client.User(), Body().Word(1).Word(2).Word(3).Word(4));
    PutWord(frame, 4, 100);  // announces more than will come
    ASSERT_TRUE(client.Send(frame));
    // Closes the sending side only. The collector sees the end of the stream inside the frame,
    // while the client can still read the refusal.
    client.ShutdownWrite();
    auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Command(), 0x8033u);
    EXPECT_EQ(reply->Transaction(), 61u);
    EXPECT_EQ(reply->Result(), FRAME_SHORT);
    EXPECT_TRUE(client.ClosedWithin(5000));
}

TEST_F(SessionTest, PackedStringRunningPastTheFrameIsRefused) {
    StartCollector();
    Client client;
    ASSERT_TRUE(client.Connect(m_collector.Port()));
    // The name claims 64 bytes, the frame holds 8.
    auto reply = client.Exchange(MakeFrame(LOGON, 71, 0, Body().Word(64).Word(0x6E696D64)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Command(), 0x8001u);
    // The frame itself arrived whole, so this is a bad argument and not FRAME_SHORT; the wrong
    // length is inside the body.
    EXPECT_EQ(reply->Result(), BAD_ARGUMENT);
    EXPECT_TRUE(client.ClosedWithin(5000));
}

TEST_F(SessionTest, PeerStallingInsideAFrameLosesItsSlot) {
    // One slot only: the stalled peer must give it back within the bound
    // (ten 1-second slices with this timeout).
    m_collector.AddSettings("[TIMEOUT]\nTIMEOUT=50\n[userthread]\ninit=1\nmax=1\ntime=60000\n");
    // The long slot wait of 60000 ms set above keeps the second client queued while the staller is
    // timed out; a short one would close it first.
    StartCollector();
    Client staller;
    LogonAdmin(staller);
    std::vector<uint8_t> frame = MakeFrame(POLL, 81, staller.User());
    PutWord(frame, 4, 64);
    ASSERT_TRUE(staller.Send(frame));  // 16 of 64 bytes, then nothing

    const auto start = std::chrono::steady_clock::now();
    Client next;
    ASSERT_TRUE(next.Connect(m_collector.Port()));
    // The same user logs on again, so a result of 0 proves that the staller's session gave up both
    // its slot and its hold on the name.
    ASSERT_TRUE(next.Send(MakeFrame(LOGON, 82, 0, Body().Str("admin").Str(PasswordList("secret1")))));
    auto served = next.Read(25000);
    ASSERT_TRUE(served) << "served once the staller's slot is free";
    EXPECT_EQ(served->Result(), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(20));
    // The staller's session had to end before the other client was served, so its refusal should
    // already be there and a short wait is enough.
    auto refused = staller.Read(1000);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Result(), FRAME_SHORT);
    EXPECT_TRUE(staller.ClosedWithin(1000));
}

// ---- slots, time-outs and stop ----

TEST_F(SessionTest, ConnectionWithoutAFreeSlotIsClosedWithoutAReply) {
    // One slot, and a connection waits for it 1500 ms at most. The first half of the test lets
    // that time run out, the second frees the slot in time.
    m_collector.AddSettings("[userthread]\ninit=1\nmax=1\ntime=1500\n");
    StartCollector();
    Client holder;
    LogonAdmin(holder);

    Client waiting;
    ASSERT_TRUE(waiting.Connect(m_collector.Port()));
    // A complete logon is sent, so the close can't be blamed on an unfinished first request. A
    // session would have answered ALREADY_LOGGED_IN; silence shows that none was started.
    ASSERT_TRUE(waiting.Send(MakeFrame(LOGON, 1, 0, Body().Str("admin").Str(PasswordList("secret1")))));
    bool sent = false;
    EXPECT_TRUE(waiting.ClosedWithin(6000, &sent));
    EXPECT_FALSE(sent);

    // A connection that waits while the holder leaves gets served.
    Client patient;
    ASSERT_TRUE(patient.Connect(m_collector.Port()));
    ASSERT_TRUE(patient.Send(MakeFrame(LOGON, 2, 0, Body().Str("admin").Str(PasswordList("secret1")))));
    // Long enough for the connection to be waiting when the holder leaves, and well below the 1500
    // ms after which it would be closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(holder.Exchange(MakeFrame(LOGOFF, 3, holder.User()))->Result(), 0);
    auto reply = patient.Read(5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Result(), 0);
}

// A settings text with a slot count below one, and the key the log has to complain about.
struct SlotSettingCase {
    const char* settings;
    const char* key;  // named in the log line
};

// Uses no fixture, because the settings are read by a fresh collector in each case and the fixture
// holds just one.
TEST(SessionSlotSettingTest, SlotCountsBelowOneAreTakenAsOneWithALogLine) {
    const SlotSettingCase cases[] = {
        {"[userthread]\nmax=0\ntime=1000\n", "max"},
        {"[userthread]\ninit=0\ntime=1000\n", "init"},
        {"[userthread]\ninit=-4\nmax=-4\ntime=1000\n", "max"},
    };
    for (const SlotSettingCase& c : cases) {
        SCOPED_TRACE(c.settings);
        CollectorProcess collector;
        collector.AddSettings(c.settings);
        ASSERT_TRUE(collector.Start());
        Client first;
        ASSERT_TRUE(first.Connect(collector.Port()));
        // Getting in shows the count was not taken as zero; the second viewer's silent close then
        // shows it is no more than one.
        EXPECT_EQ(first.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword), 0);
        // One slot: a second viewer finds none and is closed without a reply.
        Client second;
        ASSERT_TRUE(second.Connect(collector.Port()));
        ASSERT_TRUE(second.Send(MakeFrame(LOGON, 2, 0, Body().Str("admin").Str(PasswordList("secret1")))));
        bool sent = false;
        EXPECT_TRUE(second.ClosedWithin(5000, &sent));
        EXPECT_FALSE(sent);
        auto off = first.Exchange(MakeFrame(LOGOFF, 3, first.User()));
        ASSERT_TRUE(off);
        EXPECT_EQ(off->Result(), 0);
        const std::string log = collector.Log();
        EXPECT_NE(log.find(std::string("[userthread] ") + c.key), std::string::npos) << log;
    }
}

TEST_F(SessionTest, ShortTimeoutNeverMakesASpinningSessionAndIdleSessionsEnd) {
    // With slices of 50 ms, 102 empty ones would be over in 5.1 s. The lower bound of 95 s below
    // therefore proves that a slice lasts a second even with this setting.
    m_collector.AddSettings("[TIMEOUT]\nTIMEOUT=50\n");
    StartCollector();
    Client client;
    LogonAdmin(client);
    // A viewer that pauses between requests is still served.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ExpectPollWorks(client);
    // 102 empty slices of one second end the session.
    const auto start = std::chrono::steady_clock::now();
    // Waits beyond the allowed 115 s, so a session that ends somewhat late is reported with its
    // real duration.
    EXPECT_TRUE(client.ClosedWithin(130000));
    const auto idle = std::chrono::steady_clock::now() - start;
    EXPECT_GE(idle, std::chrono::seconds(95));
    EXPECT_LE(idle, std::chrono::seconds(115));
}

TEST_F(SessionTest, StopEndsEverySessionAndTheCollector) {
    StartCollector();
    // Three states a stop can meet: logged on and idle, connected but silent, and stalled inside a
    // frame.
    Client a, b, c;
    LogonAdmin(a);
    ASSERT_TRUE(b.Connect(m_collector.Port()));  // not logged on yet
    ASSERT_TRUE(c.Connect(m_collector.Port()));
    std::vector<uint8_t> partial = MakeFrame(POLL, 1, 0);
    PutWord(partial, 4, 64);
    ASSERT_TRUE(c.Send(partial));  // inside a frame

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_collector.Stop(40000), 0);
    // Far below the times the sessions would take to run out by themselves, so the stop must wake
    // them and not wait for them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(a.ClosedWithin(1000));
    EXPECT_TRUE(b.ClosedWithin(1000));
    EXPECT_NE(m_collector.Log().find(",4,0x2,\"Brantelsrv\""), std::string::npos);
}

// A collector told to stop while a session waits on a slow agent (the
// password check of a new UPS entry) gives its port back at once, so a
// collector started again finds it free; the old process still ends within
// its stop wait.
TEST_F(SessionTest, StopGivesThePortBackWhileASessionWaitsOnAnAgent) {
    constexpr const char* kSilentAgent = "127.0.0.2";
    testpeers::UpsmanSim sim({kSilentAgent});
    ASSERT_TRUE(sim.Started());
    // The agent takes the LOGON but never answers, which keeps the collector's session busy with
    // its password check.
    ASSERT_TRUE(sim.Set(kSilentAgent, "reply.LOGON", "silent"));
    StartCollector();
    config::Session admin;
    ASSERT_TRUE(admin.Connect(m_collector.Port()));
    ASSERT_EQ(admin.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword), 0);
    uint32_t token = 0;
    // Adding a UPS needs the edit lock's token, so the lock is taken first.
    ASSERT_EQ(admin.Lock(token), 0);
    config::NewUPS ups;
    ups.name = "Slow";
    ups.host = kSilentAgent;
    ups.passwordList = PasswordList("any");
    ups.port = static_cast<uint32_t>(sim.AgentPort());
    // AddUPS blocks until the collector answers, so it needs its own thread. The thread uses
    // admin, token and ups by reference; being declared after them, it is joined before they are
    // destroyed.
    std::jthread registering([&] { admin.AddUPS(token, ROOT_GROUP, {ups}); });
    bool asked = false;
    // Waits up to about 10 s for the agent to receive the LOGON. A stop sent earlier could find
    // the session not yet waiting, and the test would prove nothing.
    for (int i = 0; i < 200 && !asked; ++i) {
        for (const std::string& text : sim.Texts(kSilentAgent)) asked = asked || text == "LOGON";
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(asked) << "the session waits on the agent";

    const auto stopped = std::chrono::steady_clock::now();
    // The signal is sent directly because the test has to watch the port while the process is
    // still ending.
    ASSERT_EQ(::kill(m_collector.Pid(), SIGTERM), 0);
    // A collector started on the same port binds it as this probe does.
    bool opened = false;
    bool oldStillRunning = false;
    while (!opened && std::chrono::steady_clock::now() - stopped < std::chrono::seconds(3)) {
        // Sampled in the same round as the port, so the value left after the loop belongs to the
        // moment the port was found free.
        oldStillRunning = !m_collector.Exited();
        opened = testpeers::PortIsFree(m_collector.Port());
        if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(opened) << "the port is free within 3 s of the stop";
    EXPECT_TRUE(oldStillRunning) << "while the old collector still waits for its session";

    EXPECT_TRUE(m_collector.WaitExit(40000));
    EXPECT_EQ(m_collector.ExitStatus(), 0);
    // The session may hold up the process for a while, but the silent agent must not keep it alive
    // without limit.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(35));
}

TEST_F(SessionTest, PortInUseStopsTheCollectorWithAnError) {
    // Occupy the port first.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_collector.Port());
    // Bound to all local addresses, so the collector's bind fails whichever one it chooses.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // Launch is used and not Start, as this collector is expected to exit with an error instead of
    // coming up.
    ASSERT_TRUE(m_collector.Launch());
    EXPECT_TRUE(m_collector.WaitExit(40000));
    EXPECT_NE(m_collector.ExitStatus(), 0);
    ::close(fd);
}

// ---- the allow list and the log ----

TEST_F(SessionTest, AllowListRefusesOtherAddressesButNeverTheLocalMachine) {
    // The list allows a single address, 127.0.0.8. The local machine is left out on purpose.
    m_collector.WriteFile("System/sec.ini", "[VELMO_IP_LIST]\nallallow=0\nnum=1\nip1=127.0.0.8\nipm1=\n");
    StartCollector();
    {
        Client refused;
        ASSERT_TRUE(refused.Connect(m_collector.Port(), "127.0.0.2"));
        // Name and password are right, so only the address can be the reason.
        EXPECT_EQ(refused.Logon("admin", "secret1"), IP_REFUSED);
        EXPECT_TRUE(refused.ClosedWithin(5000));
    }
    {
        Client probe;
        ASSERT_TRUE(probe.Connect(m_collector.Port(), "127.0.0.2"));
        auto reply = probe.Exchange(MakeFrame(DISCOVER, 123457, 0, Body().Word(0).Word(0).Word(0).Word(0).Word(0).Word(0)));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Result(), IP_REFUSED);
        // The header and nine zero words: a refused address learns neither the version nor the
        // system's name.
        EXPECT_EQ(reply->Size(), 52u);
        for (size_t at = 16; at < 52; at += 4) EXPECT_EQ(reply->Word(at), 0u) << at;
    }
    for (const char* source : {"127.0.0.8", "127.0.0.1"}) {
        Client allowed;
        ASSERT_TRUE(allowed.Connect(m_collector.Port(), source));
        EXPECT_EQ(allowed.Logon("admin", "secret1"), 0) << source;
        // Frees the user, or the logon from the second address would be refused as a double one.
        EXPECT_EQ(allowed.Exchange(MakeFrame(LOGOFF, 9, allowed.User()))->Result(), 0);
    }
}

TEST_F(SessionTest, LogLinesCarryNoPasswordList) {
    StartCollector();
    // The form in which the password travels. The log is searched for this as well as for the
    // plain password.
    const std::string list = PasswordList("secret1");
    {
        Client client;
        ASSERT_TRUE(client.Connect(m_collector.Port()));
        ASSERT_EQ(client.Exchange(MakeFrame(LOGON, 1, 0, Body().Str("admin").Str(list)))->Result(), 0);
        // A refused request leaves a traffic line with its header only.
        auto reply = client.Exchange(MakeFrame(ADD_USER, 2, 1, Body().Str("x").Str(PasswordList("pw")).Word(1000)));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Result(), BAD_ARGUMENT);
        ASSERT_EQ(client.Exchange(MakeFrame(LOGOFF, 3, 1))->Result(), 0);
    }
    Client before;
    ASSERT_TRUE(before.Connect(m_collector.Port()));
    // A poll without a logon, to produce a traffic line for user 0.
    ASSERT_TRUE(before.Exchange(MakeFrame(POLL, 4, 0)));
    ASSERT_TRUE(before.ClosedWithin(5000));

    const std::string log = m_collector.Log();
    EXPECT_EQ(log.find("secret1"), std::string::npos);
    EXPECT_EQ(log.find(list), std::string::npos);
    // The hex of the list's first bytes must not show in any data column.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X", list[0], list[1], list[2]);
    EXPECT_EQ(log.find(hex), std::string::npos);
    // Traffic lines: the add-user line carries 16 bytes, the not-logged-on line 16.
    EXPECT_NE(log.find(",2,0x30002,\"UserID[0x1] Handle[0x3] Err[0xC004001E]\",03000000 "), std::string::npos) << log;
    // The data column shows the header's words with the low byte first: command 0x33, size 0x10,
    // transaction 4 and user 0. The line end straight after them proves that no further bytes were
    // logged.
    EXPECT_NE(log.find(",2,0x60000,\"UserID[0x0] Handle[0x33] Err[0xC0040009]\",33000000 10000000 04000000 00000000 \n"),
              std::string::npos) << log;
}

}  // namespace
