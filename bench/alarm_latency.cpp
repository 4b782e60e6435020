// Benchmark: alarm latency of the collector with dead agents. A real
// "kelda doexe" polls 50 UPSMAN agents on loopback (fast agents of our own,
// so the agents' side weighs nothing); 0, 5 and 20 of them are silent (they
// take the connection and never answer, so each poll of theirs lasts the
// agent timeout). At a random moment a healthy agent goes on battery; the
// time until error.log holds its record and until a viewer's status list
// shows it is measured. The case without dead agents is the floor; the
// ratios of the other cases to it are printed.
//
// Usage: alarm_latency [samples per case] [path of kelda]
// (default 12 samples; kelda next to this program).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/collector/server/CollectorProcess.h"
#include "BenchKit.h"
#include "FastUpsmanAgents.h"
#include "collector/agents/AgentKinds.h"
#include "collector/model/TreeFileStore.h"
#include "collector/model/UPSTreeManager.h"

using namespace viewer;
using bench::Clock;

namespace {

constexpr int kAgents = 50;  // the most UPS entries the tree takes
constexpr int kDeadCases[] = {0, 5, 20};
constexpr uint32_t GET_STATUS = 34;
constexpr uint32_t ST_ON_BATTERY = 0x10;
constexpr int kPeriodMs = 5000;     // the collector's default update period
constexpr auto kGiveUp = std::chrono::seconds(60);

std::string Address(int i) { return "127.0.61." + std::to_string(i + 1); }

// The status word the viewer's status list gives for a UPS, if listed.
std::optional<uint32_t> ListedStatus(Client& client, uint32_t upsId) {
    auto reply = client.Exchange(MakeFrame(GET_STATUS, 21, client.User()));
    if (!reply || reply->Result() != 0)
        return std::nullopt;
    Cursor in(*reply, 16);
    in.Word();  // change counter
    const uint32_t count = in.Word();
    for (uint32_t i = 0; i < count && !in.Bad(); ++i) {
        uint32_t words[9];
        for (uint32_t& w : words) w = in.Word();
        in.Str();
        if (words[1] == upsId)
            return words[2];
    }
    return std::nullopt;
}

struct Figures {
    std::vector<double> log, view;  // seconds
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    const size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

bool RunCase(const std::string& kelda, benchpeers::FastUpsmanAgents& agents, int dead, int samples,
             std::mt19937& random, Figures& out) {
    for (int i = 0; i < kAgents; ++i) {
        agents.SetSilent(static_cast<size_t>(i), i < dead);
        agents.SetStateB(static_cast<size_t>(i), 1);
    }
    CollectorProcess collector(kelda);
    // The tree: the dead agents first, so that each cycle meets them first.
    ::setenv("KELDA_HOME", collector.Home().c_str(), 1);
    std::vector<NodeId> ups;
    {
        TreeFileStore store;
        UPSTreeManager tree(&store);
        for (int i = 0; i < kAgents; ++i) {
            NodeId id = 0;
            uint32_t caps = 0;
            const std::string name = "ups" + std::to_string(i);
            if (tree.AddUPS(ROOT_USER_NUMBER, ROOT_GROUP_ID, name.c_str(), "", Address(i).c_str(), "upsman",
                            static_cast<uint32_t>(agents.Port()), AGENT_UPSMAN, caps, id) != MODEL_OK) {
                std::fprintf(stderr, "the tree did not take UPS %d\n", i);
                return false;
            }
            ups.push_back(id);
        }
    }
    ::unsetenv("KELDA_HOME");
    if (!collector.Start()) {
        std::fprintf(stderr, "the collector did not start (%s)\n", kelda.c_str());
        return false;
    }
    Client viewer;
    if (!viewer.Connect(collector.Port()) ||
        viewer.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword) != 0) {
        std::fprintf(stderr, "logon failed\n");
        return false;
    }
    // Every healthy agent has been polled once.
    const auto ready = Clock::now() + kGiveUp;
    for (int i = dead; i < kAgents; ++i) {
        while (agents.VitalReads(static_cast<size_t>(i)) == 0 && Clock::now() < ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::uniform_int_distribution<int> phase(0, kPeriodMs);
    for (int s = 0; s < samples; ++s) {
        const int agent = dead + s % (kAgents - dead);
        std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
        agents.SetStateB(static_cast<size_t>(agent), 128);
        const auto changed = Clock::now();
        const std::string record = ":" + Address(agent) + ":16:";
        std::optional<double> logAt, viewAt;
        while ((!logAt || !viewAt) && Clock::now() - changed < kGiveUp) {
            const double now = std::chrono::duration<double>(Clock::now() - changed).count();
            if (!logAt && collector.ReadFile("error.log").find(record) != std::string::npos)
                logAt = now;
            if (!viewAt) {
                const auto status = ListedStatus(viewer, ups[static_cast<size_t>(agent)]);
                if (status && (*status & ST_ON_BATTERY))
                    viewAt = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!logAt || !viewAt) {
            std::fprintf(stderr, "the alarm of %s was not seen within %lld s\n", Address(agent).c_str(),
                         static_cast<long long>(kGiveUp.count()));
            return false;
        }
        out.log.push_back(*logAt);
        out.view.push_back(*viewAt);
        // Back on mains for the next samples of this agent.
        agents.SetStateB(static_cast<size_t>(agent), 1);
    }
    collector.Stop();
    return true;
}

void PrintRow(const char* what, int dead, const std::vector<double>& v, const std::vector<double>& floor) {
    std::printf("%-8s %2d/%d dead  min %6.2f  median %6.2f  p90 %6.2f  max %6.2f s   ratio to healthy: "
                "median %.2f  p90 %.2f  max %.2f\n",
                what, dead, kAgents, Percentile(v, 0), Percentile(v, 0.5), Percentile(v, 0.9), Percentile(v, 1),
                Percentile(v, 0.5) / Percentile(floor, 0.5), Percentile(v, 0.9) / Percentile(floor, 0.9),
                Percentile(v, 1) / Percentile(floor, 1));
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = bench::CountArg(argc, argv, 1, 12);
    const std::string kelda = bench::KeldaPath(argc, argv, 2);
    std::vector<std::string> addresses;
    for (int i = 0; i < kAgents; ++i) addresses.push_back(Address(i));
    benchpeers::FastUpsmanAgents agents(addresses);
    if (!agents.Started()) {
        std::fprintf(stderr, "the agents could not listen\n");
        return 1;
    }
    std::printf("alarm latency: on-battery change of a healthy agent -> error.log record (log) and -> a "
                "viewer's status list (viewer); %d agents, update period %d ms, %d samples per case\n",
                kAgents, kPeriodMs, samples);
    std::mt19937 random(20240611);
    std::vector<Figures> figures;
    for (int dead : kDeadCases) {
        Figures f;
        if (!RunCase(kelda, agents, dead, samples, random, f))
            return 1;
        figures.push_back(f);
    }
    for (size_t c = 0; c < figures.size(); ++c)
        PrintRow("log", kDeadCases[c], figures[c].log, figures[0].log);
    for (size_t c = 0; c < figures.size(); ++c)
        PrintRow("viewer", kDeadCases[c], figures[c].view, figures[0].view);
    return 0;
}
