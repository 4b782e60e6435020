/*
 * Serves one viewer connection from its first request until the connection is closed. DataRecieve
 * waits in time slices, reads a frame into m_pRecvBuf, and ServeReceived passes it to Dispatch,
 * which looks up the handler for its command. Handlers answer through SendReply, SendHeader or
 * Send, and the first two end in Send as well. A failure deep inside a handler sets m_end, which
 * the loop checks after the request. Attach has to come before DataRecieve, and so does
 * SetFirstRequest when a request has already been read. The session's own thread does all this
 * work; Interrupt is meant for another thread and shares m_sockLock with the final close.
 */
#include "collector/server/HarlowCommunication.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "collector/agents/ScanUPSInfo.h"
#include "collector/model/UserList.h"
#include "collector/server/CommandTable.h"
#include "collector/server/EditLock.h"
#include "collector/server/LoginRegistry.h"
#include "collector/server/ServerTexts.h"
#include "collector/server/SessionSettings.h"
#include "collector/service/ServiceHost.h"
#include "collector/service/ServiceLog.h"
#include "common/Utilities.h"
#include "common/FrameIO.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSessionCode = 0x40000;
constexpr uint32_t kDebugCode = 0x60000;
// Longest single wait before the stop flag is looked at again.
constexpr uint32_t kStopPollMs = 500;
// Idle slices in a row after which a session ends (the 102nd empty slice).
constexpr int kIdleSlices = 102;
// A started frame, or the next frame of a block exchange, gets this many
// slices to arrive, but never more than kMaxFrameBoundMs.
constexpr uint32_t kFrameBoundSlices = 10;
constexpr uint32_t kMaxFrameBoundMs = 30000;
// First bytes of a request written to a traffic line.
constexpr size_t kTrafficDataBytes = 48;

// Atomic, so that sessions constructed on different threads still get different ids. The login
// registry is keyed by this id and not by the user, which keeps two sessions of one user apart.
std::atomic<uint64_t> g_nextSessionId{1};

// The difference is signed and a passed deadline has to become 0: 20 ms too late gives -20, which
// as a uint32_t would be a wait of 4294967276 ms.
uint32_t MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

}  // namespace

HarlowCommunication::HarlowCommunication()
    : m_sessionId(g_nextSessionId++), m_scanner(std::make_unique<CScanUPSInfo>()) {}

// Defined here because the header only forward declares CScanUPSInfo, and unique_ptr needs the
// complete type to delete it.
HarlowCommunication::~HarlowCommunication() = default;

void HarlowCommunication::Attach(plat::TcpSocket socket, std::shared_ptr<plat::Semaphore> slots) {
    m_sock = std::move(socket);
    m_slots = std::move(slots);
    // Asked of m_sock, so the socket must have been moved in first. Text that does not parse as
    // IPv4 leaves m_addr at 0.
    m_peerText = m_sock.PeerAddress();
    uint32_t hostOrder = 0;
    m_addr = plat::ParseIPv4(m_peerText, hostOrder) ? htonl(hostOrder) : 0;
}

std::string HarlowCommunication::UserName() const {
    // User id 0 means that nobody has logged on in this session. A logoff leaves the id in place,
    // so later log lines still name the user.
    if (m_nUserID == 0) return {};
    return g_userList.GetUserName(m_nUserID).value_or(std::string());
}

// ---- the session loop ----

HarlowCommunication::WaitResult HarlowCommunication::WaitForData(uint32_t ms) {
    // The deadline is fixed once, so waiting in pieces does not lengthen the total: 1200 ms
    // becomes waits of up to 500, 500 and 200 ms, with the stop flag looked at before each. With
    // ms = 0 the socket is still polled once, because the time-out test comes after the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (g_bStopSession) return WaitResult::Stopped;
        const uint32_t left = MsLeft(deadline);
        switch (m_sock.WaitReadable(std::min(left, kStopPollMs))) {
        case plat::IoResult::Ok:
        case plat::IoResult::Closed:  // the read reports the end of the stream
            return WaitResult::Ready;
        case plat::IoResult::Error:
            return WaitResult::Error;
        case plat::IoResult::TimedOut:
            break;
        }
        if (MsLeft(deadline) == 0) return WaitResult::TimedOut;
    }
}

