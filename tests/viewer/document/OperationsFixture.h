// The long operations end to end: a real collector in a prepared folder,
// simulated UPSMAN agents on loopback addresses of the test's own (the
// agents' port is fixed, and tests of other programs may run at the same
// time), and a document logged in to the collector reporting to recorders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DocumentFixture.h"
#include "OperationsHome.h"
#include "peers/UpsmanSim.h"
#include "platform/Cp932.h"
#include "viewer/document/StringTable.h"

namespace optest {

struct LoggedMessage {
    int level;
    uint32_t upsId;
    std::string text;  // UTF-8
};

class Operations : public ::testing::Test {
protected:
    // Agents at 127.0.<octet>.2, .3, ... (agentCount of them), the tree's
    // entries on those addresses; the collector started.
    void Begin(int octet, int agentCount, int groupCount, const std::vector<UpsSpec>& ups,
               const std::string& profile = std::string()) {
        m_octet = octet;
        char pattern[] = "/tmp/velmo-ops-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::vector<std::string> agents;
        for (int k = 0; k < agentCount; ++k) agents.push_back(Agent(k));
        sim = std::make_unique<testpeers::UpsmanSim>(agents, kAgentPort, m_dir + "/agents.log");
        ASSERT_TRUE(sim->Started()) << "port " << kAgentPort << " on 127.0." << octet << ".x is taken";
        collector = std::make_unique<viewer::CollectorProcess>();
        doctest::InstallCollectorData(*collector);
        tree = OpsTree();
        ASSERT_TRUE(BuildOpsHome(*collector, groupCount, ups, tree));
        ASSERT_TRUE(collector->Start());
        viewer = std::make_unique<doctest::ViewerSide>(collector->Port(), profile);
    }

    void TearDown() override {
        if (viewer && viewer->doc->IsLoggedIn()) viewer->doc->Logout();
        viewer.reset();
        collector.reset();
        sim.reset();
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }

    std::string Agent(int k) const { return "127.0." + std::to_string(m_octet) + "." + std::to_string(k + 2); }
    CVelmoDoc& Doc() { return *viewer->doc; }

    // Logs in and loads the tree.
    bool LoginAs(const char* user, const char* password) {
        return Doc().Login("127.0.0.1", user, password) && Doc().LoadConfiguration();
    }
    bool LoginAdmin() { return LoginAs(viewer::CollectorProcess::kAdmin, viewer::CollectorProcess::kAdminPassword); }

    // Where the first request of an agent holding text came among all the
    // agents' requests, or -1.
    int FindRequest(const std::string& address, const std::string& text) const {
        return sim->FindLoggedRequest(address, text);
    }

    std::vector<LoggedMessage> Messages() {
        std::vector<LoggedMessage> out;
        CMessageLog& log = Doc().GetMessageLog();
        for (size_t i = 0; i < log.GetCount(); ++i) {
            MessageLogEntry entry;
            if (log.GetAt(i, entry)) out.push_back({entry.level, entry.upsId, plat::Cp932ToUtf8(entry.text)});
        }
        return out;
    }
    // How many messages have the text of string id for the UPS (or node) id.
    int CountMessages(uint32_t stringId, uint32_t id) {
        int n = 0;
        for (const LoggedMessage& m : Messages())
            if (m.text == LoadStringUtf8(stringId) && m.upsId == id) ++n;
        return n;
    }
    std::vector<std::pair<uint32_t, int64_t>> Progress() { return viewer->recorder.progress; }

    int m_octet = 0;
    std::string m_dir;
    std::unique_ptr<testpeers::UpsmanSim> sim;
    std::unique_ptr<viewer::CollectorProcess> collector;
    OpsTree tree;
    std::unique_ptr<doctest::ViewerSide> viewer;
};

}  // namespace optest
