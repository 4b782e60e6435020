// The viewer definition file (Velmodef.ini), downloaded from the collector
// at every login: the agent kinds a UPS can have and the device kinds a PC
// can have, with their display names (Shift_JIS).
//
// [UPS_AGENT_LIST] num, UPSAGENT<n> (name), UPSAGENTK<n> (agent kind)
// [PC_LIST]        num, PC<n> (name), PCK<n> (device kind), PCA<n> (offered
//                  when a device is added)
// Entries count from 1; one without a name is skipped.
#pragma once

#include <cstdint>
#include <string>

class CDefinitionFile {
public:
    explicit CDefinitionFile(std::string path = std::string()) : m_path(std::move(path)) {}

    void SetPath(std::string path) { m_path = std::move(path); }
    const std::string& GetPath() const { return m_path; }

    // [UPS_AGENT_LIST] num, no higher than the last entry the file holds
    // (0 for a missing file or section).
    int GetAgentTypeCount() const;
    // True when UPSAGENT<n> is present and not empty: its name (at most 255
    // bytes) and UPSAGENTK<n> (0 when missing).
    bool GetAgentType(int n, std::string& name, int& kind) const;
    // The name of the first entry of that agent kind; empty and false when
    // none is listed.
    bool GetAgentTypeName(int kind, std::string& name) const;

    int GetPcKindCount() const;
    // True when PC<n> is present and not empty: name, PCK<n> and PCA<n>
    // (both 0 when missing).
    bool GetPcKind(int n, std::string& name, int& kind, int& offered) const;
    // The name of the first entry of that device kind; "不明" and false when
    // none is listed.
    bool GetPcKindName(int kind, std::string& name) const;

private:
    int ListCount(const char* section, const char* namePrefix) const;

    std::string m_path;
};
