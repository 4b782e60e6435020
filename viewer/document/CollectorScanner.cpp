/*
 * Looks for collectors by opening paced TCP connections to the hosts of the chosen networks and
 * asking each for a discovery reply. Start fills the network table and runs ScanThread, which
 * walks it through ScanNetwork; between hosts ServeSockets polls the open connections and takes
 * each from connecting (state 0) over probe sent (state 1) to MARK_ANSWERED or closed. m_mutex
 * guards the table and is released while the thread polls or sleeps. SetLocalNetwork belongs
 * before Start, which switches network 0 off again when the profile names networks.
 */
#include "viewer/document/CollectorScanner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "common/Frame.h"
#include "common/Protocol.h"
#include "common/Utilities.h"
#include "platform/Ini.h"
#include "platform/LocalAddress.h"
#include "platform/Socket.h"
#include "viewer/document/ViewerProfile.h"

namespace {

constexpr char kNetSection[] = "scanAshgroveNet";
constexpr char kFoundSection[] = "FindAshgroveList";
// Start uses the profile's numbers 1 to 4 directly as table indexes, so this has to stay below
// NETWORK_COUNT.
constexpr int kProfileNetworks = 4;
constexpr char kLoopbackNetwork[] = "127.0.0.0";
constexpr int kOwnNetworkHosts = 254;

constexpr uint32_t kProbeSize = 40;
constexpr uint32_t kDiscoverReply = proto::CMD_DISCOVER | proto::REPLY_FLAG;
// Equal to kItemsOffset: the shortest reply accepted ends right after its item count and flag,
// with no items.
constexpr size_t kDiscoverReplyMin = 52;
constexpr size_t kReplyMax = 1024;
constexpr size_t kItemCountOffset = 44;
constexpr size_t kItemsFlagOffset = 48;
constexpr size_t kItemsOffset = 52;
constexpr uint32_t kOsItem = 28;
constexpr uint32_t kOsTextMax = 128;

using Clock = std::chrono::steady_clock;

// Pacing: one host every 10 ms. A connection waits this long at most for the
// host's answer, and at most this many wait at once (fewer when the process
// has few descriptors left).
constexpr int kHostPaceMs = 10;
// The longest single wait, and so about how late the scan thread may notice m_stop.
constexpr int kServeStepMs = 50;
constexpr auto kAnswerTime = std::chrono::seconds(5);
constexpr size_t kMostWaiting = 256;

constexpr mode_t kProfileMode = 0600;

// socket() failed for want of descriptors or memory, which others may free.
bool IsShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// A word reaching past the end reads as 0, so a caller for whom a missing word matters has to
// check the size itself.
uint32_t Word(const std::vector<uint8_t>& frame, size_t offset) {
    return offset + 4 <= frame.size() ? proto::GetWord(frame.data() + offset) : 0;
}

// How many sockets the scan may hold at once: half of the descriptors the
// process has left, so that the rest of the program keeps its own.
size_t DescriptorShare() {
    // All 5 * 255 = 1275 hosts, which in effect means no bound; used when there is no descriptor
    // limit or it can't be read.
    constexpr size_t kEveryHost = CCollectorScanner::NETWORK_COUNT * CCollectorScanner::HOST_COUNT;
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kEveryHost;
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (!descriptors) return 1;  // none known to be left
    // The listing's own descriptor is counted too, so the result errs by one towards fewer
    // sockets.
    size_t open = 0;
    while (const dirent* entry = ::readdir(descriptors))
        if (entry->d_name[0] != '.') ++open;
    ::closedir(descriptors);
    const size_t left = limit.rlim_cur > open ? limit.rlim_cur - open : 0;
    // With a limit of 1024 and 24 open, 1000 are left and the scan may hold 500. At least 1 is
    // granted, or no host could ever be probed.
    return std::clamp<size_t>(left / 2, 1, kEveryHost);
}

}  // namespace

CCollectorScanner::CCollectorScanner(const CViewerProfile& profile) : m_profilePath(profile.GetPath()) {}

