/*
 * Runs one TCP connection from a worker thread. A caller sets a bit in m_pending, wakes Run and
 * sleeps on an event until the worker has acted; a wait that ends with no bit set lets ServeQueue
 * work through m_queue instead. Both the slot and the queue end in Exchange, which sends one
 * frame, reads one frame and stores the outcome in the request and in m_lastError. Start has to
 * come before the commands, and Connect before the worker can reconnect by itself, since
 * ConnectSocket reuses the address found there.
 */
#include "viewer/document/SockComm.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <new>

#include "common/Frame.h"
#include "common/PasswordScrambler.h"
#include "platform/Cp932.h"
#include "platform/LocalAddress.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/LogStream.h"
#include "viewer/document/SocketErrors.h"
#include "viewer/document/ViewerProfile.h"

namespace {

constexpr uint32_t kSliceMs = 1000;          // every socket wait is cut into one-second slices
// With one-second slices a connect is given about five seconds, and so is the wait before a send.
constexpr int kConnectSlices = 5;            // writable waits of a connect
constexpr int kSendSlices = 5;               // writable waits of a send
constexpr uint32_t kSendLimitMs = 5000;      // a writable socket takes the whole request within this
constexpr int kSilentSlices = 3;             // waits after a reply has begun to arrive
// At most 10 receives of 4096 bytes, so one Drain discards no more than 40960 bytes.
constexpr int kDrainReceives = 10;
constexpr size_t kDrainChunk = 4096;
constexpr uint32_t kDrainWaitMs = 3000;
// Sent as the transaction of the automatic logon and looked for in its reply.
constexpr uint32_t kRelogonTransaction = 0xFFFFFFFFu;
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);

// Zero is written without the prefix; 255 becomes 0xff, and a count of -1 cast by Log becomes
// 0xffffffff.
std::string Hex(uint32_t value) {
    if (value == 0) return "0";
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

uint32_t WordAt(const uint8_t* frame, size_t bytes, size_t offset) {
    // Lets Log print a header that has only partly arrived: with 10 bytes the words at 0 and 4 are
    // read, while the one at 8 would need 12 bytes and gives 0.
    return frame && bytes >= offset + 4 ? proto::GetWord(frame + offset) : 0;
}

// Errors of socket() itself rather than of the connect.
bool IsSocketCreationError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM || error == EAFNOSUPPORT ||
           error == EPROTONOSUPPORT || error == EACCES;
}

// The host text names this machine: "127.0.0.1", or a prefix of "localhost"
// in any case ("local" counts too).
bool NamesLocalMachine(const std::string& host) {
    if (host == "127.0.0.1") return true;
    static constexpr char kLocal[] = "localhost";
    // The length test comes first because the comparison covers only host.size() characters;
    // sizeof counts the closing zero, so the longest match is 9 characters.
    return !host.empty() && host.size() <= sizeof kLocal - 1 && ::strncasecmp(host.c_str(), kLocal, host.size()) == 0;
}

std::string ReverseLookup(uint32_t address) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    char name[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail instead of coming back as digits, so the
    // caller can keep the text the user gave.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), sizeof addr, name, sizeof name, nullptr, 0,
                      NI_NAMEREQD) != 0)
        return {};
    return name;
}

bool LookupIPv4(const std::string& host, uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    bool found = false;
    for (addrinfo* ai = list; ai && !found; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
        // The first IPv4 entry wins and is turned to host order, the form in which
        // m_resolvedAddress is kept.
        address = ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
        found = true;
    }
    ::freeaddrinfo(list);
    return found;
}

