// Shared set-up of the UPSMAN control tests: a temporary program folder, the
// collector log in it and one simulator with a few agents on loopback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector/agents/UPSAgentIF.h"
#include "collector/agents/UPSMANIF.h"
#include "collector/service/ServiceLog.h"
#include "peers/UpsmanSim.h"

namespace controltest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline const std::vector<std::string>& Agents() {
    static const std::vector<std::string> agents = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    return agents;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/kelda-control-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        home = pattern;
        setenv("KELDA_HOME", home.c_str(), 1);
        fs::copy_file(std::string(KELDA_TEST_DATA) + "/agents/kelda.dat", home + "/kelda.dat");
        std::ofstream(home + "/UPSdef.ini") << "[eventlog]\ndebuglog=1\n";
        g_serviceLog.Open((home + "/kelda.log").c_str(), 0x1000000);
        sim = std::make_unique<testpeers::UpsmanSim>(Agents());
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

inline Environment*& Env() {
    static Environment* env = nullptr;
    return env;
}

// Registers the environment once per test program (call from one file).
inline void RegisterEnvironment() {
    Env() = static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));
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

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim = Env()->sim.get();
        for (const std::string& a : Agents()) {
            ASSERT_TRUE(sim->Reset(a));
            ASSERT_TRUE(sim->ClearLog(a));
        }
    }

    std::shared_ptr<UPSMANIF> Driver(const std::string& host, int timeoutMs = 2000) {
        auto agent = std::make_shared<UPSMANIF>();
        agent->setTarget(host.c_str(), UPSMAN_PORT, "typed-password", timeoutMs);
        return agent;
    }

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

    // The same without the logon and logoff requests.
    std::vector<std::string> Commands(const std::string& agent) {
        std::vector<std::string> texts;
        for (const std::string& t : Received(agent))
            if (t != "LOGON" && t != "UPS_GET_INFO" && t != "LOGOFF") texts.push_back(t);
        return texts;
    }

    std::string Home() const { return Env()->home; }

    testpeers::UpsmanSim* sim = nullptr;
};

}  // namespace controltest
