// The document against a real collector ("kelda doexe" in a prepared program
// folder): login, the login sequence with Velmodef.ini and column.ini, the
// tree download and parse, properties, system information, named files and
// logout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "DocumentFixture.h"
#include "common/AgentKinds.h"
#include "peers/ListenPort.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/StringTable.h"

using doctest::ChildNames;
using doctest::TreeIds;
using doctest::TokyoName;
using doctest::ViewerSide;
using viewer::CollectorProcess;

namespace {

constexpr const char* kAdmin = CollectorProcess::kAdmin;
constexpr const char* kPassword = CollectorProcess::kAdminPassword;

// One collector process serves the whole suite, while each test gets a viewer and document of its
// own. What a test changes on the collector (stored files, node properties, the uploaded layout)
// is therefore still there for the tests after it.
class DocumentTest : public ::testing::Test {
protected:
    // The settings, Velmodef.ini and the tree are all in the program folder before Start, so the
    // collector comes up with them. BuildTree also fills ids, through which the tests name the
    // nodes.
    static void SetUpTestSuite() {
        collector = new CollectorProcess();
        // ServerInformation depends on these values: patch=3 is the last part of "1.2.3", and
        // explain is the description it expects.
        collector->AddSettings("[systeminfo]\npatch=3\n[KELDA]\nexplain=main site\n");
        doctest::InstallCollectorData(*collector);
        ASSERT_TRUE(doctest::BuildTree(*collector, ids));
        ASSERT_TRUE(collector->Start());
    }
    static void TearDownTestSuite() {
        delete collector;
        collector = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(collector, nullptr);
        viewer = std::make_unique<ViewerSide>(collector->Port());
    }
    // Runs after a failed ASSERT too, so a session that a test left open is closed while its
    // document still exists. Tests that log out themselves skip this step.
    void TearDown() override {
        if (viewer && viewer->doc->IsLoggedIn()) viewer->doc->Logout();
        viewer.reset();
    }
    CVelmoDoc& Doc() { return *viewer->doc; }

    static CollectorProcess* collector;
    static TreeIds ids;
    std::unique_ptr<ViewerSide> viewer;
};

CollectorProcess* DocumentTest::collector = nullptr;
TreeIds DocumentTest::ids;

}  // namespace

TEST_F(DocumentTest, LoginAndLogout) {
    // Asking for a number uses it up, so this check itself takes 2 and the login below gets a
    // later one.
    EXPECT_EQ(Doc().NextTransaction(), 2u);  // the first number a request gets
    ASSERT_TRUE(Doc().Login("127.0.0.1", kAdmin, kPassword));
    EXPECT_TRUE(Doc().IsLoggedIn());
    EXPECT_EQ(Doc().GetUserNumber(), 1u);
    EXPECT_EQ(Doc().GetCollectorVersionMajor(), 1);
    EXPECT_EQ(Doc().GetCollectorVersionMinor(), 2);
    EXPECT_EQ(Doc().GetUserName(), kAdmin);
    EXPECT_FALSE(Doc().GetHost().empty());
    EXPECT_TRUE(Doc().Logout());
    EXPECT_FALSE(Doc().IsLoggedIn());
    EXPECT_FALSE(Doc().GetClient()->IsConnected());
    EXPECT_FALSE(Doc().Logout());  // not logged in any more
}

TEST_F(DocumentTest, WrongPasswordIsRefusedAndLogged) {
    EXPECT_FALSE(Doc().Login("127.0.0.1", kAdmin, "wrong"));
    EXPECT_FALSE(Doc().IsLoggedIn());
    // HasMessage searches each log entry as its text, a "|" and its second text, so this expects
    // the refusal with the user name as second text. Login reports in the log only and opens no
    // box.
    EXPECT_TRUE(viewer->HasMessage("ユーザ名、或いはパスワードが不正です。|admin"));
    EXPECT_TRUE(viewer->boxes.shown.empty());
    // An empty host text means this machine.
    ASSERT_TRUE(Doc().Login("", kAdmin, kPassword));
    EXPECT_TRUE(Doc().Logout());
}

TEST_F(DocumentTest, UnreachableCollectorFailsTheLogin) {
    // The fixture's own viewer is aimed at the running collector, so this test needs a second one
    // with another port in its profile.
    ViewerSide other(testpeers::FreeListenPort());
    EXPECT_FALSE(other.doc->Login("127.0.0.1", kAdmin, kPassword));
    EXPECT_EQ(other.doc->GetClient()->GetError(), COMM_CONNECT_FAILED);
    EXPECT_FALSE(other.doc->ConnectAndLoad("127.0.0.1", kAdmin, kPassword, true));
    // The recorder has seen both calls by now, so the plain Login and ConnectAndLoad together may
    // show just one box.
    ASSERT_EQ(other.boxes.shown.size(), 1u);
    EXPECT_EQ(other.boxes.shown[0].text, LoadStringCp932(61447));
}

