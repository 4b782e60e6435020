// Editing a UPS agent's schedule file: read from a simulated agent through
// the collector, changed by the stand-in editor library, sent back to the
// agents of a node byte for byte; and what happens when the editor changes
// nothing, is missing, the read is cancelled or refused.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "OperationsFixture.h"
#include "ScheduleStandIn.h"
#include "common/AgentCodes.h"
#include "common/AgentKinds.h"

using optest::Operations;

namespace {

constexpr uint32_t IDS_UPLOAD_DONE = 61536, IDS_AGENT_DONE = 61539, IDS_GET_FILE_FAILED = 62511;
constexpr uint32_t IDS_NO_RIGHT = 61565;
constexpr uint32_t IDS_READING = 61533, IDS_TO_AGENTS = 61535;

// Schedule-like text without the agent protocol's separator.
std::string ScheduleText(size_t size) {
    std::string text;
    // Steps of 11 modulo 95 walk through all printable characters from 0x20 to 0x7E, since 11 and
    // 95 share no factor: i = 0 gives a space, i = 1 gives '+'. The result depends on size alone,
    // so a test may call this twice and compare.
    for (size_t i = 0; text.size() < size; ++i) {
        char c = static_cast<char>(0x20 + (i * 11) % 95);
        if (c == '|') c = '\n';
        text += c;
    }
    return text;
}

class Schedule : public Operations {
protected:
    // Hides the base fixture's Begin and calls it. The edit mode is set to "edit" here, so a test
    // that wants another mode has to set it after Begin.
    void Begin(int octet, const std::string& library = SCHEDULE_STANDIN) {
        // Three UPS of G1 with the schedule's agents; U4 in G2.
        m_octet = octet;
        Operations::Begin(octet, 4, 2,
                          {{"U1", Agent(0), AGENT_UPSMAN, 0},
                           {"U2", Agent(1), AGENT_UPSMAN, 0},
                           {"U3", Agent(2), AGENT_UPSMAN, 0},
                           {"U4", Agent(3), AGENT_UPSMAN, 1}},
                          "[SCHEDULE]\nlibrary=" + library + "\n");
        m_record = m_dir + "/editor.txt";
        ::setenv("VELMO_TEST_SCHEDULE_RECORD", m_record.c_str(), 1);
        ::setenv("VELMO_TEST_SCHEDULE_EDIT", "edit", 1);
    }
    // The variables belong to the whole process, so they are cleared before the next test. One
    // test also calls this by hand, and the framework then calls it again, so it has to bear a
    // second run.
    void TearDown() override {
        ::unsetenv("VELMO_TEST_SCHEDULE_RECORD");
        ::unsetenv("VELMO_TEST_SCHEDULE_EDIT");
        Operations::TearDown();
    }
    // What the editor was given: the path and the bytes in it (empty when it wasn't called).
    std::pair<std::string, std::string> EditorSaw() const {
        std::ifstream in(m_record, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only the first line break separates the two parts, because the schedule bytes contain
        // line breaks of their own. A missing record file reads as empty text, finds no break and
        // gives two empty strings.
        const size_t nl = all.find('\n');
        if (nl == std::string::npos) return {};
        return {all.substr(0, nl), all.substr(nl + 1)};
    }
    // A size of -1 means the agent received no file. All four agents are asked, so a file sent to
    // the wrong group is noticed too.
    bool NothingSent() {
        for (int k = 0; k < 4; ++k)
            if (sim->Received(Agent(k)).size != -1) return false;
        return true;
    }
    std::string m_record;
};

TEST_F(Schedule, ReadEditedAndSentBackByteExactToEveryUpsOfTheGroup) {
    Begin(134);
    // A fatal failure inside Begin returns from Begin only, so the test has to stop itself.
    if (HasFatalFailure()) return;
    // Edited, the file fills two upload frames of 956 bytes exactly: an
    // empty data frame closes the upload.
    const std::string suffix = SCHEDULE_STANDIN_SUFFIX;
    // The suffix has 32 bytes, so the original gets 1912 - 32 = 1880 and the edited file 1912,
    // which is 2 * 956.
    const std::string original = ScheduleText(2 * 956 - suffix.size());
    ASSERT_TRUE(sim->ServeFile(Agent(0), "dw_term.dat", original));
    ASSERT_TRUE(LoginAdmin());
    const uint32_t g1 = tree.groups[0];

    // The checks below don't wait, so this call has to return only after both the read and the
    // upload have ended.
    Doc().EditSchedule(Doc().TakeSnapshot(tree.ups[0]), Doc().TakeSnapshot(g1));

    // The editor saw the agent's file in the viewer's temporary folder.
    const auto [path, seen] = EditorSaw();
    EXPECT_EQ(seen, original);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(path.rfind(viewer->home.Path() + "/temp/", 0), 0u) << path;
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the temporary file is deleted";

    const std::string edited = original + suffix;
    for (int k = 0; k < 3; ++k) {
        const testpeers::ReceivedFile got = sim->Received(Agent(k));
        EXPECT_TRUE(got.valid) << Agent(k);
        EXPECT_EQ(got.size, static_cast<long>(edited.size())) << Agent(k);
        // Compared as a bool so that a mismatch doesn't print both 1912-byte contents.
        EXPECT_TRUE(got.data == edited) << Agent(k) << ": not byte-exact";
    }
    EXPECT_EQ(sim->Received(Agent(3)).size, -1) << "another group's UPS";

    // The order counts: the read comes first, and the send follows because the editor reported a
    // change.
    EXPECT_EQ(viewer->recorder.operations, (std::vector<uint32_t>{OP_READ_SCHEDULE, OP_SEND_SCHEDULE}));
    EXPECT_TRUE(viewer->recorder.HasTimer(ID_TIMER_POLL, 500));
    EXPECT_TRUE(viewer->recorder.HasTimer(ID_TIMER_POLL, 2000));
    EXPECT_TRUE(viewer->boxes.shown.empty());
    EXPECT_EQ(CountMessages(IDS_UPLOAD_DONE, g1), 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(CountMessages(IDS_AGENT_DONE, tree.ups[static_cast<size_t>(k)]), 1);
    // The read's data phase and the send's agent phase were shown.
    const auto progress = Progress();
    auto shown = [&](uint32_t code, int64_t value) {
        return std::find(progress.begin(), progress.end(), std::make_pair(code, value)) != progress.end();
    };
    EXPECT_TRUE(shown(PROGRESS_TEXT_ID, IDS_READING));
    EXPECT_TRUE(shown(PROGRESS_TEXT_ID, IDS_TO_AGENTS));
    EXPECT_TRUE(shown(PROGRESS_PERCENT, 100));
    // One for the read and one for the send, both ending with 0. A refused operation ends with 1
    // instead, as the last test shows.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), std::make_pair(uint32_t{PROGRESS_DONE}, int64_t{0})), 2);
}

TEST_F(Schedule, AnUnchangedFileIsNotSent) {
    Begin(135);
    if (HasFatalFailure()) return;
    ::setenv("VELMO_TEST_SCHEDULE_EDIT", "keep", 1);
    ASSERT_TRUE(sim->ServeFile(Agent(0), "dw_term.dat", ScheduleText(300)));
    ASSERT_TRUE(LoginAdmin());

    Doc().EditSchedule(Doc().TakeSnapshot(tree.ups[0]), Doc().TakeSnapshot(tree.ups[1]));

    const auto [path, seen] = EditorSaw();
    EXPECT_EQ(seen, ScheduleText(300));
    // An empty path would pass this check as well. The comparison of the content above is what
    // proves that the editor was called and the path is real.
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the temporary file is deleted";
    EXPECT_EQ(viewer->recorder.operations, (std::vector<uint32_t>{OP_READ_SCHEDULE}));
    EXPECT_TRUE(NothingSent());
    EXPECT_TRUE(viewer->boxes.shown.empty());
}

TEST_F(Schedule, WithoutTheEditorOrItsFunctionNothingIsSentOrShown) {
    // The first library loads but doesn't export DoSchedule, the second can't be found at all.
    // Both have to end the same way, after the read and before a send.
    for (const std::string& library : {std::string(SCHEDULE_NOEXPORT), std::string("libNoSuchEditor.so")}) {
        SCOPED_TRACE(library);
        Begin(136, library);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(sim->ServeFile(Agent(0), "dw_term.dat", ScheduleText(300)));
        ASSERT_TRUE(LoginAdmin());
        Doc().EditSchedule(Doc().TakeSnapshot(tree.ups[0]), Doc().TakeSnapshot(tree.groups[0]));
        EXPECT_EQ(EditorSaw().first, "");
        EXPECT_EQ(viewer->recorder.operations, (std::vector<uint32_t>{OP_READ_SCHEDULE}));
        EXPECT_TRUE(NothingSent());
        EXPECT_TRUE(viewer->boxes.shown.empty());
        // Ends this pass so that Begin can set up the second library from scratch.
        TearDown();
    }
}

TEST_F(Schedule, ACancelledReadShowsNothingAndStopsTheAgent) {
    Begin(137);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(sim->ServeFile(Agent(0), "dw_term.dat", ScheduleText(3000)));
    // Slows the agent's answers so that the read is still under way when the cancel comes.
    ASSERT_TRUE(sim->Set(Agent(0), "delay.READ_NETFILE", "300"));
    ASSERT_TRUE(LoginAdmin());
    viewer->recorder.cancelAtPercent = 0;  // the user cancels at the first report

    Doc().EditSchedule(Doc().TakeSnapshot(tree.ups[0]), Doc().TakeSnapshot(tree.groups[0]));

    const auto progress = Progress();
    ASSERT_FALSE(progress.empty());
    // The cancel has to be the last report: nothing, not even a normal end, may follow it.
    EXPECT_EQ(progress.back(), std::make_pair(uint32_t{PROGRESS_CANCELLED}, int64_t{COMM_CANCELLED}));
    EXPECT_NE(std::find_if(progress.begin(), progress.end(),
                           [](const auto& p) { return p.first == PROGRESS_CANCEL_RESET; }),
              progress.end());
    EXPECT_EQ(EditorSaw().first, "") << "no edit after a cancel";
    EXPECT_TRUE(viewer->boxes.shown.empty());
    EXPECT_TRUE(NothingSent());
    // The session is usable again.
    EXPECT_TRUE(Doc().GetServerInfo());
}

TEST_F(Schedule, ARefusedReadIsLoggedAndShownOnce) {
    Begin(138);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(sim->ServeFile(Agent(0), "dw_term.dat", ScheduleText(300)));
    ASSERT_TRUE(LoginAs(optest::kWatcher, optest::kWatcherPassword));

    Doc().EditSchedule(Doc().TakeSnapshot(tree.ups[0]), Doc().TakeSnapshot(tree.groups[0]));

    // The refusal still ends the progress, with 1 where a success gives 0, so the display isn't
    // left waiting.
    EXPECT_EQ(Progress().back(), std::make_pair(uint32_t{PROGRESS_DONE}, int64_t{1}));
    EXPECT_EQ(CountMessages(IDS_NO_RIGHT, 0), 1);
    ASSERT_EQ(viewer->boxes.shown.size(), 1u);
    EXPECT_EQ(viewer->boxes.shown[0].text, LoadStringCp932(IDS_GET_FILE_FAILED));
    EXPECT_EQ(EditorSaw().first, "");
    // -1 means that no such request reached the agent: the refusal came before the agent was
    // asked.
    EXPECT_EQ(FindRequest(Agent(0), "READ_NETFILE"), -1);
    // No temporary file is left behind.
    std::error_code ec;
    // With the error code, a missing folder gives an empty range and doesn't throw, so the loop
    // then finds nothing.
    for (const auto& entry : std::filesystem::directory_iterator(viewer->home.Path() + "/temp", ec))
        if (entry.path().filename().string().rfind("temp", 0) == 0) ADD_FAILURE() << "left behind: " << entry.path();
}

}  // namespace
