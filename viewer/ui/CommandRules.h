// When each command of the main window is enabled: one rule per command id
// over what the window knows at that moment.
#pragma once

#include <cstdint>

class CTreeNode;

struct CommandState {
    bool document = false;        // the window has a document
    bool online = false;          // ... that is logged in to a collector
    uint32_t userNumber = 0;      // the logged-in user (1: the administrator)
    const CTreeNode* target = nullptr;  // the document's target node
    bool printView = false;       // a list view that prints and saves is active
};

// False for an id that is no command.
bool IsCommandEnabled(uint32_t id, const CommandState& state);

// Whether a command that was enabled may still run now, checked again when
// it is chosen: its enable rule, except that the acknowledgement commands
// leave the acknowledgement state to their handler (a UPS acknowledged
// meanwhile is not acknowledged again, only its lists are reloaded).
bool IsCommandRunnable(uint32_t id, const CommandState& state);

// The capability bits the UPS commands 32780 to 32786 ask of their target
// (any of them); 0 for the other ids of that range.
uint32_t UpsCommandMask(uint32_t id);
