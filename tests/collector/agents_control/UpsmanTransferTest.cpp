// Reading and sending the agent's schedule file, byte for byte against the
// simulated agent.
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "ControlFixture.h"
#include "platform/Cp932.h"

using namespace controltest;

namespace {

// Exercises reading and sending of the schedule file through a UPSMANIF driver, with a simulated
// agent at the other end. A test sets the agent's file or replies, starts a transfer with
// getScheduleFile or setScheduleFile and then waits in Finish, because the transfer runs on a
// thread of its own. A start returns 1 even when the transfer fails later, so outcomes are read
// from the transfer state, the local file, the agent's command log and kelda.log. Reads move 200
// bytes per chunk and sends 400, which gives the expected chunk counts. The initializer registers
// the environment before gtest starts running tests.
const bool g_registered = (RegisterEnvironment(), true);

// Printable text without '|' (which ends a chunk's field) and without zero bytes.
std::string TextFile(size_t size, char seed = 0) {
    // The step of 7 shares no factor with 95, so the text repeats only after 95 characters and a
    // lost, doubled or swapped chunk changes the content.
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) {
        // The remainder is 0 to 94, so the characters run from 0x20 to 0x7E. A seed that is
        // negative as a char turns into a huge size_t, but the remainder still keeps it in that
        // range.
        char c = static_cast<char>(0x20 + (i * 7 + static_cast<size_t>(seed)) % 95);
        if (c == '|') c = '\n';
        text += c;
    }
    return text;
}

class Transfer : public ControlTest {
protected:
    // Waits (at most 30 s) until the driver has let go of its transfer.
    TransferStatus Finish(UPSMANIF& agent) {
        // The limit only keeps a hung transfer from blocking the whole test program; the
        // expectation after the loop then reports it, and the state returned may still be the
        // running one.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (agent.isTransferRunning() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(agent.isTransferRunning());
        return agent.getTransferState();
    }

    std::string Local(const std::string& name) { return Home() + "/" + name; }

    // Counts exact matches, so the header request, which carries [COPY_TERMINS] instead, is left
    // out. The count covers what the agent has logged since the log was last cleared.
    int ChunkRequests(const std::string& host) {
        const std::vector<std::string> sent = Commands(host);
        return static_cast<int>(std::count(sent.begin(), sent.end(), "READ_NETFILE [READ_NETFILE_CHUNK]"));
    }
};

TEST_F(Transfer, ReadArrivesByteExactInCeilSizeBy200Chunks) {
    const std::string host = Agents()[0];
    const struct {
        size_t size;
        // Size divided by 200 and rounded up: 401 bytes are 200 + 200 + 1, so 3 chunks, while 400
        // bytes are exactly 2 with no empty chunk after them.
        int chunks;
    } cases[] = {{401, 3}, {400, 2}, {200, 1}, {199, 1}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(sim->ClearLog(host));
        // The size doubles as the seed, so the cases differ in content as well as in length and a
        // file left from the case before cannot pass.
        const std::string content = TextFile(c.size, static_cast<char>(c.size));
        ASSERT_TRUE(sim->ServeFile(host, "sched.dat", content));
        const std::string path = Local("read.dat");
        // For the 1-byte case this text is longer than the new file, so a read that did not
        // truncate the file would leave a tail behind.
        WriteFile(path, "old content that must go away, longer than some of the files");
        auto agent = Driver(host);
        ASSERT_EQ(1, agent->getScheduleFile(path.c_str()));
        const TransferStatus end = Finish(*agent);
        EXPECT_EQ(TRANSFER_DONE, end.state);
        EXPECT_EQ(100, end.percent);
        EXPECT_EQ(content, ReadFile(path));
        EXPECT_EQ(c.chunks, ChunkRequests(host));
        EXPECT_EQ("READ_NETFILE [COPY_TERMINS]", Commands(host).at(0));
        EXPECT_EQ("sched.dat", agent->remoteFileName());
        // The driver closes its connection when the read is over; callers do not have to do it.
        EXPECT_FALSE(agent->isConnected());
    }
}

