// Driver of agent kind 4: the UPS MIB under enterprise number 318
// (1.3.6.1.4.1.318.1.1.1), one GET per poll (more only while finding out
// which objects an agent lacks).
#pragma once

#include "collector/agents/UPSSNMPIF.h"

class UPSSNMP318IF : public UPSSNMPIF {
public:
    // Only the objects this kind reads map to items.
    int getItemIdFromOID(const SnmpVarBindList& list, size_t index) override;
    int getStatusFromMIB() override;
    // The kind's fetch: one GET of its objects (less those the agent lacks),
    // items and the new word. An object the agent lacks gives no item.
    int getMIBValues(SnmpFetch& fetch);

    // Status word of a basic output status value.
    static uint32_t StatusFromOutputStatus(int32_t status);
};