CCollectorScanner::~CCollectorScanner() {
    // The thread has to be joined before the table is saved. A scanner that was never started
    // skips the saving, as its table holds no marks and would replace the remembered list with an
    // empty one.
    Stop();
    if (m_started) SaveFoundHosts();
    CloseAllSockets();
}

std::string CCollectorScanner::Prefix(const Network& network) {
    return network.address.substr(0, network.address.rfind('.'));
}

// ---- what is scanned ----

void CCollectorScanner::SetLocalNetwork() {
    std::string address;
    if (plat::LocalHostIPv4(address)) SetLocalNetwork(address);
}

void CCollectorScanner::SetLocalNetwork(const std::string& address) {
    uint32_t parsed = 0;
    // An address that can't be parsed leaves network 0 as it was.
    if (!plat::ParseIPv4(address, parsed)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    Network& own = m_networks[0];
    // Without a network of its own the viewer looks at its own machine only.
    const bool loopback = plat::IsLoopbackIPv4(parsed);
    own.address = loopback ? kLoopbackNetwork : plat::NetworkOfIPv4(address);
    own.hostCount = loopback ? 1 : kOwnNetworkHosts;
    // Numbers are filled in for the whole array, index i holding host i + 1; hostCount alone
    // decides how many are probed.
    for (int i = 0; i < HOST_COUNT; ++i) own.hosts[i].number = static_cast<uint8_t>(i + 1);
}

std::string CCollectorScanner::GetNetworkAddress(int network) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return network >= 0 && network < NETWORK_COUNT ? m_networks[network].address : std::string();
}

int CCollectorScanner::GetHostCount(int network) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return network >= 0 && network < NETWORK_COUNT ? m_networks[network].hostCount : 0;
}

uint8_t CCollectorScanner::GetHostMark(int network, int hostIndex) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An index out of range reads as 0, which is also the value of MARK_NEW.
    if (network < 0 || network >= NETWORK_COUNT || hostIndex < 0 || hostIndex >= HOST_COUNT) return 0;
    return m_networks[network].hosts[hostIndex].mark;
}

uint8_t CCollectorScanner::GetHostNumber(int network, int hostIndex) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (network < 0 || network >= NETWORK_COUNT || hostIndex < 0 || hostIndex >= HOST_COUNT) return 0;
    return m_networks[network].hosts[hostIndex].number;
}