std::string LocalMachineName() {
    char name[256] = {};
    // The last byte is left out of the size so that a cut name still ends in a zero.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

CSockComm::CSockComm() = default;

CSockComm::~CSockComm() { Quit(); }

void CSockComm::Init(const CViewerProfile& profile) {
    SockCommSettings settings;
    settings.time = profile.GetSockTimerTime();
    settings.autoLoginTime = profile.GetAutoLoginTime();
    settings.replyWaits = profile.GetCommTimeout();
    settings.errorTrace = profile.GetSockCommErrLog();
    settings.fullTrace = profile.GetSockCommLog();
    settings.traceFolder = GetViewerFolder();
    Init(settings);
}

void CSockComm::Init(const SockCommSettings& settings) {
    // The floor is applied here, so both overloads get it: 200 becomes 1000. Run reads the time
    // once when it starts; a later change reaches its wait only after ServeQueue has exchanged a
    // request.
    std::lock_guard<std::mutex> lock(m_lock);
    m_settings = settings;
    if (m_settings.time < PROFILE_MIN_PERIOD_MS) m_settings.time = PROFILE_MIN_PERIOD_MS;
    if (m_settings.autoLoginTime < PROFILE_MIN_PERIOD_MS) m_settings.autoLoginTime = PROFILE_MIN_PERIOD_MS;
}

bool CSockComm::Start() {
    // A second Start keeps the running worker. Assigning to a joinable std::thread would end the
    // program.
    if (m_thread.joinable()) return true;
    try {
        m_thread = std::thread(&CSockComm::CommThreadProc, this);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void CSockComm::CommThreadProc(CSockComm* self) { self->Run(); }

// ---- commands ----

int CSockComm::Signal(Command command, plat::Event& done) {
    {
        // The bit is set under the lock that the worker's wait condition is tested with, so the
        // wake-up can't fall between its test and its sleep.
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending |= command;
    }
    m_wake.notify_one();
    done.Wait(plat::WAIT_FOREVER);
    // This is the shared last error, which SetRequest ignores in favour of the result stored in
    // its own request.
    return GetError();
}

int CSockComm::Connect() {
    std::lock_guard<std::mutex> call(m_callMutex);
    // Stopping is tested after the call mutex is taken: Quit sets the flag before it waits for
    // that mutex, so a caller that was queued behind it gets -1 and doesn't wait for a worker that
    // has ended.
    if (!m_thread.joinable() || Stopping()) return -1;
    return Signal(CMD_CONNECT, m_connectDone);
}

int CSockComm::Disconnect() {
    std::lock_guard<std::mutex> call(m_callMutex);
    if (!m_thread.joinable() || Stopping()) return -1;
    return Signal(CMD_DISCONNECT, m_disconnectDone);
}

void CSockComm::Quit() {
    // A caller waiting for the worker gets its answer first: the worker
    // stops its socket waits at the next one-second slice.
    m_quit.store(true);
    std::lock_guard<std::mutex> call(m_callMutex);
    // Makes a repeated Quit harmless, as when the destructor follows an explicit one. Quit must
    // not run on the worker, which would then be joining itself.
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending |= CMD_QUIT;
    }
    m_wake.notify_one();
    m_thread.join();
}

int CSockComm::SetRequest(CommRequest& request) {
    std::lock_guard<std::mutex> call(m_callMutex);
    if (!m_thread.joinable() || Stopping() || !m_connected.load()) {
        request.result = COMM_NOT_CONNECTED;
        return request.result;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The frame is moved, not copied: while the caller sleeps its request is empty, and it
        // gets the frame back together with the reply below.
        m_slot = std::move(request);
        m_slot.result = 0;
        m_slot.reply.clear();
    }
    Signal(CMD_REQUEST, m_requestDone);
    std::lock_guard<std::mutex> lock(m_lock);
    request = std::move(m_slot);
    // Leaves no old frame or sink pointer in the slot for the next caller.
    m_slot = CommRequest();
    return request.result;
}

bool CSockComm::Queue(CommRequest request) {
    // The Command word is read from the first bytes here and again in ServeQueue, so a frame
    // shorter than a header must never enter the queue.
    if (request.request.size() < proto::FRAME_HEADER_SIZE) return false;
    const uint32_t command = proto::GetWord(request.request.data());
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_queue.size() >= COMM_QUEUE_MAX) return false;
    // Only the Command is compared, so a request with other parameters is refused too. A request
    // being exchanged still counts, as it stays at the head until it succeeds.
    for (const CommRequest& queued : m_queue)
        if (proto::GetWord(queued.request.data()) == command) return false;
    request.result = 0;
    request.reply.clear();
    // The worker isn't woken; it finds the request when its current wait runs out.
    m_queue.push_back(std::move(request));
    return true;
}

size_t CSockComm::QueuedCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queue.size();
}

