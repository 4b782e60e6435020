/*
 * Builds the composite keys by which the UPS list orders its rows. A key is a chain of text and
 * number parts, and a null node gives the Missing key instead. Column keys for measured values
 * start with a rank, so that the quality of a reading counts before its size.
 */
#include "viewer/ui/UpsSortKeys.h"

#include "common/AgentCodes.h"
#include "common/Protocol.h"
#include "common/StatusBits.h"
#include "viewer/document/TreeNode.h"
#include "viewer/document/VitalDataCache.h"

namespace {

// Ranks of measured values.
constexpr double kRankValid = 0;
constexpr double kRankDoubtful = 1;
constexpr double kRankNoValue = 2;

const std::string* NodeText(const CTreeNode& node, int code) {
    switch (code) {
    case DATA_NAME: return &node.GetDisplayName();
    case DATA_MODEL: return &node.GetModel();
    case DATA_AGENT_VERSION: return &node.GetAgentVersion();
    case DATA_COMPUTER_NAME: return &node.GetHostName();
    case DATA_UPS_VERSION: return &node.GetUpsVersion();
    case DATA_MANUFACTURER: return &node.GetManufacturer();
    default: return nullptr;
    }
}

}  // namespace

ListSortKey GroupAndNameSortKey(const CTreeNode* node) {
    if (!node) return ListSortKey::Missing();
    ListSortKey key;
    const CTreeNode* group = node->GetParent();
    key.Text(group ? group->GetDisplayName() : std::string());
    key.Number(group ? group->GetGroupId() : 0);
    key.Text(node->GetDisplayName());
    return key;
}

ListSortKey ColumnSortKey(CTreeNode* node, int code) {
    if (!node) return ListSortKey::Missing();
    ListSortKey key;
    if (const std::string* text = NodeText(*node, code)) return key.Text(*text);

    VitalDataBlock block;
    // No live data at all ranks like a missing item, with no value part behind it.
    if (!node->GetVitalData(block)) return key.Number(kRankNoValue);
    if (code == DATA_STATUS) return key.Number(kRankValid).Number(static_cast<int32_t>(block.status));
    for (uint32_t i = 0; i < block.count && i < MAX_VITAL_ITEMS; ++i) {
        const VitalItem& item = block.items[i];
        if (item.code != code) continue;
        const double value = static_cast<uint32_t>(item.type) == proto::ITEM_FLOAT ? static_cast<double>(item.AsFloat()) : item.AsInt();
        const bool doubtful = item.flag != 0 || block.status != ST_NORMAL;
        // The rank decides before the value: a valid 230 gives (0, 230) and a flagged 5 gives (1,
        // 5), so the flagged one comes later although it is smaller.
        return key.Number(doubtful ? kRankDoubtful : kRankValid).Number(value);
    }
    return key.Number(kRankNoValue);
}
