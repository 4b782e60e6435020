// The collector client against a scripted fake collector on loopback: frame
// reading, reply checks, the queue and its reconnect, and the socket trace.
#include "viewer/document/SockComm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "peers/FakeCollector.h"
#include "platform/Cp932.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/LogStream.h"
#include "viewer/document/SocketErrors.h"
#include "peers/ViewerHome.h"

using testpeers::FakeCollector;
using testpeers::FakeConnection;
using testpeers::FrameWord;
using testpeers::ReplyFrame;

namespace {

// 51 is 0x33 and 38 is 0x26. A reply carries its request's command with 0x8000 added, hence the
// 0x8033 and 0x8026 in the checks below.
constexpr uint32_t kKeepAlive = 51;
constexpr uint32_t kSystemInfo = 38;

// Builds a 16-byte header of command, frame size, transaction and user, then appends the body
// words. The size is written last so that it covers the body: two words give 24.
std::vector<uint8_t> Request(uint32_t command, uint32_t transaction, uint32_t user = 1,
                             std::initializer_list<uint32_t> body = {}) {
    std::vector<uint8_t> frame(16, 0);
    testpeers::PutFrameWord(frame, 0, command);
    testpeers::PutFrameWord(frame, 8, transaction);
    testpeers::PutFrameWord(frame, 12, user);
    for (uint32_t word : body) testpeers::PutFrameWord(frame, frame.size(), word);
    testpeers::PutFrameWord(frame, 4, static_cast<uint32_t>(frame.size()));
    return frame;
}

struct Posted {
    uint32_t command;
    int result;
    std::vector<uint8_t> reply;
};

// Filled by the client's worker thread and read by the test's thread, so both sides take the
// mutex.
class ReplyRecorder : public ICommReplySink {
public:
    void PostCommReply(uint32_t command, int result, std::vector<uint8_t> reply) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back({command, result, std::move(reply)});
        m_cv.notify_all();
    }
    // Waits (bounded) until count replies were posted.
    std::vector<Posted> WaitFor(size_t count, int timeoutMs = 20000) {
        // On a timeout this returns what has come so far, so callers check the size before they
        // index. A timeout of 0 takes a snapshot without waiting. The copy is made under the lock,
        // so later posts don't change it.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_posted.size() >= count; });
        return m_posted;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Posted> m_posted;
};

class SockCommTest : public ::testing::Test {
protected:
    // Leaves the client running but not connected; the tests call Connect themselves. The short
    // times keep the timeout and reconnect tests within seconds.
    void StartClient(uint16_t port, bool fullTrace = false) {
        SockCommSettings settings;
        settings.time = 1000;
        settings.autoLoginTime = 1000;
        settings.replyWaits = 3;
        settings.fullTrace = fullTrace;
        settings.traceFolder = home.Path() + "/";
        client.Init(settings);
        ASSERT_TRUE(client.Start());
        client.SetHost("127.0.0.1", port);
    }

    // The request is local, so threads that call this at once share nothing but the client. The
    // reply is handed over after a failure too and then replaces what the caller's vector held.
    int Exchange(uint32_t command, uint32_t transaction, std::vector<uint8_t>* reply = nullptr, uint32_t waits = 3) {
        CommRequest request;
        request.request = Request(command, transaction);
        request.replyWaits = waits;
        const int result = client.SetRequest(request);
        if (reply) *reply = request.reply;
        return result;
    }

    // Declared before the client so that it is destroyed after it: the trace folder is still there
    // while the client shuts down.
    viewertest::ViewerHome home;
    CSockComm client;
};

// A script that answers every request with its own transaction number in the body.
void EchoTransactions(FakeConnection& c) {
    for (;;) {
        const std::vector<uint8_t> request = c.ReadFrame(20000);
        // An empty frame means the client closed or stayed silent for 20 seconds, and ends the
        // script.
        if (request.empty()) return;
        // The echoed word lies at offset 16, right behind the header, so a test can tell whose
        // reply it got.
        c.Send(ReplyFrame(request, 0, {FrameWord(request, 8)}));
    }
}

}  // namespace

