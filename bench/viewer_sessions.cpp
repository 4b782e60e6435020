// Viewer sessions under load: 20 sessions (the most [userthread] allows)
// logged on at once against a running "kelda doexe", each sending CMD_POLL and
// CMD_GET_SYSTEM_INFO in turn for a fixed number of requests. Prints requests
// per second, p50/p99 latency and the collector's peak memory (VmHWM).
//
// Usage: viewer_sessions [requests per session] [path of kelda]
// (default 2000 requests; kelda next to this program).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/collector/server/CollectorProcess.h"
#include "BenchKit.h"

using namespace viewer;
using bench::Clock;

namespace {

constexpr int kSessions = 20;
constexpr int kUsers = 10;  // the most users the collector keeps

std::string PeakMemory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
    return " unknown";
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = bench::CountArg(argc, argv, 1, 2000);
    const std::string kelda = bench::KeldaPath(argc, argv, 2);

    // Users u1..u9 besides the administrator; each user is logged on twice,
    // under two passwords (a logon with the password of a running logon of
    // the same user would be refused).
    CollectorProcess collector(kelda);
    collector.AddSettings("[userthread]\ninit=20\nmax=20\n");
    std::string users = std::string("[USERNUM]\nNUM=") + std::to_string(kUsers) + "\n[ROOTUSER]\nNAME=admin\nPASSWORD=" +
                        PasswordList("first") + "\nACCESSRIGHT=0\n";
    for (int k = 1; k < kUsers; ++k)
        users += "[USER" + std::to_string(k) + "]\nNAME=u" + std::to_string(k) + "\nPASSWORD=" + PasswordList("first") +
                 "\nACCESSRIGHT=0\n";
    collector.WriteFile("UserList.ini", users);
    if (!collector.Start()) {
        std::fprintf(stderr, "the collector did not start (%s)\n", kelda.c_str());
        return 1;
    }

    std::vector<std::unique_ptr<Client>> clients;
    auto logon = [&](const std::string& name, const std::string& password) {
        auto client = std::make_unique<Client>();
        if (!client->Connect(collector.Port()) || client->Logon(name, password) != 0) {
            std::fprintf(stderr, "logon of %s failed\n", name.c_str());
            std::exit(1);
        }
        clients.push_back(std::move(client));
    };
    for (int k = 0; k < kUsers; ++k) logon(k == 0 ? "admin" : "u" + std::to_string(k), "first");
    Client& admin = *clients[0];
    for (int k = 0; k < kUsers; ++k) {
        const uint32_t number = clients[static_cast<size_t>(k)]->User();
        auto reply = admin.Exchange(
            MakeFrame(MODIFY_USER, 1, 1, Body().Word(number).Word(1).Word(2).Str(PasswordList("second"))));
        if (!reply || reply->Result() != 0) {
            std::fprintf(stderr, "password change failed\n");
            return 1;
        }
    }
    for (int k = 0; k < kUsers; ++k) logon(k == 0 ? "admin" : "u" + std::to_string(k), "second");

    std::vector<std::vector<double>> latencies(kSessions);
    std::vector<int> failures(kSessions, 0);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int s = 0; s < kSessions; ++s) {
        threads.emplace_back([&, s] {
            Client& client = *clients[static_cast<size_t>(s)];
            latencies[static_cast<size_t>(s)].reserve(static_cast<size_t>(requests));
            for (int i = 0; i < requests; ++i) {
                const uint32_t command = i % 2 == 0 ? POLL : GET_SYSTEM_INFO;
                const auto sent = Clock::now();
                auto reply = client.Exchange(MakeFrame(command, static_cast<uint32_t>(i), client.User()));
                if (!reply || reply->Result() != 0 || reply->Command() != (command | 0x8000)) {
                    ++failures[static_cast<size_t>(s)];
                    return;
                }
                latencies[static_cast<size_t>(s)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> all;
    int failed = 0;
    for (int s = 0; s < kSessions; ++s) {
        all.insert(all.end(), latencies[static_cast<size_t>(s)].begin(), latencies[static_cast<size_t>(s)].end());
        failed += failures[static_cast<size_t>(s)];
    }
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) { return all.empty() ? 0.0 : all[static_cast<size_t>(p * (all.size() - 1))]; };

    std::printf("sessions            %d\n", kSessions);
    std::printf("requests            %zu (%d per session, %d sessions failed)\n", all.size(), requests, failed);
    std::printf("requests/second     %.0f\n", static_cast<double>(all.size()) / seconds);
    std::printf("latency p50         %.1f us\n", percentile(0.50));
    std::printf("latency p99         %.1f us\n", percentile(0.99));
    std::printf("collector VmHWM    %s\n", PeakMemory(collector.Pid()).c_str());
    clients.clear();
    collector.Stop();
    return failed == 0 ? 0 : 1;
}