void CSockComm::SetHost(const std::string& host, int port) {
    // Takes effect at the next Connect. A reconnect by the worker goes to the address already
    // resolved, not to this host.
    std::lock_guard<std::mutex> lock(m_lock);
    m_host = host;
    m_port = port;
}

void CSockComm::GetHostNames(std::string& hostName, std::string& address) const {
    std::lock_guard<std::mutex> lock(m_lock);
    hostName = m_hostName;
    address = m_address;
}

void CSockComm::SetUser(const std::string& user, const std::string& password) {
    // Read by Relogon at each automatic logon, so it has to hold the current user before a
    // connection drops.
    std::lock_guard<std::mutex> lock(m_lock);
    m_user = user;
    m_password = password;
}

int CSockComm::GetError() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastError;
}

void CSockComm::SetError(int error) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastError = error;
}

// ---- the worker ----

void CSockComm::Run() {
    int waitMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        waitMs = m_settings.time;
    }
    for (;;) {
        unsigned command = 0;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // The wait ends at once when a bit is set; otherwise it runs out after waitMs and
            // command stays 0, which leads to the default case and the queue.
            m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_pending != 0; });
            // The first of the events in their order: connect, request, disconnect, quit.
            for (unsigned bit : {CMD_CONNECT, CMD_REQUEST, CMD_DISCONNECT, CMD_QUIT}) {
                if (m_pending & bit) {
                    command = bit;
                    m_pending &= ~bit;
                    break;
                }
            }
        }
        switch (command) {
        case CMD_CONNECT:
            ResolveAndConnect();
            m_connectDone.Set();
            break;
        case CMD_REQUEST: {
            CommRequest request;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                request = std::move(m_slot);
            }
            // Tested again because the worker may have lost the connection while serving the queue
            // after SetRequest looked at m_connected.
            if (m_connected.load() && m_socket.IsOpen()) {
                Exchange(request);
            } else {
                request.result = COMM_NOT_CONNECTED;
            }
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // The outcome has to be back in the slot before the event is set, since the woken
                // caller takes it from there.
                m_slot = std::move(request);
            }
            m_requestDone.Set();
            break;
        }
        case CMD_DISCONNECT:
            DoDisconnect();
            m_disconnectDone.Set();
            break;
        case CMD_QUIT:
            DoDisconnect();
            return;
        default:
            if (!Stopping()) ServeQueue(waitMs);
            break;
        }
    }
}

void CSockComm::DoDisconnect() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Queued requests are dropped without a call to their sinks. Emptying the queue also keeps
        // the next idle turn from reconnecting for them, though a request queued later does so.
        m_queue.clear();
    }
    CloseSocket();
}

// Finds the address and the two texts for display, then connects. The texts and the error are
// stored together at the end, so GetHostNames never sees a half-made pair.
int CSockComm::ResolveAndConnect() {
    std::string host;
    int port = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        host = m_host;
        port = m_port;
    }
    std::string hostName = host;
    std::string address;
    uint32_t resolved = 0;
    int result = 0;
    // A host that begins with a digit is tried as a dotted address only and never looked up as a
    // name. If the reverse lookup finds nothing, the digits serve as the name as well.
    if (!host.empty() && std::isdigit(static_cast<unsigned char>(host[0]))) {
        if (!plat::ParseIPv4(host, resolved)) {
            result = COMM_BAD_HOST;
        } else {
            address = host;
            const std::string name = ReverseLookup(resolved);
            if (!name.empty()) hostName = name;
        }
    } else if (!LookupIPv4(host, resolved)) {
        result = COMM_BAD_HOST;
    } else {
        address = plat::FormatIPv4(resolved);
    }
    // The local machine is shown by its own name and its address on the network.
    if (result == 0 && NamesLocalMachine(host)) {
        std::string localName = LocalMachineName();
        std::string localAddress;
        if (!localName.empty() && plat::LocalHostIPv4(localAddress)) {
            hostName = localName;
            address = localAddress;
        }
    }
    if (result == 0) {
        // Stored before the connect is tried, so that even after a failure ServeQueue has an
        // address for its own attempts.
        m_resolvedAddress = resolved;
        m_resolvedPort = static_cast<uint16_t>(port);
        m_haveAddress = true;
        result = ConnectSocket();
    }
    // A failed connect leaves both display texts empty, also when the host itself was found.
    if (result != 0) {
        hostName.clear();
        address.clear();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_hostName = hostName;
    m_address = address;
    m_lastError = result;
    return result;
}

