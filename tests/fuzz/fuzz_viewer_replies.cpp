// Fuzz target: the viewer's reading of what a collector (or any host that
// answers a collector search) sends. The first byte picks the reader, the
// second is an option byte (which node a command acts on, whether the
// progress window cancels), the rest is what arrives: for the commands, the
// reply frames of their exchanges one after the other, as the client hands
// them to the document (ReplyStream in ViewerReplyReaders.h); for the
// replies the document takes as they are (live data, keep-alive, the
// discovery answer, a tree blob) the bytes themselves.
//
// Every run starts from one logged-on document with a small tree, a status
// list and a failure list (each run gets a new document, fed the same start
// frames), and ends by checking that the document is consistent: node ids
// unique, findable and of their node's kind, every node under a parent of
// the right kind, the live-data cache holding exactly the tree's UPS
// entries, the status list naming only UPS entries of the tree (the failure
// list may name any UPS: the tree may not hold it yet). A violation aborts. The document has no client of its own, and the
// target may open no IPv4/IPv6 socket (NoNetwork.h). Seeds are recorded
// from a real collector by make_viewer_seeds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzFolder.h"
#include "fuzz/NoNetwork.h"
#include "fuzz/ViewerReplyReaders.h"
#include "viewer/document/VelmoDoc.h"
#include "viewer/document/ViewerProfile.h"

namespace {

using namespace viewerfuzz;

[[noreturn]] void Fail(const char* what, uint32_t id) {
    std::fprintf(stderr, "inconsistent document: %s (id 0x%08x)\n", what, id);
    std::abort();
}

// Message boxes are answered OK.
class Boxes : public IMessageBox {
public:
    int ShowMessageBox(const std::string&, uint32_t) override { return MSGBOX_ANSWER_OK; }
};

struct Setup {
    std::unique_ptr<fuzz::FuzzFolder> home;
    std::unique_ptr<CViewerProfile> profile;
    std::string localFile;       // a small file to upload or send
    std::vector<uint8_t> start;  // the frames that bring the start state
};

Setup* g_setup = nullptr;

// ---- the consistency check ----

uint32_t KindOf(const CTreeNode& node) {
    return node.IsGroup() ? NODE_KIND_GROUP : node.IsUps() ? NODE_KIND_UPS : NODE_KIND_PC;
}

void CheckNode(CVelmoDoc& doc, CTreeNode* node, CTreeNode* parent, std::set<uint32_t>& ids, size_t& upsCount) {
    const uint32_t id = node->GetId();
    if (!ids.insert(id).second) Fail("a node id twice", id);
    if (!IsNodeIdOfKind(id, KindOf(*node))) Fail("a node whose id is of another kind", id);
    if (node->GetParent() != parent) Fail("a node with another parent", id);
    if (doc.FindNodeById(id) != node) Fail("a node its id doesn't find", id);
    if (parent == nullptr) {
        if (!node->IsRoot()) Fail("a node without a parent", id);
    } else if (node->IsPc() ? !parent->IsUps() : !parent->IsGroup()) {
        Fail("a node under a parent of the wrong kind", id);
    }
    if (node->IsUps()) {
        ++upsCount;
        // A moved UPS entry keeps its own group id until the next download;
        // its live data is the cache's entry of the group it hangs in.
        CUpsVitalData* vital = doc.GetVitalDataCache().Find(parent->GetGroupId(), id);
        if (vital == nullptr || vital != node->GetVitalDataObject()) Fail("a UPS entry without its live data", id);
    }
    for (size_t i = 0; i < node->GetChildCount(); ++i) CheckNode(doc, node->GetChild(i), node, ids, upsCount);
}

bool IsTreeUps(CVelmoDoc& doc, uint32_t id) {
    const CTreeNode* node = doc.FindNodeById(id);
    return node != nullptr && node->IsUps();
}

void CheckDocument(CVelmoDoc& doc) {
    std::set<uint32_t> ids;
    size_t upsCount = 0;
    CheckNode(doc, doc.GetRootNode(), nullptr, ids, upsCount);
    CVitalDataCache& cache = doc.GetVitalDataCache();
    if (cache.GetUpsCount() != upsCount) Fail("live data of a UPS entry the tree doesn't hold", 0);
    for (uint32_t group : cache.GetGroupIds()) {
        const CTreeNode* node = doc.FindNodeById(group);
        if (node == nullptr || !node->IsGroup()) Fail("live data of a group the tree doesn't hold", group);
    }
    for (const StatusListEntry& entry : doc.GetStatusEntries())
        if (!IsTreeUps(doc, entry.UpsId())) Fail("a status entry of no UPS entry of the tree", entry.UpsId());
    // The failure list may name any UPS id; it stays within its bound.
    if (doc.GetFailureMap().GetCount() > CFailureMap::MAX_ENTRIES) Fail("a failure list past its bound", 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_setup = new Setup();
    g_setup->home = std::make_unique<fuzz::FuzzFolder>("viewer_replies");
    if (!g_setup->home->Ready()) std::abort();
    ::setenv("VELMO_HOME", g_setup->home->Path().c_str(), 1);
    // The documents have no client; [COMM] timeout bounds a download without
    // data, which a run never waits for (its stream runs out first).
    const std::string profile = "[COMM]\ntimeout=1\n";
    fuzz::WriteBytes(g_setup->home->File("velmo.ini"), profile.data(), profile.size());
    g_setup->profile = std::make_unique<CViewerProfile>(g_setup->home->File("velmo.ini"));
    g_setup->localFile = g_setup->home->File("local.ini");
    const std::string local = "[a]\nb=1\n";
    fuzz::WriteBytes(g_setup->localFile, local.data(), local.size());
    g_setup->start = StartFrames();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Reader reader = static_cast<Reader>(data[0] % static_cast<uint8_t>(Reader::Count));
    ReplyStream stream;
    Boxes boxes;
    CVelmoDoc doc(*g_setup->profile, stream);
    DocumentFrame frame;
    frame.messageBoxes = &boxes;
    doc.SetFrame(frame);
    doc.SkipPauses(true);
    stream.Reset(g_setup->start.data(), g_setup->start.size());
    if (!BringToStart(doc)) {
        std::fprintf(stderr, "the start state could not be brought about\n");
        std::abort();
    }
    stream.Reset(data + 2, size - 2);
    RunReader(doc, reader, data[1], std::vector<uint8_t>(data + 2, data + size), g_setup->localFile);
    CheckDocument(doc);
    return 0;
}