bool CCollectorScanner::Start(ICollectorScanWindow* window, int port) {
    // A thread that has finished but was not joined still counts as running, so a second scan
    // needs Stop first.
    if (m_thread.joinable()) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_window = window;
        m_port = port;
        const int num = plat::GetProfileInt(m_profilePath, kNetSection, "num", 0);
        // At most four entries are read, however large num is. An entry without a usable address
        // is passed over and the later ones keep their own table index.
        for (int n = 1; n <= std::min(num, kProfileNetworks); ++n) {
            const std::string text =
                plat::GetProfileString(m_profilePath, kNetSection, "scannet" + std::to_string(n), "");
            const std::string address = plat::NetworkOfIPv4(text);
            if (address.empty()) continue;
            Network& network = m_networks[n];
            network.address = address;
            network.hostCount = text == kLoopbackNetwork ? 1 : HOST_COUNT;
            for (int i = 0; i < HOST_COUNT; ++i) network.hosts[i].number = static_cast<uint8_t>(i + 1);
        }
        if (num > 0) m_networks[0].hostCount = 0;
    }
    // Comes after the networks are set, since it matches the remembered addresses against them,
    // and outside the block above, since it takes m_mutex itself and that mutex can't be locked
    // twice by one thread.
    LoadFoundHosts();
    // Stop leaves the flag set; it must be cleared before the thread exists, or the new scan would
    // end at once.
    m_stop = false;
    m_started = true;
    try {
        m_thread = std::thread([this] { ScanThread(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CCollectorScanner::Stop() {
    // The flag goes first, then the join, then the closing, so that no descriptor is closed while
    // the thread may still use it. The caller must not hold m_mutex, which the thread needs to
    // finish.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    CloseAllSockets();
}

// ---- the scan thread ----

std::vector<uint8_t> CCollectorScanner::MakeProbe() const {
    // Only the header words and the two version words are set; the other bytes stay zero.
    std::vector<uint8_t> probe(kProbeSize, 0);
    uint16_t major = 0, minor = 0;
    GetProductVersion(major, minor);
    proto::PutWord(probe.data() + proto::OFF_COMMAND, proto::CMD_DISCOVER);
    proto::PutWord(probe.data() + proto::OFF_FRAME_SIZE, kProbeSize);
    proto::PutWord(probe.data() + proto::OFF_TRANSACTION, DISCOVER_TRANSACTION);
    proto::PutWord(probe.data() + proto::OFF_USER_OR_RESULT, 0);
    proto::PutWord(probe.data() + 16, major);
    proto::PutWord(probe.data() + 20, minor);
    return probe;
}

void CCollectorScanner::ScanThread() {
    m_share = DescriptorShare();
    m_room = std::min(kMostWaiting, m_share);
    m_socketError = 0;
    // Remembered hosts first, then all others.
    bool going = true;
    // A host's mark picks its pass, so each is tried at most once: one that answered in the first
    // pass is MARK_ANSWERED by the second, and a silent one is still MARK_REMEMBERED and doesn't
    // match MARK_NEW.
    for (uint8_t pass : {MARK_REMEMBERED, MARK_NEW})
        for (int n = 0; n < NETWORK_COUNT && going && !m_stop; ++n) going = ScanNetwork(n, pass);
    // The answers still due; no connection waits longer than kAnswerTime.
    while (!m_stop && ServeSockets(kServeStepMs) > 0) continue;
    if (!m_window) return;
    if (m_socketError != 0)
        m_window->PostScanCutShort(m_socketError);
    else
        m_window->PostScanState(SCAN_STATE_DONE);
}

bool CCollectorScanner::ScanNetwork(int n, uint8_t pass) {
    for (int i = 0; !m_stop; ++i) {
        // The target is worked out under the lock and kept locally, because OpenSocket below may
        // wait long and takes m_mutex itself.
        sockaddr_in target {};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const Network& network = m_networks[n];
            if (i >= network.hostCount) return true;
            const Host& host = network.hosts[i];
            if (host.mark != pass || host.socket >= 0) continue;
            const std::string address = Prefix(network) + "." + std::to_string(host.number);
            target.sin_family = AF_INET;
            target.sin_port = htons(static_cast<uint16_t>(m_port));
            if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) continue;
        }
        // Within the scan's share, a host that answered gives its socket back
        // (its answer has been reported).
        const OpenSockets open = CountOpen();
        if (open.waiting + open.answered >= m_share) CloseAnsweredSocket();
        const int fd = OpenSocket();
        if (fd < 0) return false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Host& host = m_networks[n].hosts[i];
            host.socket = fd;
            host.state = 0;
            // The answer time runs from here, so it covers connecting as well as the reply.
            host.opened = Clock::now();
            host.received.clear();
            // EINPROGRESS is the normal result of a non-blocking connect; ServeSockets learns the
            // outcome once the socket turns writable.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS)
                CloseHost(host);
        }
        // The pace between hosts serves the connections made so far, and
        // lasts while as many wait for an answer as may.
        const auto paced = Clock::now() + std::chrono::milliseconds(kHostPaceMs);
        for (;;) {
            // Rounded up, so that a rest of 0.4 ms waits 1 ms; cut to 0 it would select the 50 ms
            // step instead.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(paced - Clock::now()).count();
            const size_t waiting = ServeSockets(left > 0 ? static_cast<int>(left) : kServeStepMs);
            // Both conditions have to hold: with m_room at 256 and 256 connections waiting, the
            // loop goes on after the 10 ms until one of them answers, fails or runs out of time.
            if (m_stop || (Clock::now() >= paced && waiting < m_room)) break;
        }
    }
    return false;
}

int CCollectorScanner::NewSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

int CCollectorScanner::OpenSocket() {
    // The clock's zero point stands for "no deadline yet"; the deadline is set only once the scan
    // has nothing of its own to give back.
    Clock::time_point giveUp {};
    for (;;) {
        const int fd = NewSocket();
        if (fd >= 0) return fd;
        // Kept at once, as the calls below may change errno.
        const int error = errno;
        if (m_stop) return -1;
        if (!IsShortage(error)) {
            m_socketError = error;  // waiting won't help
            return -1;
        }
        // No descriptor left: the connections still waiting end within their
        // time; after them a host that answered gives its socket back (its
        // answer has been reported). The same host is tried again.
        if (CountOpen().waiting > 0) {
            ServeSockets(kServeStepMs);
            continue;
        }
        if (CloseAnsweredSocket()) continue;
        // Nothing of the scan's own is left to give back: others may free
        // descriptors within a while.
        if (giveUp == Clock::time_point()) {
            giveUp = Clock::now() + kAnswerTime;
        } else if (Clock::now() >= giveUp) {
            m_socketError = error;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kServeStepMs));
    }
}