TEST_F(SockCommTest, ReplyInPiecesIsPutTogether) {
    FakeCollector fake({[](FakeConnection& c) {
        const auto request = c.ReadFrame();
        std::vector<uint8_t> reply = ReplyFrame(request, 0, {1, 2, 3, 4, 5});
        // The cuts fall after bytes 3, 8, 15 and 21 of the 36, so the fourth piece brings the last
        // header byte together with the first five of the body. The client may not assume that one
        // read ends at the header.
        c.SendInPieces(reply, {3, 5, 7, 6});  // the header in three pieces, the body in two
        // Holds the connection open until the client leaves, so that a close can't disturb the
        // exchange.
        c.WaitPeerClosed(5000);
    }});
    StartClient(fake.Port());
    ASSERT_EQ(client.Connect(), 0);
    std::vector<uint8_t> reply;
    EXPECT_EQ(Exchange(kSystemInfo, 7, &reply), 0);
    // 16 header bytes and five words of 4. The word at 32 is the last one, so it shows that the
    // end arrived in place.
    ASSERT_EQ(reply.size(), 36u);
    EXPECT_EQ(FrameWord(reply, 0), 0x8026u);
    EXPECT_EQ(FrameWord(reply, 32), 5u);
    client.Disconnect();
}

TEST_F(SockCommTest, ReplyOfAnotherTransactionIsRefusedAndDrained) {
    FakeCollector fake({[](FakeConnection& c) {
        auto request = c.ReadFrame();
        std::vector<uint8_t> stale = ReplyFrame(request, 0, {9, 9, 9});
        // The request carries 5, the stale reply 6. Everything else about the frame is correct, so
        // only the transaction number can cause the refusal.
        testpeers::PutFrameWord(stale, 8, FrameWord(request, 8) + 1);
        c.Send(stale);
        // Goes on over the same connection: the refusal must not close it.
        EchoTransactions(c);
    }});
    StartClient(fake.Port());
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_EQ(Exchange(kSystemInfo, 5), COMM_RECV_FAILED);
    EXPECT_EQ(client.GetError(), COMM_RECV_FAILED);
    // The stale body was drained: the next exchange reads its own reply.
    std::vector<uint8_t> reply;
    EXPECT_EQ(Exchange(kSystemInfo, 6, &reply), 0);
    EXPECT_EQ(FrameWord(reply, 16), 6u);
    client.Disconnect();
}

TEST_F(SockCommTest, BadFrameSizesAreRefused) {
    struct Case {
        const char* name;
        uint32_t frameSize;
    };
    // A header announcing less than itself, and frames at the protocol limit and above.
    for (const Case& c : {Case{"under 16", 8}, Case{"zero", 0}, Case{"limit", 0x500000}, Case{"huge", 0xFFFFFFF0}}) {
        // Each case gets its own collector and client, so a refused size can't influence the next
        // case. The limit 0x500000 is itself refused, not just the sizes above it.
        SCOPED_TRACE(c.name);
        FakeCollector fake({[&](FakeConnection& conn) {
            auto request = conn.ReadFrame();
            std::vector<uint8_t> reply = ReplyFrame(request, 0, {1, 2});
            // Only the announced size is false. The frame still has 24 bytes, so 8 body bytes
            // follow the header that was refused.
            testpeers::PutFrameWord(reply, 4, c.frameSize);
            conn.Send(reply);
            EchoTransactions(conn);
        }});
        CSockComm fresh;
        SockCommSettings settings;
        settings.traceFolder = home.Path() + "/";
        fresh.Init(settings);
        ASSERT_TRUE(fresh.Start());
        fresh.SetHost("127.0.0.1", fake.Port());
        ASSERT_EQ(fresh.Connect(), 0);
        CommRequest request;
        request.request = Request(kSystemInfo, 3);
        request.replyWaits = 3;
        EXPECT_EQ(fresh.SetRequest(request), COMM_FRAME_SIZE);
        EXPECT_TRUE(request.reply.empty());
        // The connection goes on with the next request.
        request.request = Request(kSystemInfo, 4);
        // Those 8 bytes have to be dropped first, or they would be taken for the start of this
        // reply's header.
        EXPECT_EQ(fresh.SetRequest(request), 0);
        fresh.Quit();
        // The refused reply left an error record with its header.
        const std::string log = plat::Cp932ToUtf8(home.Read("sockcomm.log"));
        char header[96];
        // A zero is written without the 0x prefix, as the # flag of printf does it, while 8
        // becomes 0x8.
        if (c.frameSize == 0)
            std::snprintf(header, sizeof header, "フレームサイズ:0 トランザクションID:0x3 エラー:0\n");
        else
            std::snprintf(header, sizeof header, "フレームサイズ:0x%x トランザクションID:0x3 エラー:0\n", c.frameSize);
        // 0x10 is the header alone: the client judged the size before it took the body.
        EXPECT_NE(log.find("[メッセージ]:recv() error\n受信サイズ 0x10\n"), std::string::npos) << log;
        EXPECT_NE(log.find(header), std::string::npos) << log;
        // The cases share one home folder, so an old record could otherwise satisfy the next
        // case's search.
        std::remove(home.File("sockcomm.log").c_str());
    }
}

