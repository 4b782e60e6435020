#include "collector/agents/AgentPasswordCache.h"

#include <cstring>
#include <memory>
#include <vector>

#include "collector/agents/UPSAgentIF.h"
#include "common/Utilities.h"
#include "platform/Ini.h"
#include "platform/Socket.h"

namespace {

bool HostAddress(const char* host, uint32_t& address) {
    return host && plat::ParseIPv4(host, address);
}

}  // namespace

AgentPasswordCache::AgentPasswordCache() : m_settingsPath(GetModuleDir() + "UPSdef.ini") {}

AgentPasswordCache::~AgentPasswordCache() = default;

void AgentPasswordCache::SetClock(Clock clock) {
    plat::ScopedLock lock(m_lock);
    m_clock = std::move(clock);
}

int64_t AgentPasswordCache::Now() {
    if (m_clock) return m_clock();
    return static_cast<int64_t>(std::time(nullptr));
}

size_t AgentPasswordCache::Size() {
    plat::ScopedLock lock(m_lock);
    return m_entries.size();
}

bool AgentPasswordCache::Lookup(int kind, const char* host, char* buffer, int bufferSize) {
    uint32_t address = 0;
    if (!buffer || bufferSize <= 0 || !HostAddress(host, address)) return false;

    plat::ScopedLock lock(m_lock);
    auto it = m_entries.find(address);
    if (it == m_entries.end()) return false;

    // Read at every lookup, so a change of the setting counts at once, with
    // the collector's integer rule: -1 counts as absent (the default); any
    // other negative value means the entries never expire.
    int renew = plat::GetProfileInt(m_settingsPath, "password", "agentrenewTime", -1);
    if (renew == -1) renew = kDefaultRenewSeconds;
    const Entry& entry = it->second;
    const bool young = renew < 0 || Now() - entry.stored <= static_cast<int64_t>(renew);
    if (!young || entry.kind != kind) return false;
    if (entry.password.size() + 1 >= static_cast<size_t>(bufferSize)) return false;
    std::memcpy(buffer, entry.password.c_str(), entry.password.size() + 1);
    return true;
}

bool AgentPasswordCache::Store(int kind, const char* host, const char* password) {
    uint32_t address = 0;
    if (!HostAddress(host, address)) return false;
    plat::ScopedLock lock(m_lock);
    Entry& entry = m_entries[address];
    entry.password = password ? password : "";
    entry.stored = Now();
    entry.kind = kind;
    return true;
}

bool AgentPasswordCache::Probe(int kind, const char* host, int port, const char* password, char* buffer,
                               int bufferSize) {
    if (!buffer || bufferSize <= 0 || !host) return false;
    std::shared_ptr<UPSAgentIF> agent = CreateUPSAgent(kind);
    if (!agent) return false;

    agent->setTarget(host, port, password ? password : "", kProbeTimeoutMs);
    bool learned = false;
    // The password goes to a buffer of our own first, so the caller's buffer
    // never holds half of a failed answer.
    std::vector<char> reported(static_cast<size_t>(bufferSize), '\0');
    if (agent->getDataFromTarget() != 0 && agent->getAgentPassword(reported.data(), bufferSize) != 0) {
        reported.back() = '\0';
        std::memcpy(buffer, reported.data(), std::strlen(reported.data()) + 1);
        Store(kind, host, buffer);
        learned = true;
    }
    agent->closeTarget();
    return learned;
}