void HarlowCommunication::DataRecieve(int timeout) {
    m_sliceMs = SessionSliceMs(timeout);
    // A slice of 2000 ms gives a bound of 20000 ms; a slice of 5000 ms would give 50000 and is cut
    // to 30000. This replaces any value set earlier through SetSendBound.
    m_frameBoundMs = std::min(m_sliceMs * kFrameBoundSlices, kMaxFrameBoundMs);

    bool goOn = true;
    // This request is already off the socket, so waiting for data first would leave it unanswered.
    // When serving it ends the session, the loop is skipped but the clean-up below still runs.
    if (!m_firstRequest.empty()) {
        m_pRecvBuf = std::move(m_firstRequest);
        m_firstRequest.clear();
        goOn = ServeReceived();
    }
    int emptySlices = 0;
    while (goOn && !m_end && !g_bStopSession) {
        const WaitResult waited = WaitForData(m_sliceMs);
        if (waited == WaitResult::Stopped) break;
        if (waited == WaitResult::TimedOut) {
            // Only slices in a row count, since the counter goes back to 0 after a pass through
            // ServeOneFrame. With 3000 ms slices the session ends after 102 * 3 s = 306 s of
            // silence.
            if (++emptySlices >= kIdleSlices) {
                LogSessionText(LOG_LOGON, kSessionCode, IDS_SESSION_TIMEOUT);
                break;
            }
            continue;
        }
        // A wait error is only logged here; the read that follows decides by its own status
        // whether the session goes on.
        if (waited == WaitResult::Error) {
            WriteLog(LOG_SOCKET, kSessionCode,
                     FormatText("HarlowCommunication::DataRecieve select WSAGetLastError()[%d] IP[%s]",
                            m_sock.LastError(), m_peerText.c_str()).c_str());
            WriteLog(LOG_SOCKET, kSessionCode, std::strerror(m_sock.LastError()));
        }
        if (!ServeOneFrame()) break;
        emptySlices = 0;
    }
    // The order matters: edit lock and registry entry first, then the socket, and the slot last.
    // Whoever obtains the slot then finds nothing of this session still held.
    EndSession();

    {
        // Interrupt tests and uses the descriptor under the same lock. Without it, shutdown could
        // hit a descriptor number already closed and reused for another connection.
        std::lock_guard<std::mutex> guard(m_sockLock);
        m_sock.Close();
    }
    WriteLog(LOG_DEBUG, kDebugCode, FormatText("HarlowCommunication::DataRecieve UserID[0x%x]", m_nUserID).c_str());
    if (m_slots) m_slots->Release(1);
}

bool HarlowCommunication::ServeReceived() {
    if (g_bStopSession) return false;
    SessionRequest request;
    // The request only points into m_pRecvBuf, so it is valid until the next frame is read there.
    // ReadNextFrame fills the caller's own buffer, which keeps the request usable throughout a
    // block exchange. The buffer must hold at least a whole header, as the words below are read at
    // fixed offsets.
    request.data = m_pRecvBuf.data();
    request.size = m_pRecvBuf.size();
    request.command = proto::GetWord(request.data + proto::OFF_COMMAND);
    request.frameSize = proto::GetWord(request.data + proto::OFF_FRAME_SIZE);
    request.transactionId = proto::GetWord(request.data + proto::OFF_TRANSACTION);
    request.userId = proto::GetWord(request.data + proto::OFF_USER_OR_RESULT);
    // A handler may return true although its send failed, so m_end is checked as well.
    return Dispatch(request) && !m_end;
}

