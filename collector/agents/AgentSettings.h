// Process-wide settings of the agent drivers, read from UPSdef.ini when the
// engine starts (before any driver thread runs).
#pragma once

// [password] agentkey: the key of the per-byte restore of the password a
// UPSMAN agent reports, an integer 0..255; absent or out of range: 0 (the
// password is taken as reported). The key is never logged.
constexpr const char* AGENT_SETTINGS_SECTION = "password";
constexpr const char* AGENT_KEY_NAME = "agentkey";

// Reads the settings above and applies them.
void LoadAgentSettings();