// Counted afresh from the table at each call, so no running total has to be kept in step with the
// places that close sockets.
CCollectorScanner::OpenSockets CCollectorScanner::CountOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    OpenSockets open;
    for (const Network& network : m_networks) {
        for (int i = 0; i < network.hostCount; ++i) {
            const Host& host = network.hosts[i];
            if (host.socket < 0) continue;
            if (host.mark == MARK_ANSWERED)
                ++open.answered;
            else
                ++open.waiting;
        }
    }
    return open;
}

bool CCollectorScanner::CloseAnsweredSocket() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Network& network : m_networks)
        for (int i = 0; i < network.hostCount; ++i)
            if (network.hosts[i].mark == MARK_ANSWERED && network.hosts[i].socket >= 0) {
                // The mark stays MARK_ANSWERED, so the host is still remembered and is not probed
                // again.
                CloseHost(network.hosts[i]);
                return true;
            }
    return false;
}

// Works in three steps: collect the sockets under the lock, poll without it, then lock again to
// handle the events. The window's getters are thus not held up for the length of the poll.
size_t CCollectorScanner::ServeSockets(int waitMs) {
    struct Watched {
        int network;
        int host;
    };
    std::vector<pollfd> fds;
    // Runs parallel to fds: entry k names the host that fds[k] belongs to.
    std::vector<Watched> watched;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = Clock::now();
        for (int n = 0; n < NETWORK_COUNT; ++n) {
            for (int i = 0; i < m_networks[n].hostCount; ++i) {
                Host& host = m_networks[n].hosts[i];
                // Hosts that answered are left out, since a peer closing its end would otherwise
                // wake every poll at once.
                if (host.socket < 0 || host.mark == MARK_ANSWERED) continue;
                if (now - host.opened >= kAnswerTime) {
                    CloseHost(host);  // no answer in time
                    continue;
                }
                // A connecting socket reports success or failure by turning writable; after the
                // probe only incoming data matters.
                fds.push_back({host.socket, static_cast<short>(host.state == 0 ? POLLOUT : POLLIN), 0});
                watched.push_back({n, i});
            }
        }
    }
    if (fds.empty()) {
        // With nothing to poll the wait is still kept, as ScanNetwork relies on it for the pace
        // between hosts.
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return 0;
    }
    const int ready = ::poll(fds.data(), fds.size(), waitMs);
    // On a timeout or an interrupted poll no host has changed, so all the watched ones are still
    // waiting.
    if (ready <= 0) return fds.size();
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t waiting = 0;
    for (size_t k = 0; k < fds.size(); ++k) {
        Network& network = m_networks[watched[k].network];
        Host& host = network.hosts[watched[k].host];
        if (host.socket != fds[k].fd) continue;  // closed meanwhile
        // Errors and hang-ups arrive here too, even though they weren't asked for; the handlers
        // find them through SO_ERROR or recv and close the host.
        if (fds[k].revents != 0) {
            if (host.state == 0)
                OnWritable(network, host);
            else
                OnReadable(network, host);
        }
        if (host.socket >= 0 && host.mark != MARK_ANSWERED) ++waiting;
    }
    return waiting;
}

