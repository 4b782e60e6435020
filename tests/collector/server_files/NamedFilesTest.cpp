// Named files of the collector's store, up and down through a real
// `kelda doexe`: byte-exact at every size around the chunk limits, refused
// names and ids, the system folder for the root user only, uploads that
// replace a file only when complete, and block exchanges that a stalled
// viewer can't hold open.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <map>
#include <memory>

#include "FileClient.h"
#include "platform/Cp932.h"

using namespace filetest;

namespace {

class NamedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // One-second session slices: a block exchange waits at most 10 s.
        m_collector.AddSettings("[TIMEOUT]\nTIMEOUT=100\n");
        ASSERT_TRUE(m_collector.Start());
        ASSERT_TRUE(m_admin.Connect(m_collector.Port()));
        ASSERT_EQ(m_admin.Logon(CollectorProcess::kAdmin, CollectorProcess::kAdminPassword), 0);
        auto added = m_admin.Exchange(
            MakeFrame(viewer::ADD_USER, 2, m_admin.User(), Body().Str("alice").Str(PasswordList("pw")).Word(0)));
        ASSERT_TRUE(added && added->Result() == 0);
        ASSERT_TRUE(m_alice.Connect(m_collector.Port()));
        ASSERT_EQ(m_alice.Logon("alice", "pw"), 0);
        added = m_admin.Exchange(
            MakeFrame(viewer::ADD_USER, 3, m_admin.User(), Body().Str("bob").Str(PasswordList("pw")).Word(0)));
        ASSERT_TRUE(added && added->Result() == 0);
    }

    // Writes a file of the program folder, making its folders.
    void Place(const std::string& relative, const std::string& content) {
        for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
            ::mkdir((m_collector.Home() + "/" + relative.substr(0, slash)).c_str(), 0755);
        m_collector.WriteFile(relative, content);
    }
    std::string Stored(const std::string& relative) const { return m_collector.ReadFile(relative); }
    bool Exists(const std::string& relative) const {
        struct stat info {};
        return ::stat((m_collector.Home() + "/" + relative).c_str(), &info) == 0;
    }
    // Files of the program folder other than the log, which grows anyway.
    std::map<std::string, std::string> StoreFiles() const {
        std::map<std::string, std::string> files;
        ListFiles(m_collector.Home(), "", files);
        for (auto it = files.begin(); it != files.end();)
            it = it->first.rfind("kelda.log", 0) == 0 ? files.erase(it) : std::next(it);
        return files;
    }
    // The session still answers in step.
    void ExpectServing(Client& client) {
        auto reply = client.Exchange(MakeFrame(POLL, 77, client.User()));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Command(), POLL | 0x8000);
        EXPECT_EQ(reply->Transaction(), 77u);
    }
    std::map<std::string, std::string> TempFiles() const {
        std::map<std::string, std::string> files;
        ListFiles(m_collector.Home() + "/TEMP", "", files);
        return files;
    }
    // The TEMP folder holds no file once the commands are over. A session
    // removes its copy just after the last frame went out, so the folder is
    // given a moment to empty.
    void ExpectNoTempFiles() {
        std::map<std::string, std::string> files = TempFiles();
        for (int i = 0; i < 50 && !files.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            files = TempFiles();
        }
        EXPECT_TRUE(files.empty()) << files.begin()->first;
    }

    CollectorProcess m_collector;
    Client m_admin;
    Client m_alice;
};

