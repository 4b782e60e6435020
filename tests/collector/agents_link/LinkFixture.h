// Shared set-up of the UPSMAN link tests: a temporary program folder with the
// collector log and one simulator whose agents listen on loopback.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collector/agents/UPSMANIF.h"
#include "peers/HomeEnvironment.h"

namespace linktest {

namespace fs = std::filesystem;

// Agents of the simulator; kNoAgent has no agent listening.
constexpr const char* kAgentA = "127.0.0.2";
constexpr const char* kAgentB = "127.0.0.3";
constexpr const char* kNoAgent = "127.0.0.9";

using Environment = testpeers::UpsmanEnvironment;

// The one environment of the test program, registered on first use.
inline Environment& Env() {
    static Environment* env =
        static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment("link", {kAgentA, kAgentB})));
    return *env;
}

using testpeers::ReadFile;
using testpeers::WriteFile;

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
    std::vector<std::string> Received(const std::string& agent) { return sim->Texts(agent); }

    std::string Home() const { return Env().Home(); }

    testpeers::UpsmanSim* sim = nullptr;
};

}  // namespace linktest
