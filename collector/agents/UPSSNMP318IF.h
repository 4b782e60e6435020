// Driver of agent kind 4: the UPS MIB under enterprise number 318
// (1.3.6.1.4.1.318.1.1.1), one GET per poll.
#pragma once

#include "collector/agents/UPSSNMPIF.h"

class UPSSNMP318IF : public UPSSNMPIF {
public:
    // Only the objects this kind reads map to items.
    int getItemIdFromOID(const SnmpVarBindList& list, size_t index) override;
    int getStatusFromMIB() override;
    // The kind's fetch: one GET of its objects, items and the new word.
    int getMIBValues(SnmpFetch& fetch);

    // Status word of a basic output status value.
    static uint32_t StatusFromOutputStatus(int32_t status);
};