TEST_F(NamedFiles, UserFileTravelsByteExactAtEverySize) {
    // Around the upload limit (956 per frame from the viewer) and the
    // download limit (1976 per frame from the collector).
    for (size_t size : {0, 1, 3, 4, 955, 956, 957, 1975, 1976, 1977, 3952, 5000}) {
        SCOPED_TRACE(size);
        const std::string content = BinaryBytes(size, static_cast<unsigned>(size));
        Upload up = PutNamedFile(m_alice, FILE_USER, "column.ini", content);
        ASSERT_TRUE(up.transportOk);
        ASSERT_EQ(up.open->Result(), 0);
        EXPECT_EQ(up.open->Word(16), START);
        EXPECT_EQ(up.open->Word(20), 1980u);
        for (size_t i = 0; i < up.acks.size(); ++i) {
            EXPECT_EQ(up.acks[i].Word(16), ACK);
            EXPECT_EQ(up.acks[i].Word(20), std::min(size, (i + 1) * 956));
        }
        ASSERT_TRUE(up.last);
        EXPECT_EQ(up.last->Result(), 0);
        EXPECT_EQ(up.last->Word(16), END);
        EXPECT_EQ(up.last->Word(28), 0u);
        EXPECT_EQ(Stored("User/alice/column.ini"), content);

        Download down = GetNamedFile(m_alice, FILE_USER, "column.ini", 3000);
        ASSERT_TRUE(down.transportOk);
        EXPECT_EQ(down.open->Result(), 0);
        EXPECT_EQ(down.open->Word(28), 0u);
        ASSERT_TRUE(down.last);
        EXPECT_EQ(down.last->Result(), 0);
        EXPECT_EQ(down.last->Word(16), END);
        EXPECT_EQ(down.data, content);
        EXPECT_EQ(down.chunkSizes.size(), (size + 1975) / 1976);
        for (uint32_t n : down.chunkSizes) EXPECT_LE(n, 1976u);
    }
    ExpectNoTempFiles();
}

TEST_F(NamedFiles, DownloadChunksFollowTheViewersChunkSize) {
    const std::string content = BinaryBytes(10, 7);
    Place("User/alice/small.bin", content);
    for (uint32_t chunk : {1u, 3u, 4u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(chunk);
        Download down = GetNamedFile(m_alice, FILE_USER, "small.bin", chunk);
        EXPECT_EQ(down.data, content);
        const size_t frames = chunk >= 10 ? 1 : (10 + chunk - 1) / chunk;
        EXPECT_EQ(down.chunkSizes.size(), frames);
        ASSERT_TRUE(down.last);
        EXPECT_EQ(down.last->Word(16), END);
    }
    // A chunk size of 0, or one that reads as negative, can't be served.
    for (uint32_t chunk : {0u, 0x80000000u}) {
        auto open = m_alice.Exchange(NamedFileFrame(GET_FILE, 5, m_alice.User(), FILE_USER, "small.bin"));
        ASSERT_TRUE(open && open->Result() == 0);
        auto refused = m_alice.Exchange(BlockFrame(GET_FILE, 6, m_alice.User(), 0, NEXT, chunk));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->Result(), 1);
        EXPECT_EQ(refused->Size(), 16u);
    }
    ExpectServing(m_alice);
    ExpectNoTempFiles();
}

TEST_F(NamedFiles, MissingFileIsReportedWithoutADataPhase) {
    Download down = GetNamedFile(m_alice, FILE_USER, "column.ini");
    ASSERT_TRUE(down.open);
    EXPECT_EQ(down.open->Result(), 0);
    EXPECT_EQ(down.open->Word(16), START);
    EXPECT_EQ(down.open->Word(28), X_NO_FILE);
    EXPECT_EQ(down.open->Size(), 52u);
    ExpectServing(m_alice);
    ExpectNoTempFiles();
}

TEST_F(NamedFiles, EachUserHasAFolderOfItsOwn) {
    ASSERT_EQ(PutNamedFile(m_alice, FILE_USER, "column.ini", "alice's").last->Result(), 0);
    ASSERT_EQ(PutNamedFile(m_admin, FILE_USER, "column.ini", "admin's").last->Result(), 0);
    EXPECT_EQ(Stored("User/alice/column.ini"), "alice's");
    EXPECT_EQ(Stored("User/admin/column.ini"), "admin's");
    EXPECT_EQ(GetNamedFile(m_alice, FILE_USER, "column.ini").data, "alice's");
    EXPECT_EQ(GetNamedFile(m_admin, FILE_USER, "column.ini").data, "admin's");
}