TEST_F(Transfer, ShiftJisTextWithBackslashAndBarTrailBytesArrivesIntact) {
    const std::string host = Agents()[0];
    // 予 and 表 end in 0x5C, ポ in 0x7C; only two-byte characters, so no chunk
    // boundary splits one.
    std::string content;
    while (content.size() < 600) content += plat::Utf8ToCp932("予定表ポ");
    // Makes sure the converted text really holds the bar byte; without it the test would pass
    // without trying the field splitting. One repeat is 8 bytes, so 75 repeats give 600 bytes and
    // each 200-byte chunk starts on a whole repeat.
    ASSERT_NE(std::string::npos, content.find('\x7C'));
    ASSERT_TRUE(sim->ServeFile(host, "sched.dat", content));
    auto agent = Driver(host);
    const std::string path = Local("sjis.dat");
    ASSERT_EQ(1, agent->getScheduleFile(path.c_str()));
    EXPECT_EQ(TRANSFER_DONE, Finish(*agent).state);
    EXPECT_EQ(content, ReadFile(path));
}

TEST_F(Transfer, EmptyFileAtTheAgentIsIncompleteAndLeavesTheLocalFileEmpty) {
    const std::string host = Agents()[0];
    ASSERT_TRUE(sim->ServeFile(host, "sched.dat", ""));
    const std::string path = Local("empty.dat");
    WriteFile(path, "stale");
    auto agent = Driver(host);
    ASSERT_EQ(1, agent->getScheduleFile(path.c_str()));
    const TransferStatus end = Finish(*agent);
    EXPECT_EQ(TRANSFER_FAILED, end.state);
    // The percentage goes to 100 on failure too, so it says that the transfer has ended and only
    // the state tells how.
    EXPECT_EQ(100, end.percent);
    EXPECT_TRUE(fs::exists(path));
    // The stale text is gone although the read failed: a failed read does not bring back the
    // former local content.
    EXPECT_EQ("", ReadFile(path));
    EXPECT_EQ(0, ChunkRequests(host));
    EXPECT_NE(std::string::npos, ReadFile(Home() + "/kelda.log").find("Err[0x1007] tmpFile[" + path + "]"));
}

TEST_F(Transfer, AgentErrorSevenGivesAnEmptyFile) {
    const std::string host = Agents()[0];
    // Unlike an empty file, which fails as incomplete, this agent error counts as a finished read
    // with nothing in it. The setting stays in force for the second read below.
    ASSERT_TRUE(sim->Set(host, "reply.READ_NETFILE", "error:7"));
    auto agent = Driver(host);
    // Without a path of the caller's: a temporary file after "tmpsize0.tmp".
    ASSERT_EQ(1, agent->getScheduleFile(""));
    EXPECT_EQ(TRANSFER_DONE, Finish(*agent).state);
    const std::string made = agent->localReadPath();
    // The 6 is the length of "/TEMP/", so the comparison covers the home folder and the whole
    // folder name.
    EXPECT_EQ(Home() + "/TEMP/", made.substr(0, Home().size() + 6));
    // A result of 0 from rfind with position 0 means "starts with"; the rest of the name is left
    // open because a number may follow the stem.
    EXPECT_EQ(0u, fs::path(made).filename().string().rfind("tmpsize0", 0));
    EXPECT_TRUE(fs::exists(made));
    EXPECT_EQ(0u, fs::file_size(made));
    // Error 7 ends the tries at once: one header request only.
    EXPECT_EQ((std::vector<std::string>{"READ_NETFILE [COPY_TERMINS]"}), Commands(host));

    // With the caller's path, that file is the empty outcome.
    const std::string path = Local("seven.dat");
    WriteFile(path, "stale");
    ASSERT_EQ(1, agent->getScheduleFile(path.c_str()));
    EXPECT_EQ(TRANSFER_DONE, Finish(*agent).state);
    EXPECT_EQ("", ReadFile(path));
}

