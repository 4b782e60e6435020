// What a user may see and do with the UPS entries of the tree, as the UPS
// commands (data, status, messages, acknowledgement, batches) judge it.
#pragma once

#include <cstdint>

#include "collector/model/TreeTypes.h"

// True when the user holds the view or the change right on the node's
// deciding group (the group itself, or the group of a UPS entry).
bool MaySeeNode(uint32_t user, NodeId id);
// True when the id names a UPS entry of the tree.
bool IsUPSInTree(NodeId id);
// True when the id names a group of the tree.
bool IsGroupInTree(NodeId id);
