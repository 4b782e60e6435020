// Driver of agent kind 3: the standard UPS-MIB (1.3.6.1.2.1.33.1), one GET
// per poll (more only while finding out which objects an agent lacks).
#pragma once

#include "collector/agents/UPSSNMPIF.h"

class UPSSNMPStdIF : public UPSSNMPIF {
public:
    int getStatusFromMIB() override;
    // The kind's fetch: one GET of its objects (less those the agent lacks),
    // items and the new word. An object the agent lacks gives no item.
    int getMIBValues(SnmpFetch& fetch);

    // Status word of an upsOutputSource value.
    static uint32_t StatusFromOutputSource(int32_t source);
};