int CSockComm::ConnectSocket() {
    // A connect while a connection is open replaces it.
    CloseSocket();
    if (!m_haveAddress) return COMM_CONNECT_FAILED;
    if (!m_socket.StartConnect(m_resolvedAddress, m_resolvedPort)) {
        const int error = m_socket.LastError();
        // Separates a socket that couldn't be made from a collector that couldn't be reached; the
        // caller gets a different code for each.
        if (IsSocketCreationError(error)) {
            Log(false, nullptr, 0, 0, -1, WinsockErrorFromErrno(error),
                plat::Utf8ToCp932("socket()関数で失敗しました").c_str());
            return COMM_SOCKET_FAILED;
        }
        Log(false, nullptr, 0, 0, -1, WinsockErrorFromErrno(error), ConnectFailureText().c_str());
        return COMM_CONNECT_FAILED;
    }
    // Stopping is tested between slices, so Quit waits about a second here at most. Five slices
    // without an answer end the loop with no trace record.
    for (int i = 0; i < kConnectSlices && !Stopping(); ++i) {
        const plat::IoResult wait = m_socket.WaitWritable(kSliceMs);
        if (wait == plat::IoResult::TimedOut) continue;
        if (wait == plat::IoResult::Ok) {
            // Nothing of an earlier connection can arrive on this one.
            m_timedOut = false;
            m_connected.store(true);
            return 0;
        }
        Log(false, nullptr, 0, 0, -1, WinsockErrorFromErrno(m_socket.LastError()), ConnectFailureText().c_str());
        break;
    }
    // The unfinished socket must be closed, as ServeQueue takes an open socket for a working
    // connection and would skip both the connect and the logon.
    m_socket.Close();
    m_connected.store(false);
    return COMM_CONNECT_FAILED;
}

std::string CSockComm::ConnectFailureText() const {
    char text[160];
    // The text is built in code page 932 because Log adds its text argument to the record
    // unconverted.
    std::snprintf(text, sizeof text, "%s%s%s%d", plat::Utf8ToCp932("connect()関数で失敗しました。接続先：").c_str(),
                  plat::FormatIPv4(m_resolvedAddress).c_str(), plat::Utf8ToCp932(" ポート番号：").c_str(),
                  static_cast<int>(m_resolvedPort));
    return text;
}

void CSockComm::CloseSocket() {
    if (m_socket.IsOpen()) {
        errno = 0;
        // ENOTCONN is passed over, since the other side may have ended the connection first. Other
        // errors are stored but don't keep the socket from being closed.
        if (::shutdown(m_socket.Fd(), SHUT_RDWR) != 0 && errno != ENOTCONN) {
            const int error = WinsockErrorFromErrno(errno);
            Log(false, nullptr, 0, 0, -1, error, "shutdown() error");
            SetError(error);
        }
        m_socket.Close();
    }
    m_connected.store(false);
}

// ---- the queue ----

void CSockComm::ServeQueue(int& waitMs) {
    int time = 0, autoLoginTime = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // With nothing queued a lost connection stays closed; reconnecting starts only when a
        // request is waiting.
        if (m_queue.empty()) return;
        time = m_settings.time;
        autoLoginTime = m_settings.autoLoginTime;
    }
    bool reconnected = false;
    if (!m_socket.IsOpen()) {
        // On a failure here or in the logon waitMs is left alone, so the next attempt comes after
        // the wait already in force.
        if (ConnectSocket() != 0) {
            // Nothing is posted; every request stays queued.
            SetError(WSA_ECONNRESET);
            return;
        }
        reconnected = true;
        const int result = Relogon();
        if (result != 0) {
            // Without this the next turn would find an open socket and send requests on a
            // connection that isn't logged on.
            CloseSocket();
            SetError(result);
            return;
        }
        ++m_reconnects;
    }
    while (!Stopping()) {
        CommRequest request;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_queue.empty()) break;
            const CommRequest& head = m_queue.front();
            // The head is copied rather than moved, so that after a failure the whole request is
            // still queued for another try. The lock is released before the exchange begins.
            request.request = head.request;
            request.replyWaits = head.replyWaits;
            request.replyLimit = head.replyLimit;
            request.notify = head.notify;
        }
        Exchange(request);
        const uint32_t replyCommand = proto::GetWord(request.request.data()) | proto::REPLY_FLAG;
        // After a reconnect each success in this pass is posted as COMM_RECONNECTED instead of 0;
        // errors go out unchanged.
        const int posted = request.result == 0 && reconnected ? COMM_RECONNECTED : request.result;
        const bool ok = request.result == 0;
        if (ok) {
            // Only this thread takes requests off the queue, so the head is
            // still the request just exchanged.
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_queue.empty()) m_queue.pop_front();
        }
        // Failures are posted too, so one request can reach its sink several times before it
        // succeeds. The sink runs on the worker without the lock: it may call Queue, but a command
        // that waits for the worker would wait forever.
        if (request.notify) request.notify->PostCommReply(replyCommand, posted, std::move(request.reply));
        // With the default settings the next turn comes after 1000 ms following a success and
        // after 10000 ms following a failure. The break keeps later requests from overtaking the
        // failed one.
        waitMs = ok ? time : autoLoginTime;
        if (!ok) break;
    }
}

