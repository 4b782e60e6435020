// Finding UPS agents through the collector's network scan and registering
// the chosen ones: the records that travel between the document, the
// new-UPS window and the progress window.
#pragma once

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
// complete it.
struct UpsAgentEntry {
    std::string upsName;
    std::string model;
    std::string hostName;
    std::string address;
    std::string password;
    int32_t agentKind = 0;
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
};
