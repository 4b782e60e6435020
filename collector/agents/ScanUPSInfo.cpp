#include "collector/agents/ScanUPSInfo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <strings.h>
#include <unistd.h>

#include "collector/agents/AgentKinds.h"
#include "collector/agents/AgentPasswordCache.h"
#include "collector/agents/UPSMANIF.h"
#include "collector/agents/UPSSNMPPrivIF.h"
#include "collector/agents/UpsmanReply.h"
#include "collector/service/ServiceLog.h"
#include "common/Utilities.h"
#include "platform/AtomicFile.h"
#include "platform/Ini.h"
#include "platform/LocalAddress.h"

// What the scan thread uses; shared between the scanner and its thread.
struct CScanUPSInfo::ScanState {
    plat::CriticalSection lock;          // networks and their found agents
    std::vector<ScanNetInfo> networks;
    int port = 0;
    std::atomic<bool> cancel{false};
    std::shared_ptr<AgentPasswordCache> sink;
    std::string community;               // kind-2 SNMP community; never logged
};

namespace {

std::atomic<bool> g_isScanning{false};

std::mutex g_hostSourceLock;
std::function<bool(std::string&)> g_hostSource;

// writeScanNetList calls of all sessions, one at a time.
std::mutex g_writeLock;

constexpr const char* kSection = "SCAN_UPSAGENT_INFO";
constexpr uint32_t kLogCode = 0x40000;
constexpr int kPasses = 5;
constexpr uint32_t kPassPauseMs = 400;
constexpr uint32_t kConnectPauseMs = 10;
constexpr uint32_t kSliceMs = 100;           // waits are cut into slices to see a cancel
constexpr uint32_t kJoinPreviousMs = 5000;   // the previous scan of this scanner has ended already
constexpr uint32_t kDestructorJoinMs = 10000;
constexpr int kMaxDrainChunks = 64;          // stale bytes dropped before a request: 64 KiB at most

// Sleeps ms, cut short by the cancel flag; false when cancelled.
bool PauseUnlessCancelled(uint32_t ms, const std::atomic<bool>& cancel) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cancel.load()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(kSliceMs)));
    }
    return false;
}

// Up to SCAN_WAITS waits of SCAN_WAIT_MS, in slices; TimedOut also when cancelled.
template <typename Wait>
plat::IoResult WaitSliced(Wait wait, const std::atomic<bool>& cancel) {
    const uint32_t total = SCAN_WAIT_MS * SCAN_WAITS;
    for (uint32_t waited = 0; waited < total && !cancel.load(); waited += kSliceMs) {
        plat::IoResult r = wait(kSliceMs);
        if (r != plat::IoResult::TimedOut) return r;
    }
    return plat::IoResult::TimedOut;
}

// Drops bytes that are already waiting (a late reply to an earlier request).
// False when the connection is closed, broken or keeps flooding.
bool DropStaleBytes(plat::TcpSocket& socket) {
    char scratch[1024];
    for (int i = 0; i < kMaxDrainChunks; ++i) {
        size_t got = 0;
        plat::IoResult r = socket.Receive(scratch, sizeof scratch, got, 0);
        if (r == plat::IoResult::TimedOut) return true;
        if (r != plat::IoResult::Ok) return false;
    }
    return false;
}

