// Connections that never log on: opens N idle connections (default 3000)
// from 127.0.0.1, or spread over A addresses 127.0.1.1 onwards, to a running
// "kelda doexe", then logs the administrator on from 127.0.0.2. Prints the collector's threads, descriptors and memory at
// rest (the floor) and with the crowd open, and how long the logon took.
//
// Usage: viewer_connection_storm [connections] [path of kelda] [addresses]
// (kelda next to this program by default).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "../tests/collector/server/CollectorProcess.h"
#include "../tests/collector/server/ProcessProbe.h"
#include "BenchKit.h"

using namespace viewer;
using bench::Clock;

namespace {

void PrintState(const char* what, pid_t pid) {
    std::printf("%-22s threads %4ld  descriptors %5ld  VmRSS %7ld kB  VmHWM %7ld kB\n", what, ProcessThreads(pid),
                ProcessDescriptors(pid), ProcessStatusField(pid, "VmRSS:"), ProcessStatusField(pid, "VmHWM:"));
}

}  // namespace

int main(int argc, char** argv) {
    const long connections = argc > 1 ? std::max(1L, std::atol(argv[1])) : 3000;
    const std::string kelda = bench::KeldaPath(argc, argv, 2);
    const long addresses = argc > 3 ? std::max(1L, std::min(250L, std::atol(argv[3]))) : 1;
    if (!RaiseDescriptorLimit(static_cast<rlim_t>(connections) + 256)) {
        std::fprintf(stderr, "cannot raise the descriptor limit to %ld\n", connections + 256);
        return 1;
    }
    CollectorProcess collector(kelda);
    if (!collector.Start()) {
        std::fprintf(stderr, "the collector did not start (%s)\n", kelda.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    PrintState("at rest", collector.Pid());

    RawConnections crowd;
    const auto opening = Clock::now();
    while (static_cast<long>(crowd.Count()) < connections && Clock::now() - opening < std::chrono::seconds(60))
    {
        const std::string source =
            addresses == 1 ? "127.0.0.1" : "127.0.1." + std::to_string(1 + crowd.Count() % addresses);
        if (!crowd.Open(collector.Port(), source.c_str(), 2000)) break;
    }
    std::printf("%zu idle connections from %ld addresses opened in %lld ms\n", crowd.Count(), addresses,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opening).count()));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    PrintState("with the crowd", collector.Pid());

    Client admin;
    const auto asked = Clock::now();
    int32_t result = 0x7FFFFFFF;
    if (admin.Connect(collector.Port(), "127.0.0.2"))
        result = admin.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword);
    std::printf("administrator logon from 127.0.0.2: result 0x%X after %lld ms\n", static_cast<unsigned>(result),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()));
    PrintState("after the logon", collector.Pid());
    crowd.CloseAll();
    return result == 0 ? 0 : 2;
}
