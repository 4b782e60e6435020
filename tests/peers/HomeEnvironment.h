// Set-up made once per test program, before the first test: the temporary
// program folder, and for the UPSMAN tests one simulator whose agents
// listen on loopback with the driver aimed at its port.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collector/agents/UPSMANIF.h"
#include "peers/TestHome.h"
#include "peers/UpsmanSim.h"

namespace testpeers {

class HomeEnvironment : public ::testing::Environment {
public:
    explicit HomeEnvironment(std::string name, HomeContents contents = {})
        : m_name(std::move(name)), m_contents(std::move(contents)) {}

    void SetUp() override {
        home = std::make_unique<TestHome>(m_name, m_contents);
        ASSERT_TRUE(home->Ready());
    }
    void TearDown() override { home.reset(); }

    std::string Home() const { return home->Path(); }

    std::unique_ptr<TestHome> home;

private:
    std::string m_name;
    HomeContents m_contents;
};

// The folder holds the agents' kelda.dat and lets debug lines into the log.
class UpsmanEnvironment : public HomeEnvironment {
public:
    UpsmanEnvironment(std::string name, std::vector<std::string> agents)
        : HomeEnvironment(std::move(name), HomeContents{true, kDebugLogSettings}), m_agents(std::move(agents)) {}

    void SetUp() override {
        HomeEnvironment::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        sim = std::make_unique<UpsmanSim>(m_agents);
        ASSERT_TRUE(sim->Started());
        UPSMANIF::SetAgentPort(sim->AgentPort());
    }
    void TearDown() override {
        sim.reset();
        HomeEnvironment::TearDown();
    }

    std::unique_ptr<UpsmanSim> sim;

private:
    std::vector<std::string> m_agents;
};

}  // namespace testpeers
