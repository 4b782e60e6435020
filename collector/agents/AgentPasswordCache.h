// The passwords agents reported, per agent address, kept by one viewer
// session so that registering an agent needs no second poll. Entries come
// from a probe (one poll of the agent) or from a network scan of the session,
// and count for [password] agentrenewTime seconds of UPSdef.ini (default
// 600, also for -1, which counts as absent; other negative values: for
// ever). Only dotted IPv4 host texts have an entry.
//
// The passwords are secrets: nothing here writes them to a log.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "platform/Sync.h"

class AgentPasswordCache {
public:
    // Seconds since 1970; replaceable so tests can move time on.
    using Clock = std::function<int64_t()>;

    // Seconds an entry counts when the setting is absent.
    static constexpr int kDefaultRenewSeconds = 600;
    // Timeout of the poll of a probe, milliseconds.
    static constexpr int kProbeTimeoutMs = 10000;

    AgentPasswordCache();
    virtual ~AgentPasswordCache();
    AgentPasswordCache(const AgentPasswordCache&) = delete;
    AgentPasswordCache& operator=(const AgentPasswordCache&) = delete;

    // True and the password (zero-terminated) in buffer when an entry of the
    // host's address holds this agent kind, is young enough and fits with its
    // zero in fewer than bufferSize bytes. A miss leaves the entry as it was.
    bool Lookup(int kind, const char* host, char* buffer, int bufferSize);
    // Creates or replaces the entry of the host's address with the password,
    // the current time and the kind. False (nothing stored) when the host is
    // not a dotted IPv4 address.
    bool Store(int kind, const char* host, const char* password);
    // Polls the agent once with a driver of its kind (password as access
    // string) and learns the password the agent reports: true and the
    // password in buffer, the entry then stored. False for a kind without a
    // driver, an agent that did not answer or a password that does not fit.
    // The cache is not locked while the agent is asked.
    bool Probe(int kind, const char* host, int port, const char* password, char* buffer, int bufferSize);

    // The settings file read for agentrenewTime.
    const std::string& SettingsPath() const { return m_settingsPath; }
    void SetClock(Clock clock);
    // Number of entries (for tests).
    size_t Size();

private:
    struct Entry {
        std::string password;  // never logged
        int64_t stored = 0;    // seconds since 1970
        int kind = 0;
    };

    int64_t Now();

    std::map<uint32_t, Entry> m_entries;
    std::string m_settingsPath;
    plat::CriticalSection m_lock;
    Clock m_clock;
};
