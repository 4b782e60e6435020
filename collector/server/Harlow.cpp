#include "collector/server/Harlow.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <thread>

#include "collector/server/HarlowCommunication.h"
#include "collector/server/ServerTexts.h"
#include "collector/service/IniFile.h"
#include "collector/service/ServiceHost.h"
#include "collector/service/ServiceLog.h"
#include "common/Protocol.h"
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

int ReadSlotSetting(const char* key) {
    int value = kDefaultSlots;
    IniFile settings("UPSdef.ini");
    if (!settings.GetInt("userthread", key, value) || value < 0 || value > kMaxSlots) value = kDefaultSlots;
    return value;
}

void LogLine(int kind, uint32_t code, const char* format, int value) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    WriteLog(kind, code, text);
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

    while (!g_bStopListen) {
        plat::TcpSocket connection;
        const plat::IoResult accepted = listener.Accept(connection, kAcceptWaitMs);
        if (accepted == plat::IoResult::TimedOut) {
            ForgetFinishedThreads();
            continue;
        }
        if (accepted != plat::IoResult::Ok) {
            LogLine(LOG_SOCKET, kListenerCode, "Harlow::FrameRecieve() accept WSAGetLastError [%d] ",
                    listener.LastError());
            // A lasting failure (no descriptors left) must not spin the loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (g_bStopListen) break;

        ForgetFinishedThreads();
        try {
            auto session = std::make_unique<HarlowCommunication>();
            session->Attach(std::move(connection), m_hSemaphore);
            auto thread = std::make_unique<plat::Thread>();
            // The thread owns the session and deletes it at its end.
            std::shared_ptr<HarlowCommunication> owned(std::move(session));
            std::weak_ptr<HarlowCommunication> watched = owned;
            if (!thread->Start([owned]() mutable { SessionThreadProc(owned); })) throw std::bad_alloc();
            m_threads.push_back(SessionThread{std::move(thread), std::move(watched)});
        } catch (const std::exception&) {
            // No memory or no thread for the session: the connection is closed.
            LogLine(LOG_SOCKET, kListenerCode, "Harlow::FrameRecieve() new  ErrorCode[%d] ",
                    static_cast<int>(proto::RC_E_OUTOFMEMORY));
        }
    }

    WaitForSessions();
    listener.Close();
    return true;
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
