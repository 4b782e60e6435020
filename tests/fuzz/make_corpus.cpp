// Writes the seed corpora that come from the tests' frame builders and
// files: request streams of the dispatcher (one file per command family,
// built with the test viewers' builders, ids of fuzz_dispatcher's start
// state), tree files and INI files.
//
//     make_fuzz_corpus <tests/fuzz/corpus>
//
// make_corpus.py writes the others (UPSMAN replies from the simulator, the
// SNMP and XML test files).
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "collector/model/TreeFileStore.h"
#include "collector/model/TreeNode.h"
#include "collector/server/ViewerClient.h"
#include "collector/server_config/ConfigClient.h"
#include "collector/server_files/FileClient.h"
#include "collector/server_ups/UpsTestSupport.h"
#include "peers/TestHome.h"

namespace {

using viewer::Body;
using viewer::MakeFrame;
using viewer::PasswordList;

// The ids of fuzz_dispatcher's start state.
constexpr uint32_t kAdmin = 1, kViewerUser = 2;
// In these ids the top byte goes with the kind of node: 0x01 for the groups, 0x02 for the UPS
// entries, 0x03 for the PC.
constexpr uint32_t kRoot = 0x01000001, kG1 = 0x01000002, kG2 = 0x01000003;
constexpr uint32_t kUps1 = 0x02000001, kUps2 = 0x02000002, kUps4 = 0x02000004;
constexpr uint32_t kPc1 = 0x03000001;
// The edit lock's first token.
constexpr uint32_t kToken = 1;

using Frame = std::vector<uint8_t>;
using Stream = std::vector<Frame>;

// Set by main before any seed is written; Write puts every target folder below it.
std::string g_folder;

// Puts one seed into the target's own subfolder, replacing a file of the same name. The folder
// usually exists from an earlier call, so the result of mkdir doesn't matter here.
void Write(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string folder = g_folder + "/" + target;
    ::mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              static_cast<std::streamsize>(bytes.size()));
}

// Joins the frames with nothing between them, so a reader has to find the end of each frame from
// the frame itself.
void WriteStream(const std::string& name, const Stream& frames) {
    std::vector<uint8_t> bytes;
    for (const Frame& frame : frames) bytes.insert(bytes.end(), frame.begin(), frame.end());
    Write("dispatcher", name, bytes);
}

// Every request built here is sent as kAdmin; a frame from another user has to call MakeFrame
// directly.
Frame Request(uint32_t command, uint32_t transaction, const Body& body = Body()) {
    return MakeFrame(command, transaction, kAdmin, body);
}

