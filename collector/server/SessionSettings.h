// Collector-wide session settings, set once at service start.
#pragma once

#include <atomic>
#include <cstdint>

// [TIMEOUT] TIMEOUT: a session waits for requests in slices of TIMEOUT/100
// seconds (at least one second) and ends after 102 empty slices in a row.
extern std::atomic<int> g_nSessionTimeout;
// [userthread] time: milliseconds a logon that passed its check waits for a
// session slot.
extern std::atomic<int> g_nSessionWait;

constexpr int DEFAULT_SESSION_TIMEOUT = 300;
constexpr int DEFAULT_SESSION_WAIT_MS = 20000;
constexpr int MAX_SESSION_WAIT_MS = 60000;

// Service start, step 6: loads the user list with its maximum, stores the
// session timeout and reads the slot wait. Returns 1 when [userthread] time
// was present (and taken or refused), 0 when absent.
int InitSessionSettings(int maxUsers, int timeout);

// The length of one wait slice in milliseconds for a timeout setting.
uint32_t SessionSliceMs(int timeout);
