/*
 * Serves UPS entries of the global tree manager to the engine: the list is read as the root user,
 * and single entries are copied field by field through GetTreeManagerEntry.
 */
#include "collector/engine/UPSTreeSource.h"

#include "collector/model/UPSTreeManager.h"

namespace {

class TreeManagerSource : public UPSTreeSource {
public:
    void GetUPSList(std::vector<uint32_t>& list) override {
        std::vector<NodeId> ids;
        g_treeManager.GetUPSList(ROOT_USER_NUMBER, ids);
        list.assign(ids.begin(), ids.end());
    }

    bool GetUPSInfo(uint32_t upsId, EngineUPSEntry& entry) override { return GetTreeManagerEntry(upsId, entry); }
};

}  // namespace

bool SameAgent(const EngineUPSEntry& a, const EngineUPSEntry& b) {
    // groupId is left out, so a UPS moved to another group still compares equal.
    return a.host == b.host && a.kind == b.kind && a.port == b.port && a.access == b.access;
}

bool GetTreeManagerEntry(uint32_t upsId, EngineUPSEntry& entry) {
    UPSInfo info;
    // On failure entry keeps whatever the caller had in it.
    if (!g_treeManager.GetUPSInfo(upsId, info))
        return false;
    entry.host = info.host;
    entry.access = info.access;
    entry.kind = static_cast<int>(info.agentKind);
    entry.port = static_cast<int>(info.agentPort);
    entry.groupId = info.parentGroup;
    return true;
}

std::shared_ptr<UPSTreeSource> MakeTreeManagerSource() {
    return std::make_shared<TreeManagerSource>();
}
