/*
 * Carries each connection from accept to its logon as a small state machine driven by a poll loop.
 * In each round the caller collects descriptors with AddPollEntries, sleeps no longer than WaitMs
 * says and calls Serve. An entry starts in Reading, goes to Held while its address is delayed and
 * to WaitingForSlot once its logon passes the check; it leaves with an answer, a handover to the
 * session starter or a plain close. The list and the counts per address must change together. The
 * class has no lock of its own, so its calls must not overlap.
 */
#include "collector/server/PendingConnections.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "collector/server/CommandHandlers.h"
#include "collector/server/HarlowCommunication.h"
#include "collector/server/LogonCheck.h"
#include "collector/server/LogonThrottle.h"
#include "collector/server/ServerTexts.h"
#include "collector/server/SessionSettings.h"
#include "collector/service/ServiceLog.h"
#include "common/Frame.h"
#include "common/Protocol.h"
#include "common/Utilities.h"

namespace {

constexpr uint32_t kSessionCode = 0x40000;
// The first request must be whole within this time after the connect.
constexpr auto kFirstRequestTime = std::chrono::seconds(10);
// A first request is a logon or a discovery probe: far below this.
constexpr uint32_t kMostFirstRequestSize = 8192;
constexpr uint32_t kMostPerAddress = 16;
constexpr size_t kMostPending = 256;
// The listener's own answers are small; a peer that does not take them at
// once is not waited for long.
constexpr uint32_t kAnswerSendMs = 1000;
// How often a logon waiting for a slot looks for one.
constexpr uint32_t kSlotRetryMs = 50;

// Rounds a rest below a millisecond up to 1: with 0.3 ms left, a 0 would make the poll loop spin
// until the time is reached.
uint32_t MsUntil(PendingConnections::Clock::time_point when, PendingConnections::Clock::time_point now) {
    if (when <= now) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
    return left > 0 ? static_cast<uint32_t>(left) : 1;
}

// The request points into the frame and copies nothing, so the frame must outlive it and not be
// resized meanwhile. It must hold at least a whole header.
SessionRequest RequestOf(const std::vector<uint8_t>& frame) {
    SessionRequest request;
    request.data = frame.data();
    request.size = frame.size();
    request.command = proto::GetWord(request.data + proto::OFF_COMMAND);
    request.frameSize = proto::GetWord(request.data + proto::OFF_FRAME_SIZE);
    request.transactionId = proto::GetWord(request.data + proto::OFF_TRANSACTION);
    request.userId = proto::GetWord(request.data + proto::OFF_USER_OR_RESULT);
    return request;
}

}  // namespace

PendingConnections::PendingConnections(std::shared_ptr<plat::Semaphore> slots, SessionStarter start)
    : m_slots(std::move(slots)), m_start(std::move(start)) {}

PendingConnections::~PendingConnections() { CloseAll(); }

void PendingConnections::Add(plat::TcpSocket socket, Clock::time_point now) {
    uint32_t hostOrder = 0;
    // Peers whose address can't be parsed all count as address 0 and share its limit and its
    // delays.
    const uint32_t address = plat::ParseIPv4(socket.PeerAddress(), hostOrder) ? htonl(hostOrder) : 0;
    // One address can't crowd the others out: its extra connections go at once.
    auto counted = m_perAddress.find(address);
    if (counted != m_perAddress.end() && counted->second >= kMostPerAddress) return;
    if (m_entries.size() >= kMostPending) {
        // Room for the newcomer: the oldest connection still being read, else
        // the oldest logon held for its address's failures.
        auto oldest = std::find_if(m_entries.begin(), m_entries.end(),
                                   [](const Entry& e) { return e.stage == Stage::Reading; });
        if (oldest == m_entries.end())
            oldest = std::find_if(m_entries.begin(), m_entries.end(),
                                  [](const Entry& e) { return e.stage == Stage::Held; });
        // All the others are logons that passed their check; they are not given up for a newcomer.
        if (oldest == m_entries.end()) return;
        Remove(oldest);
    }
    Entry entry;
    entry.socket = std::move(socket);
    entry.address = address;
    // Room for the header alone: the length of the rest is known only from it.
    entry.frame.resize(proto::FRAME_HEADER_SIZE);
    // Counted from the accept and not extended by arriving bytes, so a request that trickles in
    // still has to be whole in time.
    entry.deadline = now + kFirstRequestTime;
    m_entries.push_back(std::move(entry));
    // Looked up afresh, because Remove above may have erased this address's count and left the
    // earlier iterator invalid.
    ++m_perAddress[address];
}

