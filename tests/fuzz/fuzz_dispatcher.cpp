// Fuzz target: the request dispatcher of a viewer session in which the
// administrator is logged on. The input is the byte stream a viewer sends
// after its logon: any number of request frames, including the follow-up
// frames of block exchanges, scans and batches. Every command runs against
// the collector's own tree, user list and file store in a temporary program
// folder; the folder, the tree and the user list are set back to the same
// start before every run.
//
// The session is served in this process over a socket pair: a viewer thread
// writes the input, ends its side and reads every reply until the session
// closes. The process may open no IPv4/IPv6 socket and resolve no name
// (NoNetwork.h), so commands that reach for an agent (agent
// password probes, scans, batches, agent files) fail at once and nothing
// leaves the machine. The session's own pauses (a cancelled scan's end, an
// agent transfer's stop) are bounded in count and skipped here: waiting for
// a scan thread that has nothing to do would take most of the time.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collector/agents/ScanUPSInfo.h"
#include "collector/engine/Brantelcore.h"
#include "collector/engine/ErrorLog.h"
#include "collector/model/UPSTreeManager.h"
#include "collector/model/UserList.h"
#include "collector/server/EditLock.h"
#include "collector/server/HarlowCommunication.h"
#include "collector/server/SessionSettings.h"
#include "collector/service/ServiceLimits.h"
#include "collector/service/ServiceLog.h"
#include "fuzz/FuzzFolder.h"
#include "fuzz/NoNetwork.h"
#include "platform/Socket.h"
#include "platform/Sync.h"

namespace {

// The administrator of the start state, and one more user with rights on
// the first group.
constexpr const char* kAdminName = "admin";
constexpr const char* kAdminPassword = "secret1";

struct StartState {
    std::unique_ptr<fuzz::FuzzFolder> home;
    std::set<std::string> names;          // what the folder holds at the start
    std::string treeFile, userFile;       // upssys.krd and UserList.ini
};

StartState g_start;
// Set while the session runs on this thread: its pauses are skipped.
thread_local bool t_inSession = false;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsLogFile(const std::string& name) { return name.rfind("kelda.log", 0) == 0; }

// True when the file was written again.
bool RestoreFile(const std::string& path, const std::string& start) {
    if (ReadAll(path) == start) return false;
    fuzz::WriteBytes(path, start.data(), start.size());
    return true;
}

// What tells one version of a file from another: every save of the user
// list writes a new file and renames it over the old one.
struct FileMark {
    ino_t inode = 0;
    off_t size = -1;
    long long modified = 0, changed = 0;
    bool operator==(const FileMark&) const = default;
};

FileMark MarkOf(const std::string& path) {
    struct stat st {};
    FileMark mark;
    if (::stat(path.c_str(), &st) != 0) return mark;
    mark.inode = st.st_ino;
    mark.size = st.st_size;
    mark.modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    mark.changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return mark;
}

// The user list's file as the last restore left it, and the list's next
// number and size then: while all three are unchanged the list in memory is
// still the start list (a change is saved, or undone when its save fails;
// only the next number stays used then), and reading the file again is
// skipped.
FileMark g_userMark;
uint32_t g_userNext = 0;
size_t g_userCount = 0;

// The start state: two groups below the root, UPS entries of each agent
// kind, PCs of both kinds, a second user with rights on the first group.
void BuildStartState() {
    ServiceLimits limits;
    InitErrorLog(limits.errorLogSize);
    LoadTreeModel(limits);
    InitSessionSettings(limits.maxUsers, limits.sessionTimeout);
    g_userList.ModifyUser(ROOT_USER_NUMBER, kAdminName, UserList::MODIFY_NAME);
    g_userList.ModifyUser(ROOT_USER_NUMBER, kAdminPassword, UserList::MODIFY_PASSWORD);
    uint32_t viewer = 0;
    g_userList.AddUser(ROOT_USER_NUMBER, "viewer", "view2", viewer);

    NodeId g1 = 0, g2 = 0;
    g_treeManager.AddGroup(ROOT_USER_NUMBER, ROOT_GROUP_ID, "G1", "first", g1);
    g_treeManager.AddGroup(ROOT_USER_NUMBER, ROOT_GROUP_ID, "G2", "second", g2);
    const struct {
        NodeId group;
        const char* name;
        const char* host;
        uint32_t kind;
    } entries[] = {{g1, "ups1", "127.0.0.2", AGENT_UPSMAN},
                   {g1, "ups2", "127.0.0.3", AGENT_SNMP_PRIVATE},
                   {g2, "ups3", "127.0.0.4", AGENT_SNMP_UPSMIB},
                   {g2, "ups4", "127.0.0.5", AGENT_SNMP_318}};
    NodeId firstUps = 0;
    for (const auto& entry : entries) {
        NodeId id = 0;
        uint32_t caps = 0;
        g_treeManager.AddUPS(ROOT_USER_NUMBER, entry.group, entry.name, "", entry.host, "upsman", 5769, entry.kind,
                             caps, id);
        if (!firstUps) firstUps = id;
    }
    NodeId pc = 0;
    uint32_t caps = 0;
    g_treeManager.AddPC(ROOT_USER_NUMBER, pc, PC_KIND_WITH_IP, firstUps, "pc1", "", caps, "127.0.0.9");
    g_treeManager.AddPC(ROOT_USER_NUMBER, pc, PC_KIND_NO_IP, firstUps, "pc2", "", caps, "");
    g_treeManager.SetMasterUPS(g1, firstUps);
    std::vector<int32_t> results;
    g_treeManager.SetRights(ROOT_USER_NUMBER, viewer, {g1}, {RIGHT_VIEW | RIGHT_CONTROL}, results);

    const std::string& home = g_start.home->Path();
    g_start.treeFile = ReadAll(home + "/upssys.krd");
    g_start.userFile = ReadAll(home + "/UserList.ini");
    for (const auto& entry : std::filesystem::directory_iterator(home))
        g_start.names.insert(entry.path().filename().string());
    g_userList.Load();
    g_userMark = MarkOf(home + "/UserList.ini");
    g_userNext = g_userList.GetNextNumber();
    g_userCount = g_userList.GetCount();
}


// Sets the folder, the tree and the user list back to the start state.
void Restore() {
    const std::string& home = g_start.home->Path();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home, ec)) {
        const std::string name = entry.path().filename().string();
        if (!g_start.names.count(name) && !IsLogFile(name)) std::filesystem::remove_all(entry.path(), ec);
    }
    // Only a file that differs is written again: an untouched file keeps its
    // age, so the profile reader may reuse its parse of it, which makes
    // reloading the user list cheap. The contents are the same either way.
    RestoreFile(home + "/upssys.krd", g_start.treeFile);
    const std::string userPath = home + "/UserList.ini";
    const bool usersKept = !RestoreFile(userPath, g_start.userFile) && MarkOf(userPath) == g_userMark &&
                           g_userList.GetNextNumber() == g_userNext && g_userList.GetCount() == g_userCount;
    {
        plat::ScopedLock lock(g_treeManager.Lock());
        GroupNode& root = g_treeManager.Root();
        root.DeleteSubtree();
        root.ViewSet().clear();
        root.ChangeSet().clear();
        root.ControlSet().clear();
    }
    g_treeManager.Load();
    if (!usersKept) {
        g_userList.Load();
        g_userMark = MarkOf(userPath);
    }
    // The edit lock's token counts on from session to session: a fresh lock,
    // so that the tokens of a run are the same whenever it runs.
    g_editLock.~EditLock();
    new (&g_editLock) EditLock();
}

uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// With KELDA_FUZZ_TRACE set, the headers of the replies (to see what a
// corpus file does: fuzz_dispatcher <file>).
void TraceReplies(const std::vector<uint8_t>& replies) {
    for (size_t at = 0; at + 16 <= replies.size();) {
        const uint32_t size = Word(replies, at + 4);
        std::fprintf(stderr, "reply 0x%04x size %u transaction %u result 0x%08x\n", Word(replies, at), size,
                     Word(replies, at + 8), Word(replies, at + 12));
        if (size < 16) break;
        at += size;
    }
}

// The viewer's side: writes the input, then reads until the session closes.
void ViewerSide(int fd, const uint8_t* data, size_t size) {
    static const bool trace = std::getenv("KELDA_FUZZ_TRACE") != nullptr;
    std::vector<uint8_t> replies;
    size_t written = 0;
    bool open = true;
    uint8_t scratch[16384];
    for (;;) {
        if (written == size && open) {
            ::shutdown(fd, SHUT_WR);
            open = false;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (open ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 30000) <= 0) break;
        if ((p.revents & POLLOUT) && open) {
            const ssize_t n = ::send(fd, data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN) written = size;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) break;
            if (n > 0 && trace) replies.insert(replies.end(), scratch, scratch + n);
        }
    }
    ::close(fd);
    if (trace) TraceReplies(replies);
}

// One viewer thread for every run: starting a thread per run would cost
// more than most runs.
class ViewerThread {
public:
    ViewerThread() : m_thread([this] { Loop(); }) { m_thread.detach(); }

    void Start(int fd, const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fd = fd;
        m_data = data;
        m_size = size;
        m_pending = true;
        m_wake.notify_all();
    }

    // Waits until the viewer's side of the run has ended.
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_pending; });
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_pending; });
            lock.unlock();
            ViewerSide(m_fd, m_data, m_size);
            lock.lock();
            m_pending = false;
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = false;
    int m_fd = -1;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    std::thread m_thread;
};

ViewerThread* g_viewer = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_start.home = std::make_unique<fuzz::FuzzFolder>("dispatcher");
    if (!g_start.home->Ready()) std::abort();
    ::setenv("KELDA_HOME", g_start.home->Path().c_str(), 1);
    g_serviceLog.Open((g_start.home->Path() + "/kelda.log").c_str(), 0x100000);
    // A scan without stored networks would take the host's own network.
    CScanUPSInfo::SetHostAddressSource([](std::string&) { return false; });
    BuildStartState();
    g_viewer = new ViewerThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Restore();

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    g_viewer->Start(fds[1], data, size);

    auto slots = std::make_shared<plat::Semaphore>(1, 1);
    auto session = std::make_shared<HarlowCommunication>();
    session->Attach(plat::TcpSocket(fds[0]), slots);
    session->SetLoggedOn(ROOT_USER_NUMBER, kAdminPassword);
    t_inSession = true;
    session->DataRecieve(g_nSessionTimeout);
    t_inSession = false;
    session.reset();
    g_viewer->Wait();
    // A shutdown or wake-up batch runs on in worker threads of its own; the
    // run ends with them, so that nothing of it reaches into the next run
    // (nor looks like a leak). One that never ends is a finding.
    if (!g_collector.WaitBatches(30000)) {
        std::fprintf(stderr, "a command batch did not end within 30 s\n");
        std::abort();
    }
    return 0;
}

extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
    if (t_inSession) return 0;
    return static_cast<int>(::syscall(SYS_nanosleep, request, remaining));
}