TEST_F(SockCommTest, ClosedConnectionIsNeverAGoodReply) {
    // The scripts are used in order, one for each connection the client makes.
    FakeCollector fake({
        [](FakeConnection& c) {  // closes before any byte of the reply
            c.ReadFrame();
            c.Close();
        },
        [](FakeConnection& c) {  // closes in the middle of the reply
            auto request = c.ReadFrame();
            std::vector<uint8_t> reply = ReplyFrame(request, 0, {1, 2, 3, 4});
            // 20 of the 32 bytes: the whole header and one body word. The announced size is valid,
            // so the fault shows only when the rest fails to come.
            c.Send(reply.data(), 20);
            c.Close();
        },
        EchoTransactions,
    });
    StartClient(fake.Port());
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_EQ(Exchange(kSystemInfo, 2), COMM_RECV_FAILED);
    // The client notices the close itself. Later exchanges fail at once until Connect is called,
    // since a direct request doesn't reconnect.
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(Exchange(kSystemInfo, 3), COMM_NOT_CONNECTED);

    ASSERT_EQ(client.Connect(), 0);
    // The header had arrived, so this is a size failure. A close before the first byte gives
    // COMM_RECV_FAILED, as above.
    EXPECT_EQ(Exchange(kSystemInfo, 4), COMM_FRAME_SIZE);
    EXPECT_FALSE(client.IsConnected());

    ASSERT_EQ(client.Connect(), 0);
    EXPECT_EQ(Exchange(kSystemInfo, 5), 0);
    client.Disconnect();
}

// What a failed exchange saw: a cut when no byte of a reply came, a reply
// that couldn't be taken otherwise, whatever its code.
TEST_F(SockCommTest, AFailureTellsWhetherAReplyBegan) {
    struct Case {
        const char* what;
        FakeCollector::Script script;
        int result;
        bool began;
    };
    // Wraps a change to a good 32-byte reply in a full script. It waits for the client to close
    // first, so the result comes from the reply and not from a lost connection.
    auto replyWith = [](std::function<void(FakeConnection&, std::vector<uint8_t>&)> damage) {
        return [damage](FakeConnection& c) {
            auto request = c.ReadFrame();
            std::vector<uint8_t> reply = ReplyFrame(request, 0, {1, 2, 3, 4});
            damage(c, reply);
            c.WaitPeerClosed(10000);
        };
    };
    const Case cases[] = {
        {"closed before the reply", [](FakeConnection& c) { c.ReadFrame(); c.Close(); }, COMM_RECV_FAILED, false},
        {"no byte within the reply waits", [](FakeConnection& c) { c.ReadFrame(); c.WaitPeerClosed(10000); },
         COMM_TIMEOUT, false},
        {"a reply of another transaction",
         replyWith([](FakeConnection& c, std::vector<uint8_t>& r) {
             testpeers::PutFrameWord(r, 8, FrameWord(r, 8) + 1);
             c.Send(r);
         }),
         COMM_RECV_FAILED, true},
        {"a frame size beyond the limit",
         replyWith([](FakeConnection& c, std::vector<uint8_t>& r) {
             testpeers::PutFrameWord(r, 4, 0x7FFFFFF0);
             c.Send(r);
         }),
         COMM_FRAME_SIZE, true},
        {"a reply that begins and stalls", replyWith([](FakeConnection& c, std::vector<uint8_t>& r) { c.Send(r.data(), 20); }),
         COMM_FRAME_SIZE, true},
        {"closed in the middle of the reply",
         [](FakeConnection& c) {
             auto request = c.ReadFrame();
             c.Send(ReplyFrame(request, 0, {1, 2, 3, 4}).data(), 20);
         },
         COMM_FRAME_SIZE, true},
        {"a good reply", replyWith([](FakeConnection& c, std::vector<uint8_t>& r) { c.Send(r); }), 0, true},
    };
    // The scripts keep the order of the cases, and each pass below makes exactly one connection,
    // so case and script stay in step.
    std::vector<FakeCollector::Script> scripts;
    for (const Case& c : cases) scripts.push_back(c.script);
    FakeCollector fake(scripts);
    StartClient(fake.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(client.Connect(), 0);
        CommRequest request;
        request.request = Request(kSystemInfo, 7);
        // One wait is enough here and keeps the silent and the stalled case short.
        request.replyWaits = 1;
        // Preset to the opposite of what is expected, so the check passes only if SetRequest
        // really writes the flag.
        request.replyBegan = !c.began;
        EXPECT_EQ(client.SetRequest(request), c.result);
        EXPECT_EQ(request.replyBegan, c.began);
        client.Disconnect();
    }
}

