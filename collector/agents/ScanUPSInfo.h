// The network scan for UPS agents. Each viewer session owns one scanner; a
// scan probes hosts 1 to 255 of each network with the UPSMAN logon and
// information exchange, asks SNMP for agents that are not plain UPSMAN
// agents, lists every agent found and puts its password into the session's
// password cache. Only one scan runs in the process at a time.
//
// The networks to scan come from the viewer or from "scannet.ini" in the
// program folder ([SCAN_UPSAGENT_INFO] num, net1..netN, maxNum).
//
// Ownership: everything the scan thread uses (networks, results, cancel
// flag, password cache) is held in a state object shared with the thread,
// so a scanner may be destroyed while its scan runs: the destructor cancels
// the scan and waits a bounded time for the thread; a thread that is still
// busy then (only possible inside one SNMP poll) finishes on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "platform/Sync.h"

class AgentPasswordCache;

// One agent found by a scan (fixed-size texts, zero-terminated).
struct ScanAgentInfo {
    char host[20];          // dotted address: network text + "." + host number
    char computerName[64];  // UPSMAN information field 5
    char name[64];          // UPSMAN information field 11, or the SNMP DATA_NAME text
    char model[32];         // UPSMAN information field 10, or the SNMP DATA_MODEL text
    int32_t agentKind;      // AGENT_UPSMAN or AGENT_SNMP_PRIVATE
    char password[64];      // the agent's password or community; never sent to the viewer, never logged
};

// One network of a scan.
struct ScanNetInfo {
    std::string network;  // the text without its last "." and what follows, at most 19 characters
    int hostCount = 255;
    std::vector<ScanAgentInfo> agents;  // in the order found
};

// Results of scanStartList / scanStartIni. The busy check and the start are
// one step, so a caller answers SCAN_START_BUSY with RC_SCAN_BUSY.
constexpr int SCAN_START_OK = 1;
constexpr int SCAN_START_TEXT_REFUSED = 0;  // started, but a network text was refused
constexpr int SCAN_START_BUSY = -1;         // another scan runs: nothing started, nothing changed

// Results of writeScanNetList.
constexpr int SCANNET_STORED = 0;
constexpr int SCANNET_BUSY = 1;          // a scan runs: nothing written
constexpr int SCANNET_TOO_MANY = 2;      // more than SCANNET_MAX_WRITE texts: nothing written
constexpr int SCANNET_WRITE_FAILED = 3;  // the file could not be written (or a text can't be stored): unchanged

constexpr int SCANNET_MAX_WRITE = 4;     // texts writeScanNetList stores at most
constexpr int SCANNET_DEFAULT_MAXNUM = 4;
constexpr size_t SCAN_NETWORK_TEXT_MAX = 19;  // characters of a network text
constexpr int SCAN_HOSTS = 255;               // hosts probed per network
constexpr size_t SCAN_REPLY_SIZE = 1024;      // reply buffer of one exchange, with its zero
constexpr uint32_t SCAN_WAIT_MS = 2000;       // one wait of an exchange
constexpr int SCAN_WAITS = 3;                 // waits of an exchange before it fails
constexpr int SCAN_SNMP_PORT = 161;
constexpr int SCAN_SNMP_TIMEOUT_MS = 10000;
// UPSdef.ini key of the SNMP community the scan uses for kind-2 agents.
constexpr const char* SCAN_COMMUNITY_SECTION = "password";
constexpr const char* SCAN_COMMUNITY_KEY = "scanCommunity";
constexpr const char* SCAN_COMMUNITY_DEFAULT = "vartuk";

// One request and its reply on a scan socket: up to SCAN_WAITS waits of
// SCAN_WAIT_MS for the socket to take the text, one send of the text with
// its zero byte, then the reply up to its zero byte (in as many pieces as
// it comes) within SCAN_WAITS x SCAN_WAIT_MS, at most replySize - 1 bytes,
// made a zero-terminated text (the rest of a longer reply stays unread; a
// reply cut off before its zero byte is a failure, and the connection is
// then not usable). Returns 0, COMM_SEND_FAILED or COMM_RECV_FAILED; a
// set cancel flag ends the waits early (a failure). Bytes left over from an
// earlier reply (a late one, or the rest of one too long) are dropped
// before the request goes out, so they are never taken for this reply.
// usable is false afterwards when the connection can't carry another
// exchange (closed, broken, or flooding more than 64 KiB).
int ScanExchange(plat::TcpSocket& socket, const std::string& text, char* reply, size_t replySize,
                 const std::atomic<bool>& cancel, bool& usable);