// The using directives pile up as the function goes on. A name that several of these namespaces
// declare, such as BlockFrame in upstest and filetest, has to stay qualified or the call becomes
// ambiguous.
void DispatcherSeeds() {
    using namespace viewer;
    // A logoff and a discovery probe end the session.
    WriteStream("session", {Request(GET_SYSTEM_INFO, 21), Request(POLL, 22), Request(GET_OWN_USER, 23),
                            Request(LOGON, 7, Body().Str("admin").Str(PasswordList("secret1"))),
                            Request(GET_OWN_USER, 25), Request(LOGOFF, 24)});
    // Built without Request because the probe carries user 0 instead of kAdmin.
    WriteStream("discover", {MakeFrame(DISCOVER, 123457, 0, Body().Word(0).Word(0).Word(0).Word(0).Word(0).Word(0))});
    // The body of MODIFY_USER holds a count of 3 and then three tagged changes: 1 with a name, 2
    // with a password, 4 with two pairs of group and number (kRoot 3, kG2 1). DELETE_USERS comes
    // last because it removes the user the modification needs; its second id, 77, is none of the
    // ids named above.
    WriteStream("users", {Request(ADD_USER, 30, Body().Str("olga").Str(PasswordList("o")).Word(1).Word(kG1).Word(3)),
                          Request(GET_USERS, 50),
                          Request(MODIFY_USER, 70, Body().Word(kViewerUser).Word(3).Word(1).Str("PETE")
                                                       .Word(2).Str(PasswordList("newpw"))
                                                       .Word(4).Word(2).Word(kRoot).Word(3).Word(kG2).Word(1)),
                          Request(GET_UPS_USERS, 93, Body().Word(kUps1)),
                          Request(DELETE_USERS, 40, Body().Word(2).Word(kViewerUser).Word(77))});

    using namespace config;
    const Body tree = Session::BlockFrame(kRoot, BLOCK_OPEN, 4024);
    // The two BLOCK_NEXT frames repeat transaction 101 to go on with the opened download, while
    // the cancel comes under another transaction and names another group. The GET_PROPERTIES
    // bodies give the kind, the number of ids and then the ids.
    WriteStream("tree", {Request(GET_TREE, 101, tree), Request(GET_TREE, 101, Session::BlockFrame(kRoot, BLOCK_NEXT, 100)),
                         Request(GET_TREE, 101, Session::BlockFrame(kRoot, BLOCK_NEXT, 100)),
                         Request(GET_TREE, 102, Session::BlockFrame(kG1, BLOCK_CANCEL, 100)),
                         Request(GET_PROPERTIES, 103, Body().Word(KIND_GROUP).Word(2).Word(kRoot).Word(kG1)),
                         Request(GET_PROPERTIES, 104, Body().Word(KIND_UPS).Word(1).Word(kUps1)),
                         Request(GET_PROPERTIES, 105, Body().Word(KIND_PC).Word(1).Word(kPc1))});
    // The three ADD_NODES bodies start alike: lock token, kind of the new nodes, parent id, number
    // of entries. The fields of each entry follow and differ by kind.
    Body groups, ups, pcs;
    groups.Word(kToken).Word(KIND_GROUP).Word(kG1).Word(1).Str("G3").Str("comment of G3");
    ups.Word(kToken).Word(KIND_UPS).Word(kG2).Word(1).Str("ups5").Str("").Str("127.0.0.6")
        .Str(PasswordList("upsman")).Word(5769).Word(config::AGENT_UPSMAN);
    // Two entries in one body: pc3 has an address and ends with 1, pc4 has an empty address and
    // ends with 2.
    pcs.Word(kToken).Word(KIND_PC).Word(kUps1).Word(2).Str("pc3").Str("").Str("127.0.0.10").Word(1)
        .Str("pc4").Str("").Str("").Word(2);
    // The stream is fixed in advance and can't pick up the token from a reply, so LOCK must come
    // first and the edits carry the token expected from it. The deletions follow the edits that
    // still use kPc1 and kG2.
    WriteStream("edit", {Request(LOCK, 110), Request(ADD_NODES, 111, groups), Request(ADD_NODES, 112, ups),
                         Request(ADD_NODES, 113, pcs),
                         Request(SET_PROPERTIES, 114, Body().Word(kToken).Word(KIND_GROUP).Word(1).Word(kG1).Str("G1x")
                                                          .Str("c").Word(kUps2).Word(kUps1)),
                         Request(SET_PROPERTIES, 115, Body().Word(kToken).Word(KIND_PC).Word(1).Word(kPc1).Str("pc1x")
                                                          .Str("c").Str("127.0.0.11")),
                         Request(MOVE_NODE, 116, Body().Word(kToken).Word(KIND_UPS).Word(kUps4).Word(kG1)),
                         Request(DELETE_NODES, 117, Body().Word(kToken).Word(KIND_PC).Word(kUps1).Word(1).Word(kPc1)),
                         Request(DELETE_NODES, 118, Body().Word(kToken).Word(KIND_GROUP).Word(kRoot).Word(1).Word(kG2)),
                         Request(UNLOCK, 119, Body().Word(kToken))});

    using namespace upstest;
    // GET_UPS_DATA asks for 2 groups, each with its own item count: three items for kG1, one for
    // kG2.
    WriteStream("status", {Request(GET_STATUS, 21),
                           Request(GET_UPS_DATA, 22, Body().Word(2).Word(kG1).Word(3).Word(D_LOAD).Word(D_MODEL)
                                                         .Word(D_NAME).Word(kG2).Word(1).Word(D_BACKUP_TIME)),
                           Request(ACKNOWLEDGE, 5, Body().Word(kUps1)), Request(UNACKNOWLEDGE, 6, Body().Word(kUps1))});
    WriteStream("messages", {Request(GET_MESSAGES, 30), upstest::BlockFrame(GET_MESSAGES, 100, kAdmin, 0, upstest::BLOCK_NEXT, 1000),
                             Request(GET_NEW_MESSAGES, 31),
                             upstest::BlockFrame(GET_NEW_MESSAGES, 101, kAdmin, 0, upstest::BLOCK_NEXT, 1000)});
    // A batch request starts the operation and block frames of the same command follow it. The two
    // followers differ in their transaction and in one argument, 0 and then 1.
    WriteStream("shutdown", {BatchRequest(SHUTDOWN, kAdmin, kG1, 0, kUps2, 2, 3, 10),
                             upstest::BlockFrame(SHUTDOWN, 41, kAdmin, 1, 0, 60),
                             upstest::BlockFrame(SHUTDOWN, 42, kAdmin, 1, 1, 60)});
    WriteStream("wakeup", {BatchRequest(WAKE_UP, kAdmin, kUps2), upstest::BlockFrame(WAKE_UP, 43, kAdmin, 1, 0, 60),
                           upstest::BlockFrame(WAKE_UP, 44, kAdmin, 2, 0, 60)});

    // The scan frames of the scan test: offset 16 the sub-code, 20 the
    // count, from 40 the texts as string items.
    auto scan = [](uint32_t transaction, uint32_t sub, const std::vector<std::string>& texts) {
        Body body;
        body.Word(sub).Word(static_cast<uint32_t>(texts.size()));
        // Four zero words fill the gap up to the texts: 16 + 2 * 4 + 4 * 4 = 40.
        for (int i = 0; i < 4; ++i) body.Word(0);
        for (const std::string& text : texts) {
            const uint32_t length = std::max<uint32_t>(static_cast<uint32_t>(text.size()) + 1, 4);
            std::vector<uint8_t> data(text.begin(), text.end());
            data.resize(length, 0);
            body.Word(0).Word(ITEM_STRING).Word(0).Word(length).Raw(data);
        }
        return Request(SCAN_AGENTS, transaction, body);
    };
    // With an empty list the count is 0 and the frame ends after the six leading words of the
    // body.
    WriteStream("scan_targets", {scan(70, 257, {"127.0.46.0", "127.0.47.0"}), scan(71, 256, {})});
    WriteStream("scan", {scan(60, 0, {"127.0.38.0"}), scan(61, 1, {}), scan(62, 2, {})});

    using namespace filetest;
    // The upload of view.dat runs from OPEN to COMPLETE, with an empty chunk among its frames,
    // before the same name is opened for reading.
    WriteStream("named_files", {NamedFileFrame(PUT_FILE, 50, kAdmin, FILE_USER, "view.dat", OPEN, 184),
                                UploadFrame(PUT_FILE, 300, kAdmin, "first chunk of the file"),
                                UploadFrame(PUT_FILE, 301, kAdmin, ""),
                                filetest::BlockFrame(PUT_FILE, 999, kAdmin, 0, COMPLETE),
                                NamedFileFrame(GET_FILE, 51, kAdmin, FILE_USER, "view.dat", OPEN, 3000),
                                filetest::BlockFrame(GET_FILE, 52, kAdmin, 0, NEXT, 3000),
                                filetest::BlockFrame(GET_FILE, 53, kAdmin, 0, NEXT, 3000),
                                NamedFileFrame(GET_FILE, 54, kAdmin, FILE_SYSTEM, "shared.dat", OPEN, 3000)});
    WriteStream("agent_files", {filetest::BlockFrame(READ_AGENT_FILE, 10, kAdmin, kUps1, OPEN, 3000),
                                filetest::BlockFrame(READ_AGENT_FILE, 11, kAdmin, 0, NEXT, 3000),
                                filetest::BlockFrame(SEND_AGENT_FILE, 20, kAdmin, kUps1, OPEN),
                                UploadFrame(SEND_AGENT_FILE, 300, kAdmin, "schedule"),
                                filetest::BlockFrame(SEND_AGENT_FILE, 999, kAdmin, 0, COMPLETE)});
}