void PendingConnections::AddPollEntries(std::vector<pollfd>& fds) {
    for (Entry& entry : m_entries) {
        // An index from an earlier round could point at another connection's descriptor.
        entry.pollIndex = -1;
        if (entry.stage != Stage::Reading) continue;
        entry.pollIndex = static_cast<int>(fds.size());
        fds.push_back(pollfd{entry.socket.Fd(), POLLIN, 0});
    }
}

uint32_t PendingConnections::WaitMs(Clock::time_point now) const {
    // Stays at UINT32_MAX when no entry needs a timed wake-up.
    uint32_t wait = UINT32_MAX;
    for (const Entry& entry : m_entries) {
        switch (entry.stage) {
        case Stage::Reading:
            wait = std::min(wait, MsUntil(entry.deadline, now));
            break;
        case Stage::Held:
            wait = std::min(wait, g_logonThrottle.WaitMs(entry.address, now));
            break;
        case Stage::WaitingForSlot:
            // A freed slot makes no descriptor ready, so the poll has to end now and then to look
            // for one.
            wait = std::min({wait, kSlotRetryMs, MsUntil(entry.deadline, now)});
            break;
        }
    }
    return wait;
}

// The order of the three passes lets a logon that arrives now be read, judged and given a slot in
// one call. Reading also comes before the deadlines, so a request completed in this round is not
// expired by it.
void PendingConnections::Serve(const std::vector<pollfd>& fds, Clock::time_point now) {
    // What arrived.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry& entry = *it;
        // Any event counts, hang-ups and errors included, so that Read finds them and closes the
        // connection.
        const bool ready = entry.stage == Stage::Reading && entry.pollIndex >= 0 &&
                           static_cast<size_t>(entry.pollIndex) < fds.size() && fds[entry.pollIndex].revents != 0;
        it = ready && !Read(entry, now) ? Remove(it) : std::next(it);
    }
    // Held logons whose delay has passed, in the order of arrival (a refusal
    // among them delays the rest of that address again).
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const bool due = it->stage == Stage::Held && g_logonThrottle.WaitMs(it->address, now) == 0;
        it = due && !Judge(*it, now) ? Remove(it) : std::next(it);
    }
    // Free slots go to the logons that have waited longest.
    bool slotsLeft = true;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry& entry = *it;
        if (entry.stage == Stage::WaitingForSlot) {
            // After one failed try no later entry asks in this pass; otherwise a slot freed in
            // between would go to a newer connection ahead of an older one.
            if (slotsLeft && m_slots->Wait(0) == plat::WAIT_SIGNALED) {
                // Both are moved out first, since Remove destroys the entry they live in.
                std::vector<uint8_t> request = std::move(entry.frame);
                plat::TcpSocket socket = std::move(entry.socket);
                it = Remove(it);
                m_start(std::move(socket), std::move(request));
                continue;
            }
            slotsLeft = false;
            // No slot in time: closed without a reply.
            if (now >= entry.deadline) {
                it = Remove(it);
                continue;
            }
        } else if (entry.stage == Stage::Reading && now >= entry.deadline) {
            Expire(entry);
            it = Remove(it);
            continue;
        }
        ++it;
    }
}

void PendingConnections::CloseAll() {
    m_entries.clear();
    m_perAddress.clear();
}

// Does one receive without waiting, toward a target that is the size of the frame buffer: first
// the header, then the whole request. For a 300-byte request the buffer grows to 300 once the
// header is in, and reading goes on behind it.
bool PendingConnections::Read(Entry& entry, Clock::time_point now) {
    const size_t want = entry.frame.size();
    size_t got = 0;
    switch (entry.socket.Receive(entry.frame.data() + entry.have, want - entry.have, got, 0)) {
    case plat::IoResult::TimedOut:
        return true;
    case plat::IoResult::Closed:
        PeerClosed(entry);
        return false;
    case plat::IoResult::Error:
        WriteLog(LOG_SOCKET, kSessionCode, ServerText(IDS_RECV_ERROR).c_str());
        WriteLog(LOG_SOCKET, kSessionCode, std::strerror(entry.socket.LastError()));
        return false;
    case plat::IoResult::Ok:
        break;
    }
    if (got == 0) {
        PeerClosed(entry);
        return false;
    }
    entry.have += got;
    if (entry.have < want) return true;

    if (want == proto::FRAME_HEADER_SIZE) {
        // The header is whole: how long is the request?
        const uint32_t frameSize = proto::GetWord(entry.frame.data() + proto::OFF_FRAME_SIZE);
        if (frameSize < proto::FRAME_HEADER_SIZE) {
            RefuseFrame(entry, proto::RC_BAD_ARGUMENT);
            return false;
        }
        // The largest size accepted is 8191. This comes before the resize, so an announced length
        // can't claim more memory than that. The two log texts differ, the refusal is the same.
        if (frameSize >= kMostFirstRequestSize) {
            if (frameSize >= proto::MAX_FRAME_SIZE)
                WriteLog(LOG_SOCKET, kSessionCode, ServerText(IDS_FRAME_TOO_BIG).c_str());
            else
                WriteLog(LOG_SOCKET, kSessionCode,
                         FormatText("PendingConnections first request too large FrameSize[%u] Handle[0x%0X]",
                                    frameSize, proto::GetWord(entry.frame.data() + proto::OFF_COMMAND)).c_str());
            RefuseFrame(entry, proto::RC_FRAME_TOO_BIG);
            return false;
        }
        if (frameSize > proto::FRAME_HEADER_SIZE) {
            entry.frame.resize(frameSize);
            return true;
        }
    }
    return Judge(entry, now);
}