int CSockComm::Relogon() {
    std::string user, password;
    int replyWaits = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        user = m_user;
        password = m_password;
        replyWaits = m_settings.replyWaits;
    }
    std::string list;
    EncodePasswordText(password, list);
    proto::FrameWriter frame;
    frame.Word(proto::CMD_LOGON);
    // A placeholder for the frame size, which is known only after both strings are written and is
    // patched in below.
    frame.Word(0);
    frame.Word(kRelogonTransaction);
    frame.Word(0);
    frame.PackedString(user);
    frame.PackedString(list);
    frame.Patch(proto::OFF_FRAME_SIZE, static_cast<uint32_t>(frame.Size()));

    CommRequest request;
    request.request = std::move(frame.Buffer());
    // A negative setting would turn into a huge unsigned count. With 0 Exchange sends the logon
    // and then reports a timeout without reading.
    request.replyWaits = replyWaits > 0 ? static_cast<uint32_t>(replyWaits) : 0;
    Exchange(request);
    Log(true, nullptr, 0, request.reply.size(), request.result, 0, plat::Utf8ToCp932("再接続").c_str());

    const std::vector<uint8_t>& reply = request.reply;
    // Exchange empties the reply when it fails, so a timeout or a lost connection doesn't pass
    // this test and comes out as kEFail, not as its own code.
    if (reply.size() >= proto::FRAME_HEADER_SIZE &&
        proto::GetWord(reply.data()) == (proto::CMD_LOGON | proto::REPLY_FLAG) &&
        proto::GetWord(reply.data() + proto::OFF_TRANSACTION) == kRelogonTransaction) {
        // Read as signed because a refusal is a negative value: 0x80004005 becomes -2147467259.
        // Zero and positive values count as a logon.
        const int32_t result = static_cast<int32_t>(proto::GetWord(reply.data() + proto::OFF_USER_OR_RESULT));
        return result < 0 ? result : request.result;
    }
    return kEFail;
}

// ---- one exchange ----

void CSockComm::Exchange(CommRequest& request) {
    request.reply.clear();
    request.replyBegan = false;
    // The reply given up on last time may still arrive and would be read as the answer to this
    // request. It gets a short pause and is then thrown away.
    if (m_timedOut) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (m_socket.IsOpen()) Drain();
    }
    m_timedOut = false;
    // Each way out goes through here, so a failed request never carries part of a reply, and a
    // timeout is remembered for the next exchange.
    auto finish = [&](int result) {
        request.result = result;
        if (result != 0) request.reply.clear();
        SetError(result);
        if (result == COMM_TIMEOUT) m_timedOut = true;
    };
    auto fail = [&](int error) {  // a failed socket call ends the connection
        // CloseSocket may store an error of its own, so it runs first and the error that caused
        // the failure is the one that stays.
        CloseSocket();
        finish(error);
    };
    if (!m_socket.IsOpen() || request.request.size() < proto::FRAME_HEADER_SIZE) {
        finish(COMM_NOT_CONNECTED);
        return;
    }
    const uint8_t* out = request.request.data();
    const size_t outSize = request.request.size();

    // Send.
    bool sent = false;
    for (int i = 0; i < kSendSlices && !sent && !Stopping(); ++i) {
        const plat::IoResult wait = m_socket.WaitWritable(kSliceMs);
        if (wait == plat::IoResult::TimedOut) continue;
        // A send that fails may have passed on part of the frame, which leaves the stream out of
        // step, so the connection is closed.
        if (wait == plat::IoResult::Ok && m_socket.SendAll(out, outSize, kSendLimitMs)) {
            Log(false, out, outSize, outSize, static_cast<int64_t>(outSize), 0, nullptr);
            sent = true;
            break;
        }
        const int error = WinsockErrorFromErrno(m_socket.LastError());
        Log(false, out, outSize, outSize, -1, error, nullptr);
        fail(error);
        return;
    }
    if (!sent) {
        // No byte has been written at this point, so the connection can stay open.
        finish(COMM_SEND_FAILED);
        return;
    }

    // Receive: the 16 header bytes (in any number of pieces), then the rest
    // of FrameSize. Until the first byte every one-second wait uses up one of
    // the reply waits; once the reply has begun, three silent seconds in a
    // row end it.
    const uint32_t transaction = proto::GetWord(out + proto::OFF_TRANSACTION);
    // This is the reply itself, not a copy: finish empties it on failure, so traceBadFrame has to
    // run before finish.
    std::vector<uint8_t>& in = request.reply;
    in.assign(proto::FRAME_HEADER_SIZE, 0);
    size_t have = 0;
    size_t want = proto::FRAME_HEADER_SIZE;
    uint32_t waitsLeft = request.replyWaits;
    int silent = 0;
    bool headerChecked = false;
    // A reply cut short, too large or malformed leaves an error record with
    // as much of its header as came.
    auto traceBadFrame = [&]() {
        Log(true, in.data(), have, request.replyLimit, static_cast<int64_t>(have), 0, "recv() error");
    };
    while (have < want) {
        if (Stopping()) {
            finish(COMM_TIMEOUT);
            return;
        }
        // With 20 reply waits the exchange gives up after twenty empty seconds. From the first
        // byte on, only the count of silent seconds matters.
        if (have == 0 && waitsLeft == 0) {
            finish(COMM_TIMEOUT);
            return;
        }
        size_t got = 0;
        // Never asks for more than is missing, so have stops at exactly 16 and the header is
        // checked once. Pieces of 10 and 6 bytes complete it; a frame size of 40 then leaves 24 to
        // read.
        const plat::IoResult r = m_socket.Receive(in.data() + have, want - have, got, kSliceMs);
        if (r == plat::IoResult::TimedOut) {
            if (have == 0) {
                --waitsLeft;
            } else if (++silent >= kSilentSlices) {
                traceBadFrame();
                finish(COMM_FRAME_SIZE);
                return;
            }
            continue;
        }
        if (r == plat::IoResult::Closed) {
            // No byte is a reply: the collector has closed the connection.
            if (have == 0) {
                Log(true, in.data(), have, in.size(), 0, 0, nullptr);
                fail(COMM_RECV_FAILED);
            } else {
                traceBadFrame();
                fail(COMM_FRAME_SIZE);
            }
            return;
        }
        if (r == plat::IoResult::Error) {
            const int error = WinsockErrorFromErrno(m_socket.LastError());
            Log(true, in.data(), have, in.size(), -1, error, nullptr);
            fail(error);
            return;
        }
        have += got;
        request.replyBegan = true;
        silent = 0;
        Log(true, in.data(), have, in.size(), static_cast<int64_t>(got), 0, nullptr);
        if (have == proto::FRAME_HEADER_SIZE && !headerChecked) {
            headerChecked = true;
            const uint32_t frameSize = proto::GetWord(in.data() + proto::OFF_FRAME_SIZE);
            // The frame answers some other request. What is left of it is discarded and the
            // connection is kept.
            if (proto::GetWord(in.data() + proto::OFF_TRANSACTION) != transaction) {
                Drain();
                finish(COMM_RECV_FAILED);
                return;
            }
            // Tested before the buffer grows, so a wild size word can't cause a huge allocation.
            // With a limit of 1000, 999 is taken and 1000 refused.
            if (frameSize < proto::FRAME_HEADER_SIZE || frameSize >= request.replyLimit) {
                traceBadFrame();
                Drain();
                finish(COMM_FRAME_SIZE);
                return;
            }
            try {
                // The header stays at the front, so the finished reply is the whole frame.
                in.resize(frameSize);
            } catch (const std::bad_alloc&) {
                traceBadFrame();
                Drain();
                finish(COMM_FRAME_SIZE);
                return;
            }
            want = frameSize;
        }
    }
    finish(0);
}

void CSockComm::Drain() {
    uint8_t scratch[kDrainChunk];
    for (int i = 0; i < kDrainReceives && m_socket.IsOpen() && !Stopping(); ++i) {
        size_t got = 0;
        const plat::IoResult r = m_socket.Receive(scratch, sizeof scratch, got, kDrainWaitMs);
        if (r == plat::IoResult::Ok) {
            // A receive that doesn't fill the buffer is taken as the end. With 5000 bytes waiting,
            // the first call takes 4096, the second takes 904 and returns.
            if (got < sizeof scratch) return;
            continue;
        }
        if (r == plat::IoResult::Closed) {
            CloseSocket();
            return;
        }
        // Silence is recorded like an error, under the would-block code, and the socket stays
        // open. An empty stream can therefore cost three seconds.
        const int error = r == plat::IoResult::Error ? WinsockErrorFromErrno(m_socket.LastError()) : WinsockErrorFromErrno(EWOULDBLOCK);
        Log(true, nullptr, 0, sizeof scratch, -1, error, "recv() error");
        return;
    }
}

// ---- the trace ----

void CSockComm::Log(bool receive, const uint8_t* frame, size_t frameBytes, size_t bufferSize, int64_t count,
                    int error, const char* text) {
    bool errorTrace = false, fullTrace = false;
    std::string folder;
    {
        // The settings are copied so that the file is written without the lock. A caller must not
        // hold m_lock, as the mutex can't be taken twice.
        std::lock_guard<std::mutex> lock(m_lock);
        errorTrace = m_settings.errorTrace;
        fullTrace = m_settings.fullTrace;
        folder = m_settings.traceFolder;
    }
    // The error trace takes failed calls and records with a text, so the record of an automatic
    // logon is written even when it succeeded; plain sends and receives need the full trace.
    if (!fullTrace && !(errorTrace && (count == -1 || text != nullptr))) return;
    if (folder.empty()) return;

    std::string record = plat::Utf8ToCp932(receive ? "【受信】" : "【送信】");
    record += '\n';
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[64] = ",,";
    if (::localtime_r(&now, &local))
        std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d,%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    record += stamp;
    record += '\n';
    if (text) record += plat::Utf8ToCp932("[メッセージ]:") + text + "\n";
    if (receive) record += plat::Utf8ToCp932("受信サイズ ") + Hex(static_cast<uint32_t>(count)) + "\n";
    if (count == -1) {
        std::string message;
        GetSystemErrorText(error, message, 255);
        record += plat::Utf8ToCp932("[ソケットエラー]：") + message + "\n";
        record += plat::Utf8ToCp932("エラーコード:") + Hex(static_cast<uint32_t>(error)) + "\n";
    }
    if (frame) {
        record += plat::Utf8ToCp932(receive ? "受信予定サイズ:" : "送信予定サイズ:") + Hex(WordAt(frame, frameBytes, 4)) + "\n";
        record += plat::Utf8ToCp932("  用意したバッファサイズ:") + Hex(static_cast<uint32_t>(bufferSize)) + "\n";
        record += plat::Utf8ToCp932("[ヘッダ情報]") + "\n";
        // The fourth word is labelled by direction: an error in a reply, a user ID in a request.
        record += plat::Utf8ToCp932("コマンド:") + Hex(WordAt(frame, frameBytes, 0)) +
                  plat::Utf8ToCp932(" フレームサイズ:") + Hex(WordAt(frame, frameBytes, 4)) +
                  plat::Utf8ToCp932(" トランザクションID:") + Hex(WordAt(frame, frameBytes, 8)) +
                  plat::Utf8ToCp932(receive ? " エラー:" : " ユーザID:") + Hex(WordAt(frame, frameBytes, 12)) + "\n";
    }
    CLogStream(folder).Write(record);
}
