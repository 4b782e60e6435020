// Shared set-up of the UPSMAN link tests: a temporary program folder with the
// collector log and one simulator whose agents listen on loopback.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "collector/agents/UPSMANIF.h"
#include "collector/service/ServiceLog.h"
#include "peers/UpsmanSim.h"

namespace linktest {

namespace fs = std::filesystem;

// Agents of the simulator; kNoAgent has no agent listening.
constexpr const char* kAgentA = "127.0.0.2";
constexpr const char* kAgentB = "127.0.0.3";
constexpr const char* kNoAgent = "127.0.0.9";

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/kelda-link-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        home = pattern;
        setenv("KELDA_HOME", home.c_str(), 1);
        fs::copy_file(std::string(KELDA_TEST_DATA) + "/agents/kelda.dat", home + "/kelda.dat");
        std::ofstream(home + "/UPSdef.ini") << "[eventlog]\ndebuglog=1\n";
        g_serviceLog.Open((home + "/kelda.log").c_str(), 0x1000000);
        sim = std::make_unique<testpeers::UpsmanSim>(std::vector<std::string>{kAgentA, kAgentB});
        ASSERT_TRUE(sim->Started());
        UPSMANIF::SetAgentPort(sim->AgentPort());
    }
    void TearDown() override {
        sim.reset();
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    std::string home;
    std::unique_ptr<testpeers::UpsmanSim> sim;
};

// The one environment of the test program, registered on first use.
inline Environment& Env() {
    static Environment* env =
        static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));
    return *env;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim = Env().sim.get();
        ASSERT_NE(nullptr, sim);
        for (const char* a : {kAgentA, kAgentB}) {
            ASSERT_TRUE(sim->Reset(a));
            ASSERT_TRUE(sim->ClearLog(a));
        }
        UPSMANIF::SetPasswordRestoreKey(0);
    }
    void TearDown() override { UPSMANIF::SetPasswordRestoreKey(0); }

    // The command texts an agent received, without "WINCLIENT <id> ".
    std::vector<std::string> Received(const std::string& agent) {
        std::vector<std::string> texts;
        for (const std::string& entry : sim->Log(agent)) {
            size_t first = entry.find(' ');
            size_t second = first == std::string::npos ? first : entry.find(' ', first + 1);
            texts.push_back(second == std::string::npos ? entry : entry.substr(second + 1));
        }
        return texts;
    }

    std::string Home() const { return Env().home; }

    testpeers::UpsmanSim* sim = nullptr;
};

}  // namespace linktest
