// The listener: accepts viewer connections on the collector's port. Until a
// connection has sent a logon that passes its check it is served by the
// listener itself (PendingConnections), without a thread or a slot; then it
// gets a session slot and its own session thread, at most as many sessions
// at once as the session semaphore has slots.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "platform/Sync.h"

class HarlowCommunication;
class PendingConnections;
namespace plat {
class TcpListener;
class TcpSocket;
}  // namespace plat

class Harlow {
public:
    // Reads [userthread] init and max (1..20, default 10 each; a value below
    // 1 is taken as 1, with a log line) for the session semaphore.
    explicit Harlow(int port);
    ~Harlow();
    Harlow(const Harlow&) = delete;
    Harlow& operator=(const Harlow&) = delete;

    // The listener loop: returns false at once when the port can't be
    // opened. Once the service is told to stop it closes the port and shuts
    // every session's connection down, then waits (bounded) for the sessions
    // to give their slots back and returns true; the thread of a session
    // still busy then is let go.
    bool FrameRecieve();

    int Port() const { return m_nPort; }
    long InitialSlots() const { return m_initialSlots; }

private:
    void AcceptWaiting(plat::TcpListener& listener, PendingConnections& pending);
    // Starts the session thread of a connection that has logged on; the slot
    // is already taken (given back here when no thread can be had).
    void StartSession(plat::TcpSocket socket, std::vector<uint8_t> logonRequest);
    void WaitForSessions();
    void ForgetFinishedThreads();

    int m_nPort;
    long m_initialSlots = 10;
    std::shared_ptr<plat::Semaphore> m_hSemaphore;
    struct SessionThread {
        std::unique_ptr<plat::Thread> thread;
        std::weak_ptr<HarlowCommunication> session;
    };
    std::list<SessionThread> m_threads;
};