TEST_F(NamedFiles, OnlyTheRootUserWritesTheSystemFolder) {
    const std::string allowList = "[VELMO_IP_LIST]\r\nallallow=0\r\nnum=1\r\nip1=127.0.0.1\r\n";
    Upload up = PutNamedFile(m_admin, FILE_SYSTEM, "sec.ini", allowList);
    ASSERT_TRUE(up.last);
    EXPECT_EQ(up.last->Word(16), END);
    EXPECT_EQ(Stored("System/sec.ini"), allowList);

    // Another user is refused at the open and the allow list stays.
    Upload refused = PutNamedFile(m_alice, FILE_SYSTEM, "sec.ini", "[VELMO_IP_LIST]\r\nallallow=1\r\n");
    ASSERT_TRUE(refused.open);
    EXPECT_EQ(refused.open->Result(), viewer::NO_RIGHT);
    EXPECT_EQ(refused.open->Word(16), START);
    EXPECT_EQ(refused.open->Size(), 52u);
    EXPECT_FALSE(refused.last);
    ExpectServing(m_alice);
    EXPECT_EQ(Stored("System/sec.ini"), allowList);
    EXPECT_FALSE(Exists("System/Velmodef.ini"));
    EXPECT_EQ(PutNamedFile(m_alice, FILE_SYSTEM, "Velmodef.ini", "x").open->Result(), viewer::NO_RIGHT);
    EXPECT_FALSE(Exists("System/Velmodef.ini"));

    // Everyone may read the system files.
    Download down = GetNamedFile(m_alice, FILE_SYSTEM, "sec.ini");
    EXPECT_EQ(down.data, allowList);
}

TEST_F(NamedFiles, NamesAndItemsThatLeaveTheStoreAreRefused) {
    Place("outside.txt", "keep");
    Place("User/alice/a.ini", "keep");
    const std::map<std::string, std::string> before = StoreFiles();
    const struct {
        uint32_t id;
        std::string name;
    } names[] = {
        {FILE_USER, ""}, {FILE_USER, "."}, {FILE_USER, ".."}, {FILE_USER, "a..b"}, {FILE_USER, "..a.ini"},
        {FILE_USER, "../outside.txt"}, {FILE_USER, "../../outside.txt"}, {FILE_USER, "a/b"},
        {FILE_USER, "/etc/passwd"}, {FILE_USER, "sub\\a.ini"}, {FILE_USER, "\\a.ini"}, {FILE_USER, "a.ini\\"},
        {FILE_SYSTEM, "../UPSdef.ini"}, {FILE_SYSTEM, ".."}, {FILE_SYSTEM, "a/b"},
        {FILE_SYSTEM, ""}, {12345, "a.ini"}, {0, "a.ini"},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.name + " id " + std::to_string(c.id));
        for (Client* client : {&m_alice, &m_admin}) {
            Upload up = PutNamedFile(*client, c.id, c.name, "overwritten");
            ASSERT_TRUE(up.open);
            EXPECT_EQ(up.open->Result(), 1);
            EXPECT_EQ(up.open->Word(16), START);
            EXPECT_EQ(up.open->Size(), 52u);
            Download down = GetNamedFile(*client, c.id, c.name);
            ASSERT_TRUE(down.open);
            EXPECT_EQ(down.open->Result(), 1);
            EXPECT_EQ(down.open->Size(), 52u);
            EXPECT_TRUE(down.data.empty());
        }
    }
    // Items that are no string, too long, or run past the frame.
    std::vector<std::vector<uint8_t>> items;
    items.push_back(NamedFileFrame(GET_FILE, 9, 0, FILE_USER, "a.ini", OPEN, 3000, ITEM_BINARY));
    items.push_back(NamedFileFrame(GET_FILE, 9, 0, FILE_USER, std::string(259, 'a')));
    std::vector<uint8_t> past = NamedFileFrame(GET_FILE, 9, 0, FILE_USER, "a.ini");
    PutWord(past, 60, 200);
    items.push_back(past);
    std::vector<uint8_t> noItem = BlockFrame(GET_FILE, 9, 0, 0, OPEN, 3000);
    items.push_back(noItem);
    for (std::vector<uint8_t> frame : items) {
        for (uint32_t command : {GET_FILE, PUT_FILE}) {
            PutWord(frame, 0, command);
            auto reply = m_alice.Exchange(frame);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->Result(), 1) << command;
            EXPECT_EQ(reply->Size(), 52u);
        }
    }
    ExpectServing(m_alice);
    // Nothing was written or removed; no folder was made outside the store.
    std::map<std::string, std::string> after = StoreFiles();
    EXPECT_EQ(after, before);
    EXPECT_FALSE(Exists("User/a"));
    EXPECT_FALSE(Exists("User/sub"));
}

