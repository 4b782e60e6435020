// Connections that have not logged on yet. The listener keeps them here
// without a thread or a session slot each: it reads their first request as
// it arrives, answers a discovery probe, a request before logon and a refused
// logon itself, holds a logon from an address whose earlier logons failed
// until its delay has passed (LogonThrottle), and hands a logon that passed
// its check to a new session as soon as a slot is free.
//
// Bounds: the first request must be whole within 10 s and be at most 8 KiB
// (a logon or a probe is a few hundred bytes); at most 16 connections of one
// address and 256 in all wait here (beyond that a new connection of that
// address is closed at once, and the oldest connection still being read, or
// else the oldest held logon, makes room for a new one).
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "collector/server/SessionRequest.h"
#include "platform/Socket.h"
#include "platform/Sync.h"

struct LogonCheck;

class PendingConnections {
public:
    using Clock = std::chrono::steady_clock;
    // Starts a session for a connection whose logon request passed its
    // check; a slot has been taken for it (the starter gives it back when no
    // session can be started).
    using SessionStarter = std::function<void(plat::TcpSocket socket, std::vector<uint8_t> logonRequest)>;

    PendingConnections(std::shared_ptr<plat::Semaphore> slots, SessionStarter start);
    ~PendingConnections();
    PendingConnections(const PendingConnections&) = delete;
    PendingConnections& operator=(const PendingConnections&) = delete;

    // A connection just accepted.
    void Add(plat::TcpSocket socket, Clock::time_point now);
    // Appends a read entry for each connection whose request is still coming.
    void AddPollEntries(std::vector<pollfd>& fds);
    // Milliseconds until Serve has something to do without new data.
    uint32_t WaitMs(Clock::time_point now) const;
    // After the wait on fds (as filled by AddPollEntries, before any Add):
    // reads what arrived, answers, holds or hands over the requests that are
    // whole, and closes the connections whose time is up.
    void Serve(const std::vector<pollfd>& fds, Clock::time_point now);
    // Closes every connection (service stop).
    void CloseAll();

    size_t Count() const { return m_entries.size(); }

private:
    enum class Stage { Reading, Held, WaitingForSlot };
    struct Entry {
        plat::TcpSocket socket;
        uint32_t address = 0;  // network byte order
        std::vector<uint8_t> frame;
        size_t have = 0;
        Stage stage = Stage::Reading;
        Clock::time_point deadline;
        int pollIndex = -1;
    };
    using Iterator = std::list<Entry>::iterator;

    // Each returns whether the connection stays here.
    bool Read(Entry& entry, Clock::time_point now);
    bool Judge(Entry& entry, Clock::time_point now);
    void Expire(Entry& entry);
    void PeerClosed(Entry& entry);
    void RefuseFrame(Entry& entry, int32_t code);
    void Answer(Entry& entry, const SessionRequest& request, const LogonCheck* check);
    Iterator Remove(Iterator it);

    std::shared_ptr<plat::Semaphore> m_slots;
    SessionStarter m_start;
    std::list<Entry> m_entries;  // in the order of arrival
    std::unordered_map<uint32_t, uint32_t> m_perAddress;
};
