// The main window's commands that reach past the collector's tree: ping and
// the external monitor started for a UPS, the collector's IP allow list
// edited through a downloaded copy, and the server information.
#include "CommandsFixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "common/AgentKinds.h"
#include "platform/LocalAddress.h"
#include "viewer/dialogs/CommandOutputDlg.h"
#include "viewer/dialogs/IpFilterDlg.h"
#include "viewer/dialogs/ServerInfoDlg.h"
#include "viewer/document/StringTable.h"

using dlgtest::PressCancel;
using dlgtest::PressOk;
using uitest::Commands;

namespace {

// The expected box and log texts are looked up by these string-table ids with LoadStringUtf8, so
// the tests hold no copy of the wording.
constexpr uint32_t IDS_MONITOR_NOT_INSTALLED = 62558;
constexpr uint32_t IDS_COMMAND_FAILED = 62552;

// Sorted because a directory iterator gives entries in no set order, and two listings are compared
// with ==. The error_code keeps a missing folder from throwing: it reads as an empty list.
std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The ping templates of a profile: the stand-in ping with these arguments.
std::string PingProfile(const std::string& arguments, const std::string& program = PING_STANDIN) {
    // Program and arguments are joined by one space: "-c 1 %IPADDRESS%" with "/nonexistent/ping"
    // gives "cmdNT=/nonexistent/ping -c 1 %IPADDRESS%". The cmd95 line differs from it, so a
    // command built from the wrong template would show in the window's title.
    return "[ping]\nping=1\ncmdNT=" + program + " " + arguments + "\ncmd95=ping %IPADDRESS%\n";
}

std::string Output(const CCommandOutputDlg& window) {
    auto* output = window.Control<QPlainTextEdit>(CCommandOutputDlg::IDC_OUTPUT);
    return output ? output->toPlainText().toStdString() : std::string();
}

// Counts without overlap, as each search resumes behind the last match: "aa" in "aaaa" gives 2.
// The part must not be empty, or the position would never advance and the loop would not end.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Signal 0 delivers nothing and just asks whether the process exists. An ended child that nobody
// has waited for still exists, so true means it was reaped too. qWaitFor runs the event loop
// between the checks.
bool ProcessGone(qint64 pid) {
    return QTest::qWaitFor([pid] { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }, 5000);
}

class Tools : public Commands {
protected:
    // A collector whose tree holds one UPS (its agent at Agent(0)), logged
    // in, the UPS selected.
    void StartWithOneUps(int octet, const std::string& profile = std::string()) {
        // Must come before Start: Agent(0) is evaluated while Start's arguments are built.
        m_octet = octet;  // Agent() names the addresses
        Start(octet, 1, 1, {{"U1", Agent(0), AGENT_UPSMAN, 0}}, profile);
        // A failed ASSERT inside Start leaves Start alone, not its caller, so it has to be asked
        // for here. The tests repeat the check after this method for the same reason.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(Connect());
        Select(tree.ups[0]);
    }
};

TEST_F(Tools, PingShowsTheCommandsOutputInAWindowOfItsOwn) {
    StartWithOneUps(184, PingProfile("-c 3 -w %IPADDRESS%"));
    if (HasFatalFailure()) return;

    ASSERT_TRUE(Trigger(ID_UPS_PING));

    // QPointer turns null when the window is deleted, which lets the end of the test ask whether
    // it is gone without touching freed memory.
    QPointer<CCommandOutputDlg> window = host->window.findChild<CCommandOutputDlg*>();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle().toStdString(), std::string(PING_STANDIN) + " -c 3 -w " + Agent(0));
    // The template's words are the arguments, the address one of them; the
    // replies (a character of each written in two pieces) read whole.
    const std::string a = Agent(0);
    const std::string expected = "PING -c 3 -w " + a + "\n" + a + " からの応答: seq=1\n" + a +
                                 " からの応答: seq=2\n" + a + " からの応答: seq=3\n";
    // The process id falls to 0 once the command has ended. Both conditions sit in one probe, so
    // the end and the last piece of output may arrive in either order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->ProcessId() == 0 && Output(*window) == expected; }, 10000))
        << Output(*window);
    // The window stays with the output after the command's end.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(host->boxes.empty());
#ifdef KELDA_UI_SHOTS
    window->grab().save(QStringLiteral(KELDA_UI_SHOTS "/ping-window.png"));
#endif

