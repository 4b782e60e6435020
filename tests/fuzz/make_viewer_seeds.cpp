// Records the seeds of fuzz_viewer_replies from a real collector: "kelda
// doexe" in a prepared folder with simulated UPSMAN agents on 127.0.237.x
// (as the long-operation tests run them), the start tree of the fuzz target
// (ViewerReplyReaders.h) made there, UPS U1 on battery. For each reader a
// document is brought to the start state against the collector and runs
// the reader; its exchanges go through a client of the recorder, which
// keeps the replies as the fuzz target reads them. The replies the document
// takes as they are (a tree blob, live data, the keep-alive, the discovery
// answer) are fetched and written as they came. The edits run last, in an
// order that keeps each one possible on the collector (a registration's
// agent is simulated on a network the agent search doesn't scan).
//
//     make_viewer_seeds <tests/fuzz/corpus/viewer_replies>
//
// Built with the tests (it needs the collector and the agent simulator);
// the search it records scans 127.0.237.0 only.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector/server/CollectorProcess.h"
#include "fuzz/ViewerReplyReaders.h"
#include "peers/UpsmanSim.h"
#include "viewer/document/OperationsHome.h"
#include "viewer/document/SockComm.h"
#include "viewer/document/VelmoDoc.h"
#include "viewer/document/ViewerProfile.h"