// Runs when the request is whole and again when a held logon comes due, so holding must leave the
// frame as it is.
bool PendingConnections::Judge(Entry& entry, Clock::time_point now) {
    const SessionRequest request = RequestOf(entry.frame);
    if (request.command != proto::CMD_LOGON) {
        Answer(entry, request, nullptr);
        return false;
    }
    // Asked before the check, so a delayed logon learns nothing about its password until the delay
    // is over.
    if (g_logonThrottle.WaitMs(entry.address, now) > 0) {
        entry.stage = Stage::Held;
        return true;
    }
    const LogonCheck check = CheckLogon(entry.address, request);
    if (check.result != proto::RC_OK) {
        Answer(entry, request, &check);
        return false;
    }
    // Replaces the reading deadline. With a wait of 0 or less the deadline is now: Serve's last
    // pass tries for a slot once and closes the connection if there is none.
    const int wait = g_nSessionWait;
    entry.stage = Stage::WaitingForSlot;
    entry.deadline = now + std::chrono::milliseconds(wait > 0 ? wait : 0);
    return true;
}

void PendingConnections::Expire(Entry& entry) {
    if (entry.have == 0) {
        // Connected and never said anything.
        WriteLog(LOG_LOGON, kSessionCode, ServerText(IDS_SESSION_TIMEOUT).c_str());
        return;
    }
    // Part of a request, then nothing: the stream can't be trusted.
    WriteLog(LOG_SOCKET, kSessionCode, ServerText(IDS_SOCKET_ERROR).c_str());
    // The refusal is built from the request's header, so a partial header gets no answer.
    if (entry.have >= proto::FRAME_HEADER_SIZE) RefuseFrame(entry, proto::RC_FRAME_SHORT);
}

void PendingConnections::PeerClosed(Entry& entry) {
    if (entry.have == 0) {
        WriteLog(LOG_SOCKET, kSessionCode, ServerText(IDS_RECV_NO_DATA).c_str());
        WriteLog(LOG_SOCKET, kSessionCode, ServerText(IDS_RECV_ERROR).c_str());
        return;
    }
    // The connection ended inside a request; the viewer may still read the answer.
    WriteLog(LOG_SOCKET, kSessionCode, ServerText(IDS_FRAME_SHORT).c_str());
    if (entry.have >= proto::FRAME_HEADER_SIZE) RefuseFrame(entry, proto::RC_FRAME_SHORT);
}

// Takes the socket out of the entry, which is useless afterwards: the caller has to remove it.
void PendingConnections::RefuseFrame(Entry& entry, int32_t code) {
    HarlowCommunication answer;
    answer.Attach(std::move(entry.socket), nullptr);
    answer.SetSendBound(kAnswerSendMs);
    answer.RefuseFrame(entry.frame.data(), code);
}

void PendingConnections::Answer(Entry& entry, const SessionRequest& request, const LogonCheck* check) {
    // Answered here, with no slot: the connection closes with the answer.
    HarlowCommunication answer;
    answer.Attach(std::move(entry.socket), nullptr);
    answer.SetSendBound(kAnswerSendMs);
    // Judge passes a check only for a refused logon. The result of FinishLogon doesn't matter, as
    // the connection ends here either way.
    if (check)
        FinishLogon(answer, request, *check);
    else if (request.command == proto::CMD_DISCOVER)
        HandleDiscover(answer, request);
    else
        answer.RefuseNotLoggedOn(request);
}

PendingConnections::Iterator PendingConnections::Remove(Iterator it) {
    auto counted = m_perAddress.find(it->address);
    // A count that reaches 0 is erased, so the map holds only addresses with a connection waiting
    // here.
    if (counted != m_perAddress.end() && --counted->second == 0) m_perAddress.erase(counted);
    return m_entries.erase(it);
}
