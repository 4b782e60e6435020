// Forwarding of log lines to the event log. The syslog sender is replaced by
// a recorder in this program, so the events can be checked.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "collector/service/ServiceLog.h"
#include "collector/service/ServiceTestSupport.h"
#include "platform/EventSink.h"

using svctest::Exists;
using svctest::ReadLines;
using svctest::ScopedHome;
using svctest::WriteFile;

namespace {

// One recorded call of the sender. The text is kept as the bytes that were passed in, with no
// conversion, so the tests compare exactly what the log handed over.
struct SentEvent {
    std::string ident;
    plat::EventType type;
    std::string text;
};

// Guards g_sent. Both the recorder and TakeSent lock it, so a line logged from another thread
// can't disturb the list while it is read.
std::mutex g_sentMutex;
std::vector<SentEvent> g_sent;

// Moves the recorded events out and leaves an empty list behind under one lock, so a second call
// returns just what was sent since the first.
std::vector<SentEvent> TakeSent() {
    std::lock_guard<std::mutex> lock(g_sentMutex);
    return std::exchange(g_sent, {});
}

}  // namespace

// Stands in for the platform's syslog sender in this test program.
bool plat::ReportSyslogEvent(const std::string& ident, plat::EventType type, const std::string& textCp932) {
    std::lock_guard<std::mutex> lock(g_sentMutex);
    g_sent.push_back({ident, type, textCp932});
    // Reports success, so these tests exercise forwarding with a sender that does not fail.
    return true;
}

namespace {

// The member order matters: home sets KELDA_HOME before log is constructed, and log is destroyed
// while the folder and the variable still exist.
class ServiceEventTest : public ::testing::Test {
protected:
    // g_sent outlives the fixture object, so events left by an earlier test are dropped here.
    void SetUp() override { TakeSent(); }
    // WriteFile truncates, so each call replaces the earlier settings completely; a key that is
    // not repeated is gone.
    void Settings(const std::string& eventlog) { WriteFile(home / "UPSdef.ini", "[eventlog]\n" + eventlog); }

    ScopedHome home;
    ServiceLog log;
};

}  // namespace

TEST_F(ServiceEventTest, NothingIsForwardedWhileSyslogIsOff) {
    // The mask has all of the low 16 bits set, so syslog=0 alone must hold both lines back.
    Settings("syslog=0\nsyslogkind=65535\n");
    log.Write(LOG_ERROR, 5, "x", nullptr, 0);
    log.Write(LOG_SERVICE, 1, "Brantelsrv", nullptr, 0);
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(ServiceEventTest, DebugLineReachesTheEventLogButNotTheFile) {
    // debuglog and syslogkind act independently: the first keeps the debug line out of the file,
    // while bit 4096 still lets it through to the event log.
    Settings("debuglog=0\nsyslog=1\nsyslogkind=4096\n");
    log.Open((home / "kelda.log").c_str(), 0x100000);
    const unsigned char data[2] = {1, 2};
    EXPECT_EQ(log.Write(LOG_DEBUG, 0x60000, "debug text", data, 2), 0);
    EXPECT_FALSE(Exists(home / "kelda.log"));
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ident, "Brantelsrv");
    EXPECT_EQ(sent[0].type, plat::EventType::Information);
    EXPECT_EQ(sent[0].text, "debug text");
}

TEST_F(ServiceEventTest, ForwardingWorksBeforeTheLogIsOpened) {
    Settings("syslog=1\nsyslogkind=256\n");
    // The result is 0 because no file is open, yet the event is still sent; the return value says
    // nothing about forwarding.
    EXPECT_EQ(log.Write(LOG_ERROR, 0x40000, "early", nullptr, 0), 0);
    EXPECT_EQ(TakeSent().size(), 1u);
}

TEST_F(ServiceEventTest, SwitchesAreReadForEveryLine) {
    // The settings change between writes on the same log object, so values cached at the first
    // line would fail here. "one" passes with bit 16, "two" is stopped by syslog=0, "three" lacks
    // bit 16 in mask 32, and "four" is a socket line that matches 32.
    Settings("syslog=1\nsyslogkind=16\n");
    log.Write(LOG_WARNING, 9, "one", nullptr, 0);
    Settings("syslog=0\nsyslogkind=16\n");
    log.Write(LOG_WARNING, 9, "two", nullptr, 0);
    Settings("syslog=1\nsyslogkind=32\n");
    log.Write(LOG_WARNING, 9, "three", nullptr, 0);
    log.Write(LOG_SOCKET, 9, "four", nullptr, 0);
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text, "one");
    EXPECT_EQ(sent[1].text, "four");
}

// One row of the mapping table: kind, code and text go in; type and message are what the recorder
// should hold. When sent is false, those last two are not compared.
struct EventCase {
    const char* name;
    int kind;
    uint32_t code;
    const char* text;
    bool sent;
    plat::EventType type;
    const char* message;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

// ServiceEventTest already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class ServiceEventMapping : public ServiceEventTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(ServiceEventMapping, KindAndCodeGiveTypeAndText) {
    const EventCase& c = GetParam();
    // Every kind but logon/logoff (1) and traffic (2) is forwarded.
    Settings("syslog=1\nsyslogkind=" + std::to_string(4 | 16 | 32 | 256 | 4096) + "\n");
    log.Write(c.kind, c.code, c.text, nullptr, 0);
    const auto sent = TakeSent();
    if (!c.sent) {
        EXPECT_TRUE(sent.empty());
        return;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ident, "Brantelsrv");
    EXPECT_EQ(sent[0].type, c.type);
    EXPECT_EQ(sent[0].text, c.message);
}

using T = plat::EventType;
// Codes 1 and 2 choose the started and stopped sentences before the kind is looked at; other codes
// pass the text through unchanged, quotes included. The last row has kind 0x10010, whose low 16
// bits are 0x10, so it is masked and typed as a warning.
const EventCase kEventCases[] = {
    {"Started", LOG_SERVICE, 1, "Brantelsrv", true, T::Information, "Brantelsrv has started."},
    {"Stopped", LOG_SERVICE, 2, "Brantelsrv", true, T::Information, "Brantelsrv has stopped."},
    {"CodeOneWinsOverWarningKind", LOG_WARNING, 1, "x", true, T::Information, "x has started."},
    {"Warning", LOG_WARNING, 0x40000, "w \"q\"", true, T::Warning, "w \"q\""},
    {"Error", LOG_ERROR, 0x40000, "e", true, T::Warning, "e"},
    {"Socket", LOG_SOCKET, 0x40000, "s", true, T::Information, "s"},
    {"ServiceOtherCode", LOG_SERVICE, 3, "svc", true, T::Information, "svc"},
    {"DebugKind", LOG_DEBUG, 0x60000, "d", true, T::Information, "d"},
    {"LogonMaskedOut", LOG_LOGON, 0x40000, "l", false, T::Information, ""},
    {"TrafficMaskedOut", LOG_TRAFFIC, 0x30001, "t", false, T::Information, ""},
    {"CombinedKindUsesLow16Bits", 0x10000 | LOG_WARNING, 7, "c", true, T::Warning, "c"},
};

// The row name becomes part of the test name, so it must be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, ServiceEventMapping, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });
