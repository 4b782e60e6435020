// The viewer's one TCP connection to a collector, run by a worker thread of
// its own. The document drives it with four commands (connect, request,
// disconnect, quit), each answered when the worker has done it. Requests go
// either through the synchronous slot (the caller waits for the reply) or
// through a queue of at most ten, served whenever the worker has been idle
// for its wait period; each queued answer is handed to its reply sink with a
// copy of the reply. After a dropped connection the worker reconnects and
// logs on again by itself before it serves the queue.
//
// The worker alone touches the socket. The lock guards only the shared
// fields and is never held across socket I/O, so the user-interface thread
// never waits on a slow exchange to queue a request; calls that wait for the
// worker are taken one at a time, so two threads can't take each other's
// replies.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Protocol.h"
#include "platform/Socket.h"
#include "platform/Sync.h"

class CViewerProfile;

// Receives the answers of queued requests on the client thread; the receiver
// passes them on to its own thread.
class ICommReplySink {
public:
    virtual ~ICommReplySink() = default;
    // replyCommand: the request's Command with 0x8000; result: 0,
    // COMM_RECONNECTED or an error code; reply: the reply frame (empty when
    // none arrived).
    virtual void PostCommReply(uint32_t replyCommand, int result, std::vector<uint8_t> reply) = 0;
};

// Takes the place of the client's synchronous slot where replies come
// without a socket (a document fed recorded or made-up replies).
class IRequestExchange {
public:
    virtual ~IRequestExchange() = default;
    // As CSockComm::SetRequest: 0 with reply holding the reply frame
    // (FrameSize bytes, the request's TransactionId), or a transport code.
    virtual int Exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, uint32_t replyWaits) = 0;
};

// One exchange: a request frame for one reply frame.
struct CommRequest {
    std::vector<uint8_t> request;
    uint32_t replyWaits = 20;                     // one-second waits for the reply
    uint32_t replyLimit = proto::MAX_FRAME_SIZE;  // replies of this size or more are refused
    int result = 0;
    // Some byte of a reply arrived. A failed exchange without one is a cut
    // (the connection was gone or went, the send failed, nothing came within
    // the reply waits); with one, a reply came that couldn't be taken.
    bool replyBegan = false;
    std::vector<uint8_t> reply;                   // the reply frame, FrameSize bytes
    ICommReplySink* notify = nullptr;             // queued requests only
};

// The client's settings (from the profile).
struct SockCommSettings {
    int time = 1000;            // [SOCKTIMER] TIME: idle wait before the queue is served, ms
    int autoLoginTime = 10000;  // [SOCKTIMER] AUTOLOGINTIME: wait after a failed queued request, ms
    int replyWaits = 20;        // [COMM] timeout: one-second reply waits of the automatic re-logon
    bool errorTrace = true;     // [LOG] SOCKCOMM_ERRLOG
    bool fullTrace = false;     // [LOG] SOCKCOMM_LOG
    std::string traceFolder;    // where sockcomm.log is written (the viewer folder)
};

constexpr size_t COMM_QUEUE_MAX = 10;

class CSockComm {
public:
    CSockComm();
    ~CSockComm();  // quits the worker when it still runs
    CSockComm(const CSockComm&) = delete;
    CSockComm& operator=(const CSockComm&) = delete;

    // Reads the settings from the profile (periods below 1000 ms become 1000).
    void Init(const CViewerProfile& profile);
    void Init(const SockCommSettings& settings);
    // Starts the worker thread (CommThreadProc); false when it can't be made.
    bool Start();

    // Commands; each returns when the worker has carried it out.
    int Connect();      // resolve the stored host and connect: 0 or the error
    int Disconnect();   // empty the queue and close: the last error
    void Quit();        // disconnect and end the worker (joined)

    // The synchronous slot: exchanges request on the worker and returns its
    // result; COMM_NOT_CONNECTED at once without a connection.
    int SetRequest(CommRequest& request);
    // Appends a request to the queue; refused (false) when a queued request
    // has the same Command or the queue holds ten.
    bool Queue(CommRequest request);

    void SetHost(const std::string& host, int port);
    void GetHostNames(std::string& hostName, std::string& address) const;
    void SetUser(const std::string& user, const std::string& password);
    int GetError() const;
    bool IsConnected() const { return m_connected.load(); }
    // How many times the worker has reconnected and logged on again by
    // itself; the replies it posts after the n-th carry COMM_RECONNECTED.
    uint32_t Reconnects() const { return m_reconnects.load(); }
    size_t QueuedCount() const;

    // One trace record (see the .cpp): receive or send, the frame (or null)
    // and its bytes, the buffer size, the byte count or call result (-1 for
    // a failed call), the socket error number and a text (or null).
    void Log(bool receive, const uint8_t* frame, size_t frameBytes, size_t bufferSize, int64_t count,
             int error, const char* text);

private:
    enum Command : unsigned { CMD_CONNECT = 1, CMD_REQUEST = 2, CMD_DISCONNECT = 4, CMD_QUIT = 8 };

    static void CommThreadProc(CSockComm* self);
    void Run();
    int Signal(Command command, plat::Event& done);

    int ResolveAndConnect();
    int ConnectSocket();
    void CloseSocket();
    void DoDisconnect();
    void ServeQueue(int& waitMs);
    int Relogon();
    void Exchange(CommRequest& request);
    void Drain();
    std::string ConnectFailureText() const;
    bool Stopping() const { return m_quit.load(); }
    void SetError(int error);

    // Shared fields (m_lock).
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    unsigned m_pending = 0;
    std::string m_user;
    std::string m_password;
    std::string m_host;
    std::string m_hostName;
    std::string m_address;
    int m_port = 0;
    std::deque<CommRequest> m_queue;
    CommRequest m_slot;
    int m_lastError = 0;
    SockCommSettings m_settings;

    // Callers that wait for the worker, one at a time.
    std::mutex m_callMutex;
    plat::Event m_connectDone{false, false};
    plat::Event m_requestDone{false, false};
    plat::Event m_disconnectDone{false, false};

    // Worker-only state.
    plat::TcpSocket m_socket;
    uint32_t m_resolvedAddress = 0;  // host order
    uint16_t m_resolvedPort = 0;
    bool m_haveAddress = false;      // a connect has resolved the host once
    bool m_timedOut = false;

    std::atomic<bool> m_connected{false};
    std::atomic<uint32_t> m_reconnects{0};
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};
