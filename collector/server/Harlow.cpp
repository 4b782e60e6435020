#include "collector/server/Harlow.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <thread>

#include "collector/server/HarlowCommunication.h"
#include "collector/server/PendingConnections.h"
#include "collector/server/ServerTexts.h"
#include "collector/service/IniFile.h"
#include "collector/service/ServiceHost.h"
#include "collector/service/ServiceLog.h"
#include "common/Protocol.h"
#include "common/Utilities.h"
#include "platform/Socket.h"

namespace {

constexpr uint32_t kListenerCode = 0x40000;
constexpr uint32_t kDebugCode = 0x60000;
constexpr uint32_t kAcceptWaitMs = 500;
constexpr uint32_t kSlotWaitMs = 30000;
// After the slots are back the session threads only have their last steps
// to run; this bounds the wait for all of them together.
constexpr uint32_t kThreadJoinBudgetMs = 2000;
constexpr int kDefaultSlots = 10;
constexpr int kMaxSlots = 20;
// Connections taken from the backlog in one go before the others are served.
constexpr int kAcceptBatch = 64;

using Clock = std::chrono::steady_clock;

void LogLine(int kind, uint32_t code, const char* format, int value) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    WriteLog(kind, code, text);
}

int ReadSlotSetting(const char* key) {
    int value = kDefaultSlots;
    IniFile settings("UPSdef.ini");
    if (!settings.GetInt("userthread", key, value) || value > kMaxSlots) return kDefaultSlots;
    // Without a slot no viewer could ever be served.
    if (value < 1) {
        WriteLog(LOG_WARNING, kListenerCode,
                 FormatText("Harlow::Harlow [userthread] %s %d is below 1, 1 is used", key, value).c_str());
        return 1;
    }
    return value;
}

}  // namespace

Harlow::Harlow(int port) : m_nPort(port) {
    const long maximum = ReadSlotSetting("max");
    long initial = ReadSlotSetting("init");
    // More free slots than the maximum can't be: the maximum is taken.
    if (initial > maximum) initial = maximum;
    m_initialSlots = initial;
    m_hSemaphore = std::make_shared<plat::Semaphore>(initial, maximum);
}

Harlow::~Harlow() {
    m_threads.clear();
}

bool Harlow::FrameRecieve() {
    plat::TcpListener listener;
    // The setting is taken as it is and used as a 16-bit port.
    const uint16_t port = static_cast<uint16_t>(m_nPort);
    if (!listener.Listen(port)) {
        if (listener.LastError() == EADDRINUSE) {
            const std::string text = ServerText(IDS_PORT_OPEN_FAILED) + " [" + std::to_string(port) + "]";
            WriteLog(LOG_WARNING, kListenerCode, text.c_str());
        } else {
            LogLine(LOG_SOCKET, kListenerCode, "Harlow::FrameRecieve() bind WSAGetLastError [%d] ",
                    listener.LastError());
        }
        return false;
    }

    PendingConnections pending(m_hSemaphore, [this](plat::TcpSocket socket, std::vector<uint8_t> request) {
        StartSession(std::move(socket), std::move(request));
    });
    std::vector<pollfd> fds;
    while (!g_bStopListen) {
        fds.clear();
        fds.push_back(pollfd{listener.Fd(), POLLIN, 0});
        pending.AddPollEntries(fds);
        const uint32_t wait = std::min(kAcceptWaitMs, pending.WaitMs(Clock::now()));
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait));
        if (ready < 0) {
            if (errno != EINTR) {
                LogLine(LOG_SOCKET, kListenerCode, "Harlow::FrameRecieve() select WSAGetLastError [%d] ", errno);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        if (g_bStopListen) break;
        pending.Serve(fds, Clock::now());
        if (fds[0].revents != 0) AcceptWaiting(listener, pending);
        ForgetFinishedThreads();
    }
    // The port is given back before the sessions are waited for, so a
    // collector started meanwhile can open it.
    listener.Close();
    pending.CloseAll();

    WaitForSessions();
    return true;
}

void Harlow::AcceptWaiting(plat::TcpListener& listener, PendingConnections& pending) {
    for (int i = 0; i < kAcceptBatch; ++i) {
        plat::TcpSocket connection;
        const plat::IoResult accepted = listener.Accept(connection, 0);
        if (accepted == plat::IoResult::TimedOut) return;
        if (accepted != plat::IoResult::Ok) {
            LogLine(LOG_SOCKET, kListenerCode, "Harlow::FrameRecieve() accept WSAGetLastError [%d] ",
                    listener.LastError());
            // A lasting failure (no descriptors left) must not spin the loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        pending.Add(std::move(connection), Clock::now());
    }
}

void Harlow::StartSession(plat::TcpSocket socket, std::vector<uint8_t> logonRequest) {
    bool started = false;
    try {
        auto session = std::make_shared<HarlowCommunication>();
        session->Attach(std::move(socket), m_hSemaphore);
        session->SetFirstRequest(std::move(logonRequest));
        std::weak_ptr<HarlowCommunication> watched = session;
        auto thread = std::make_unique<plat::Thread>();
        // The thread owns the session and deletes it at its end.
        started = thread->Start([session]() mutable { SessionThreadProc(session); });
        if (!started) throw std::bad_alloc();
        m_threads.push_back(SessionThread{std::move(thread), std::move(watched)});
    } catch (const std::exception&) {
        // No memory or no thread for the session: the connection is closed.
        LogLine(LOG_SOCKET, kListenerCode, "Harlow::FrameRecieve() new  ErrorCode[%d] ",
                static_cast<int>(proto::RC_E_OUTOFMEMORY));
        if (!started) m_hSemaphore->Release(1);
    }
}

void Harlow::WaitForSessions() {
    // Wake every session out of its wait, even inside a frame.
    for (SessionThread& entry : m_threads)
        if (std::shared_ptr<HarlowCommunication> session = entry.session.lock()) session->Interrupt();

    // Each session holds one slot while it is served; once every slot the
    // semaphore started with is back, no session is left.
    for (long remaining = m_initialSlots; remaining > 0; --remaining) {
        if (m_hSemaphore->Wait(kSlotWaitMs) != plat::WAIT_SIGNALED) {
            LogLine(LOG_DEBUG, kDebugCode, "Harlow::FrameRecieve() count[%d] timeout", static_cast<int>(remaining));
            break;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadJoinBudgetMs);
    for (SessionThread& entry : m_threads) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        entry.thread->Join(left > 0 ? static_cast<uint32_t>(left) : 0);
    }
    m_threads.clear();
}

void Harlow::ForgetFinishedThreads() {
    m_threads.remove_if([](const SessionThread& entry) { return !entry.thread->Running(); });
}
