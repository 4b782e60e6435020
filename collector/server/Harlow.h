// The listener: accepts viewer connections on the collector's port and starts
// one session thread per connection, at most as many served at once as the
// session semaphore has slots.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "platform/Sync.h"

class HarlowCommunication;

class Harlow {
public:
    // Reads [userthread] init and max (0..20, default 10 each) for the
    // session semaphore.
    explicit Harlow(int port);
    ~Harlow();
    Harlow(const Harlow&) = delete;
    Harlow& operator=(const Harlow&) = delete;

    // The listener loop: returns false at once when the port can't be
    // opened, true after the service was told to stop and the sessions have
    // given their slots back.
    bool FrameRecieve();

    int Port() const { return m_nPort; }
    long InitialSlots() const { return m_initialSlots; }

private:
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
