// Shared set-up of the UPSMAN control tests: a temporary program folder, the
// collector log in it and one simulator with a few agents on loopback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collector/agents/UPSAgentIF.h"
#include "collector/agents/UPSMANIF.h"
#include "peers/HomeEnvironment.h"

namespace controltest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline const std::vector<std::string>& Agents() {
    static const std::vector<std::string> agents = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    return agents;
}

using Environment = testpeers::UpsmanEnvironment;

inline Environment*& Env() {
    static Environment* env = nullptr;
    return env;
}

// Registers the environment once per test program (call from one file).
inline void RegisterEnvironment() {
    Env() = static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment("control", Agents())));
}

using testpeers::ReadFile;
using testpeers::WriteFile;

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
    std::vector<std::string> Received(const std::string& agent) { return sim->Texts(agent); }

    // The same without the logon and logoff requests.
    std::vector<std::string> Commands(const std::string& agent) {
        std::vector<std::string> texts;
        for (const std::string& t : Received(agent))
            if (t != "LOGON" && t != "UPS_GET_INFO" && t != "LOGOFF") texts.push_back(t);
        return texts;
    }

    std::string Home() const { return Env()->Home(); }

    testpeers::UpsmanSim* sim = nullptr;
};

}  // namespace controltest
