// One viewer session: owns the connection and a session slot, reads request
// frames, hands them to the dispatcher and ends on idle time-out, a socket
// error, a refused logon, logoff or service stop. The listener makes a session
// only for a connection whose logon request has passed its check and for which
// it has taken a slot; it also uses the class, without a slot, to answer the
// first request of a connection that does not become a session.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "collector/agents/AgentPasswordCache.h"
#include "collector/server/MessageCursor.h"
#include "collector/server/SessionRequest.h"
#include "common/Frame.h"
#include "platform/Socket.h"
#include "platform/Sync.h"

class CScanUPSInfo;

class HarlowCommunication {
public:
    HarlowCommunication();
    ~HarlowCommunication();
    HarlowCommunication(const HarlowCommunication&) = delete;
    HarlowCommunication& operator=(const HarlowCommunication&) = delete;

    // Takes the connection; slots is the listener's session semaphore, of
    // which the session holds one slot, given back at its end (none: the
    // session holds no slot).
    void Attach(plat::TcpSocket socket, std::shared_ptr<plat::Semaphore> slots);
    // The request the listener has already read; it is served first.
    void SetFirstRequest(std::vector<uint8_t> frame) { m_firstRequest = std::move(frame); }
    // The session loop: returns when the session has ended and the connection
    // is closed (the slot is given back).
    void DataRecieve(int timeout);

    // --- for the command handlers ---
    uint32_t UserId() const { return m_nUserID; }
    bool IsLoggedOn() const { return m_bLogon; }
    // The viewer's IPv4 address in network byte order (0 when unknown) and as text.
    uint32_t PeerAddress() const { return m_addr; }
    const std::string& PeerText() const { return m_peerText; }
    // The session user's name as the user list stores it (empty when unknown).
    std::string UserName() const;

    // A reply writer preset with the header {command | 0x8000, size (filled
    // in by SendReply), transactionId, result}.
    static proto::FrameWriter StartReply(uint32_t command, uint32_t transactionId, int32_t result);
    // Fills in FrameSize and sends. A reply that would reach the frame limit
    // is replaced by a 16-byte E_OUTOFMEMORY reply.
    bool SendReply(proto::FrameWriter& reply);
    // A 16-byte frame {replyCommand, 16, transactionId, result}.
    bool SendHeader(uint32_t replyCommand, uint32_t transactionId, int32_t result);
    // One whole frame as it is. A failed or incomplete send ends the session.
    bool Send(const void* data, size_t length);

    // The next frame of a block exchange, waited for at most the frame bound.
    // True when a whole frame of at most maxSize bytes arrived (it is then in
    // frame). A read failure, a frame the stream can't be trusted after, or a
    // stop ends the session once the handler returns; a whole frame that is
    // only too large for maxSize is dropped and the session goes on.
    bool ReadNextFrame(std::vector<uint8_t>& frame, size_t maxSize);

    // The traffic line "UserID[..] Handle[..] Err[..]" (kind 2) with the
    // first 48 bytes of the request (never past its end) as data, or only
    // its 16 header bytes when the body carries a password list.
    void LogTraffic(uint32_t code, uint32_t handle, int32_t result, const SessionRequest& request,
                    bool headerOnly = false);
    // A string resource followed by the session user's name (when known).
    void LogSessionText(int kind, uint32_t code, int stringId);

    // Logon state, used by the logon and logoff handlers. SetLoggedOn gives
    // back the registry entry and the edit lock of an earlier user of this
    // session and records the new one.
    void SetLoggedOn(uint32_t user, const std::string& password);
    void SetLoggedOff();
    // Service stop: shuts the connection down so that any wait of the
    // session ends at once (callable from another thread).
    void Interrupt();
    // The answer to a request other than a logon or a discovery probe before
    // logon: {0x8100, RC_NOT_LOGGED_IN} and its traffic line.
    void RefuseNotLoggedOn(const SessionRequest& request);
    // The 16-byte answer {command | 0x8000, code} to a frame that can't be
    // served, with its line.
    void RefuseFrame(const uint8_t* header, int32_t code);
    // Sends wait at most this long (the listener's answers are kept short).
    void SetSendBound(uint32_t ms) { m_frameBoundMs = ms; }
    // Ends the session after the current request.
    void EndAfterRequest() { m_end = true; }
    bool Ending() const { return m_end; }

    // Milliseconds a started frame, or the next frame of a block exchange,
    // may take to arrive.
    uint32_t FrameBoundMs() const { return m_frameBoundMs; }

    // The agent passwords this session has learned (registration checks and
    // the session's network scan).
    AgentPasswordCache& PasswordCache() { return *m_passwordCache; }
    // The same cache as a shared owner (the scan thread may outlive a
    // session that ends in the middle of a scan).
    const std::shared_ptr<AgentPasswordCache>& SharedPasswordCache() const { return m_passwordCache; }
    // The session's network scanner (one scan at a time in the process).
    CScanUPSInfo& Scanner() { return *m_scanner; }
    // What this session has sent of the alarm history.
    MessageCursor& Messages() { return m_messages; }

private:
    enum class WaitResult { Ready, TimedOut, Error, Stopped };

    WaitResult WaitForData(uint32_t ms);
    // Reads one request into m_pRecvBuf and dispatches it; false when the
    // session ends.
    bool ServeOneFrame();
    // Dispatches the whole request in m_pRecvBuf; false when the session ends.
    bool ServeReceived();
    bool Dispatch(const SessionRequest& request);
    bool DrainBytes(size_t count);
    void EndSession();

    uint32_t m_nUserID = 0;
    plat::TcpSocket m_sock;
    std::mutex m_sockLock;  // closing vs. Interrupt from the listener
    uint32_t m_addr = 0;
    std::string m_peerText;
    bool m_bLogon = false;
    std::vector<uint8_t> m_pRecvBuf;
    std::vector<uint8_t> m_firstRequest;
    uint64_t m_sessionId = 0;
    bool m_end = false;
    uint32_t m_sliceMs = 3000;
    uint32_t m_frameBoundMs = 30000;
    std::shared_ptr<plat::Semaphore> m_slots;
    std::shared_ptr<AgentPasswordCache> m_passwordCache = std::make_shared<AgentPasswordCache>();
    // Declared after the cache, so it is destroyed (its scan cancelled) first.
    std::unique_ptr<CScanUPSInfo> m_scanner;
    MessageCursor m_messages;
};

// The body of a session thread: runs the session with g_nSessionTimeout,
// then lets go of it (the session is deleted with its last owner).
void SessionThreadProc(std::shared_ptr<HarlowCommunication>& session);