bool HarlowCommunication::ServeOneFrame() {
    proto::FrameReadLimits limits;
    // The caller has already seen the socket readable, so no further wait for the first byte is
    // needed.
    limits.firstByteMs = 0;
    limits.restMs = m_frameBoundMs;
    m_pRecvBuf.clear();
    const proto::FrameReadStatus status = proto::ReadFrame(m_sock, m_pRecvBuf, limits);

    switch (status) {
    case proto::FrameReadStatus::Ok:
        return ServeReceived();
    case proto::FrameReadStatus::TimedOut:
        return true;  // readable, yet nothing there: wait again
    case proto::FrameReadStatus::Closed:
        LogSessionText(LOG_SOCKET, kSessionCode, IDS_RECV_NO_DATA);
        LogSessionText(LOG_SOCKET, kSessionCode, IDS_RECV_ERROR);
        return false;
    case proto::FrameReadStatus::Error:
        LogSessionText(LOG_SOCKET, kSessionCode, IDS_RECV_ERROR);
        WriteLog(LOG_SOCKET, kSessionCode, std::strerror(m_sock.LastError()));
        return false;
    case proto::FrameReadStatus::Short:
        // The connection ended inside a frame; the viewer may still read the
        // answer. Nothing more can come, so the session ends.
        LogSessionText(LOG_SOCKET, kSessionCode, IDS_FRAME_SHORT);
        // RefuseFrame reads the command and transaction from the header, so with fewer header
        // bytes there is nothing to answer to.
        if (m_pRecvBuf.size() >= proto::FRAME_HEADER_SIZE) RefuseFrame(m_pRecvBuf.data(), proto::RC_FRAME_SHORT);
        return false;
    case proto::FrameReadStatus::Stalled:
        // Part of a frame came, then nothing within the bound: the stream
        // can't be trusted any more.
        LogSessionText(LOG_SOCKET, kSessionCode, IDS_SOCKET_ERROR);
        if (m_pRecvBuf.size() >= proto::FRAME_HEADER_SIZE) RefuseFrame(m_pRecvBuf.data(), proto::RC_FRAME_SHORT);
        return false;
    case proto::FrameReadStatus::TooSmall:
        // FrameSize below the header: where the next frame starts is unknown.
        RefuseFrame(m_pRecvBuf.data(), proto::RC_BAD_ARGUMENT);
        return false;
    case proto::FrameReadStatus::TooBig:
        LogSessionText(LOG_SOCKET, kSessionCode, IDS_FRAME_TOO_BIG);
        RefuseFrame(m_pRecvBuf.data(), proto::RC_FRAME_TOO_BIG);
        return false;
    case proto::FrameReadStatus::NoMemory: {
        // Drop the rest of the frame so the next one is read from its start.
        uint8_t header[proto::FRAME_HEADER_SIZE];
        std::memcpy(header, m_pRecvBuf.data(), sizeof header);
        const uint32_t frameSize = proto::GetWord(header + proto::OFF_FRAME_SIZE);
        // Only the body is still to come: a FrameSize of 5016 leaves 5000 bytes to drop. The
        // refusal is sent even when draining fails, but then the session ends, because the start
        // of the next frame is lost.
        const bool drained = DrainBytes(frameSize - proto::FRAME_HEADER_SIZE);
        LogSessionText(LOG_SOCKET, kSessionCode, IDS_NO_MEMORY);
        RefuseFrame(header, proto::RC_E_OUTOFMEMORY);
        return drained && !m_end;
    }
    }
    return false;
}

void HarlowCommunication::RefuseFrame(const uint8_t* header, int32_t code) {
    const uint32_t command = proto::GetWord(header + proto::OFF_COMMAND);
    const uint32_t transaction = proto::GetWord(header + proto::OFF_TRANSACTION);
    // The same header word carries the user id in a request and the result in a reply. The log
    // line shows the id the frame claims, which may differ from m_nUserID.
    const uint32_t user = proto::GetWord(header + proto::OFF_USER_OR_RESULT);
    SendHeader(command | proto::REPLY_FLAG, transaction, code);
    WriteLog(LOG_SOCKET, kSessionCode,
             FormatText("UserID[0x%0X] Handle[0x%0X] Err[0x%X]", user, command, static_cast<uint32_t>(code)).c_str());
}