TEST_F(SockCommTest, TimeOutThenLateReplyIsDrained) {
    FakeCollector fake({[](FakeConnection& c) {
        auto request = c.ReadFrame();
        // Longer than the single wait of 1000 ms that the exchange below allows, so the client has
        // given up before the reply is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        c.Send(ReplyFrame(request, 0, {111}));  // arrives after the client gave up
        EchoTransactions(c);
    }});
    StartClient(fake.Port());
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_EQ(Exchange(kSystemInfo, 10, nullptr, 1), COMM_TIMEOUT);
    // Together with the wait that ran out, about 1800 ms have passed since the request, so the
    // late reply of 1600 ms is already lying in the socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    std::vector<uint8_t> reply;
    EXPECT_EQ(Exchange(kSystemInfo, 11, &reply), 0);
    // 11 is the echo of this request. The late reply would have given 111 here, had it been taken.
    EXPECT_EQ(FrameWord(reply, 16), 11u);
    client.Disconnect();
}

TEST_F(SockCommTest, RepliesGrowPastFourKilobytes) {
    FakeCollector fake({[](FakeConnection& c) {
        auto request = c.ReadFrame();
        std::vector<uint8_t> reply = ReplyFrame(request, 0);
        // The frame grows first and its size word is set afterwards, so both say 70000. That is
        // far more than one small buffer holds, and the last byte shows that the reply is
        // complete.
        reply.resize(70000, 0x5A);
        testpeers::PutFrameWord(reply, 4, 70000);
        c.Send(reply);
        c.WaitPeerClosed(5000);
    }});
    StartClient(fake.Port());
    ASSERT_EQ(client.Connect(), 0);
    std::vector<uint8_t> reply;
    EXPECT_EQ(Exchange(kSystemInfo, 2, &reply), 0);
    ASSERT_EQ(reply.size(), 70000u);
    EXPECT_EQ(reply.back(), 0x5A);
    client.Disconnect();
}

TEST_F(SockCommTest, RequestsWithoutConnectionAndUnreachableHosts) {
    StartClient(1);
    EXPECT_EQ(Exchange(kSystemInfo, 2), COMM_NOT_CONNECTED);
    // Nothing listens on port 1 of loopback.
    EXPECT_EQ(client.Connect(), COMM_CONNECT_FAILED);
    std::string name, address;
    client.GetHostNames(name, address);
    // The names are still empty after a failed connect.
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(address.empty());
    // 256 is out of range for a part of an address, and the top-level name "invalid" is reserved
    // and never resolves. Both fail before a connection is tried, hence another code than for a
    // closed port.
    client.SetHost("256.1.1.1", 1);
    EXPECT_EQ(client.Connect(), COMM_BAD_HOST);
    client.SetHost("no-such-host.invalid", 1);
    EXPECT_EQ(client.Connect(), COMM_BAD_HOST);
}