TEST_F(DocumentTest, ConnectAndLoadFetchesDefinitionsAndTree) {
    ASSERT_TRUE(Doc().ConnectAndLoad("127.0.0.1", kAdmin, kPassword, true));

    // Velmodef.ini from the collector's System folder.
    const CDefinitionFile& definitions = Doc().GetDefinitionFile();
    // These counts come from the Velmodef.ini in the resources folder, which the suite copies to
    // the collector. Adding an agent type or PC kind there means changing them here.
    EXPECT_EQ(definitions.GetAgentTypeCount(), 4);
    std::string name;
    EXPECT_TRUE(definitions.GetAgentTypeName(AGENT_UPSMAN, name));
    EXPECT_EQ(definitions.GetPcKindCount(), 2);

    // The tree with its nesting, texts and kinds.
    CTreeNode* root = Doc().GetRootNode();
    // ChildNames returns the CP932 bytes unconverted. ASCII names have the same bytes in source
    // text, so plain literals can be compared with them.
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"Site A", "Site B", TokyoName()}));
    CTreeNode* siteA = Doc().FindNodeById(ids.siteA);
    ASSERT_NE(siteA, nullptr);
    // A group's UPS entries come before its sub-groups in the download.
    EXPECT_EQ(ChildNames(siteA), (std::vector<std::string>{"ups-a", "Floor 1"}));
    CTreeNode* room = Doc().FindNodeById(ids.room101);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->GetParent(), Doc().FindNodeById(ids.floor1));
    CTreeNode* ups = Doc().FindNodeById(ids.upsA);
    ASSERT_NE(ups, nullptr);
    EXPECT_TRUE(ups->IsUps());
    EXPECT_EQ(ups->GetAddress(), "127.0.0.2");
    EXPECT_EQ(ups->GetModel(), "SMART-1500");
    EXPECT_EQ(ups->GetKind(), AGENT_UPSMAN);
    EXPECT_NE(ups->GetCapabilities(), 0u);
    EXPECT_EQ(ups->GetGroupId(), ids.siteA);
    EXPECT_EQ(ChildNames(Doc().FindNodeById(ids.ups101)), (std::vector<std::string>{"pc-1", "pc-2"}));
    CTreeNode* pc2 = Doc().FindNodeById(ids.pc2);
    ASSERT_NE(pc2, nullptr);
    EXPECT_TRUE(pc2->IsPc());
    EXPECT_EQ(pc2->GetAddress(), "");  // a device kind without an address
    EXPECT_EQ(pc2->GetKind(), 2);
    EXPECT_EQ(Doc().FindNodeById(ids.pc1)->GetAddress(), "10.0.1.1");
    // The cache is looked up by group id and UPS id together, and it holds an entry for the UPS as
    // soon as the tree is loaded.
    EXPECT_NE(Doc().GetVitalDataCache().Find(ids.siteA, ids.upsA), nullptr);

    // What the windows were told.
    EXPECT_TRUE(viewer->recorder.HasHint(WM_CONFIG_LOADED));
    // HasTimer wants the id and the period to match in one record. A killed timer is recorded with
    // period 0, so it can't pass for a started one.
    EXPECT_TRUE(viewer->recorder.HasTimer(ID_TIMER_POLL, 200));
    EXPECT_TRUE(viewer->recorder.HasTimer(ID_TIMER_KEEPALIVE, 200000));
    EXPECT_TRUE(viewer->HasMessage("データ収集に接続しました。|" + Doc().GetHost()));
    // The whole list is compared: the definition file comes first, then the columns, and no other
    // work may have gone through the progress window.
    EXPECT_EQ(viewer->recorder.operations, (std::vector<uint32_t>{OP_GET_SYSTEM_FILE, OP_GET_COLUMNS}));
    std::string nodeName;
    EXPECT_TRUE(Doc().GetNodeName(ids.room101, nodeName, 64));
    EXPECT_EQ(nodeName, "Room 101");
    // nodeName still holds "Room 101" here, so the check after this one shows that a failed lookup
    // clears the caller's string.
    EXPECT_FALSE(Doc().GetNodeName(0x01000999, nodeName, 64));
    EXPECT_TRUE(nodeName.empty());
}