TEST_F(NamedFiles, TwoByteNamesWhoseSecondByteIsABackslashAreKept) {
    // "表" is 0x95 0x5C in Shift_JIS: its second byte is no separator.
    const std::string name = plat::Utf8ToCp932("表示.ini");
    ASSERT_EQ(name.substr(0, 2), "\x95\x5C");
    Upload up = PutNamedFile(m_alice, FILE_USER, name, "layout");
    ASSERT_TRUE(up.last);
    EXPECT_EQ(up.last->Word(16), END);
    EXPECT_EQ(Stored("User/alice/" + name), "layout");
    EXPECT_EQ(GetNamedFile(m_alice, FILE_USER, name).data, "layout");
}

TEST_F(NamedFiles, UserNamesThatAreNoFolderNameGetNoFiles) {
    // A user list edited by hand may hold a name that is no plain folder name.
    m_admin.Close();
    m_alice.Close();
    m_collector.Stop();
    m_collector.WriteFile("UserList.ini", std::string("[USERNUM]\nNUM=2\n[ROOTUSER]\nNAME=admin\nPASSWORD=") +
                                              PasswordList("secret1") + "\nACCESSRIGHT=0\n[USER1]\nNAME=..\nPASSWORD=" +
                                              PasswordList("pw") + "\nACCESSRIGHT=0\n");
    ASSERT_TRUE(m_collector.Start());
    Client dots;
    ASSERT_TRUE(dots.Connect(m_collector.Port()));
    ASSERT_EQ(dots.Logon("..", "pw"), 0);
    Upload up = PutNamedFile(dots, FILE_USER, "column.ini", "x");
    ASSERT_TRUE(up.open);
    EXPECT_EQ(up.open->Result(), 1);
    EXPECT_FALSE(Exists("column.ini"));
    EXPECT_EQ(GetNamedFile(dots, FILE_USER, "column.ini").open->Result(), 1);
}

// Uploads that end early in any way leave the stored file as it was.
TEST_F(NamedFiles, AnUnfinishedUploadLeavesTheOldFileIntact) {
    const std::string old = BinaryBytes(3000, 3);
    ASSERT_EQ(PutNamedFile(m_alice, FILE_USER, "column.ini", old).last->Word(16), END);
    const std::string chunk(956, 'n');
    struct Ending {
        const char* what;
        std::vector<uint8_t> frame;
        uint32_t detail;
    };
    std::vector<uint8_t> past = UploadFrame(PUT_FILE, 4, m_alice.User(), "abc");
    PutWord(past, 60, 4);  // one byte more than the frame holds
    const Ending endings[] = {
        {"cancel", BlockFrame(PUT_FILE, 4, m_alice.User(), 0, CANCEL), X_BAD_REQUEST},
        {"incomplete", BlockFrame(PUT_FILE, 4, m_alice.User(), 0, INCOMPLETE), X_BAD_REQUEST},
        {"flagged chunk", UploadFrame(PUT_FILE, 4, m_alice.User(), "abc", 1), X_BAD_CHUNK},
        {"chunk past the frame", past, X_BAD_CHUNK},
        {"another command", MakeFrame(POLL, 4, m_alice.User()), X_WRONG_COMMAND},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.what);
        auto open = m_alice.Exchange(NamedFileFrame(PUT_FILE, 1, m_alice.User(), FILE_USER, "column.ini"));
        ASSERT_TRUE(open && open->Result() == 0);
        for (int i = 0; i < 2; ++i) {
            auto ack = m_alice.Exchange(UploadFrame(PUT_FILE, 2, m_alice.User(), chunk));
            ASSERT_TRUE(ack && ack->Result() == 0 && ack->Word(16) == ACK);
        }
        auto reply = m_alice.Exchange(e.frame);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Result(), 1);
        EXPECT_EQ(reply->Word(28), e.detail);
        EXPECT_EQ(reply->Transaction(), 4u);
        EXPECT_EQ(Stored("User/alice/column.ini"), old);
        ExpectServing(m_alice);
    }

    // A frame above the upload limit ends the upload without an answer.
    auto open = m_alice.Exchange(NamedFileFrame(PUT_FILE, 1, m_alice.User(), FILE_USER, "column.ini"));
    ASSERT_TRUE(open && open->Result() == 0);
    ASSERT_TRUE(m_alice.Send(UploadFrame(PUT_FILE, 2, m_alice.User(), std::string(2048, 'x'))));
    EXPECT_FALSE(m_alice.Read(1500));
    ExpectServing(m_alice);
    EXPECT_EQ(Stored("User/alice/column.ini"), old);

    // The viewer going away in the middle.
    {
        Client leaving;
        ASSERT_TRUE(leaving.Connect(m_collector.Port()));
        ASSERT_EQ(leaving.Logon("bob", "pw"), 0);
        ASSERT_EQ(PutNamedFile(leaving, FILE_USER, "column.ini", "v1").last->Word(16), END);
        auto first = leaving.Exchange(NamedFileFrame(PUT_FILE, 1, leaving.User(), FILE_USER, "column.ini"));
        ASSERT_TRUE(first && first->Result() == 0);
        ASSERT_TRUE(leaving.Exchange(UploadFrame(PUT_FILE, 2, leaving.User(), chunk)));
    }
    EXPECT_EQ(Stored("User/bob/column.ini"), "v1");
    EXPECT_EQ(Stored("User/alice/column.ini"), old);
    // The temporary files of the failed uploads are gone (the connection
    // that went away is given a moment to end).
    ExpectNoTempFiles();
    // Nothing beside the stored files was left in the user folders.
    std::map<std::string, std::string> files;
    ListFiles(m_collector.Home() + "/User", "", files);
    EXPECT_EQ(files.size(), 2u);
}

