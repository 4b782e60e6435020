// The sort keys of the UPS list's rows, made from the row's node (looked up
// by the row's node id just before the sort; null when it is gone, which
// sorts the row last).
#pragma once

#include "viewer/dialogs/ListSortKey.h"

class CTreeNode;

// The default order: by the name of the UPS's group, then (two groups of one
// name kept apart) by the group's id, then by the UPS's name; names without
// regard to case.
ListSortKey GroupAndNameSortKey(const CTreeNode* node);

// The order by a column that shows the item code. Text items (name, model,
// versions, computer name, manufacturer): the node's text without regard to
// case. The status column: the live status word. Measured values: first
// those with a valid value while the UPS is exactly ST_NORMAL, then flagged
// values or UPS in another state, then UPS without the value; each part by
// value (floats and integers as numbers).
ListSortKey ColumnSortKey(CTreeNode* node, int code);