namespace {

using namespace viewerfuzz;

const std::vector<std::string> kAgents = {"127.0.237.2", "127.0.237.3", "127.0.237.4"};
constexpr const char* kScanNetwork = "127.0.237.0";

std::string ReadPath(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Fail(const char* what) {
    std::fprintf(stderr, "make_viewer_seeds: %s\n", what);
    return false;
}

// The document's exchanges, through a client of its own connected to the
// collector; every reply (or failure) is kept in the fuzz target's form.
class Recorder : public IRequestExchange {
public:
    explicit Recorder(int port) {
        SockCommSettings settings;
        settings.errorTrace = false;
        m_client.Init(settings);
        m_client.Start();
        m_client.SetHost("127.0.0.1", port);
        m_connected = m_client.Connect() == 0;
    }

    bool Connected() const { return m_connected; }

    int Exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, uint32_t replyWaits) override {
        reply = Send(request, replyWaits);
        return m_last;
    }

    // One exchange outside the document; the reply, empty on a failure.
    std::vector<uint8_t> Send(const std::vector<uint8_t>& frame, uint32_t replyWaits = 30) {
        CommRequest request;
        request.request = frame;
        request.replyWaits = replyWaits;
        m_last = m_client.SetRequest(request);
        if (m_last == 0) {
            m_stream.insert(m_stream.end(), request.reply.begin(), request.reply.end());
        } else {
            uint32_t index = 0;
            while (index < kTransportFailureCount && kTransportFailures[index] != m_last) ++index;
            const std::vector<uint8_t> failed = Words().Word(0).Word(index % kTransportFailureCount).Word(0).Word(0).bytes;
            m_stream.insert(m_stream.end(), failed.begin(), failed.end());
        }
        return request.reply;
    }

    // What was kept since the last call.
    std::vector<uint8_t> Take() {
        std::vector<uint8_t> stream;
        stream.swap(m_stream);
        return stream;
    }

private:
    CSockComm m_client;
    bool m_connected = false;
    int m_last = 0;
    std::vector<uint8_t> m_stream;
};

// The chunks of the data frames of a recorded download, joined.
std::vector<uint8_t> BlobOf(const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> blob;
    for (size_t at = 0; at + proto::FRAME_HEADER_SIZE <= stream.size();) {
        const uint32_t size = proto::GetWord(stream.data() + at + proto::OFF_FRAME_SIZE);
        if (size < proto::FRAME_HEADER_SIZE || at + size > stream.size()) break;
        if (size >= 68 && proto::GetWord(stream.data() + at + proto::OFF_PHASE) == proto::BLOCK_DATA)
            blob.insert(blob.end(), stream.begin() + static_cast<long>(at) + 68,
                        stream.begin() + static_cast<long>(at + size));
        at += size;
    }
    return blob;
}

// The first frame of a stream.
std::vector<uint8_t> FirstFrame(const std::vector<uint8_t>& stream) {
    if (stream.size() < proto::FRAME_HEADER_SIZE) return {};
    const uint32_t size = proto::GetWord(stream.data() + proto::OFF_FRAME_SIZE);
    if (size < proto::FRAME_HEADER_SIZE || size > stream.size()) return {};
    return std::vector<uint8_t>(stream.begin(), stream.begin() + size);
}

class SeedWriter {
public:
    explicit SeedWriter(std::string folder) : m_folder(std::move(folder)) {}
    void Write(const std::string& name, Reader reader, uint8_t option, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> seed = {static_cast<uint8_t>(reader), option};
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        std::ofstream(m_folder + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        std::printf("%-22s %6zu bytes\n", name.c_str(), seed.size());
    }

private:
    std::string m_folder;
};

// The collector with the start tree, U1 on battery, the scan limited to the
// agents' network.
bool Prepare(viewer::CollectorProcess& collector, testpeers::UpsmanSim& sim, const CViewerProfile& profile) {
    collector.WriteFile("System/Velmodef.ini", ReadPath(std::string(KELDA_RESOURCES) + "/Velmodef.ini"));
    collector.WriteFile("scannet.ini", std::string("[SCAN_UPSAGENT_INFO]\r\nnum=1\r\nnet1=") + kScanNetwork +
                                           "\r\nmaxNum=4\r\n");
    optest::OpsTree tree;
    if (!optest::BuildOpsHome(collector, 2, {{"U1", kAgents[0], 1, 0}, {"U2", kAgents[1], 1, 0}, {"U3", kAgents[2], 1, 1}},
                              tree))
        return Fail("the tree was refused");
    if (tree.groups != std::vector<uint32_t>{kGroup1, kGroup2} || tree.ups != std::vector<uint32_t>{kUps1, kUps2, kUps3})
        return Fail("the collector's ids are not those of the start tree");
    if (!collector.Start()) return Fail("the collector did not start");
    sim.ServeFile(kAgents[0], "dw_term.dat", "schedule line 1\r\nschedule line 2\r\n");

    CVelmoDoc doc(profile);
    if (!doc.Login("127.0.0.1", kUser, kPassword) || !doc.LoadConfiguration()) return Fail("no logon");
    doc.SetTargetNode(kUps1);
    if (doc.AddPc(doc.TakeSnapshot(kUps1), 1, "pc1", "", "127.0.0.9") != 0 ||
        doc.AddPc(doc.TakeSnapshot(kUps1), 2, "pc2", "", "") != 0)
        return Fail("no PCs");
    if (!doc.SetSearchTargets({kScanNetwork})) return Fail("no scan target");
    sim.Set(kAgents[0], {{"vital.29", "192"}});
    // Bounded: the collector polls every 5 s.
    bool listed = false;
    for (int round = 0; round < 120 && !listed; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        bool unacknowledged = false;
        doc.LoadConfiguration();
        if (doc.GetStatusList(unacknowledged) && doc.GetFailureList(true))
            listed = !doc.GetStatusEntries().empty() && doc.GetFailureMap().GetCount() > 0;
    }
    if (!listed) return Fail("U1 was never listed on battery");
    doc.Logout();  // also leaves column.ini on the collector
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    ::mkdir(argv[1], 0755);
    char pattern[] = "/tmp/velmo-seeds-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::string home = pattern;
    ::setenv("VELMO_HOME", home.c_str(), 1);
    const std::string localFile = home + "/local.ini";
    std::ofstream(localFile) << "[a]\nb=1\n";

    int status = 1;
    {
        testpeers::UpsmanSim sim(kAgents, optest::kAgentPort, home + "/agents.log");
        testpeers::UpsmanSim registered({kRegisterAgent}, optest::kAgentPort);
        viewer::CollectorProcess collector;
        std::ofstream(home + "/velmo.ini") << "[KELDA]\nport=" << collector.Port()
                                           << "\n[COMM]\ntimeout=30\n[LOG]\nSOCKCOMM_ERRLOG=0\n";
        const CViewerProfile profile(home + "/velmo.ini");
        if (!sim.Started() || !registered.Started()) {
            Fail("the agent simulator did not start (port 5769 on 127.0.237.x or 127.0.238.2 taken?)");
        } else if (Prepare(collector, sim, profile)) {
            SeedWriter seeds(argv[1]);
            struct Run {
                const char* name;
                Reader reader;
                uint8_t option;  // a target index, | kOptionCancel, | a move's target index << kOptionMoveShift
            };
            const Run runs[] = {
                {"logon", Reader::Logon, 0},
                {"server_info", Reader::ServerInfo, 0},
                {"tree", Reader::Tree, 0},
                {"subtree_blob", Reader::SubtreeBlob, 0},
                {"properties_group", Reader::Properties, 1},
                {"properties_ups", Reader::Properties, 3},
                {"properties_pc", Reader::Properties, 6},
                {"set_properties", Reader::SetProperties, 3},
                {"status", Reader::Status, 0},
                {"failures", Reader::Failures, 0},
                {"failure_changes", Reader::FailureChanges, 0},
                {"vital_data", Reader::VitalData, 0},
                {"keep_alive", Reader::KeepAlive, 0},
                {"users", Reader::Users, 0},
                {"login_user", Reader::LoginUser, 0},
                {"get_file", Reader::GetFile, 0},
                {"get_file_cancel", Reader::GetFile, kOptionCancel},
                {"put_file", Reader::PutFile, 0},
                {"read_schedule", Reader::ReadSchedule, 3},
                {"send_schedule", Reader::SendSchedule, 1},
                {"shutdown", Reader::Shutdown, 1},
                {"power_on", Reader::PowerOn, 1},
                {"agent_search", Reader::AgentSearch, 0},
                {"search_targets", Reader::SearchTargets, 0},
                {"edit_lock", Reader::EditLock, 0},
                {"acknowledge", Reader::Acknowledge, 3},
                {"unacknowledge", Reader::Unacknowledge, 3},
                {"add_group", Reader::AddGroup, 1},
                {"add_pc", Reader::AddPc, 4},
                {"move_pc", Reader::MoveNode, 6 | 4 << kOptionMoveShift},
                {"move_ups", Reader::MoveNode, 4 | 2 << kOptionMoveShift},
                {"register_ups", Reader::RegisterUps, 2},
                {"add_user", Reader::AddUser, 0},
                {"modify_user", Reader::ModifyUser, 0},
                {"delete_user", Reader::DeleteUser, 0},
                {"delete_ups", Reader::DeleteNode, 3},  // U1: the start state needs no more runs
            };
            bool ok = true;
            for (const Run& run : runs) {
                Recorder recorder(collector.Port());
                CVelmoDoc doc(profile, recorder);
                if (!recorder.Connected() || !BringToStart(doc)) {
                    ok = Fail(run.name);
                    break;
                }
                const std::vector<uint8_t> start = recorder.Take();
                std::vector<uint8_t> bytes;
                switch (run.reader) {
                case Reader::Logon: bytes = FirstFrame(start); break;
                case Reader::SubtreeBlob:
                    doc.GetTree(1, kGroup1);
                    bytes = BlobOf(recorder.Take());
                    break;
                case Reader::VitalData:
                    bytes = recorder.Send(doc.BuildVitalDataRequest(doc.GetVitalDataCache().GetGroupIds()));
                    break;
                case Reader::KeepAlive:
                    bytes = recorder.Send(Words().Word(proto::CMD_POLL).Word(16).Word(0).Word(doc.GetUserNumber()).bytes);
                    break;
                default:
                    RunReader(doc, run.reader, run.option, {}, localFile);
                    bytes = recorder.Take();
                    break;
                }
                seeds.Write(run.name, run.reader, run.option, bytes);
                if (run.reader == Reader::Tree) seeds.Write("tree_blob", Reader::TreeBlob, 0, BlobOf(bytes));
                recorder.Take();
                doc.Logout();
            }
            // A host's answer to the discovery probe, on a connection of its own.
            Recorder probe(collector.Port());
            const std::vector<uint8_t> answer = probe.Send(
                Words().Word(proto::CMD_DISCOVER).Word(40).Word(DISCOVER_TRANSACTION).Word(0).Word(0).Word(0).Word(0)
                    .Word(0).Word(0).Word(0).bytes);
            seeds.Write("discovery", Reader::Discovery, 0, answer);
            status = ok && !answer.empty() ? 0 : 1;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}