    dlgtest::Click(*window, CVelmoDialog::IDCANCEL);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000)) << "a closed window goes";
}

TEST_F(Tools, ALongPingLeavesTheMainWindowFreeAndEndsWithItsWindow) {
    StartWithOneUps(190, PingProfile("%IPADDRESS%"));
    if (HasFatalFailure()) return;
    // Takes the part of the user's input in the main window. setCentralWidget hands it to that
    // window, which deletes it.
    auto* typed = new QLineEdit(&host->window);
    host->window.setCentralWidget(typed);
    host->window.show();

    // However the window goes, the command ends with it.
    const struct {
        const char* how;
        std::function<void(CCommandOutputDlg&)> end;
    } cases[] = {
        {"its close button", [](CCommandOutputDlg& w) { dlgtest::Click(w, CVelmoDialog::IDCANCEL); }},
        {"the window closed", [](CCommandOutputDlg& w) { w.close(); }},
        {"the window deleted, as when the main window goes", [](CCommandOutputDlg& w) { delete &w; }},
    };
    // Every round starts a command of its own and ends it in another way, checking the process
    // first and then the window.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Without this the second round would read "abcabc".
        typed->clear();
        // The command returns while the program runs.
        ASSERT_TRUE(Trigger(ID_UPS_PING));
        QPointer<CCommandOutputDlg> window = host->window.findChild<CCommandOutputDlg*>();
        ASSERT_TRUE(window);
        // Kept now, because the window can't be asked once it is gone.
        const qint64 pid = window->ProcessId();
        // Has to stop the test: kill with pid 0 would address the test's own process group, and
        // ProcessGone would wait in vain.
        ASSERT_NE(pid, 0);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // Its output grows while the main window takes the user's input.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Count(Output(*window), "からの応答") >= 2; }, 10000));
        QTest::keyClicks(typed, QStringLiteral("abc"));
        EXPECT_EQ(typed->text().toStdString(), "abc");
        // A third reply after the typing shows that the command kept running and its output was
        // still being read.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Count(Output(*window), "からの応答") >= 3; }, 10000));

        c.end(*window);
        EXPECT_TRUE(ProcessGone(pid));
        // The next round's findChild must not meet this round's window, so the deletion is awaited
        // here.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));
    }
    EXPECT_TRUE(host->boxes.empty());
}

TEST_F(Tools, APingCommandThatCannotStartIsReported) {
    StartWithOneUps(191, PingProfile("-c 1 %IPADDRESS%", "/nonexistent/ping"));
    if (HasFatalFailure()) return;

    // Trigger is true even though the program can't start; the failure shows in the message box,
    // and no output window is left behind.
    ASSERT_TRUE(Trigger(ID_UPS_PING));

    ASSERT_EQ(host->boxes.size(), 1u);
    EXPECT_EQ(host->boxes[0].text, LoadStringUtf8(IDS_COMMAND_FAILED));
    EXPECT_EQ(host->window.findChild<CCommandOutputDlg*>(), nullptr);
}

TEST_F(Tools, AMissingMonitorProgramIsShownAndLogged) {
    StartWithOneUps(185);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(Trigger(ID_UPS_MONITOR));

    ASSERT_EQ(host->boxes.size(), 1u);
    EXPECT_EQ(host->boxes[0].text, LoadStringUtf8(IDS_MONITOR_NOT_INSTALLED));
    bool logged = false;
    for (const optest::LoggedMessage& m : Messages())
        if (m.text == LoadStringUtf8(IDS_MONITOR_NOT_INSTALLED)) {
            // The flag is needed because the checks beside it don't run when no message matches.
            logged = true;
            EXPECT_EQ(m.level, MSG_LEVEL_ERROR);
            EXPECT_EQ(m.upsId, tree.ups[0]);
        }
    EXPECT_TRUE(logged);
}