void CCollectorScanner::OnWritable(Network& network, Host& host) {
    int error = 0;
    socklen_t length = sizeof error;
    // A refused or unreachable connection also turns writable; only SO_ERROR tells it from an
    // established one.
    if (::getsockopt(host.socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        CloseHost(host);
        return;
    }
    const std::vector<uint8_t> probe = MakeProbe();
    host.state = 1;
    // The 40 bytes are the first on a new connection, so a short send is taken as a failure and
    // not continued. MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE, which would end
    // the process by default.
    if (::send(host.socket, probe.data(), probe.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(probe.size()))
        CloseHost(host);
}

void CCollectorScanner::OnReadable(Network& network, Host& host) {
    uint8_t buffer[kReplyMax];
    // Doesn't reach 0: once 1024 bytes are held the reply is judged below, and the host is then
    // either closed or marked as answered and its buffer cleared.
    const size_t room = kReplyMax - host.received.size();
    const ssize_t n = ::recv(host.socket, buffer, room, 0);
    // A result of 0 means the peer closed its end; a reply still incomplete by then is dropped.
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        CloseHost(host);
        return;
    }
    host.received.insert(host.received.end(), buffer, buffer + n);
    const std::vector<uint8_t>& reply = host.received;
    if (reply.size() < proto::FRAME_HEADER_SIZE) return;
    const size_t frameSize = Word(reply, proto::OFF_FRAME_SIZE);
    // With a frame size of 84 and 60 bytes received, the host waits for the next call. A frame
    // longer than kReplyMax is judged by its first 1024 bytes.
    if (reply.size() < std::min(frameSize, kReplyMax)) return;  // more to come

    CollectorFound found;
    if (host.state != 1 || !ParseDiscoveryReply(reply, found)) {
        CloseHost(host);
        return;
    }
    found.address = Prefix(network) + "." + std::to_string(host.number);
    // The socket stays open until all are closed.
    host.mark = MARK_ANSWERED;
    host.received.clear();
    // Frees the memory, as an answered host's entry may stay in use for the rest of the scan.
    host.received.shrink_to_fit();
    // Called with m_mutex held by ServeSockets, so the window must only queue the result here;
    // calling one of the scanner's locking methods from inside would deadlock.
    if (m_window) m_window->PostCollectorFound(std::move(found));
}

bool CCollectorScanner::ParseDiscoveryReply(const std::vector<uint8_t>& reply, CollectorFound& found) {
    // Cleared first, so nothing of an earlier result remains when the reply is refused.
    found = CollectorFound();
    // A collector's answer holds at least its version words and the item
    // count (52 bytes); anything shorter is not one.
    const size_t frameSize = Word(reply, proto::OFF_FRAME_SIZE);
    if (frameSize < kDiscoverReplyMin || reply.size() < kDiscoverReplyMin ||
        Word(reply, proto::OFF_COMMAND) != kDiscoverReply ||
        Word(reply, proto::OFF_TRANSACTION) != DISCOVER_TRANSACTION || Word(reply, proto::OFF_USER_OR_RESULT) != 0)
        return false;
    const uint32_t major = Word(reply, 16), minor = Word(reply, 20), patch = Word(reply, 24);
    found.version = std::to_string(static_cast<int32_t>(major)) + "." + std::to_string(static_cast<int32_t>(minor));
    // Words 4, 2 and 0 give "4.2"; 4, 2 and 3 give "4.2.3".
    if (patch != 0) {
        found.version += '.';
        found.version += std::to_string(static_cast<int32_t>(patch));
    }
    // The system's name: item 28 among the items the reply holds.
    const size_t end = std::min(frameSize, reply.size());
    if (Word(reply, kItemsFlagOffset) == 1) {
        size_t at = kItemsOffset;
        // The count comes from the reply and may be any number; the checks against end stop the
        // walk when the bytes run out.
        for (uint32_t i = 0, count = Word(reply, kItemCountOffset); i < count; ++i) {
            if (at + proto::ITEM_HEADER_SIZE > end) break;
            const uint32_t id = Word(reply, at), flag = Word(reply, at + 8), itemLength = Word(reply, at + 12);
            const size_t data = at + proto::ITEM_HEADER_SIZE;
            // Compared with the room left and not added to data, so a huge length can't wrap
            // around. The check above ensures that data is not beyond end.
            if (itemLength > end - data) break;
            if (id == kOsItem) {
                // The first item with this id decides: if its flag is not 0 or it has 128 bytes or
                // more, osName stays empty.
                if (flag == 0 && itemLength < kOsTextMax) {
                    const char* text = reinterpret_cast<const char*>(reply.data() + data);
                    // The text ends at its first zero byte or at the item's length, so it needs no
                    // terminator.
                    found.osName.assign(text, strnlen(text, itemLength));
                }
                break;
            }
            at = data + itemLength;
        }
    }
    return true;
}

// ---- sockets ----

void CCollectorScanner::CloseHost(Host& host) {
    // Makes a second call harmless. Callers hold m_mutex; mark is left alone, so closing a host
    // doesn't lose what was found.
    if (host.socket < 0) return;
    ::shutdown(host.socket, SHUT_RDWR);
    ::close(host.socket);
    host.socket = -1;
}

bool CCollectorScanner::FindSocket(int socket, int& network, int& host) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int n = 0; n < NETWORK_COUNT; ++n)
        for (int i = 0; i < HOST_COUNT; ++i)
            if (socket >= 0 && m_networks[n].hosts[i].socket == socket) {
                network = n;
                host = i;
                return true;
            }
    return false;
}

