// The main window's commands that reach past the collector's tree: ping and
// the external monitor started for a UPS, the collector's IP allow list
// edited through a downloaded copy, and the server information.
#include "CommandsFixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QLabel>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/AgentKinds.h"
#include "viewer/dialogs/IpFilterDlg.h"
#include "viewer/dialogs/ServerInfoDlg.h"
#include "viewer/document/StringTable.h"

using dlgtest::PressCancel;
using dlgtest::PressOk;
using uitest::Commands;

namespace {

constexpr uint32_t IDS_MONITOR_NOT_INSTALLED = 62558;

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Tools : public Commands {
protected:
    void TearDown() override {
        ::unsetenv("ARGV_RECORD_FILE");
        Commands::TearDown();
    }
};

TEST_F(Tools, PingRunsTheTemplateWithTheUpsAddressAndWaitsForItsEnd) {
    m_octet = 184;  // Agent() below names its addresses
    Start(184, 1, 1, {{"U1", Agent(0), AGENT_UPSMAN, 0}},
          std::string("[ping]\nping=1\ncmdNT=") + ARGV_RECORDER + " -c 1 -w %IPADDRESS%\ncmd95=ping %IPADDRESS%\n");
    if (HasFatalFailure()) return;
    const std::string record = m_dir + "/ping";
    ::setenv("ARGV_RECORD_FILE", record.c_str(), 1);
    ASSERT_TRUE(Connect());
    Select(tree.ups[0]);

    ASSERT_TRUE(Trigger(ID_UPS_PING));

    // The program has ended when the command returns.
    const std::vector<std::string> lines = Lines(record + ".done");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"-c", "1", "-w", Agent(0)}));
    EXPECT_TRUE(host->boxes.empty());
}

TEST_F(Tools, AMissingMonitorProgramIsShownAndLogged) {
    m_octet = 185;  // Agent() below names its addresses
    Start(185, 1, 1, {{"U1", Agent(0), AGENT_UPSMAN, 0}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    Select(tree.ups[0]);

    ASSERT_TRUE(Trigger(ID_UPS_MONITOR));

    ASSERT_EQ(host->boxes.size(), 1u);
    EXPECT_EQ(host->boxes[0].text, LoadStringUtf8(IDS_MONITOR_NOT_INSTALLED));
    bool logged = false;
    for (const optest::LoggedMessage& m : Messages())
        if (m.text == LoadStringUtf8(IDS_MONITOR_NOT_INSTALLED)) {
            logged = true;
            EXPECT_EQ(m.level, MSG_LEVEL_ERROR);
            EXPECT_EQ(m.upsId, tree.ups[0]);
        }
    EXPECT_TRUE(logged);
}

TEST_F(Tools, TheIpAllowListIsDownloadedEditedAndSentBack) {
    m_octet = 186;
    Start(186, 1, 1, {});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Connect());
    const std::string temp = viewer->home.Path() + "/temp";
    const std::vector<std::string> before = Files(temp);

    // Without the collector's file there is nothing to edit, and nothing is sent.
    ASSERT_TRUE(Trigger(ID_SERVER_IPFILTER));
    EXPECT_TRUE(modal.seen.empty());
    EXPECT_EQ(Files(temp), before);
    EXPECT_EQ(collector->ReadFile("System/sec.ini"), "");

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

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CIpFilterDlg", "CIpFilterDlg"}));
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
    std::map<int, std::string> shown;
    modal.Then("CServerInfoDlg", [&](CVelmoDialog& d) {
        for (int id : {CServerInfoDlg::IDC_HOST, CServerInfoDlg::IDC_VERSION, CServerInfoDlg::IDC_SERVER_NAME})
            if (auto* label = d.Control<QLabel>(id)) shown[id] = label->text().toStdString();
        PressOk(d);
    });

    ASSERT_TRUE(Trigger(ID_SERVER_INFO));

    EXPECT_EQ(modal.seen, (std::vector<std::string>{"CServerInfoDlg"}));
    EXPECT_EQ(shown[CServerInfoDlg::IDC_HOST], "127.0.0.1");
    EXPECT_EQ(shown[CServerInfoDlg::IDC_VERSION], plat::Cp932ToUtf8(Doc().GetCollectorVersion()));
    EXPECT_FALSE(shown[CServerInfoDlg::IDC_VERSION].empty());
    EXPECT_EQ(shown[CServerInfoDlg::IDC_SERVER_NAME], plat::Cp932ToUtf8(Doc().GetRootNode()->GetDisplayName()));
}

}  // namespace