bool HarlowCommunication::DrainBytes(size_t count) {
    uint8_t scratch[4096];
    // One deadline covers the whole drain, so a sender that trickles bytes can't stretch it.
    // Reading at most count bytes keeps the next frame untouched: 10000 bytes go as 4096, 4096 and
    // 1808 when each read is full.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_frameBoundMs);
    while (count > 0) {
        size_t got = 0;
        const plat::IoResult r = m_sock.Receive(scratch, std::min(count, sizeof scratch), got, MsLeft(deadline));
        if (r != plat::IoResult::Ok || got == 0) return false;
        count -= got;
    }
    return true;
}

bool HarlowCommunication::Dispatch(const SessionRequest& request) {
    try {
        // SetLoggedOff clears m_bLogon, so this also applies after a logoff. Returning false ends
        // the session.
        if (!m_bLogon && request.command != proto::CMD_LOGON && request.command != proto::CMD_DISCOVER) {
            RefuseNotLoggedOn(request);
            return false;
        }
        if (CommandHandler handler = FindCommandHandler(request.command)) return handler(*this, request);

        // The frame was read whole, so the stream is still in step and an unknown command costs
        // only this answer.
        SendHeader(proto::CMD_REPLY_BAD_COMMAND, request.transactionId, proto::RC_BAD_COMMAND);
        std::string text = ServerText(IDS_BAD_COMMAND) + " " + ServerText(IDS_COMMAND) +
                           std::to_string(request.command) + " " + ServerText(IDS_USER_NAME) + UserName();
        WriteLog(LOG_ERROR, 0x50000, text.c_str());
        return true;
    } catch (const std::bad_alloc&) {
        // A reply or a working list could not be had: say so, keep serving.
        SendHeader(request.command | proto::REPLY_FLAG, request.transactionId, proto::RC_E_OUTOFMEMORY);
        LogSessionText(LOG_SOCKET, kSessionCode, IDS_NO_MEMORY);
        return true;
    }
}

void HarlowCommunication::RefuseNotLoggedOn(const SessionRequest& request) {
    SendHeader(proto::CMD_REPLY_NOT_LOGGED_IN, request.transactionId, proto::RC_NOT_LOGGED_IN);
    WriteLog(LOG_TRAFFIC, proto::LOGCODE_NOT_LOGGED_IN,
             FormatText("UserID[0x%0X] Handle[0x%0X] Err[0x%X]", request.userId, request.command,
                        static_cast<uint32_t>(proto::RC_NOT_LOGGED_IN)).c_str(),
             request.data, proto::FRAME_HEADER_SIZE);
}

void HarlowCommunication::EndSession() {
    // m_nUserID outlives a logoff, so an edit lock still held by that user is given back here.
    if (m_nUserID != 0) g_editLock.ReleaseUser(m_nUserID);
    g_loginMap.Remove(m_sessionId);
}

void HarlowCommunication::Interrupt() {
    std::lock_guard<std::mutex> guard(m_sockLock);
    // shutdown wakes a session thread blocked on the socket but leaves the descriptor open;
    // closing it stays with DataRecieve.
    if (m_sock.IsOpen()) ::shutdown(m_sock.Fd(), SHUT_RDWR);
}

// ---- logon state ----

void HarlowCommunication::SetLoggedOn(uint32_t user, const std::string& password) {
    // Must run before m_nUserID is overwritten, as it needs the old id. The same user logging on
    // again keeps the edit lock.
    if (m_nUserID != 0 && m_nUserID != user) g_editLock.ReleaseUser(m_nUserID);
    m_nUserID = user;
    m_bLogon = true;
    g_loginMap.Add(m_sessionId, user, password);  // replaces this session's earlier entry
}

void HarlowCommunication::SetLoggedOff() {
    m_bLogon = false;
    g_loginMap.Remove(m_sessionId);
}

// ---- sending ----

proto::FrameWriter HarlowCommunication::StartReply(uint32_t command, uint32_t transactionId, int32_t result) {
    proto::FrameWriter reply;
    reply.Word(command | proto::REPLY_FLAG);
    // Placeholder for FrameSize, which SendReply patches once the body is complete.
    reply.Word(0);
    reply.Word(transactionId);
    reply.Int(result);
    return reply;
}

