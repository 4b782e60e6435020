/*
 * Answers whether a command is available from the CommandState it is given, keeping no state of
 * its own. IsCommandEnabled first sends the id range 32780 to 32786 to a test of the target's
 * capabilities, and decides the other ids in one switch over login, target type, active view and
 * user number. IsCommandRunnable builds on it for the moment a command is really started.
 */
#include "viewer/ui/CommandRules.h"

#include "common/AgentKinds.h"
#include "common/StatusBits.h"
#include "viewer/document/TextLookup.h"
#include "viewer/document/TreeNode.h"
#include "viewer/ui/CommandIds.h"

namespace {

constexpr uint32_t kFirstUpsCommand = ID_UPS_SCHEDULER;
constexpr uint32_t kLastUpsCommand = ID_UPS_POWERON;
constexpr uint32_t kAdministrator = 1;

bool TargetIsUps(const CommandState& s) { return s.target && s.target->IsUps(); }

bool UpsCommandEnabled(uint32_t id, const CommandState& s) {
    const uint32_t mask = UpsCommandMask(id);
    if (!s.online || !s.target) return false;
    // A group never gets ping, whatever HasCapability would say of it; the other commands of the
    // range leave groups to the capability test.
    if (mask == CAP_PING && s.target->IsGroup()) return false;
    return HasCapability(s.target, mask);
}

}  // namespace

uint32_t UpsCommandMask(uint32_t id) {
    switch (id) {
    case ID_UPS_SCHEDULER: return CAP_SCHEDULE;
    case ID_UPS_SHUTDOWN: return CAP_SHUTDOWN;
    case ID_UPS_MONITOR: return CAP_MONITOR | CAP_WEB;
    case ID_UPS_PING: return CAP_PING;
    case ID_UPS_POWERON: return CAP_POWER_ON;
    // Reached inside the range too, for example by 32781, which has no command.
    default: return 0;
    }
}

bool IsCommandEnabled(uint32_t id, const CommandState& s) {
    // This test has to come before the switch: the switch has no cases for these ids, so they
    // would end in its default and be disabled.
    if (id >= kFirstUpsCommand && id <= kLastUpsCommand) return UpsCommandEnabled(id, s);
    switch (id) {
    case ID_FILE_SAVE:
    case ID_FILE_PRINT:
    case ID_FILE_PRINT_PREVIEW:
        return s.online && s.printView;
    case ID_FILE_PRINT_SETUP:
    case ID_APP_ABOUT:
    case ID_APP_EXIT:
    case ID_HELP_FINDER:
    case ID_CONTEXT_HELP:
    case ID_HELP:
    case ID_DEFAULT_HELP:
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
    case ID_VIEW_TOOLBAR:
    case ID_VIEW_STATUS_BAR:
    case ID_VIEW_SYSTEM:
    case ID_VIEW_OUTPUT:
    case ID_SERVER_CONNECT:
    case ID_TREE_DELETE:
    case ID_SEARCH_COLLECTOR:
        return true;
    case ID_UPS_NEWGROUP:
        return s.online && s.target && s.target->IsRoot();
    case ID_UPS_NEWUPS:
        return s.online && s.target && s.target->IsGroup();
    case ID_UPS_NEWPC:
        return TargetIsUps(s);
    case ID_UPS_DELETE:
        return s.online && s.target && !s.target->IsRoot();
    case ID_UPS_PROPERTIES:
        return s.online && s.target;
    case ID_UPS_ACKNOWLEDGE:
        // The opposite of the next rule on the same bit, so for a UPS online exactly one of the
        // two commands is enabled.
        return s.online && TargetIsUps(s) && (s.target->GetFlags() & MON_ACKNOWLEDGED) == 0;
    case ID_UPS_UNACKNOWLEDGE:
        return s.online && TargetIsUps(s) && (s.target->GetFlags() & MON_ACKNOWLEDGED) != 0;
    case ID_VIEW_ITEMS:
    case ID_SERVER_DISCONNECT:
    case ID_SERVER_RECONNECT:
    case ID_SERVER_LOGINUSER:
    case ID_SERVER_INFO:
    case ID_SEARCH_AGENT:
        return s.online;
    case ID_SERVER_USERLIST:
    case ID_SERVER_IPFILTER:
        return s.online && s.userNumber == kAdministrator;
    default:
        return false;
    }
}

bool IsCommandRunnable(uint32_t id, const CommandState& s) {
    if (id == ID_UPS_ACKNOWLEDGE || id == ID_UPS_UNACKNOWLEDGE) return s.online && TargetIsUps(s);
    return IsCommandEnabled(id, s);
}
