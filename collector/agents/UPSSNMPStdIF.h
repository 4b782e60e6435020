// Driver of agent kind 3: the standard UPS-MIB (1.3.6.1.2.1.33.1), one GET
// per poll.
#pragma once

#include "collector/agents/UPSSNMPIF.h"

class UPSSNMPStdIF : public UPSSNMPIF {
public:
    int getStatusFromMIB() override;
    // The kind's fetch: one GET of its objects, items and the new word.
    int getMIBValues(SnmpFetch& fetch);

    // Status word of an upsOutputSource value.
    static uint32_t StatusFromOutputSource(int32_t source);
};