TEST_F(DocumentTest, ReloadKeepsSelectionsByIdAndMovesTheCurrentGroup) {
    ASSERT_TRUE(Doc().ConnectAndLoad("127.0.0.1", kAdmin, kPassword, false));
    Doc().SetCurrentGroup(ids.room101);
    Doc().SetTargetNode(ids.pc1);
    Doc().SetSelectedNode(ids.ups101);
    // Room 101 is still in the reloaded tree, yet the current group goes back to the root. The
    // target and the selected node keep their ids and are found among the new nodes.
    ASSERT_TRUE(Doc().LoadConfiguration());
    // Every node was made anew; the ids still find them.
    EXPECT_EQ(Doc().GetCurrentGroupId(), ROOT_GROUP_ID);
    EXPECT_TRUE(Doc().GetRootNode()->IsSelected());
    ASSERT_NE(Doc().GetTargetNode(), nullptr);
    EXPECT_EQ(Doc().GetTargetNode()->GetDisplayName(), "pc-1");
    ASSERT_NE(Doc().GetSelectedNode(), nullptr);
    EXPECT_EQ(Doc().GetSelectedNode()->GetDisplayName(), "ups-101");
    // A node that is gone is simply not found.
    Doc().GetRootNode()->RemoveAllChildren();
    EXPECT_EQ(Doc().GetTargetNode(), nullptr);
    EXPECT_EQ(Doc().GetSelectedNode(), nullptr);
}

TEST_F(DocumentTest, ServerInformation) {
    ASSERT_TRUE(Doc().Login("127.0.0.1", kAdmin, kPassword));
    ASSERT_TRUE(Doc().GetServerInfo());
    EXPECT_EQ(Doc().GetCollectorVersion(), "1.2.3");
    EXPECT_EQ(Doc().GetDescription(), "main site");
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // rest of the system's name open.
    EXPECT_EQ(Doc().GetOsName().rfind("Linux ", 0), 0u);
}

TEST_F(DocumentTest, PropertiesReadAndChanged) {
    ASSERT_TRUE(Doc().ConnectAndLoad("127.0.0.1", kAdmin, kPassword, false));

    Doc().SetTargetNode(ids.siteA);
    NodeProperties group;
    ASSERT_TRUE(Doc().GetProperties(Doc().TakeSnapshot(ids.siteA), group));
    EXPECT_EQ(group.comment, "first site");
    // Only the low three bits are compared, so further rights bits don't matter.
    EXPECT_EQ(group.rights & 7u, 7u);  // the administrator may do everything

    Doc().SetTargetNode(ids.serverA);
    NodeProperties pc;
    // The stored comment is "file server". With a limit of 5 the result is the four characters
    // "file", so one byte of the limit doesn't go to text.
    ASSERT_TRUE(Doc().GetProperties(Doc().TakeSnapshot(ids.serverA), pc, 5));
    EXPECT_EQ(pc.comment, "file");  // cut to the buffer of 5 bytes
    EXPECT_EQ(pc.address, "10.0.0.10");
    EXPECT_EQ(Doc().GetTargetNode()->GetKind(), 1);

    const uint32_t before = Doc().GetConfigCounter();
    ASSERT_TRUE(Doc().SetProperties(Doc().TakeSnapshot(ids.serverA), "server-x", "moved", 0, 0, "10.0.0.11"));
    EXPECT_EQ(Doc().GetTargetNode()->GetDisplayName(), "server-x");
    EXPECT_EQ(Doc().GetTargetNode()->GetAddress(), "10.0.0.11");
    EXPECT_NE(Doc().GetConfigCounter(), before);
    // The checks above could pass on the document's own node alone. Loading the tree again shows
    // that the collector stored the new name and address.
    ASSERT_TRUE(Doc().LoadConfiguration());
    ASSERT_NE(Doc().GetTargetNode(), nullptr);
    EXPECT_EQ(Doc().GetTargetNode()->GetDisplayName(), "server-x");
    EXPECT_EQ(Doc().GetTargetNode()->GetAddress(), "10.0.0.11");

    // A refused entry: its text in a message box, nothing changed.
    Doc().SetTargetNode(ids.siteB);
    // "Site A" is already the name of a sibling under the root, which makes the collector refuse
    // the change.
    EXPECT_FALSE(Doc().SetProperties(Doc().TakeSnapshot(ids.siteB), "Site A", "", 0, 0, ""));
    ASSERT_EQ(viewer->boxes.shown.size(), 1u);
    EXPECT_EQ(plat::Cp932ToUtf8(viewer->boxes.shown[0].text), "同じ名前が既に登録されています。");
    EXPECT_EQ(Doc().GetTargetNode()->GetDisplayName(), "Site B");

    // Unknown node: the collector's refusal is logged.
    Doc().SetTargetNode(ids.serverA);
    // Gives the PC back its first name, comment and address, because the collector's tree is
    // shared with the other tests.
    ASSERT_TRUE(Doc().SetProperties(Doc().TakeSnapshot(ids.serverA), "server-a", "file server", 0, 0, "10.0.0.10"));
}