TEST_F(NamedFiles, ADownloadEndsOnACancelOrAnotherCommand) {
    Place("User/alice/big.bin", BinaryBytes(5000, 9));
    const struct {
        std::vector<uint8_t> frame;
        uint32_t detail;
    } endings[] = {
        {BlockFrame(GET_FILE, 8, m_alice.User(), 0, CANCEL, 3000), X_BAD_REQUEST},
        {MakeFrame(POLL, 8, m_alice.User()), X_WRONG_COMMAND},
    };
    for (const auto& e : endings) {
        auto open = m_alice.Exchange(NamedFileFrame(GET_FILE, 1, m_alice.User(), FILE_USER, "big.bin"));
        ASSERT_TRUE(open && open->Result() == 0 && open->Word(28) == 0);
        auto data = m_alice.Exchange(BlockFrame(GET_FILE, 2, m_alice.User(), 0, NEXT, 3000));
        ASSERT_TRUE(data && data->Word(16) == DATA);
        auto reply = m_alice.Exchange(e.frame);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Command(), GET_FILE | 0x8000);
        EXPECT_EQ(reply->Result(), 1);
        EXPECT_EQ(reply->Word(28), e.detail);
        EXPECT_EQ(reply->Transaction(), 8u);
        ExpectServing(m_alice);
    }
    ExpectNoTempFiles();
}

TEST_F(NamedFiles, AStalledViewerDoesNotHoldABlockExchange) {
    Place("User/alice/big.bin", BinaryBytes(5000, 9));
    const auto bounded = [](Client& client) {
        const auto start = std::chrono::steady_clock::now();
        const bool closed = client.ClosedWithin(25000);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(closed);
        EXPECT_LT(waited, std::chrono::seconds(25));
    };
    // Silent after the first chunk of a download.
    Client down;
    ASSERT_TRUE(down.Connect(m_collector.Port()));
    ASSERT_EQ(down.Logon("bob", "pw"), 0);
    Place("User/bob/big.bin", BinaryBytes(5000, 9));
    ASSERT_TRUE(down.Exchange(NamedFileFrame(GET_FILE, 1, down.User(), FILE_USER, "big.bin")));
    ASSERT_TRUE(down.Exchange(BlockFrame(GET_FILE, 2, down.User(), 0, NEXT, 3000)));
    // Half a frame in the middle of an upload, then silence.
    Client& up = m_admin;
    ASSERT_TRUE(up.Exchange(NamedFileFrame(PUT_FILE, 1, up.User(), FILE_USER, "column.ini")));
    std::vector<uint8_t> frame = UploadFrame(PUT_FILE, 2, up.User(), std::string(500, 'h'));
    frame.resize(100);
    ASSERT_TRUE(up.Send(frame));

    bounded(down);
    bounded(up);
    EXPECT_FALSE(Exists("User/admin/column.ini"));
    // The collector goes on serving others.
    ExpectServing(m_alice);
    EXPECT_EQ(GetNamedFile(m_alice, FILE_USER, "big.bin").data, BinaryBytes(5000, 9));
}

}  // namespace

