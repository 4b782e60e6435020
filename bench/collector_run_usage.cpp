// Benchmark: CPU time and peak memory of the collector (`kelda doexe`) while
// it monitors 50 simulated UPSMAN agents on loopback.
//
//   collector_run_usage [seconds] [silent]   (default 60 s, 0 silent agents)
//
// With silent agents (connection accepted, LOGON never answered) the stop
// line shows how long the collector takes to stop while a poll hangs.
//
// The collector is the `kelda` next to this program; it runs in a temporary
// program folder with the default update rate (5 s) and is stopped with
// SIGTERM. Needs /usr/bin/python3 and the simulator of tests/peers.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../tests/collector/server/CollectorProcess.h"
#include "BenchKit.h"
#include "collector/model/TreeFileStore.h"
#include "collector/model/UPSTreeManager.h"
#include "platform/Ini.h"
#include "tests/peers/ListenPort.h"
#include "tests/peers/UpsmanSim.h"

namespace {

constexpr int kAgents = 50;

}  // namespace

int main(int argc, char** argv) {
    const int seconds = bench::CountArg(argc, argv, 1, 60);
    const int silent = argc > 2 ? std::min(kAgents, std::max(0, std::atoi(argv[2]))) : 0;
    const std::string kelda = bench::KeldaNextToProgram();

    const bench::TempHome folder;
    if (folder.Path().empty())
        return 1;
    const std::string& home = folder.Path();

    std::vector<std::string> agents;
    for (int i = 0; i < kAgents; ++i)
        agents.push_back("127.0.0." + std::to_string(i + 2));
    int rc = 0;
    {
        testpeers::UpsmanSim sim(agents);
        if (!sim.Started()) {
            std::fprintf(stderr, "the agent simulator did not start\n");
            return 1;
        }
        for (int i = 0; i < silent; ++i)
            sim.Set(agents[static_cast<size_t>(i)], "reply.LOGON", "silent");
        plat::WriteProfileString(home + "UPSdef.ini", "PORT", "PortNo",
                                 std::to_string(testpeers::FreeListenPort()).c_str());
        setenv("KELDA_HOME", home.c_str(), 1);
        {
            TreeFileStore store;
            UPSTreeManager tree(&store);
            for (int i = 0; i < kAgents; ++i) {
                uint32_t caps = 0;
                NodeId id = 0;
                const std::string name = "ups" + std::to_string(i);
                tree.AddUPS(ROOT_USER_NUMBER, ROOT_GROUP_ID, name.c_str(), "", agents[static_cast<size_t>(i)].c_str(), "upsman",
                            static_cast<uint32_t>(sim.AgentPort()), AGENT_UPSMAN, caps, id);
            }
        }

        std::string bin = kelda;
        std::string verb = "doexe";
        char* args[] = {bin.data(), verb.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, bin.c_str(), nullptr, nullptr, args, environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", bin.c_str());
            rc = 1;
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const auto stopAt = bench::Clock::now();
            ::kill(pid, SIGTERM);
            int status = 0;
            rusage usage{};
            pid_t done = 0;
            for (int i = 0; i < 600 && done == 0; ++i) {
                done = ::wait4(pid, &status, WNOHANG, &usage);
                if (done == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (done != pid) {
                ::kill(pid, SIGKILL);
                ::wait4(pid, &status, 0, &usage);
                std::fprintf(stderr, "the collector did not stop within 60 s\n");
                rc = 1;
            }
            const double stopMs = bench::Since(stopAt);
            const double user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
            const double sys = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
            std::printf("collector with %d agents (%d silent) for %d s\n", kAgents, silent, seconds);
            std::printf("  cpu user   : %8.3f s\n", user);
            std::printf("  cpu system : %8.3f s\n", sys);
            std::printf("  cpu share  : %8.3f %%\n", 100.0 * (user + sys) / seconds);
            std::printf("  peak rss   : %8ld KiB\n", usage.ru_maxrss);
            std::printf("  stop took  : %8.1f ms\n", stopMs);
            std::printf("  agent polls: %8d connections on the first agent\n", sim.Connections(agents[0]));
        }
    }
    return rc;
}