void CopyText(char* out, size_t outSize, const std::string& text, size_t maximum) {
    const size_t length = std::min({text.size(), maximum, outSize - 1});
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

bool StartsWithAccepted(const char* reply) { return std::strncmp(reply, "1|0|0", 5) == 0; }

// The network part of a text: everything before its last "."; false for a
// text of 20 characters or more or one without ".".
bool NetworkOf(const std::string& text, std::string& network) {
    if (text.size() > SCAN_NETWORK_TEXT_MAX) return false;
    const size_t dot = text.rfind('.');
    if (dot == std::string::npos) return false;
    network = text.substr(0, dot);
    return true;
}

ScanNetInfo MakeNetwork(const std::string& network) {
    ScanNetInfo net;
    net.network = network;
    net.hostCount = SCAN_HOSTS;
    return net;
}

bool HostAddressFromSystem(std::string& address) { return plat::LocalHostIPv4(address); }

std::string TrimBlanks(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Identifies a kind-2 agent over SNMP: name, model and community into info.
// True when the poll worked and the community could be taken.
bool AskSnmpAgent(const char* host, const std::string& community, ScanAgentInfo& info) {
    auto agent = std::make_shared<UPSSNMPPrivIF>();
    agent->setTarget(host, SCAN_SNMP_PORT, community.c_str(), SCAN_SNMP_TIMEOUT_MS);
    bool filled = false;
    if (agent->getDataFromTarget() != 0) {
        agent->getIdentTexts(info.name, sizeof info.name, info.model, sizeof info.model);
        filled = agent->getAgentPassword(info.password, sizeof info.password) != 0;
        if (!filled) info.password[0] = '\0';
    }
    agent->closeTarget();
    return filled;
}

}  // namespace

// ---------------------------------------------------------------------------
// One exchange and the information reply

int ScanExchange(plat::TcpSocket& socket, const std::string& text, char* reply, size_t replySize,
                 const std::atomic<bool>& cancel, bool& usable) {
    usable = socket.IsOpen();
    if (reply && replySize > 0) reply[0] = '\0';
    if (!reply || replySize < 2 || !usable) return COMM_SEND_FAILED;

    if (!DropStaleBytes(socket)) {
        usable = false;
        return COMM_SEND_FAILED;
    }
    plat::IoResult w = WaitSliced([&](uint32_t ms) { return socket.WaitWritable(ms); }, cancel);
    if (w != plat::IoResult::Ok) {
        usable = w == plat::IoResult::TimedOut;
        return COMM_SEND_FAILED;
    }
    // One send of the whole text with its zero byte; the socket has room.
    if (!socket.SendAll(text.c_str(), text.size() + 1, 0)) {
        usable = false;
        return COMM_SEND_FAILED;
    }

    // The reply: every byte up to its zero byte, however TCP cuts it, within
    // the waits of the exchange.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SCAN_WAIT_MS * SCAN_WAITS);
    auto slice = [&]() -> uint32_t {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<uint32_t>(std::min<int64_t>(left.count(), kSliceMs)) : 0u;
    };
    size_t have = 0;
    while (have < replySize - 1) {
        const uint32_t ms = slice();
        if (ms == 0 || cancel.load()) {
            // Nothing came: the agent may still answer in a later pass. A
            // reply cut off in the middle can't be told from the next one.
            usable = have == 0;
            reply[0] = '\0';
            return COMM_RECV_FAILED;
        }
        size_t received = 0;
        plat::IoResult r = socket.Receive(reply + have, replySize - 1 - have, received, ms);
        if (r == plat::IoResult::TimedOut) continue;
        if (r != plat::IoResult::Ok || received == 0) {
            usable = false;
            reply[0] = '\0';
            return COMM_RECV_FAILED;
        }
        const bool ended = std::memchr(reply + have, '\0', received) != nullptr;
        have += received;
        reply[have] = '\0';
        if (ended) return 0;
    }
    // A reply longer than the buffer is taken as far as it goes; its rest up
    // to the zero byte is read and dropped, so it can't pass for the next
    // reply. When that end doesn't come, the connection is given up.
    char scratch[1024];
    for (int chunk = 0; chunk < kMaxDrainChunks;) {
        const uint32_t ms = slice();
        if (ms == 0 || cancel.load()) break;
        size_t received = 0;
        plat::IoResult r = socket.Receive(scratch, sizeof scratch, received, ms);
        if (r == plat::IoResult::TimedOut) continue;
        if (r != plat::IoResult::Ok || received == 0) break;
        if (std::memchr(scratch, '\0', received)) return 0;
        ++chunk;
    }
    usable = false;
    socket.Close();
    return 0;
}

void ParseAgentInfoReply(const char* reply, ScanAgentInfo& info) {
    if (!reply) return;
    const std::vector<std::string> fields = SplitUpsmanFields(reply);
    if (fields.size() > 5) CopyText(info.computerName, sizeof info.computerName, fields[5], 63);
    if (fields.size() > 10) CopyText(info.model, sizeof info.model, fields[10], 31);
    if (fields.size() > 11) CopyText(info.name, sizeof info.name, fields[11], 63);
    if (fields.size() > 20) {
        const std::string restored = UPSMANIF::RestoreAgentPassword(fields[20].substr(0, 63));
        CopyText(info.password, sizeof info.password, restored, 63);
    }
}

// ---------------------------------------------------------------------------
// The scanner

CScanUPSInfo::CScanUPSInfo() : m_state(std::make_shared<ScanState>()) {}

CScanUPSInfo::~CScanUPSInfo() {
    current()->cancel = true;
    // A thread still busy after the wait (only inside an SNMP poll) keeps
    // its state alive by itself and clears IsScanning when it ends; the
    // thread object lets go of it.
    if (m_thread) m_thread->Join(kDestructorJoinMs);
    m_thread.reset();
}

bool CScanUPSInfo::IsScanning() { return g_isScanning.load(); }

std::shared_ptr<CScanUPSInfo::ScanState> CScanUPSInfo::current() const {
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_state;
}

void CScanUPSInfo::cancelScan() { current()->cancel = true; }

bool CScanUPSInfo::isCancelled() const { return current()->cancel.load(); }

bool CScanUPSInfo::isRunning() const { return m_thread && m_thread->Running(); }

bool CScanUPSInfo::waitFinished(uint32_t ms) {
    return !m_thread || m_thread->Join(ms) == plat::WAIT_SIGNALED;
}

void CScanUPSInfo::joinPrevious() {
    if (!m_thread) return;
    m_thread->Join(kJoinPreviousMs);
    m_thread.reset();
}

int CScanUPSInfo::scanStartList(const std::vector<std::string>& networks,
                                std::shared_ptr<AgentPasswordCache> sink, int port) {
    bool expected = false;
    if (!g_isScanning.compare_exchange_strong(expected, true)) return SCAN_START_BUSY;

    int result = SCAN_START_OK;
    std::vector<ScanNetInfo> list;
    for (const std::string& text : networks) {
        std::string network;
        if (!NetworkOf(text, network)) {
            result = SCAN_START_TEXT_REFUSED;
            continue;
        }
        list.push_back(MakeNetwork(network));
    }
    return start(std::move(list), result, std::move(sink), port);
}

int CScanUPSInfo::scanStartIni(std::shared_ptr<AgentPasswordCache> sink, int port) {
    bool expected = false;
    if (!g_isScanning.compare_exchange_strong(expected, true)) return SCAN_START_BUSY;

    std::vector<ScanNetInfo> list;
    int maxNum = 0;
    if (readScanNetNum(maxNum) > 0) {
        for (const std::string& text : readScanNetList()) {
            std::string network;
            if (NetworkOf(text, network)) list.push_back(MakeNetwork(network));
        }
    } else {
        // The own address's /24, taken as a network of scannet.ini is.
        char own[64] = {};
        std::string network;
        if (getLocalAddress(own, sizeof own) && NetworkOf(plat::NetworkOfIPv4(own), network))
            list.push_back(MakeNetwork(network));
    }
    return start(std::move(list), SCAN_START_OK, std::move(sink), port);
}

int CScanUPSInfo::start(std::vector<ScanNetInfo> networks, int result, std::shared_ptr<AgentPasswordCache> sink,
                        int port) {
    // IsScanning is ours now; the previous scan of this scanner has ended.
    joinPrevious();
    auto state = std::make_shared<ScanState>();
    state->networks = std::move(networks);
    state->port = port;
    state->sink = std::move(sink);
    state->community = plat::GetProfileString(GetModuleDir() + "UPSdef.ini", SCAN_COMMUNITY_SECTION,
                                              SCAN_COMMUNITY_KEY, SCAN_COMMUNITY_DEFAULT);
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_state = state;
    }

    m_thread = std::make_unique<plat::Thread>();
    if (!m_thread->Start([state] { ScanThreadProc(state); })) {
        m_thread.reset();
        g_isScanning = false;
    }
    return result;
}

