/*
 * Answers rights and existence questions by asking g_treeManager afresh on each call, so tree
 * changes take effect at once.
 */
#include "collector/server/UpsAccess.h"

#include "collector/model/UPSTreeManager.h"

bool MaySeeNode(uint32_t user, NodeId id) {
    return g_treeManager.HasRight(user, id, RIGHT_VIEW) != 0 || g_treeManager.HasRight(user, id, RIGHT_CHANGE) != 0;
}

bool IsUPSInTree(NodeId id) {
    UPSInfo info;
    // Only the success of the lookup matters; the details are dropped.
    return g_treeManager.GetUPSInfo(id, info);
}

bool IsGroupInTree(NodeId id) { return g_treeManager.GetParentGroup(id) != NO_PARENT_GROUP; }
