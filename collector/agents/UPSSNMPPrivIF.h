// Driver of agent kind 2: the UPS-MIB plus the private objects under
// enterprise number 1356 (1.3.6.1.4.1.1356.1), read in five small GET
// requests, and the battery life in a sixth.
//
// Shutdown and wake-up of this kind go over an embedded UPSMAN link to the
// same host (port 5769): the link is a complete UPSMANIF object, constructed
// and destroyed with this driver, and the engine's batches see the link's
// shutdown and wake-up states through this driver.
#pragma once

#include <cstddef>
#include <mutex>

#include "collector/agents/UPSMANIF.h"
#include "collector/agents/UPSSNMPIF.h"

// The private status objects (objects 15 to 22 of a poll): battery state,
// output state and six flags, each with its value and whether the answer
// carried it as a number.
struct PrivStatusObjects {
    static constexpr int kCount = 8;
    int32_t value[kCount] = {};
    bool present[kCount] = {};

    // Index 0 is object 15 (battery state), 1 object 16 (output state),
    // 2 to 7 objects 17 to 22 (flags).
    void set(int index, int32_t v) {
        if (index >= 0 && index < kCount) {
            value[index] = v;
            present[index] = true;
        }
    }
    bool is(int index, int32_t v) const {
        return index >= 0 && index < kCount && present[index] && value[index] == v;
    }
};

// Target of the UPSMAN link: the agent's UPSMAN port, an access string that
// a UPSMAN link never sends, and the link's timeout.
constexpr int PRIV_LINK_PORT = UPSMAN_PORT;
constexpr const char* PRIV_LINK_ACCESS = "ORVA";
constexpr int PRIV_LINK_TIMEOUT_MS = 10000;

class UPSSNMPPrivIF : public UPSSNMPIF {
public:
    // Pause between two requests of one poll, milliseconds.
    static constexpr int kRequestPauseMs = 100;

    // Also aims the UPSMAN link at the same host (PRIV_LINK_*). Call once,
    // before the driver is shared with other threads.
    int setTarget(const char* host, int port, const char* access, int timeoutMs) override;

    // Over the UPSMAN link: the shutdown (with the fallback to the older
    // commands) or the wake-up, then the link is logged off and closed.
    // One such operation runs at a time per driver.
    int DoShutdown(ShutdownParams& params) override;
    int DoUPSWakeUp() override;
    // The link's shutdown and wake-up states.
    int getShutdownStatus(AgentOpStatus& out) override;
    int getWakeUpStatus(AgentOpStatus& out) override;
    void prepareShutdown() override;
    void prepareWakeUp() override;
    // Ends the waiting of the UPSMAN link too.
    void Discontinuance() override;

    int getStatusFromMIB() override;
    // The kind's fetch: five GET requests, items, the private status objects
    // and the new word.
    int getMIBValues(SnmpFetch& fetch);
    // The identification value 0x10000000 + a*65536 + b*256 + c of a
    // binding 1.3.6.1.4.1.1356.a.b.c.0 (a, b, c below 256), else -1.
    int decodeEnterpriseOID(const SnmpVarBindList& list, size_t index);
    // One GET of the battery life; on an answer its value becomes the next
    // item of the fetch. 1 when an item was added.
    int getBatteryLife(SnmpFetch& fetch);

    // Renames a model text "Q-RTXnnn..." (zero-terminated in a buffer of size
    // bytes) to "TavrinProtect <nnn*100>VA" plus the old text from its ninth
    // character when that is '-'. 1 when the text was replaced.
    static int renameModel(char* model, size_t size);
    // The status word of the private status objects.
    static uint32_t DeriveStatus(const PrivStatusObjects& objects);

private:
    UPSMANIF m_link;
    // Held across a link command and the close after it, so one operation's
    // close never cuts into another's conversation.
    std::mutex m_linkOperation;
};