bool CCollectorScanner::CloseHostSocket(int network, int host) {
    if (network < 0 || host < 0 || network >= NETWORK_COUNT || host >= HOST_COUNT) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseHost(m_networks[network].hosts[host]);
    // True means only that the indexes were valid; the host may have had no socket open.
    return true;
}

bool CCollectorScanner::CloseSocket(int socket) {
    int network = -1, host = -1;
    if (!FindSocket(socket, network, host)) return false;
    return CloseHostSocket(network, host);
}

void CCollectorScanner::CloseAllSockets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Goes through whole host arrays and not just hostCount entries, so sockets of a network that
    // has since been switched off are closed too.
    for (Network& network : m_networks)
        for (Host& host : network.hosts) CloseHost(host);
}

// ---- remembered hosts ----

void CCollectorScanner::SaveFoundHosts() {
    // Gathered under the lock and written after it is released, so the file work doesn't hold up
    // other users of the table.
    std::vector<std::string> found;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Remembered hosts are kept even if they did not answer this time; only MARK_NEW is left
        // out.
        for (const Network& network : m_networks)
            for (int i = 0; i < network.hostCount; ++i)
                if (network.hosts[i].mark != MARK_NEW)
                    found.push_back(Prefix(network) + "." + std::to_string(network.hosts[i].number));
    }
    plat::WriteProfileString(m_profilePath, kFoundSection, nullptr, nullptr, kProfileMode);
    // Numbered from Find1 without gaps, as LoadFoundHosts counts from 1 to num.
    for (size_t k = 0; k < found.size(); ++k)
        plat::WriteProfileString(m_profilePath, kFoundSection, ("Find" + std::to_string(k + 1)).c_str(),
                                 found[k].c_str(), kProfileMode);
    plat::WriteProfileString(m_profilePath, kFoundSection, "num", std::to_string(found.size()).c_str(),
                             kProfileMode);
}

void CCollectorScanner::LoadFoundHosts() {
    const int num = plat::GetProfileInt(m_profilePath, kFoundSection, "num", 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int k = 1; k <= num; ++k) {
        const std::string value = plat::GetProfileString(m_profilePath, kFoundSection, "Find" + std::to_string(k), "");
        for (Network& network : m_networks) {
            // A network with no hosts to probe is passed over, so network 0 takes no marks once
            // the profile's networks have replaced it.
            if (network.hostCount == 0) continue;
            const std::string prefix = Prefix(network) + ".";
            if (value.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string number = value.substr(value.rfind('.') + 1);
            // Compared as text, so "7" finds host 7 but "07" finds none.
            for (int i = 0; i < network.hostCount; ++i)
                if (!number.empty() && std::to_string(network.hosts[i].number) == number)
                    network.hosts[i].mark = MARK_REMEMBERED;
            // Only the first network with this prefix gets the mark; a remembered address that
            // fits none is ignored.
            break;
        }
    }
}
