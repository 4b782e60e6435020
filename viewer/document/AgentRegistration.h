// Finding UPS agents through the collector's network scan and registering
// the chosen ones: the records that travel between the document, the
// new-UPS window and the progress window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One agent the scan found. Texts are Shift_JIS, each at most its field's
// size in bytes including the terminator (address 20, names 64, model 32).
struct AgentSearchResult {
    std::string address;
    std::string computerName;
    std::string locationName;
    std::string model;
    int32_t agentKind = 0;
};

// One agent to register, as the new-UPS window and the password window
// complete it. Texts are Shift_JIS, each at most its field's size in bytes
// less one: location and UPS name 64, model 64, host name 128, address 20,
// password 12, further text 64.
struct UpsAgentEntry {
    std::string locationName;  // from the search list; empty for a manual entry
    std::string upsName;
    std::string model;
    std::string hostName;
    std::string address;       // dotted IPv4
    std::string password;      // the agent password (set by the password window)
    std::string furtherText;   // copied along, not used by the windows
    int32_t agentKind = 0;     // AGENT_*; 0 when unknown

    static constexpr size_t kMaxLocationName = 63;
    static constexpr size_t kMaxUpsName = 63;
    static constexpr size_t kMaxModel = 63;
    static constexpr size_t kMaxHostName = 127;
    static constexpr size_t kMaxAddress = 19;
    static constexpr size_t kMaxPassword = 11;
};

// A UPS entry the collector has just added, for the viewer's tree.
struct RegisteredUpsRecord {
    uint32_t upsId = 0;
    uint32_t parentId = 0;
    std::string name;
    std::string address;
    std::string password;
    std::string hostName;
    std::string model;
    int32_t agentKind = 0;
    uint32_t capabilities = 0;
};

// The agent search's notifications to its window (WM_AGENT_SEARCH, WM_USER+1001).
constexpr uint32_t WM_AGENT_SEARCH = 2025;
enum AgentSearchCode : uint32_t {
    AGENT_SEARCH_RESULTS = 1,      // posted: a batch of new results
    AGENT_SEARCH_ENDED = 2,        // posted by the window's own worker when the search returned
    AGENT_SEARCH_ASK_CANCEL = 10,  // sent: a non-zero answer cancels the search
    AGENT_SEARCH_NOT_STARTED = 100,  // sent: the collector did not start the search
};

// The window of a running search. The search runs on a worker thread of the
// window; the window hands the calls on to its own thread.
class IAgentSearchWindow {
public:
    virtual ~IAgentSearchWindow() = default;
    // AGENT_SEARCH_RESULTS with a copy of the batch (in arrival order), so
    // the window never reads a list the worker is writing.
    virtual void PostSearchResults(std::vector<AgentSearchResult> batch) = 0;
    // AGENT_SEARCH_ASK_CANCEL or AGENT_SEARCH_NOT_STARTED; waits for the answer.
    virtual long SendSearchMessage(uint32_t code) = 0;
    // The search ended before the collector had finished it (a poll failed:
    // the connection, the reply or the collector); text (Shift_JIS) says so
    // with the failure. Posted at most once, before the search returns; the
    // results posted before it are all there are.
    virtual void PostSearchCutShort(std::string text) = 0;
};