TEST_F(SockCommTest, AddressTextAfterConnect) {
    FakeCollector fake({[](FakeConnection& c) { c.WaitPeerClosed(5000); }});
    StartClient(fake.Port());
    client.SetHost("127.0.0.1", fake.Port());
    ASSERT_EQ(client.Connect(), 0);
    std::string name, address;
    client.GetHostNames(name, address);
    EXPECT_FALSE(name.empty());
    EXPECT_FALSE(address.empty());  // the machine's own address for a local host text
    client.Disconnect();
}

TEST_F(SockCommTest, QueueRefusesAnEleventhAndASecondOfOneCommand) {
    StartClient(1);
    // Ten different commands fill the queue. Nobody answers on port 1 and a failed request stays
    // queued, so the worker can't make room while the loop runs.
    for (uint32_t command = 100; command < 110; ++command) {
        CommRequest request;
        request.request = Request(command, 0);
        EXPECT_TRUE(client.Queue(request)) << command;
    }
    CommRequest eleventh;
    eleventh.request = Request(120, 0);
    EXPECT_FALSE(client.Queue(eleventh));
    CommRequest again;
    again.request = Request(105, 0);
    EXPECT_FALSE(client.Queue(again));
    EXPECT_EQ(client.QueuedCount(), 10u);
    // Closing the connection also throws away what is queued.
    client.Disconnect();
    EXPECT_EQ(client.QueuedCount(), 0u);
}

TEST_F(SockCommTest, QueueIsNotBlockedByASlowExchange) {
    std::atomic<bool> replied{false};
    FakeCollector fake({[&](FakeConnection& c) {
        auto request = c.ReadFrame();
        // Holds the worker in its exchange well past the 1500 ms after which the test queues the
        // next request.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        c.Send(ReplyFrame(request, 0));
        replied = true;
        EchoTransactions(c);
    }});
    StartClient(fake.Port());
    ASSERT_EQ(client.Connect(), 0);
    ReplyRecorder recorder;
    CommRequest slow;
    slow.request = Request(kKeepAlive, 0);
    // Five waits outlast the 2500 ms, so the slow request still succeeds.
    slow.replyWaits = 5;
    // The recorder is held by pointer, so it has to live until the requests that name it are done
    // or dropped.
    slow.notify = &recorder;
    ASSERT_TRUE(client.Queue(slow));
    // Wait until the worker is inside the slow exchange, then queue more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto before = std::chrono::steady_clock::now();
    CommRequest next;
    // Another command than the slow one, because the queue refuses a second request of the same
    // command.
    next.request = Request(9, 1);
    next.notify = &recorder;
    EXPECT_TRUE(client.Queue(next));
    const auto took = std::chrono::steady_clock::now() - before;
    // Proves that the slow exchange was still open when Queue returned. Without it, a quick return
    // would prove nothing.
    EXPECT_FALSE(replied.load());
    EXPECT_LT(took, std::chrono::milliseconds(500));
    const std::vector<Posted> posted = recorder.WaitFor(2);
    ASSERT_EQ(posted.size(), 2u);
    // The replies are posted in the order the requests were queued.
    EXPECT_EQ(posted[0].command, 0x8033u);
    EXPECT_EQ(posted[0].result, 0);
    EXPECT_EQ(posted[1].command, 0x8009u);
    EXPECT_EQ(FrameWord(posted[1].reply, 16), 1u);
    client.Disconnect();
}

TEST_F(SockCommTest, ThreadsNeverTakeEachOthersReplies) {
    FakeCollector fake({EchoTransactions});
    StartClient(fake.Port());
    ASSERT_EQ(client.Connect(), 0);
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    auto worker = [&](uint32_t first) {
        // The three threads use 1000 to 1024, 2000 to 2024 and 3000 to 3024. The ranges don't
        // overlap, so a reply meant for another thread is recognised by its number.
        for (uint32_t tx = first; tx < first + 25; ++tx) {
            std::vector<uint8_t> reply;
            if (Exchange(kSystemInfo, tx, &reply) != 0) ++failed;
            else if (FrameWord(reply, 16) != tx) ++wrong;
        }
    };
    std::thread a(worker, 1000), b(worker, 2000), c(worker, 3000);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    client.Disconnect();
}