TEST_F(DocumentTest, NamedFileRoundTrip) {
    ASSERT_TRUE(Doc().Login("127.0.0.1", kAdmin, kPassword));
    // Sizes around the upload chunk (956) and the collector's download chunk (1976).
    for (size_t size : {size_t{0}, size_t{956}, size_t{1912}, size_t{5000}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        // The pattern repeats every 256 bytes and neither chunk size is a multiple of 256, so a
        // lost, doubled or shifted chunk shows up in the comparison. It also covers zero bytes and
        // line ends.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        viewer->home.Write("upload.bin", bytes);
        ASSERT_TRUE(Doc().RunUploadFile(viewer->home.File("upload.bin"), OP_PUT_SYSTEM_FILE, "round.bin"));
        // Reads the collector's folder directly, so the upload is checked apart from the download
        // that follows.
        EXPECT_EQ(collector->ReadFile("System/round.bin"), bytes);
        std::string path;
        ASSERT_TRUE(Doc().RunDownloadFile(path, "round.bin"));
        EXPECT_EQ(doctest::ReadPath(path), bytes);
        EXPECT_EQ(path.rfind(viewer->home.File("temp/"), 0), 0u);
        std::remove(path.c_str());
    }
    EXPECT_TRUE(viewer->recorder.HasProgress(PROGRESS_PERCENT));
    EXPECT_TRUE(viewer->recorder.HasTimer(ID_TIMER_POLL, 5000));  // after a system-file download

    // A file the collector doesn't have: an empty download, no failure.
    std::string path;
    ASSERT_TRUE(Doc().RunDownloadFile(path, "never-stored.ini"));
    EXPECT_EQ(doctest::ReadPath(path), "");
}

TEST_F(DocumentTest, CancelledDownloadEndsWith512) {
    ASSERT_TRUE(Doc().Login("127.0.0.1", kAdmin, kPassword));
    // At 1976 bytes a chunk this file takes eleven chunks (ten make 19760), so a cancel from 20
    // percent on comes well before the end.
    collector->WriteFile("System/big.bin", std::string(20000, 'b'));
    viewer->recorder.cancelAtPercent = 20;
    std::string path;
    EXPECT_FALSE(Doc().RunDownloadFile(path, "big.bin"));
    EXPECT_TRUE(viewer->recorder.HasProgress(PROGRESS_CANCEL_RESET));
    EXPECT_TRUE(viewer->recorder.HasProgress(PROGRESS_CANCELLED));
    // RunProgress joins its worker thread before it returns, so the list is complete here and its
    // last entry is the final report.
    EXPECT_EQ(viewer->recorder.progress.back(), std::make_pair(uint32_t{PROGRESS_CANCELLED}, int64_t{512}));
    // The session goes on.
    viewer->recorder.cancelAtPercent = -1;
    // The full size on the same login shows that nothing left over from the cancelled transfer is
    // mistaken for the new reply.
    ASSERT_TRUE(Doc().RunDownloadFile(path, "big.bin"));
    EXPECT_EQ(doctest::ReadPath(path).size(), 20000u);
}

TEST_F(DocumentTest, LogoutUploadsTheLayoutAndTheNextLoginLoadsIt) {
    ASSERT_TRUE(Doc().ConnectAndLoad("127.0.0.1", kAdmin, kPassword, false));
    CLayoutSettings& layout = Doc().GetLayoutSettings();
    layout.SetColumnWidth(0, 123);
    // The width travels from the layout through Save and the upload in Logout to the user's
    // column.ini on the collector.
    ASSERT_TRUE(layout.Save());
    ASSERT_TRUE(Doc().Logout());
    const std::string stored = collector->ReadFile("User/admin/column.ini");
    EXPECT_NE(stored.find("width0=123"), std::string::npos) << stored;

    // This viewer has a home object and a document of its own, so the width of 123 has to come
    // from the collector.
    ViewerSide next(collector->Port());
    ASSERT_TRUE(next.doc->ConnectAndLoad("127.0.0.1", kAdmin, kPassword, false));
    EXPECT_EQ(next.doc->GetLayoutSettings().GetColumns()[0].width, 123);
    EXPECT_TRUE(next.recorder.HasHint(WM_RESET_COLUMNS));
    // TearDown logs out only the fixture's viewer, so this second session is closed here.
    EXPECT_TRUE(next.doc->Logout());
}
