// The configuration tree as the viewer downloads it (CMD_GET_TREE): words and
// packed strings in one of two forms.
//
// Form 1, a group and the groups below it: the change counter, the number of
// groups G, then G group entries {parent id, group id, name, UPS count U,
// U UPS entries}. A UPS entry: {id, name, host, model, computer name, UPS
// version, agent version, agent kind, capability mask, PC count P, P PC
// entries {id, name, address (absent for a PC without one), PC kind,
// capability mask}}.
//
// Form 2, one UPS: the change counter, the UPS id, then {name, host, model,
// computer name, UPS version, agent version, agent kind, capability mask, PC
// count P, P short PC entries {id, name, capability mask}}.
//
// Neither form carries the agent password or the agent port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collector/model/TreeTypes.h"
#include "common/Frame.h"

// What a blob was built from, for the size the reply reservation expects.
struct TreeBlobCounts {
    uint32_t groups = 0;
    uint32_t upsEntries = 0;
    uint32_t pcs = 0;
};

// Form 1 for the group `node`, as `user` may see it: the node itself (the
// root always; another group only when the user holds the view or change
// right on it) and every group below it, at any depth, on which the user
// holds one of these rights (groups without are left out, their subgroups
// still searched). UPS entries are listed only under groups the user may
// see. Groups come in ascending id order, except that a group never comes
// before its own parent. 0, RC_BAD_HANDLE (no such group) or RC_NO_RIGHT.
int32_t BuildGroupTreeBlob(uint32_t user, NodeId node, uint32_t changeCount, proto::FrameWriter& blob,
                           TreeBlobCounts& counts);

// Form 2 for one UPS entry. 0, RC_BAD_HANDLE (no such UPS entry) or
// RC_NO_RIGHT (neither view nor change right on its group).
int32_t BuildUPSTreeBlob(uint32_t user, NodeId ups, uint32_t changeCount, proto::FrameWriter& blob);

// The size the form-1 reservation gives for these counts.
size_t GroupTreeBlobReservation(const TreeBlobCounts& counts);