// Named files are small; an upload that would take a file past the file
// limit, or a user's folder past the folder limit, ends with Result 1 and
// XFER_CREATE_FAILED at the data frame that crosses it, and stores nothing.
TEST_F(NamedFiles, UploadsOverTheSizeLimitsStoreNothing) {
    // Default limits: 1 MiB a file.
    const std::string mib = BinaryBytes(1 << 20, 3);
    Upload fits = PutNamedFile(m_alice, FILE_USER, "big.bin", mib, 1980);
    ASSERT_TRUE(fits.last);
    EXPECT_EQ(fits.last->Result(), 0);
    EXPECT_EQ(fits.last->Word(16), END);
    EXPECT_EQ(Stored("User/alice/big.bin"), mib);

    Upload over = PutNamedFile(m_alice, FILE_USER, "big.bin", BinaryBytes((1 << 20) + 1, 4), 1980);
    ASSERT_TRUE(over.transportOk);
    ASSERT_TRUE(over.last);
    EXPECT_EQ(over.last->Result(), 1);
    EXPECT_EQ(over.last->Word(28), X_CREATE_FAILED);
    EXPECT_EQ(Stored("User/alice/big.bin"), mib);
    ExpectServing(m_alice);
    ExpectNoTempFiles();

    // Smaller limits from UPSdef.ini, read at each upload.
    m_collector.WriteFile("UPSdef.ini",
                          m_collector.ReadFile("UPSdef.ini") + "[FILE]\nMaxFileSize=4000\nMaxFolderSize=10000\n");
    ASSERT_EQ(::unlink((m_collector.Home() + "/User/alice/big.bin").c_str()), 0);
    const struct {
        Client* client;
        const char* name;
        size_t size;
        bool stored;
    } uploads[] = {
        {&m_alice, "a.bin", 4000, true},
        {&m_alice, "b.bin", 4001, false},   // over the file limit
        {&m_alice, "b.bin", 4000, true},
        {&m_alice, "c.bin", 2001, false},   // 4000 + 4000 + 2001 > 10000
        {&m_alice, "a.bin", 4000, true},    // a replaced file's own bytes don't count
        {&m_alice, "c.bin", 2000, true},
        {&m_alice, "d.bin", 1, false},      // the folder is full
        {&m_admin, "d.bin", 4000, true},    // another user's folder has room
    };
    for (const auto& u : uploads) {
        SCOPED_TRACE(std::string(u.name) + " " + std::to_string(u.size));
        const std::string user = u.client == &m_alice ? "alice" : "admin";
        const std::string relative = "User/" + user + "/" + u.name;
        const std::string before = Exists(relative) ? Stored(relative) : "<none>";
        const std::string content = BinaryBytes(u.size, static_cast<unsigned>(u.size));
        Upload up = PutNamedFile(*u.client, FILE_USER, u.name, content);
        ASSERT_TRUE(up.last);
        if (u.stored) {
            EXPECT_EQ(up.last->Result(), 0);
            EXPECT_EQ(Stored(relative), content);
        } else {
            EXPECT_EQ(up.last->Result(), 1);
            EXPECT_EQ(up.last->Word(28), X_CREATE_FAILED);
            EXPECT_EQ(Exists(relative) ? Stored(relative) : "<none>", before);
        }
    }
    ExpectServing(m_alice);
    ExpectNoTempFiles();
    EXPECT_NE(m_collector.Log().find("Upload over the size limit"), std::string::npos);
}