TEST_F(Transfer, ErrorsMidFileFailTheRead) {
    const std::string host = Agents()[1];
    const std::string content = TextFile(1000);
    const struct {
        const char* name;
        // Simulator settings of the case. The value 2 for "after" lets two requests through, the
        // header and the first chunk, before the prepared reply takes over.
        std::vector<std::pair<std::string, std::string>> keys;
    } cases[] = {
        // header and first chunk answered, the second refused
        {"agent error", {{"reply.READ_NETFILE", "error:3"}, {"after.READ_NETFILE", "2"}}},
        // a chunk reply without its data field
        {"no data field", {{"reply.READ_NETFILE", std::string("raw:1|0|") + std::string(1, '\0')}, {"after.READ_NETFILE", "2"}}},
        // the agent hangs up in the middle
        {"closed", {{"reply.READ_NETFILE", "close"}, {"after.READ_NETFILE", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes first, so that no setting of the previous case acts on this one; the
        // file and the new settings have to be put in place after it.
        ASSERT_TRUE(sim->Reset(host));
        ASSERT_TRUE(sim->ClearLog(host));
        ASSERT_TRUE(sim->ServeFile(host, "sched.dat", content));
        for (const auto& [key, value] : c.keys) ASSERT_TRUE(sim->Set(host, key, value));
        auto agent = Driver(host, 1000);
        const std::string path = Local("mid.dat");
        ASSERT_EQ(1, agent->getScheduleFile(path.c_str()));
        const TransferStatus end = Finish(*agent);
        EXPECT_EQ(TRANSFER_FAILED, end.state);
        EXPECT_EQ(100, end.percent);
        // No chunk is asked after the failing one.
        EXPECT_EQ(2, ChunkRequests(host));
        // What arrived before the failure stays in the local file: the first 200 bytes are neither
        // removed nor padded.
        EXPECT_EQ(content.substr(0, 200), ReadFile(path));
    }
}

TEST_F(Transfer, LateHeaderReplyIsWaitedForNotAskedAgain) {
    const std::string host = Agents()[1];
    // The header comes 1.6 s after the request, beyond the 1 s reply wait;
    // the empty file's header then makes the read incomplete.
    ASSERT_TRUE(sim->ServeFile(host, "sched.dat", ""));
    // The delay has to stay above the driver's 1000 ms reply wait, or the reply would not be late
    // and the test would prove nothing.
    ASSERT_TRUE(sim->Set(host, "delay.READ_NETFILE", "1600"));
    auto agent = Driver(host, 1000);
    const std::string path = Local("late.dat");
    ASSERT_EQ(1, agent->getScheduleFile(path.c_str()));
    EXPECT_EQ(TRANSFER_FAILED, Finish(*agent).state);
    EXPECT_EQ((std::vector<std::string>{"READ_NETFILE [COPY_TERMINS]"}), Commands(host));
    // COMM_INCOMPLETE from the late header, not COMM_RECV_FAILED.
    EXPECT_NE(std::string::npos, ReadFile(Home() + "/kelda.log").find("Err[0x1007] tmpFile[" + path + "]"));
}

TEST_F(Transfer, HeaderWithoutUsableCountIsIncomplete) {
    const std::string host = Agents()[1];
    // Each header spoils one thing: a last number of 0, a negative number before it, both numbers
    // missing, or a leading 2 in place of 1. The driver must stop at the header in all four cases.
    for (const char* header : {"raw:1|0|0|sched.dat|100|0|", "raw:1|0|0|sched.dat|-5|200|",
                               "raw:1|0|0|sched.dat|", "raw:2|0|0|sched.dat|100|200|"}) {
        SCOPED_TRACE(header);
        ASSERT_TRUE(sim->Reset(host));
        ASSERT_TRUE(sim->ClearLog(host));
        // The zero byte is appended as a std::string because one written inside the literal would
        // end the C string and be lost.
        ASSERT_TRUE(sim->Set(host, {{"reply.READ_NETFILE", header + std::string(1, '\0')}, {"times.READ_NETFILE", "1"}}));
        auto agent = Driver(host);
        const std::string path = Local("header.dat");
        WriteFile(path, "stale");
        ASSERT_EQ(1, agent->getScheduleFile(path.c_str()));
        EXPECT_EQ(TRANSFER_FAILED, Finish(*agent).state);
        EXPECT_EQ(0, ChunkRequests(host));
        EXPECT_EQ("", ReadFile(path));
    }
}

TEST_F(Transfer, UnwritableLocalPathFailsWithoutAskingForChunks) {
    const std::string host = Agents()[1];
    ASSERT_TRUE(sim->ServeFile(host, "sched.dat", TextFile(401)));
    fs::create_directories(Local("a-folder"));
    // The first path lacks its parent folder and the second is itself a folder, so neither can be
    // opened for writing. The start still returns 1, since the failure shows up only in the
    // transfer.
    for (const std::string& path : {Local("no-such-folder/x.dat"), Local("a-folder")}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(sim->ClearLog(host));
        auto agent = Driver(host);
        ASSERT_EQ(1, agent->getScheduleFile(path.c_str()));
        const TransferStatus end = Finish(*agent);
        EXPECT_EQ(TRANSFER_FAILED, end.state);
        EXPECT_EQ(100, end.percent);
        EXPECT_EQ(0, ChunkRequests(host));
    }
    // The failed read must not have removed the folder or put a file in its place.
    EXPECT_TRUE(fs::is_directory(Local("a-folder")));
}

TEST_F(Transfer, AgentFileNamesAreReducedToTheirBaseName) {
    const std::string host = Agents()[2];
    const std::string content = TextFile(250);
    // The second byte equals a backslash. Cutting "sub\" + this character + "x.dat" byte by byte
    // would leave "x.dat", whereas the expected stem still has the character before the x.
    const std::string hyou = plat::Utf8ToCp932("表");  // 0x95 0x5C
    const struct {
        std::string agentName;
        std::string localStem;  // expected name in TEMP before any number; "" = refused
    } cases[] = {
        {"../../evil.dat", "evil"},
        {"..\\..\\evil.dat", "evil"},
        {"C:\\sched\\week.dat", "week"},
        {"/etc/passwd", "passwd"},
        {hyou + ".dat", hyou},                      // the 0x5C trail byte is no separator
        {"sub\\" + hyou + "x.dat", hyou + "x"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"up/..", ""},
        {"folder/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agentName);
        ASSERT_TRUE(sim->ServeFile(host, c.agentName, content));
        auto agent = Driver(host);
        ASSERT_EQ(1, agent->getScheduleFile(""));
        const TransferStatus end = Finish(*agent);
        const std::string made = agent->localReadPath();
        // A name with nothing usable after its last separator, or only dots, fails the read, and
        // the driver then reports no local path at all.
        if (c.localStem.empty()) {
            EXPECT_EQ(TRANSFER_FAILED, end.state);
            EXPECT_EQ("", made);
            continue;
        }
        EXPECT_EQ(TRANSFER_DONE, end.state);
        // Comparing the whole parent path shows that no folder part of the agent's name survived,
        // neither as a subfolder nor as a way out of TEMP.
        EXPECT_EQ(Home() + "/TEMP", fs::path(made).parent_path().string());
        EXPECT_EQ(0u, fs::path(made).filename().string().rfind(c.localStem, 0));
        EXPECT_EQ(content, ReadFile(made));
        // Removing the file keeps the two "evil" cases apart and lets the check after the loop
        // find any additional copy.
        fs::remove(made);
    }
    EXPECT_FALSE(fs::exists(Home() + "/evil.dat"));
    EXPECT_FALSE(fs::exists(Home() + "/TEMP/evil.dat"));  // removed above: nothing else was made
}

TEST_F(Transfer, CancelEndsTheReadAfterTheCurrentChunkAndIsCleared) {
    const std::string host = Agents()[2];
    const std::string content = TextFile(1000);  // 5 chunks
    ASSERT_TRUE(sim->ServeFile(host, "sched.dat", content));
    // Slows the replies, so that a read of one header and five chunks is still under way when the
    // cancel is given.
    ASSERT_TRUE(sim->Set(host, "delay.READ_NETFILE", "300"));
    auto agent = Driver(host);
    const std::string path = Local("cancel.dat");
    ASSERT_EQ(1, agent->getScheduleFile(path.c_str()));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Waits until a fifth of the file is reported, so the cancel falls among the chunks and not
    // before the header. If that point is never reached, the loop gives up after 10 s and the
    // expectations below decide.
    while (agent->getTransferState().percent < 20 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(1, agent->cancelTransfer());
    const TransferStatus end = Finish(*agent);
    EXPECT_EQ(TRANSFER_FAILED, end.state);
    EXPECT_EQ(100, end.percent);
    // The exact number depends on timing; fewer than five requests is enough to show that the read
    // stopped early.
    EXPECT_LT(ChunkRequests(host), 5);
    EXPECT_NE(std::string::npos, ReadFile(Home() + "/kelda.log").find("Err[0x200] tmpFile[" + path + "]"));

    // The next read is not touched by that cancel.
    ASSERT_TRUE(sim->Set(host, "delay.READ_NETFILE", "0"));
    // Uses the same driver object on purpose: a cancel mark left standing in it would end this
    // read as well.
    ASSERT_EQ(1, agent->getScheduleFile(path.c_str()));
    EXPECT_EQ(TRANSFER_DONE, Finish(*agent).state);
    EXPECT_EQ(content, ReadFile(path));
}

TEST_F(Transfer, StaleCancelDoesNotKillTheNextTransfer) {
    const std::string host = Agents()[2];
    const std::string content = TextFile(401);
    ASSERT_TRUE(sim->ServeFile(host, "sched.dat", content));
    auto agent = Driver(host);

    // A cancel while nothing runs.
    agent->cancelTransfer();
    const std::string path = Local("stale.dat");
    ASSERT_EQ(1, agent->getScheduleFile(path.c_str()));
    EXPECT_EQ(TRANSFER_DONE, Finish(*agent).state);
    EXPECT_EQ(content, ReadFile(path));

    // A cancel given to a send, which does not honour it.
    const std::string out = Local("stale-out.dat");
    WriteFile(out, TextFile(300));
    // Keeps the send running long enough for the cancel on the next lines to reach it while it is
    // active.
    ASSERT_TRUE(sim->Set(host, "delay.SEND_NETFILE", "200"));
    ASSERT_EQ(1, agent->setScheduleFile(out.c_str()));
    agent->cancelTransfer();
    EXPECT_EQ(TRANSFER_DONE, Finish(*agent).state);
    // This read would fail if the cancel that the send ignored were still pending in the driver.
    ASSERT_EQ(1, agent->getScheduleFile(path.c_str()));
    EXPECT_EQ(TRANSFER_DONE, Finish(*agent).state);
    EXPECT_EQ(content, ReadFile(path));
}

TEST_F(Transfer, SendArrivesByteExactAndNamesTheLastReadFile) {
    const std::string host = Agents()[3];
    // Makes 401 + 8 + 9 = 418 bytes. The brackets matter because command fields are themselves
    // written in brackets, and the Shift_JIS part brings in bytes equal to a backslash and a bar.
    const std::string content = TextFile(401, 3) + plat::Utf8ToCp932("予定表ポ") + "[bracket]";
    const std::string path = Local("send.dat");
    WriteFile(path, content);
    auto agent = Driver(host);

    ASSERT_EQ(1, agent->setScheduleFile(path.c_str()));
    TransferStatus end = Finish(*agent);
    EXPECT_EQ(TRANSFER_DONE, end.state);
    EXPECT_EQ(100, end.percent);
    testpeers::ReceivedFile got = sim->Received(host);
    ASSERT_TRUE(got.valid);
    EXPECT_EQ("dw_term.dat", got.name);
    EXPECT_EQ(static_cast<long>(content.size()), got.size);
    // 418 bytes go out as 400 + 18.
    EXPECT_EQ(2, got.chunks);
    EXPECT_EQ(content, got.data);
    EXPECT_EQ("SEND_NETFILE [COPY_TERMINS] [dw_term.dat] [" + std::to_string(content.size()) + "] [400]",
              Commands(host).at(0));
    EXPECT_FALSE(agent->isConnected());

    // After a read the send names the agent's file, then the default again.
    ASSERT_TRUE(sim->ServeFile(host, "week.dat", "x"));
    ASSERT_EQ(1, agent->getScheduleFile(Local("week.dat").c_str()));
    EXPECT_EQ(TRANSFER_DONE, Finish(*agent).state);
    ASSERT_EQ(1, agent->setScheduleFile(path.c_str()));
    EXPECT_EQ(TRANSFER_DONE, Finish(*agent).state);
    EXPECT_EQ("week.dat", sim->Received(host).name);
    // The name taken from a read serves one send only; after it the driver is back at its default.
    EXPECT_EQ("dw_term.dat", agent->remoteFileName());
}

// A size of 0 is a valid send and ends as done, in contrast to a read, where an empty file at the
// agent ends as failed.
TEST_F(Transfer, EmptyFileIsAnnouncedWithoutChunks) {
    const std::string host = Agents()[3];
    const std::string path = Local("empty-send.dat");
    WriteFile(path, "");
    auto agent = Driver(host);
    ASSERT_EQ(1, agent->setScheduleFile(path.c_str()));
    EXPECT_EQ(TRANSFER_DONE, Finish(*agent).state);
    testpeers::ReceivedFile got = sim->Received(host);
    ASSERT_TRUE(got.valid);
    EXPECT_EQ(0, got.size);
    EXPECT_EQ(0, got.chunks);
    EXPECT_EQ("", got.data);
}

TEST_F(Transfer, MissingLocalFileFailsWithoutAnyRequest) {
    const std::string host = Agents()[3];
    auto agent = Driver(host);
    fs::create_directories(Local("a-folder"));
    const int connections = sim->Connections(host);
    // A missing file, a folder and an empty path share one driver, so each failed send must also
    // release the driver for the next start.
    for (const std::string& path : {Local("missing.dat"), Local("a-folder"), std::string()}) {
        ASSERT_EQ(1, agent->setScheduleFile(path.c_str()));
        const TransferStatus end = Finish(*agent);
        EXPECT_EQ(TRANSFER_FAILED, end.state);
        EXPECT_EQ(100, end.percent);
    }
    // The local file is checked before the driver connects, so the agent does not notice these
    // attempts.
    EXPECT_EQ(connections, sim->Connections(host));
}

TEST_F(Transfer, SendIsTriedAgainAfterAFailedChunk) {
    const std::string host = Agents()[3];
    const std::string content = TextFile(1000, 5);
    const std::string path = Local("retry.dat");
    WriteFile(path, content);
    // Announcement and first chunk pass, the second chunk is refused once.
    ASSERT_TRUE(sim->Set(host, {{"reply.SEND_NETFILE", "error:3"}, {"after.SEND_NETFILE", "2"},
                                {"times.SEND_NETFILE", "1"}}));
    const int connections = sim->Connections(host);
    auto agent = Driver(host);
    ASSERT_EQ(1, agent->setScheduleFile(path.c_str()));
    EXPECT_EQ(TRANSFER_DONE, Finish(*agent).state);
    testpeers::ReceivedFile got = sim->Received(host);
    // The second try begins again at the first byte. Carrying on after the refused chunk, or
    // keeping the first try's 400 bytes twice, would change the data.
    EXPECT_EQ(content, got.data);
    // 1000 bytes are sent as 400 + 400 + 200; the count covers the successful try alone.
    EXPECT_EQ(3, got.chunks);
    // One connection for the try that failed and a new one for the try that worked.
    EXPECT_EQ(connections + 2, sim->Connections(host));
}

TEST_F(Transfer, SendFailingEveryTryEndsFailed) {
    const std::string host = Agents()[3];
    const std::string path = Local("fail.dat");
    WriteFile(path, TextFile(500));
    // With no "times" setting the refusal does not wear off: after the first announcement the
    // agent refuses everything, the later announcements included.
    ASSERT_TRUE(sim->Set(host, {{"reply.SEND_NETFILE", "error:3"}, {"after.SEND_NETFILE", "1"}}));
    auto agent = Driver(host);
    ASSERT_EQ(1, agent->setScheduleFile(path.c_str()));
    EXPECT_EQ(TRANSFER_FAILED, Finish(*agent).state);
    // Only the first try's announcement was accepted; each try announces anew.
    const std::vector<std::string> sent = Commands(host);
    // Three announcements mean three tries and then an end. Only the start of the text is
    // compared, because the file name and sizes follow it.
    EXPECT_EQ(3, std::count_if(sent.begin(), sent.end(), [](const std::string& t) {
                  return t.rfind("SEND_NETFILE [COPY_TERMINS]", 0) == 0;
              }));
}

TEST_F(Transfer, SendWhoseLogonFailsThreeTimes) {
    const std::string host = Agents()[3];
    const std::string path = Local("nologon.dat");
    WriteFile(path, TextFile(10));
    ASSERT_TRUE(sim->Set(host, "listen", "0"));
    auto agent = Driver(host);
    const auto start = Clock::now();
    ASSERT_EQ(1, agent->setScheduleFile(path.c_str()));
    EXPECT_EQ(TRANSFER_FAILED, Finish(*agent).state);
    const auto elapsed = Clock::now() - start;
    // A refused loopback connection comes back almost at once, so this lower limit shows that the
    // driver pauses between its tries.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST_F(Transfer, SecondStartWhileOneRunsIsRefused) {
    const std::string host = Agents()[0];
    const std::string path = Local("busy.dat");
    WriteFile(path, TextFile(900));
    // With 900 bytes there is an announcement and three chunks, each answered late, which keeps
    // the driver busy during the two starts below.
    ASSERT_TRUE(sim->Set(host, "delay.SEND_NETFILE", "200"));
    auto agent = Driver(host);
    ASSERT_EQ(1, agent->setScheduleFile(path.c_str()));
    EXPECT_EQ(0, agent->getScheduleFile(Local("other.dat").c_str()));
    EXPECT_EQ(0, agent->setScheduleFile(Local("other.dat").c_str()));
    EXPECT_EQ(TRANSFER_BUSY, agent->getTransferState().state);
    EXPECT_EQ(TRANSFER_DONE, Finish(*agent).state);
    // The refused read must not have created or emptied its target file.
    EXPECT_FALSE(fs::exists(Local("other.dat")));
    EXPECT_EQ(TextFile(900), sim->Received(host).data);
}

TEST_F(Transfer, ReadOfALostAgentHasNoCommunication) {
    const std::string host = Agents()[1];
    ASSERT_TRUE(sim->Set(host, "listen", "0"));
    auto agent = Driver(host);
    agent->getDataFromTarget();
    agent->getDataFromTarget();
    // The third failed poll in a row turns the agent's status to lost, which is the state this
    // test needs.
    EXPECT_EQ(0, agent->getDataFromTarget());
    ASSERT_EQ(ST_AGENT_LOST, agent->getStatus());
    // The agent can be reached again from here on, so the outcome below comes from the driver's
    // lost status and not from a failed connection.
    ASSERT_TRUE(sim->Set(host, "listen", "1"));
    ASSERT_TRUE(sim->ServeFile(host, "sched.dat", "x"));

    ASSERT_EQ(1, agent->getScheduleFile(Local("lost.dat").c_str()));
    EXPECT_EQ(TRANSFER_NO_COMM, Finish(*agent).state);
    // The driver gives up before sending anything, although the start itself returned 1.
    EXPECT_TRUE(Received(host).empty());
    EXPECT_NE(std::string::npos,
              ReadFile(Home() + "/kelda.log").find("no communication to UPSMAN. kind[3] Host[127.0.0.3]"));
}

TEST_F(Transfer, RunningTransferKeepsItsDriverAlive) {
    const std::string host = Agents()[2];
    const std::string content = TextFile(600);
    ASSERT_TRUE(sim->ServeFile(host, "sched.dat", content));
    ASSERT_TRUE(sim->Set(host, "delay.READ_NETFILE", "100"));
    const std::string path = Local("alive.dat");
    // A weak pointer observes the driver without keeping it alive, so it expires once the last
    // real owner has let go.
    std::weak_ptr<UPSMANIF> watch;
    {
        auto agent = Driver(host);
        watch = agent;
        ASSERT_EQ(1, agent->getScheduleFile(path.c_str()));
    }
    // Only the transfer thread holds the driver now.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!watch.expired() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Expiry shows that the thread drops its hold when the transfer ends; a driver that kept
    // itself alive would run into the 30 s limit.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(content, ReadFile(path));
}

TEST_F(Transfer, DriverNotSharedCannotStartATransfer) {
    // A driver on the stack has no shared owner for a transfer thread to hold, so both starts are
    // refused with 0 instead of running on an object that may go away.
    UPSMANIF agent;
    agent.setTarget(Agents()[0].c_str(), UPSMAN_PORT, "x", 1000);
    EXPECT_EQ(0, agent.getScheduleFile(Local("never.dat").c_str()));
    EXPECT_EQ(0, agent.setScheduleFile(Local("never.dat").c_str()));
    EXPECT_FALSE(agent.isTransferRunning());
}

}  // namespace