// Takes the agent's texts from an UPS_GET_INFO reply into info: field 5 the
// computer name (63 bytes at most), 10 the model (31), 11 the name (63), 20
// the password (63 bytes, each restored as the UPSMAN driver restores it).
// Fields count while each is followed by '|' and shorter than 256 bytes.
void ParseAgentInfoReply(const char* reply, ScanAgentInfo& info);

class CScanUPSInfo {
public:
    CScanUPSInfo();
    virtual ~CScanUPSInfo();
    CScanUPSInfo(const CScanUPSInfo&) = delete;
    CScanUPSInfo& operator=(const CScanUPSInfo&) = delete;

    // Starts a scan of the given network texts ("192.168.1.0": hosts
    // 192.168.1.1 to .255), probing TCP port `port`; found agents go into
    // sink (may be null; the scan holds its own reference, so the session
    // keeps its cache in a std::shared_ptr). A text of 20 characters or more, or one without
    // ".", is refused (SCAN_START_TEXT_REFUSED) and the others are still
    // scanned. SCAN_START_BUSY while any scan of the process runs.
    int scanStartList(const std::vector<std::string>& networks, std::shared_ptr<AgentPasswordCache> sink,
                      int port);
    // The same with the networks of scannet.ini; when it stores none, the
    // collector's own network (getLocalAddress).
    int scanStartIni(std::shared_ptr<AgentPasswordCache> sink, int port);
    // Copies found agents from index start on, all from the network that
    // holds start and at most capacity; count says how many. Returns 1.
    int getScanResult(int start, int& count, ScanAgentInfo* buffer, int capacity);

    // The cancel flag of this scanner's scan.
    void cancelScan();
    bool isCancelled() const;
    // True while this scanner's thread runs.
    bool isRunning() const;
    // Waits up to ms for this scanner's thread to end; true when it has.
    bool waitFinished(uint32_t ms);
    // Set while a scan of any scanner of the process runs.
    static bool IsScanning();

    // scannet.ini: path, num (and maxNum), one net<n> key, writing the list.
    static std::string getIniPath();
    static int readScanNetNum(int& maxNum);
    // True when key net<n> is present and not empty; the value (cut to
    // size - 1 bytes) is in buffer.
    static bool readScanNet(int n, char* buffer, int size);
    // The texts of the keys net1..net<num> that are present and not empty,
    // in the order of n, each cut to 19 characters.
    static std::vector<std::string> readScanNetList();
    // Stores num and net1..net<count> in one replacement of the file (other
    // keys stay). SCANNET_* result.
    static int writeScanNetList(const std::vector<std::string>& texts);
    // The collector host's address on its network (plat::LocalHostIPv4);
    // false when it can't be had or is a loopback address (127.x.y.z).
    static bool getLocalAddress(char* buffer, int size);
    // Replaces the host-name lookup of getLocalAddress (tests); an empty
    // function restores it.
    static void SetHostAddressSource(std::function<bool(std::string&)> source);

    struct ScanState;
    // The scan thread: every network in turn while not cancelled, then
    // IsScanning is cleared.
    static void scanAll(const std::shared_ptr<ScanState>& state);
    // One network: connects to all its hosts, then up to five passes over
    // the connected ones.
    static void scanStartNet(const std::shared_ptr<ScanState>& state, size_t index);

private:
    // LOGON, UPS_GET_INFO (and SNMP for kind 2), LOGOFF with one connected
    // host; the socket stays open only when LOGON got no answer yet.
    static void scanHost(const std::shared_ptr<ScanState>& state, size_t index, const std::string& host,
                         plat::TcpSocket& socket);

    // Common part of the two starts; networks already cut.
    int start(std::vector<ScanNetInfo> networks, int result, std::shared_ptr<AgentPasswordCache> sink, int port);
    void joinPrevious();
    std::shared_ptr<ScanState> current() const;

    mutable std::mutex m_stateLock;    // m_state may be read by another thread (cancel)
    std::shared_ptr<ScanState> m_state;  // never null
    std::unique_ptr<plat::Thread> m_thread;
};

// The scan thread's body and its parts. They use only the shared state.
void ScanThreadProc(std::shared_ptr<CScanUPSInfo::ScanState> state);