// Tree files as the tree manager writes them.
void TreeSeeds() {
    TreeFileStore store;
    // The same limits as fuzz_tree_file sets, so that its reader works under the bounds these
    // images were built with.
    store.SetLimits(100, 50, 10, 16);
    GroupNode root;
    root.Init(nullptr, ROOT_GROUP_ID, ROOT_GROUP_NAME, "");
    std::vector<uint8_t> image;
    store.BuildImage(root, image);
    Write("tree_file", "root_only", image);

    // Each node below the root is given its parent in Init and then hung under that parent with
    // AddChild; a new node here needs both calls.
    auto* g1 = new GroupNode();
    g1->Init(&root, kG1, "G1", "first");
    root.AddChild(g1);
    // The change set stays empty, so the image holds filled and empty user sets side by side.
    g1->ViewSet().insert(2);
    g1->ControlSet().insert(3);
    // Takes an id, not a node, so it can be set before the UPS entry is made.
    g1->SetMasterUPS(kUps1);
    auto* ups = new UPSNode();
    ups->Init(g1, kUps1, "ups1", "", "127.0.0.2", "upsman", 5769, AGENT_UPSMAN, 55);
    ups->SetModel("SIM-UPS 1000");
    g1->AddChild(ups);
    auto* pc = new PCNodeWithIP();
    pc->Init(ups, kPc1, "pc1", "", "127.0.0.9");
    ups->AddChild(pc);
    // The id after kPc1, 0x03000002. This PC is of the class without an address, so both PC
    // classes are in the image.
    auto* pc2 = new PCNodeNoIP();
    pc2->Init(ups, kPc1 + 1, "pc2", "note");
    ups->AddChild(pc2);
    auto* g2 = new GroupNode();
    g2->Init(g1, kG2, "G2", "");
    g1->AddChild(g2);
    // Differs from ups1 in agent kind and port, and no model is set for it.
    auto* ups2 = new UPSNode();
    ups2->Init(g2, kUps2, "ups2", "", "127.0.0.3", "public", 161, AGENT_SNMP_PRIVATE, 7);
    g2->AddChild(ups2);
    store.BuildImage(root, image);
    Write("tree_file", "groups_ups_pcs", image);
}

// INI files of the tests: a user list and settings.
void IniSeeds() {
    // Copies the characters without a terminating zero, so the file ends with its last line.
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    Write("ini", "userlist", text(upstest::UserListText()));
    Write("ini", "settings", text(std::string(testpeers::kDebugLogSettings) + "[UPS]\r\nDUPLIP=1\r\n[PORT]\r\nPortNo=49152\r\n"
                                  "[userthread]\r\ninit=10\r\nmax=10\r\ntime=20000\r\n"));
    // One network is written bare and the other in quotes, so the seed has both spellings.
    Write("ini", "scannet", text("[SCAN_UPSAGENT_INFO]\r\nnum=2\r\nnet1=127.0.46.0\r\nnet2=\"127.0.47.0\"\r\nmaxNum=4\r\n"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Must precede the seed functions, which build their paths from it. The corpus folder is made
    // here because Write creates only the subfolder; its own parent must already exist.
    g_folder = argv[1];
    ::mkdir(g_folder.c_str(), 0755);
    // The three calls write to different subfolders (dispatcher, tree_file, ini) and share no
    // other state, so their order is free.
    DispatcherSeeds();
    TreeSeeds();
    IniSeeds();
    return 0;
}
