// Benchmark: duration of the engine's poll cycle over 50 healthy agents of
// mixed kinds on loopback: UPSMAN agents (kind 1) on the UPSMAN simulator and
// SNMP agents of kinds 2, 3 and 4 on the SNMP agent simulator, the kinds
// taken in turn (13 + 13 + 12 + 12).
//
//   engine_poll_cycle_mixed [cycles]      (default 8 cycles, at most 100)
//
// The engine keeps one monitor per host text, so every agent gets a loopback
// address of its own: the UPSMAN agents 127.0.0.2 and up, the SNMP agents
// 127.0.1.1 and up, all served by one SNMP simulator listening on each of
// them (one UDP port). After the timed cycles, one more pass polls each
// monitor on its own to show where the time goes per kind.
//
// Needs /usr/bin/python3, snmpsimd and snmpget.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchKit.h"
#include "collector/agents/AgentKinds.h"
#include "collector/agents/StatusBits.h"
#include "collector/agents/UPSAgentIF.h"
#include "collector/engine/AgentMonitor.h"
#include "collector/engine/Brantelcore.h"
#include "collector/engine/ErrorLog.h"
#include "collector/engine/UPSTreeSource.h"
#include "platform/Snmp.h"
#include "tests/peers/SnmpSim.h"
#include "tests/peers/MemoryTree.h"
#include "tests/peers/UpsmanSim.h"