bool HarlowCommunication::SendReply(proto::FrameWriter& reply) {
    if (reply.Size() < proto::FRAME_HEADER_SIZE) return false;
    // A reply of exactly MAX_FRAME_SIZE is refused too. The command read back from the writer
    // already carries the reply flag.
    if (reply.Size() >= proto::MAX_FRAME_SIZE) {
        const uint8_t* p = reply.Buffer().data();
        return SendHeader(proto::GetWord(p), proto::GetWord(p + proto::OFF_TRANSACTION), proto::RC_E_OUTOFMEMORY);
    }
    reply.Patch(proto::OFF_FRAME_SIZE, static_cast<uint32_t>(reply.Size()));
    return Send(reply.Buffer().data(), reply.Size());
}

bool HarlowCommunication::SendHeader(uint32_t replyCommand, uint32_t transactionId, int32_t result) {
    // Built on the stack, so this answer needs no frame buffer from the heap when Dispatch reports
    // that memory ran out.
    uint8_t frame[proto::FRAME_HEADER_SIZE];
    proto::PutWord(frame + proto::OFF_COMMAND, replyCommand);
    proto::PutWord(frame + proto::OFF_FRAME_SIZE, proto::FRAME_HEADER_SIZE);
    proto::PutWord(frame + proto::OFF_TRANSACTION, transactionId);
    proto::PutWord(frame + proto::OFF_USER_OR_RESULT, static_cast<uint32_t>(result));
    return Send(frame, sizeof frame);
}

bool HarlowCommunication::Send(const void* data, size_t length) {
    if (m_sock.SendAll(data, length, m_frameBoundMs)) return true;
    // Part of a frame may have gone out: the viewer can't find the next one.
    m_end = true;
    return false;
}

// ---- block exchanges ----

bool HarlowCommunication::ReadNextFrame(std::vector<uint8_t>& frame, size_t maxSize) {
    if (m_end) return false;
    // Waiting here first keeps the stop flag in view while the viewer is silent. Unlike an empty
    // slice in the main loop, a time-out here ends the session.
    const WaitResult waited = WaitForData(m_frameBoundMs);
    if (waited != WaitResult::Ready) {
        m_end = true;
        return false;
    }
    proto::FrameReadLimits limits;
    limits.firstByteMs = m_frameBoundMs;
    limits.restMs = m_frameBoundMs;
    frame.clear();
    const proto::FrameReadStatus status = proto::ReadFrame(m_sock, frame, limits);
    if (status != proto::FrameReadStatus::Ok) {
        if (status == proto::FrameReadStatus::NoMemory) {
            // The rest of the frame is still to come: drop it, go on in step.
            const uint32_t frameSize = proto::GetWord(frame.data() + proto::OFF_FRAME_SIZE);
            // Once the body is drained the session can go on, although this call still returns
            // false; Ending() tells the two outcomes apart.
            if (!DrainBytes(frameSize - proto::FRAME_HEADER_SIZE)) m_end = true;
        } else {
            m_end = true;
        }
        return false;
    }
    // An oversized frame has been read completely, so the next one starts where expected. On false
    // the caller must not use what is left in frame.
    return frame.size() <= maxSize;
}

// ---- log lines ----

void HarlowCommunication::LogTraffic(uint32_t code, uint32_t handle, int32_t result, const SessionRequest& request,
                                     bool headerOnly) {
    const size_t length = headerOnly ? std::min<size_t>(request.size, proto::FRAME_HEADER_SIZE)
                                     : std::min(request.size, kTrafficDataBytes);
    WriteLog(LOG_TRAFFIC, code,
             FormatText("UserID[0x%0X] Handle[0x%0X] Err[0x%X]", request.userId, handle, static_cast<uint32_t>(result))
                 .c_str(),
             request.data, length);
}

void HarlowCommunication::LogSessionText(int kind, uint32_t code, int stringId) {
    const std::string text = ServerText(stringId) + UserName();
    WriteLog(kind, code, text.c_str());
}

// ---- the thread ----

void SessionThreadProc(std::shared_ptr<HarlowCommunication>& session) {
    session->DataRecieve(g_nSessionTimeout);
    // session is a reference, so this empties the caller's own pointer. The listener's list holds
    // only a weak_ptr, which expires here unless another owner remains.
    session.reset();
}
