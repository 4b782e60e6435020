// The document's text lookups the dialogs show: the agent kinds and device
// kinds of the downloaded definition file (Velmodef.ini) and the texts of
// result codes. The document implements it; texts are Shift_JIS.
#pragma once

#include <cstdint>
#include <string>

class DocumentTexts {
public:
    virtual ~DocumentTexts() = default;

    // [UPS_AGENT_LIST]: entries 1..count; an entry is readable when its name
    // is present and not empty.
    virtual int GetAgentTypeCount() const = 0;
    virtual bool GetAgentType(int n, std::string& name, int& kind) const = 0;
    // The name of the first entry of that kind; empty and false when none.
    virtual bool GetAgentTypeName(int kind, std::string& name) const = 0;

    // [PC_LIST]: entries 1..count with name, kind and whether the kind is
    // offered when a device is added.
    virtual int GetPcKindCount() const = 0;
    virtual bool GetPcKind(int n, std::string& name, int& kind, int& offered) const = 0;
    // The name of the first entry of that kind; "不明" and false when none.
    virtual bool GetPcKindName(int kind, std::string& name) const = 0;

    // The message text of a result code.
    virtual std::string GetErrorText(int32_t code) const = 0;
};