TEST_F(SockCommTest, QueuedRequestAfterDroppedConnectionReconnectsAndLogsOnAgain) {
    std::atomic<int> logons{0};
    std::vector<uint8_t> logonRequest;
    std::mutex m;
    FakeCollector fake({
        [](FakeConnection& c) {  // the first connection ends at once
            c.Close();
        },
        [&](FakeConnection& c) {  // the reconnect: a logon, then the queued request
            auto logon = c.ReadFrame();
            {
                // The script runs on the collector's thread, while the test reads the frame on its
                // own.
                std::lock_guard<std::mutex> lock(m);
                logonRequest = logon;
            }
            ++logons;
            c.Send(ReplyFrame(logon, 0, {1, 1, 2}));
            EchoTransactions(c);
        },
    });
    StartClient(fake.Port());
    client.SetUser("admin", "secret1");
    ASSERT_EQ(client.Connect(), 0);
    // Gives the close time to arrive, so that the queued request meets a dead connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ReplyRecorder recorder;
    CommRequest request;
    request.request = Request(kKeepAlive, 0);
    request.notify = &recorder;
    ASSERT_TRUE(client.Queue(request));
    // One request posts twice: its failure on the old connection, then its success after the
    // reconnect.
    const std::vector<Posted> posted = recorder.WaitFor(2);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].command, 0x8033u);
    EXPECT_NE(posted[0].result, 0);  // the dropped connection
    EXPECT_EQ(posted[1].result, COMM_RECONNECTED);
    // The client logged on by itself, with the name and password from SetUser, and did so just
    // once.
    EXPECT_EQ(logons.load(), 1);
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(FrameWord(logonRequest, 0), 1u);
    // The automatic logon carries a transaction number of all ones and user number 0.
    EXPECT_EQ(FrameWord(logonRequest, 8), 0xFFFFFFFFu);
    EXPECT_EQ(FrameWord(logonRequest, 12), 0u);
    EXPECT_EQ(FrameWord(logonRequest, 16), 8u);  // "admin" as a packed string
    EXPECT_EQ(client.QueuedCount(), 0u);
    client.Disconnect();
}