namespace {

constexpr int kAgents = 50;
constexpr int kMaxCycles = 100;
constexpr uint32_t kFirstUpsId = 0x02000001u;
constexpr const char* kReadyOid = "1.3.6.1.2.1.33.1.4.1.0";


// The kinds in turn: agent i is of kind 1 + i % 4.
int KindOf(int i) { return AGENT_UPSMAN + i % 4; }

// The community (the simulator's data file) each SNMP kind reads.
const char* CommunityOf(int kind) {
    switch (kind) {
    case AGENT_SNMP_PRIVATE: return "priv_normal";
    case AGENT_SNMP_UPSMIB: return "std_normal";
    case AGENT_SNMP_318: return "e318_normal";
    default: return "";
    }
}

const char* KindName(int kind) {
    switch (kind) {
    case AGENT_UPSMAN: return "UPSMAN (1)";
    case AGENT_SNMP_PRIVATE: return "SNMP private (2)";
    case AGENT_SNMP_UPSMIB: return "SNMP UPS-MIB (3)";
    case AGENT_SNMP_318: return "SNMP 318 (4)";
    default: return "?";
    }
}

struct Agent {
    uint32_t upsId;
    int kind;
    std::string host;
};

std::vector<Agent> MakeAgents() {
    std::vector<Agent> agents;
    int upsman = 0, snmp = 0;
    for (int i = 0; i < kAgents; ++i) {
        const int kind = KindOf(i);
        const std::string host = kind == AGENT_UPSMAN ? "127.0.0." + std::to_string(2 + upsman++)
                                                      : "127.0.1." + std::to_string(1 + snmp++);
        agents.push_back({kFirstUpsId + static_cast<uint32_t>(i), kind, host});
    }
    return agents;
}

std::vector<std::string> HostsOf(const std::vector<Agent>& agents, bool upsman) {
    std::vector<std::string> hosts;
    for (const Agent& a : agents)
        if ((a.kind == AGENT_UPSMAN) == upsman)
            hosts.push_back(a.host);
    return hosts;
}

// Agents whose last poll failed or whose status word is not normal.
int Unhealthy(Brantelcore& engine, const std::vector<Agent>& agents) {
    int count = 0;
    for (const Agent& a : agents) {
        std::shared_ptr<AgentMonitor> monitor = engine.FindMonitor(a.upsId);
        if (!monitor || !monitor->Agent() || monitor->Countdown() != 0 ||
            !IsNormalStatusWord(monitor->Agent()->getStatus()))
            ++count;
    }
    return count;
}

int Run(int cycles, int upsmanPort, const std::vector<Agent>& agents) {
    auto tree = std::make_shared<testpeers::MemoryTree>();
    std::map<int, int> perKind;
    for (const Agent& a : agents) {
        EngineUPSEntry e;
        e.host = a.host;
        e.kind = a.kind;
        e.access = a.kind == AGENT_UPSMAN ? "upsman" : CommunityOf(a.kind);
        e.port = a.kind == AGENT_UPSMAN ? upsmanPort : 0;  // SNMP: the layer's agent port
        e.groupId = 0x01000001u;
        tree->Put(a.upsId, e);
        ++perKind[a.kind];
    }
    Brantelcore engine;
    engine.SetTreeSource(tree);
    engine.BuildMonitors();
    std::printf("mixed kinds: %d agents, %zu monitors (", kAgents, engine.MonitorCount());
    for (auto& [kind, count] : perKind)
        std::printf("%s%d x %s", kind == perKind.begin()->first ? "" : ", ", count, KindName(kind));
    std::printf(")\n");
    if (engine.MonitorCount() != agents.size()) {
        std::fprintf(stderr, "expected one monitor per agent\n");
        return 1;
    }

    std::vector<double> times;
    int failures = 0;
    for (int c = 1; c <= cycles; ++c) {
        const auto start = bench::Clock::now();
        engine.RunCycle();
        const double ms = bench::Since(start);
        times.push_back(ms);
        const int unhealthy = Unhealthy(engine, agents);
        failures += unhealthy;
        std::printf("  cycle %3d: %9.1f ms%s\n", c, ms,
                    unhealthy ? ("  (" + std::to_string(unhealthy) + " agents not healthy)").c_str() : "");
        std::fflush(stdout);
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    double total = 0;
    for (double t : times)
        total += t;
    std::printf("  cycle time over %d cycles: min %.1f ms, median %.1f ms, max %.1f ms, mean %.1f ms\n", cycles,
                sorted.front(), median, sorted.back(), total / cycles);

    // One extra pass, monitor by monitor, to attribute the cycle to the kinds.
    std::map<int, double> kindMs;
    for (const Agent& a : agents) {
        std::shared_ptr<AgentMonitor> monitor = engine.FindMonitor(a.upsId);
        if (!monitor)
            continue;
        const auto start = bench::Clock::now();
        monitor->Poll();
        kindMs[a.kind] += bench::Since(start);
    }
    std::printf("  one poll per agent, by kind:\n");
    for (auto& [kind, ms] : kindMs)
        std::printf("    %-17s %2d agents: %8.1f ms in all, %6.1f ms per agent\n", KindName(kind), perKind[kind],
                    ms, ms / perKind[kind]);
    if (failures) {
        std::fprintf(stderr, "%d agent polls were not healthy: the figures include failed polls\n", failures);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, kMaxCycles) : 8;
    const bench::TempHome home;
    if (home.Path().empty())
        return 1;
    setenv("KELDA_HOME", home.Path().c_str(), 1);
    InitErrorLog(0x100000);
    plat::SnmpInitialize();

    const std::vector<Agent> agents = MakeAgents();
    int rc = 0;
    {
        testpeers::UpsmanSim upsman(HostsOf(agents, true));
        testpeers::SnmpSim snmp(std::string(KELDA_TEST_DATA) + "/snmp", "std_normal", kReadyOid, HostsOf(agents, false));
        if (!upsman.Started()) {
            std::fprintf(stderr, "the UPSMAN agent simulator did not start\n");
            rc = 1;
        } else if (!snmp.Started()) {
            std::fprintf(stderr, "the SNMP agent simulator did not start\n%s\n", snmp.LogTail().c_str());
            rc = 1;
        } else {
            plat::SnmpSetAgentPort(snmp.Port());
            rc = Run(cycles, upsman.AgentPort(), agents);
        }
    }
    return rc;
}