TEST_F(Tools, TheIpAllowListIsDownloadedEditedAndSentBack) {
    // Set by hand, as this test needs no UPS and so goes past StartWithOneUps.
    m_octet = 186;
    Start(186, 1, 1, {});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    const std::string temp = viewer->home.Path() + "/temp";
    // Each later listing is compared with this one, so a copy left behind by a failed, cancelled
    // or finished edit would show as an extra name.
    const std::vector<std::string> before = Files(temp);

    // Without the collector's file there is nothing to edit, and nothing is sent.
    ASSERT_TRUE(Trigger(ID_SERVER_IPFILTER));
    EXPECT_TRUE(modal.seen.empty());
    EXPECT_EQ(dialogBoxes.texts, (std::vector<std::string>{"ファイルの獲得に失敗しました。"}));
    EXPECT_EQ(Files(temp), before);
    EXPECT_EQ(collector->ReadFile("System/sec.ini"), "");

    // The list put in place at installation: every address allowed, no entries.
    collector->WriteFile("System/sec.ini", doctest::ReadPath(std::string(KELDA_RESOURCES) + "/sec.ini"));
    // The answer is queued before the command, because the dialog opens and closes inside Trigger.
    modal.Then("CIpFilterDlg", [&](CVelmoDialog& d) {
        EXPECT_TRUE(d.Control<QRadioButton>(CIpFilterDlg::IDC_ALLOW_ALL)->isChecked());
        EXPECT_EQ(d.Control<QTreeWidget>(CIpFilterDlg::IDC_LIST)->topLevelItemCount(), 0);
        PressCancel(d);
    });
    ASSERT_TRUE(Trigger(ID_SERVER_IPFILTER));
    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CIpFilterDlg"}));
    // The texts add up over the test: the one counted here is from the failed download above.
    EXPECT_EQ(dialogBoxes.texts.size(), 1u);

    collector->WriteFile("System/sec.ini", "[VELMO_IP_LIST]\nallallow=0\nmax=8\nnum=2\nip1=127.0.0.1\nip2=10.0.0.2\n");
    // Cancel sends nothing back.
    modal.Then("CIpFilterDlg", PressCancel);
    ASSERT_TRUE(Trigger(ID_SERVER_IPFILTER));
    EXPECT_EQ(Files(temp), before) << "the downloaded copy is deleted";

    modal.Then("CIpFilterDlg", [&](CVelmoDialog& d) {
        auto* list = d.Control<QTreeWidget>(CIpFilterDlg::IDC_LIST);
        for (int row = 0; list && row < list->topLevelItemCount(); ++row)
            list->topLevelItem(row)->setSelected(list->topLevelItem(row)->text(0) == "10.0.0.2");
        dlgtest::Click(d, CIpFilterDlg::IDC_DELETE);
        PressOk(d);
    });
    ASSERT_TRUE(Trigger(ID_SERVER_IPFILTER));

    // One entry each for the untouched list, the cancelled edit and this one. The attempt without
    // a file opened no dialog.
    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CIpFilterDlg", "CIpFilterDlg", "CIpFilterDlg"}));
    const std::string stored = collector->ReadFile("System/sec.ini");
    EXPECT_NE(stored.find("num=1"), std::string::npos) << stored;
    EXPECT_NE(stored.find("ip1=127.0.0.1"), std::string::npos) << stored;
    EXPECT_EQ(Files(temp), before) << "the sent copy is deleted";
}

TEST_F(Tools, ServerInformationShowsWhatTheCollectorTold) {
    m_octet = 187;
    Start(187, 1, 1, {});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    // Filled while the dialog is open and compared after it has closed. A label that isn't found
    // leaves no entry, which then reads as an empty text and fails the comparisons.
    std::map<int, std::string> shown;
    modal.Then("CServerInfoDlg", [&](CVelmoDialog& d) {
        for (int id : {CServerInfoDlg::IDC_HOST, CServerInfoDlg::IDC_VERSION, CServerInfoDlg::IDC_SERVER_NAME})
            if (auto* label = d.Control<QLabel>(id)) shown[id] = label->text().toStdString();
        PressOk(d);
    });

    ASSERT_TRUE(Trigger(ID_SERVER_INFO));

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CServerInfoDlg"}));
    // The collector on this machine: the machine's own address on its network.
    std::string own;
    ASSERT_TRUE(plat::LocalHostIPv4(own));
    EXPECT_EQ(shown[CServerInfoDlg::IDC_HOST], own);
    // The document keeps its texts in CP932 and the labels were read as UTF-8, hence the
    // conversion.
    EXPECT_EQ(shown[CServerInfoDlg::IDC_VERSION], plat::Cp932ToUtf8(Doc().GetCollectorVersion()));
    // Two empty texts would pass the comparison above, so the version must also be present.
    EXPECT_FALSE(shown[CServerInfoDlg::IDC_VERSION].empty());
    EXPECT_EQ(shown[CServerInfoDlg::IDC_SERVER_NAME], plat::Cp932ToUtf8(Doc().GetRootNode()->GetDisplayName()));
}

}  // namespace