int CScanUPSInfo::getScanResult(int start, int& count, ScanAgentInfo* buffer, int capacity) {
    count = 0;
    std::shared_ptr<ScanState> state = current();
    if ( !buffer || start < 0 || capacity <= 0) return 1;
    plat::ScopedLock lock(state->lock);
    size_t base = 0;
    const size_t wanted = static_cast<size_t>(start);
    for (const ScanNetInfo& net : state->networks) {
        const size_t found = net.agents.size();
        if (wanted < base + found) {
            const size_t from = wanted - base;
            const size_t take = std::min(found - from, static_cast<size_t>(capacity));
            std::copy_n(net.agents.begin() + static_cast<std::ptrdiff_t>(from), take, buffer);
            count = static_cast<int>(take);
            return 1;
        }
        base += found;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The scan thread

void ScanThreadProc(std::shared_ptr<CScanUPSInfo::ScanState> state) { CScanUPSInfo::scanAll(state); }

void CScanUPSInfo::scanAll(const std::shared_ptr<ScanState>& state) {
    size_t networks = 0;
    {
        plat::ScopedLock lock(state->lock);
        networks = state->networks.size();
    }
    for (size_t i = 0; i < networks && !state->cancel.load(); ++i) scanStartNet(state, i);
    g_isScanning = false;
}

void CScanUPSInfo::scanStartNet(const std::shared_ptr<ScanState>& state, size_t index) {
    char line[128];
    std::snprintf(line, sizeof line, "CScanUPSInfo::scanStartNet (index[%d])", static_cast<int>(index));
    WriteLog(LOG_DEBUG, kLogCode, line);

    std::string network;
    {
        plat::ScopedLock lock(state->lock);
        network = state->networks[index].network;
    }
    const int port = state->port;
    const bool portUsable = port > 0 && port <= 65535;

    // Connect phase: every host's connect is started, 10 ms apart. Only
    // dotted addresses are connected; no name is ever looked up.
    std::vector<plat::TcpSocket> sockets(SCAN_HOSTS + 1);
    for (int n = 1; n <= SCAN_HOSTS && !state->cancel.load(); ++n) {
        uint32_t address = 0;
        if (portUsable && plat::ParseIPv4(network + "." + std::to_string(n), address))
            sockets[n].StartConnect(address, static_cast<uint16_t>(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectPauseMs));
    }

    // Passes over the hosts whose connect has finished.
    for (int pass = 0; pass < kPasses && !state->cancel.load(); ++pass) {
        if (!PauseUnlessCancelled(kPassPauseMs, state->cancel)) break;
        for (int n = 1; n <= SCAN_HOSTS && !state->cancel.load(); ++n) {
            plat::TcpSocket& socket = sockets[n];
            if (!socket.IsOpen()) continue;
            plat::IoResult r = socket.WaitWritable(0);
            if (r == plat::IoResult::TimedOut) continue;  // still connecting
            if (r != plat::IoResult::Ok) {
                socket.Close();  // refused or unreachable: no agent there
                continue;
            }
            scanHost(state, index, network + "." + std::to_string(n), socket);
        }
        // Every host has been dealt with: no further pass.
        if (std::none_of(sockets.begin(), sockets.end(), [](const plat::TcpSocket& s) { return s.IsOpen(); }))
            break;
    }
    for (plat::TcpSocket& socket : sockets) socket.Close();

    std::snprintf(line, sizeof line, "CScanUPSInfo::scanStartNet End Cancel[%d]", state->cancel.load() ? 1 : 0);
    WriteLog(LOG_DEBUG, kLogCode, line);
}

void CScanUPSInfo::scanHost(const std::shared_ptr<ScanState>& state, size_t index, const std::string& host,
                            plat::TcpSocket& socket) {
    const std::string prefix = "WINCLIENT " + std::to_string(socket.Fd()) + " ";
    char reply[SCAN_REPLY_SIZE];
    bool usable = true;

    int r = ScanExchange(socket, prefix + "LOGON", reply, sizeof reply, state->cancel, usable);
    if (r != 0) {
        // No answer yet: try again in the next pass, unless the connection is gone.
        if (!usable) socket.Close();
        return;
    }
    if (!StartsWithAccepted(reply)) {
        socket.Close();  // not an agent that accepts the collector
        return;
    }

    r = ScanExchange(socket, prefix + "UPS_GET_INFO", reply, sizeof reply, state->cancel, usable);
    if (r == 0) {
        ScanAgentInfo info{};
        CopyText(info.host, sizeof info.host, host, sizeof info.host - 1);
        bool filled = false;
        if (StartsWithAccepted(reply)) {
            info.agentKind = AGENT_UPSMAN;
            ParseAgentInfoReply(reply, info);
            filled = true;
        } else {
            // The maker's SNMP agent answers the logon but not the information request.
            info.agentKind = AGENT_SNMP_PRIVATE;
            filled = AskSnmpAgent(info.host, state->community, info);
        }
        {
            plat::ScopedLock lock(state->lock);
            state->networks[index].agents.push_back(info);
        }
        // Outside the scanner's lock: both locks stay leaves.
        if (state->sink && filled) state->sink->Store(info.agentKind, info.host, info.password);
        std::memset(info.password, 0, sizeof info.password);
    }

    if (usable) ScanExchange(socket, prefix + "LOGOFF", reply, sizeof reply, state->cancel, usable);
    std::memset(reply, 0, sizeof reply);
    socket.Shutdown();
    socket.Close();
}

// ---------------------------------------------------------------------------
// scannet.ini

std::string CScanUPSInfo::getIniPath() {
    const std::string folder = GetModuleDir();
    return folder.empty() ? std::string("scannet.ini") : folder + "scannet.ini";
}

int CScanUPSInfo::readScanNetNum(int& maxNum) {
    const std::string path = getIniPath();
    maxNum = plat::GetProfileInt(path, kSection, "maxNum", SCANNET_DEFAULT_MAXNUM);
    return plat::GetProfileInt(path, kSection, "num", 0);
}

bool CScanUPSInfo::readScanNet(int n, char* buffer, int size) {
    if (!buffer || size <= 0) return false;
    buffer[0] = '\0';
    const std::string value = plat::GetProfileString(getIniPath(), kSection, "net" + std::to_string(n), "");
    if (value.empty()) return false;
    CopyText(buffer, static_cast<size_t>(size), value, static_cast<size_t>(size) - 1);
    return true;
}

std::vector<std::string> CScanUPSInfo::readScanNetList() {
    const std::string path = getIniPath();
    const int num = plat::GetProfileInt(path, kSection, "num", 0);
    // Only keys that are in the file are read, so a large num costs nothing.
    std::map<int, std::string> found;
    for (const std::string& key : plat::GetProfileKeys(path, kSection)) {
        if (key.size() < 4 || key.size() > 13 || strncasecmp(key.c_str(), "net", 3) != 0) continue;
        const std::string digits = key.substr(3);
        if (digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const long long n = std::stoll(digits);
        if (n < 1 || n > num || found.count(static_cast<int>(n))) continue;
        std::string value = plat::GetProfileString(path, kSection, key, "");
        if (value.empty()) continue;
        if (value.size() > SCAN_NETWORK_TEXT_MAX) value.resize(SCAN_NETWORK_TEXT_MAX);
        found[static_cast<int>(n)] = value;
    }
    std::vector<std::string> texts;
    for (auto& entry : found) texts.push_back(std::move(entry.second));
    return texts;
}

int CScanUPSInfo::writeScanNetList(const std::vector<std::string>& texts) {
    if (IsScanning()) return SCANNET_BUSY;
    if (texts.size() > static_cast<size_t>(SCANNET_MAX_WRITE)) return SCANNET_TOO_MANY;

    std::lock_guard<std::mutex> guard(g_writeLock);
    const std::string path = getIniPath();
    std::string content;
    if (!plat::ReadWholeFile(path, content) && errno != ENOENT) return SCANNET_WRITE_FAILED;

    // The keys are changed in a private copy in the same folder, checked,
    // and the copy's content then replaces the file in one step.
    const std::string scratch = path + "." + std::to_string(::getpid()) + ".edit";
    std::error_code ignored;
    bool ok = plat::WriteFileAtomically(scratch, content, 0600);
    ok = ok && plat::WriteProfileString(scratch, kSection, "num", std::to_string(texts.size()).c_str());
    for (size_t i = 0; ok && i < texts.size(); ++i)
        ok = plat::WriteProfileString(scratch, kSection, ("net" + std::to_string(i + 1)).c_str(), texts[i].c_str());

    ok = ok && plat::GetProfileInt(scratch, kSection, "num", -1) == static_cast<int>(texts.size());
    for (size_t i = 0; ok && i < texts.size(); ++i)
        ok = plat::GetProfileString(scratch, kSection, "net" + std::to_string(i + 1), "") == TrimBlanks(texts[i]);

    std::string edited;
    ok = ok && plat::ReadWholeFile(scratch, edited);
    ok = ok && plat::WriteFileAtomically(path, edited, 0644);
    std::filesystem::remove(scratch, ignored);
    return ok ? SCANNET_STORED : SCANNET_WRITE_FAILED;
}

bool CScanUPSInfo::getLocalAddress(char* buffer, int size) {
    if (!buffer || size <= 0) return false;
    buffer[0] = '\0';
    std::function<bool(std::string&)> source;
    {
        std::lock_guard<std::mutex> guard(g_hostSourceLock);
        source = g_hostSource;
    }
    std::string address;
    const bool found = source ? source(address) : HostAddressFromSystem(address);
    // Loopback leaves no network to scan.
    uint32_t parsed = 0;
    if (!found || !plat::ParseIPv4(address, parsed) || plat::IsLoopbackIPv4(parsed)) return false;
    if (address.size() + 1 > static_cast<size_t>(size)) return false;
    std::memcpy(buffer, address.c_str(), address.size() + 1);
    return true;
}

void CScanUPSInfo::SetHostAddressSource(std::function<bool(std::string&)> source) {
    std::lock_guard<std::mutex> guard(g_hostSourceLock);
    g_hostSource = std::move(source);
}
