// The viewer's two recurring requests against a running "kelda doexe" with 50
// UPS entries on simulated UPSMAN agents, all on battery: the status poll
// (the document's GetStatusList: exchange through the client thread, parse,
// node flags) and the measured-value refresh (the document's live-data
// request frame exchanged through the client thread, then the reply applied
// as the main window applies it: cache, counters, change hint), each side by
// side with the bare exchange of the same request frame by a plain test
// client in this thread (the floor: what the collector and the socket
// take). Prints medians and means and the ratios. For reference it also
// times the queued refresh as the poll timer runs it (queue, the client
// thread's idle wait of [SOCKTIMER] TIME, posted reply, apply), which is
// dominated by that wait.
//
// Usage: viewer_status_poll [rounds] [path of kelda]
// (default 200 rounds; kelda next to this program).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/collector/server/CollectorProcess.h"
#include "../tests/peers/UpsmanSim.h"
#include "../tests/peers/ViewerHome.h"
#include "../tests/viewer/document/SimTree.h"
#include "BenchKit.h"
#include "viewer/document/VelmoDoc.h"

using namespace bench;

namespace {

constexpr int kUps = 50;
constexpr uint32_t kGetStatus = 34;

// The main window's side of a queued request: the posted reply, waitable.
class ReplyWaiter : public ICommReplySink {
public:
    void PostCommReply(uint32_t, int result, std::vector<uint8_t> reply) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = result;
        m_reply = std::move(reply);
        m_ready = true;
        m_cv.notify_all();
    }
    bool Wait(std::vector<uint8_t>& reply, int& result) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_ready; })) return false;
        m_ready = false;
        reply = std::move(m_reply);
        result = m_result;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_ready = false;
    int m_result = 0;
    std::vector<uint8_t> m_reply;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = CountArg(argc, argv, 1, 200);
    const std::string kelda = KeldaPath(argc, argv, 2);

    std::vector<std::string> agents;
    for (int i = 0; i < kUps; ++i) agents.push_back("127.0.40." + std::to_string(2 + i));
    testpeers::UpsmanSim sim(agents);
    if (!sim.Started()) {
        std::fprintf(stderr, "the UPSMAN simulator did not start\n");
        return 1;
    }
    std::vector<doctest::SimUps> entries;
    for (int i = 0; i < kUps; ++i) {
        sim.Set(agents[static_cast<size_t>(i)], "vital.29", "192");  // on battery, battery low
        entries.push_back({"ups-" + std::to_string(i), agents[static_cast<size_t>(i)], i % 2});
    }

    // The document logs on as the administrator, the raw client as a user
    // with the view right on both groups (one user holds one logon).
    viewer::CollectorProcess collector(kelda);
    doctest::WriteUserList(collector, {{2, "raw", "secret2"}});
    doctest::SimTree tree;
    if (!doctest::BuildSimTree(collector, entries, sim.AgentPort(), {{2, 0, 1}, {2, 1, 1}}, tree) ||
        !collector.Start()) {
        std::fprintf(stderr, "the collector did not start (%s)\n", kelda.c_str());
        return 1;
    }

    viewertest::ViewerHome home;
    home.Write("velmo.ini", "[KELDA]\nport=" + std::to_string(collector.Port()) +
                                "\n[SOCKTIMER]\nTIME=1000\nAUTOLOGINTIME=1000\n");
    CVelmoDoc doc{CViewerProfile(home.File("velmo.ini"))};
    ReplyWaiter waiter;
    DocumentFrame frame;
    frame.replies = &waiter;
    doc.SetFrame(frame);
    if (!doc.Login("127.0.0.1", viewer::CollectorProcess::kAdmin, viewer::CollectorProcess::kAdminPassword) ||
        !doc.LoadConfiguration()) {
        std::fprintf(stderr, "the document could not log on and load\n");
        return 1;
    }
    viewer::Client raw;
    if (!raw.Connect(collector.Port()) || raw.Logon("raw", "secret2") != 0) {
        std::fprintf(stderr, "the raw client could not log on\n");
        return 1;
    }

    // Wait (bounded) until the engine lists all fifty on battery.
    bool unacknowledged = false;
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    while (Clock::now() < deadline) {
        if (doc.GetStatusList(unacknowledged) && doc.GetStatusEntries().size() == static_cast<size_t>(kUps)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (doc.GetStatusEntries().size() != static_cast<size_t>(kUps)) {
        std::fprintf(stderr, "the status list holds %zu entries, not %d\n", doc.GetStatusEntries().size(), kUps);
        return 1;
    }

    const std::vector<uint32_t> groups = doc.GetVitalDataCache().GetGroupIds();
    const std::vector<uint8_t> dataRequest = doc.BuildVitalDataRequest(groups);
    const std::vector<uint8_t> statusRequest = viewer::MakeFrame(kGetStatus, 9, 2);
    std::vector<double> rawStatus, docStatus, rawData, docData;
    size_t statusBytes = 0, dataBytes = 0;
    for (int i = 0; i < rounds; ++i) {
        // Rounds alternate between the floor and the document, so both see
        // the same load on the machine.
        auto start = Clock::now();
        auto reply = raw.Exchange(statusRequest);
        rawStatus.push_back(Since(start));
        if (!reply || reply->bytes.size() < 24) {
            std::fprintf(stderr, "raw status exchange failed in round %d\n", i);
            return 1;
        }
        statusBytes = reply->bytes.size();

        start = Clock::now();
        const bool listed = doc.GetStatusList(unacknowledged);
        docStatus.push_back(Since(start));
        if (!listed || doc.GetStatusEntries().size() != static_cast<size_t>(kUps)) {
            std::fprintf(stderr, "the document's status poll failed in round %d\n", i);
            return 1;
        }

        start = Clock::now();
        reply = raw.Exchange(dataRequest);
        rawData.push_back(Since(start));
        if (!reply || reply->bytes.size() < 48) {
            std::fprintf(stderr, "raw data exchange failed in round %d\n", i);
            return 1;
        }
        dataBytes = reply->bytes.size();

        start = Clock::now();
        std::vector<uint8_t> answer;
        const int sent = doc.SyncRequest(doc.BuildVitalDataRequest(doc.GetVitalDataCache().GetGroupIds()), answer, 20);
        const bool applied = sent == 0 && doc.ApplyVitalDataReply(answer);
        docData.push_back(Since(start));
        if (!applied) {
            std::fprintf(stderr, "the document's refresh failed in round %d\n", i);
            return 1;
        }
        doc.ClearChangeBits();
    }

    // The queued refresh as the poll timer runs it, a few rounds.
    std::vector<double> queued;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        if (!doc.GetVitalDataCache().RequestUpdate()) break;
        std::vector<uint8_t> answer;
        int result = 0;
        if (!waiter.Wait(answer, result) || result != 0 || !doc.ApplyVitalDataReply(answer)) break;
        queued.push_back(Since(start));
    }

    size_t withValues = 0;
    for (uint32_t ups : tree.ups) {
        VitalDataBlock block;
        CTreeNode* node = doc.FindNodeById(ups);
        if (node && node->GetVitalData(block) && block.count > 0) ++withValues;
    }
    doc.Logout();

    const Figures rs = Summarise(rawStatus), ds = Summarise(docStatus);
    const Figures rd = Summarise(rawData), dd = Summarise(docData);
    const Figures q = Summarise(queued);
    std::printf("%d UPS entries on simulated agents, all on battery; %d rounds each\n", kUps, rounds);
    std::printf("status poll: reply %zu bytes, %d entries\n", statusBytes, kUps);
    std::printf("  bare frame exchange (floor)        : median %8.3f ms, mean %8.3f ms\n", rs.median, rs.mean);
    std::printf("  document GetStatusList             : median %8.3f ms, mean %8.3f ms\n", ds.median, ds.mean);
    std::printf("  ratio document / bare (median)     : %8.2f\n", rs.median > 0 ? ds.median / rs.median : 0.0);
    std::printf("measured-value refresh: request %zu bytes (default columns), reply %zu bytes, %zu UPS with values\n",
                dataRequest.size(), dataBytes, withValues);
    std::printf("  bare frame exchange (floor)        : median %8.3f ms, mean %8.3f ms\n", rd.median, rd.mean);
    std::printf("  document exchange and apply        : median %8.3f ms, mean %8.3f ms\n", dd.median, dd.mean);
    std::printf("  ratio document / bare (median)     : %8.2f\n", rd.median > 0 ? dd.median / rd.median : 0.0);
    std::printf("  (queued as the poll timer runs it, with the client thread's idle wait of [SOCKTIMER] TIME 1000 ms: median %.1f ms; rounds:", q.median);
    for (double ms : queued) std::printf(" %.1f", ms);
    std::printf(")\n");
    return 0;
}
