// Benchmark: duration of the engine's poll cycle over 50 simulated UPSMAN
// agents on loopback, all healthy, then with 5 of them silent (the connection
// is accepted but LOGON is never answered, as with a hung agent).
//
//   engine_poll_cycle [cycles]      (default 8 cycles per scenario)
//
// Needs /usr/bin/python3 and the simulator of tests/peers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchKit.h"
#include "collector/engine/AlarmHistory.h"
#include "collector/engine/Brantelcore.h"
#include "collector/engine/ErrorLog.h"
#include "collector/engine/UPSTreeSource.h"
#include "tests/peers/MemoryTree.h"
#include "tests/peers/UpsmanSim.h"

namespace {

constexpr int kAgents = 50;
constexpr int kSilent = 5;


std::string Address(int i) { return "127.0.0." + std::to_string(i + 2); }

void RunScenario(const char* name, testpeers::UpsmanSim& sim, int cycles) {
    auto tree = std::make_shared<testpeers::MemoryTree>();
    for (int i = 0; i < kAgents; ++i) {
        EngineUPSEntry e;
        e.host = Address(i);
        e.access = "upsman";
        e.kind = 1;
        e.port = sim.AgentPort();
        e.groupId = 0x01000001u;
        tree->Put(0x02000001u + static_cast<uint32_t>(i), e);
    }
    Brantelcore engine;
    engine.SetTreeSource(tree);
    engine.BuildMonitors();
    std::printf("%s: %d agents\n", name, kAgents);
    double total = 0;
    for (int c = 1; c <= cycles; ++c) {
        const auto start = bench::Clock::now();
        engine.RunCycle();
        const double ms = bench::Since(start);
        total += ms;
        std::printf("  cycle %2d: %9.1f ms\n", c, ms);
        std::fflush(stdout);
    }
    std::printf("  mean     : %9.1f ms over %d cycles\n", total / cycles, cycles);
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = bench::CountArg(argc, argv, 1, 8);
    const bench::TempHome home;
    if (home.Path().empty())
        return 1;
    setenv("KELDA_HOME", home.Path().c_str(), 1);
    InitErrorLog(0x100000);

    std::vector<std::string> agents;
    for (int i = 0; i < kAgents; ++i)
        agents.push_back(Address(i));
    int rc = 0;
    {
        testpeers::UpsmanSim sim(agents);
        if (!sim.Started()) {
            std::fprintf(stderr, "the agent simulator did not start\n");
            rc = 1;
        } else {
            RunScenario("healthy", sim, cycles);
            for (int i = 0; i < kSilent; ++i)
                sim.Set(Address(i), "reply.LOGON", "silent");
            RunScenario("5 silent", sim, cycles);
        }
    }
    return rc;
}
