// Finding running collectors for the login window: a worker thread opens one
// non-blocking connection per candidate host to the collector port, sends
// the discovery probe as soon as a connection can be written and reports
// every host that answers as a collector. Candidates are the viewer's own
// network, or the networks of the profile's [scanAshgroveNet]; hosts that
// answered before ([FindAshgroveList]) are probed first, and the hosts that
// answered are remembered there when the scanner goes.
//
// A host gets a few seconds for its answer. The scan holds at most half of
// the descriptors the process has left (and of them only so many wait for
// an answer at once): the hosts that answered keep their sockets until all
// are closed, unless the scan needs the room. When the process has no
// descriptor left, the scan waits for its own to come back; with none of
// its own left it waits a while for the rest of the program, and then ends
// early. Any other failure of socket() ends it at once. A scan that ended
// early tells its window so, never that it is done.
//
// While the thread runs it alone touches the host table and the sockets; the
// window only starts and stops it and gets copies of what was found.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CViewerProfile;

// One collector that answered the probe. Texts are Shift_JIS.
struct CollectorFound {
    std::string address;   // a.b.c.h
    std::string version;   // "major.minor.patch", or "major.minor" without a patch number
    std::string osName;    // the collector's system, empty when not told
};

// The scan's window (WM_SCAN_STATE and the found hosts); called on the scan
// thread, the window hands them on to its own thread. A scan ends with
// exactly one of SCAN_STATE_DONE and PostScanCutShort.
class ICollectorScanWindow {
public:
    virtual ~ICollectorScanWindow() = default;
    // WM_SCAN_STATE: 2 when the scan has ended (every host probed, or the
    // scan stopped).
    virtual void PostScanState(uint32_t state) = 0;
    virtual void PostCollectorFound(CollectorFound found) = 0;
    // The scan ended before every host was probed, as no socket could be
    // had: error is socket()'s errno.
    virtual void PostScanCutShort(int error) = 0;
};

constexpr uint32_t SCAN_STATE_STARTED = 1;
constexpr uint32_t SCAN_STATE_DONE = 2;

// The discovery probe's fixed transaction number.
constexpr uint32_t DISCOVER_TRANSACTION = 123457;

class CCollectorScanner {
public:
    static constexpr int NETWORK_COUNT = 5;  // 0 the own network, 1-4 the profile's
    static constexpr int HOST_COUNT = 255;

    // Host marks.
    static constexpr uint8_t MARK_NEW = 0;
    static constexpr uint8_t MARK_REMEMBERED = 1;
    static constexpr uint8_t MARK_ANSWERED = 2;

    explicit CCollectorScanner(const CViewerProfile& profile);
    // Stops a running scan, remembers the hosts that answered (after a
    // start) and closes every socket.
    virtual ~CCollectorScanner();
    CCollectorScanner(const CCollectorScanner&) = delete;
    CCollectorScanner& operator=(const CCollectorScanner&) = delete;

    // Network 0 from the viewer's own address (plat::LocalHostIPv4): hosts
    // 1-254 of its /24, or 127.0.0.1 alone for any loopback address.
    void SetLocalNetwork();
    void SetLocalNetwork(const std::string& address);
    // Takes the profile's networks (which switch network 0 off), marks the
    // remembered hosts and starts the scan thread. False when it runs already
    // or can't be started.
    bool Start(ICollectorScanWindow* window, int port);
    // Ends the scan (at the next host) and waits for the thread, then closes
    // every socket.
    void Stop();

    bool FindSocket(int socket, int& network, int& host) const;
    bool CloseHostSocket(int network, int host);
    bool CloseSocket(int socket);
    void CloseAllSockets();
    void SaveFoundHosts();
    void LoadFoundHosts();

    // A host's answer to the probe (the bytes its FrameSize covers, at most
    // 1024): false when it is no collector's answer; otherwise found gets
    // the version and the system's name (not the address).
    static bool ParseDiscoveryReply(const std::vector<uint8_t>& reply, CollectorFound& found);

    // What is to be scanned (for the window and tests).
    std::string GetNetworkAddress(int network) const;
    int GetHostCount(int network) const;
    uint8_t GetHostMark(int network, int hostIndex) const;
    uint8_t GetHostNumber(int network, int hostIndex) const;

protected:
    // A non-blocking TCP socket for one host; -1 with errno set when none
    // can be made. Called on the scan thread: a class that replaces it stops
    // the scan in its own destructor.
    virtual int NewSocket();

private:
    struct Host {
        int socket = -1;
        uint8_t number = 0;
        uint8_t state = 0;  // 1 once the probe was sent
        uint8_t mark = MARK_NEW;
        std::chrono::steady_clock::time_point opened;
        std::vector<uint8_t> received;
    };
    struct Network {
        std::string address;  // a.b.c.0
        int hostCount = 0;
        Host hosts[HOST_COUNT];
    };

    void ScanThread();
    // False when the scan can't go on (stopped, or no socket to be had).
    bool ScanNetwork(int network, uint8_t pass);
    // A new socket; when the process has no descriptor left, waits for the
    // connections still waiting, then closes answered hosts' sockets, and
    // tries again. -1 when stopped, or (with m_socketError set) when socket()
    // failed otherwise, or when nothing of the scan's own was left to close
    // and still no socket could be had for a while.
    int OpenSocket();
    struct OpenSockets {
        size_t waiting = 0;   // connections still waiting for an answer
        size_t answered = 0;  // hosts that answered
    };
    OpenSockets CountOpen() const;
    bool CloseAnsweredSocket();
    // Serves the open connections for up to waitMs: closes those whose
    // answer is overdue, sends probes, reads answers. The number of
    // connections still waiting for an answer.
    size_t ServeSockets(int waitMs);
    void OnWritable(Network& network, Host& host);
    void OnReadable(Network& network, Host& host);
    void CloseHost(Host& host);
    static std::string Prefix(const Network& network);  // a.b.c
    std::vector<uint8_t> MakeProbe() const;

    std::string m_profilePath;
    mutable std::mutex m_mutex;  // the table, between the scan thread and the window
    Network m_networks[NETWORK_COUNT];
    std::atomic<bool> m_stop{false};
    ICollectorScanWindow* m_window = nullptr;
    int m_port = 0;
    // The scan thread's bounds: sockets at once, and of them connections
    // waiting for an answer.
    size_t m_share = 0;
    size_t m_room = 0;
    // socket()'s errno when the scan had to end early, else 0.
    int m_socketError = 0;
    bool m_started = false;
    std::thread m_thread;
};