TEST_F(SockCommTest, RefusedRelogonKeepsTheRequestQueuedAndPostsNothing) {
    // The last script serves all further connections too, so each new attempt meets the same
    // refusal.
    FakeCollector fake({
        [](FakeConnection& c) { c.Close(); },
        [](FakeConnection& c) {  // every reconnect is refused
            auto logon = c.ReadFrame();
            c.Send(ReplyFrame(logon, static_cast<int32_t>(0xC0040001u), {0, 0, 0}));
            c.WaitPeerClosed(3000);
        },
    });
    StartClient(fake.Port());
    ASSERT_EQ(client.Connect(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ReplyRecorder recorder;
    CommRequest request;
    request.request = Request(kKeepAlive, 0);
    request.notify = &recorder;
    ASSERT_TRUE(client.Queue(request));
    recorder.WaitFor(1);
    // Long enough for several passes, which come about a second apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // A timeout of 0 looks without waiting, so this counts what was posted during the sleep.
    EXPECT_EQ(recorder.WaitFor(1, 0).size(), 1u);  // only the first failure was posted
    // The first connection and at least two attempts to reconnect.
    EXPECT_GE(fake.Accepted(), 3);
    EXPECT_EQ(client.QueuedCount(), 1u);
    // The refusal's code is kept as the last error, although it isn't posted to the recorder.
    EXPECT_EQ(client.GetError(), static_cast<int>(0xC0040001u));
    client.Disconnect();
}

TEST_F(SockCommTest, RelogonWaitsWithTheCommTimeout) {
    // The re-logon gets no answer: each attempt ends after the [COMM]
    // timeout (here 1 s), and the next pass tries again.
    FakeCollector fake({
        [](FakeConnection& c) { c.Close(); },
        [](FakeConnection& c) {
            c.ReadFrame();
            c.WaitPeerClosed(20000);
        },
    });
    SockCommSettings settings;
    settings.time = 1000;
    settings.autoLoginTime = 1000;
    // A single wait, so that one unanswered logon costs about a second instead of three.
    settings.replyWaits = 1;
    settings.traceFolder = home.Path() + "/";
    client.Init(settings);
    ASSERT_TRUE(client.Start());
    client.SetHost("127.0.0.1", fake.Port());
    ASSERT_EQ(client.Connect(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ReplyRecorder recorder;
    CommRequest request;
    request.request = Request(kKeepAlive, 0);
    request.notify = &recorder;
    ASSERT_TRUE(client.Queue(request));
    const auto start = std::chrono::steady_clock::now();
    // Counts the accepted connections: the first one and two further attempts make 3. The 20
    // seconds only bound a failure.
    while (fake.Accepted() < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(fake.Accepted(), 3);  // two re-logon attempts within the bound
    // Queuing stays quick meanwhile.
    const auto before = std::chrono::steady_clock::now();
    CommRequest other;
    other.request = Request(9, 1);
    EXPECT_TRUE(client.Queue(other));
    // The worker is then waiting for a logon reply or for its next pass, and neither may hold the
    // lock that Queue needs.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    client.Quit();
}

TEST_F(SockCommTest, FullTraceRecordsTheKeepAliveHeader) {
    FakeCollector fake({EchoTransactions});
    StartClient(fake.Port(), true);
    ASSERT_EQ(client.Connect(), 0);
    CommRequest request;
    request.request = Request(kKeepAlive, 0, 1);
    // Sent directly and not through the queue, so its records are complete once the call returns.
    EXPECT_EQ(client.SetRequest(request), 0);
    client.Disconnect();
    const std::string log = plat::Cp932ToUtf8(home.Read("sockcomm.log"));
    EXPECT_NE(log.find("【送信】\n"), std::string::npos);
    EXPECT_NE(log.find("送信予定サイズ:0x10\n  用意したバッファサイズ:0x10\n[ヘッダ情報]\n"
                       "コマンド:0x33 フレームサイズ:0x10 トランザクションID:0 ユーザID:0x1\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("【受信】\n"), std::string::npos);
    EXPECT_NE(log.find("受信サイズ 0x10\n"), std::string::npos);
    // 0x14 is the 16-byte header and the one echoed word. The transaction number 0 is written
    // without a prefix here as well.
    EXPECT_NE(log.find("コマンド:0x8033 フレームサイズ:0x14 トランザクションID:0 エラー:0\n"), std::string::npos);
}

TEST_F(SockCommTest, ErrorTraceRecordsOnlyFailures) {
    StartClient(1);
    // The full trace is off, yet a failed connect is written, with host and port.
    EXPECT_EQ(client.Connect(), COMM_CONNECT_FAILED);
    const std::string log = plat::Cp932ToUtf8(home.Read("sockcomm.log"));
    EXPECT_NE(log.find("[メッセージ]:connect()関数で失敗しました。接続先：127.0.0.1 ポート番号：1\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("エラーコード:0x274d\n"), std::string::npos) << log;  // 10061, refused
    EXPECT_EQ(log.find("受信サイズ"), std::string::npos);
}

TEST(LogStream, RollsOverAboveTwoMebibytes) {
    viewertest::ViewerHome home;
    const std::string folder = home.Path() + "/";
    home.Write("sockcomm1.log", "old");
    home.Write("sockcomm.log", std::string(2100000, 'x'));
    // 2100000 is above the limit of 2097152. The roll-over comes before the write, so the new file
    // holds this record alone, and the full file takes the place of the old sockcomm1.log.
    CLogStream(folder).Write("record\n");
    EXPECT_EQ(home.Read("sockcomm.log"), "record\n");
    EXPECT_EQ(home.Read("sockcomm1.log").size(), 2100000u);
    // At the limit itself nothing rolls over.
    home.Write("sockcomm.log", std::string(0x200000, 'y'));
    // The size is compared before the write, so a file of exactly 2097152 bytes still takes this
    // byte and ends one above the limit.
    CLogStream(folder).Write("z");
    EXPECT_EQ(home.Read("sockcomm.log").size(), 0x200001u);
}
