#include "collector/server/TreeBlob.h"

#include <algorithm>
#include <set>
#include <vector>

#include "collector/model/UPSTreeManager.h"

namespace {

// Sizes of the reservation: a group entry, a UPS entry and a PC entry with
// every text at its longest, plus the two leading words.
constexpr size_t kGroupReserve = 80;
constexpr size_t kUPSReserve = 572;
constexpr size_t kPCReserve = 116;
constexpr size_t kLeadReserve = 8;

constexpr uint32_t kSeeRights = RIGHT_VIEW | RIGHT_CHANGE;

bool MaySee(uint32_t user, const GroupNode& group) {
    return (g_treeManager.GetRightsMask(user, group.GetId()) & kSeeRights) != 0;
}

bool ById(const TreeNode* a, const TreeNode* b) { return a->GetId() < b->GetId(); }

// The children of one kind, in ascending id order.
std::vector<TreeNode*> ChildrenOf(const TreeNode& node, bool (*wanted)(const TreeNode&)) {
    std::vector<TreeNode*> out;
    for (TreeNode* child : node.GetChildren())
        if (wanted(*child)) out.push_back(child);
    std::sort(out.begin(), out.end(), ById);
    return out;
}

bool IsGroupNode(const TreeNode& n) { return n.IsGroup() != 0; }
bool IsUPSNode(const TreeNode& n) { return n.IsUPS() != 0; }
bool IsPCNode(const TreeNode& n) { return n.IsPC() != 0; }

void CollectVisible(uint32_t user, const GroupNode& group, std::vector<GroupNode*>& out) {
    for (TreeNode* child : ChildrenOf(group, IsGroupNode)) {
        auto* sub = static_cast<GroupNode*>(child);
        if (MaySee(user, *sub)) out.push_back(sub);
        // Rights are not inherited: below a group the user may not see, the
        // search goes on.
        CollectVisible(user, *sub, out);
    }
}

// Ascending id order, but a listed group never before its listed parent (a
// group moved below a younger one has the smaller id), so a reader that
// attaches each group to a parent it already knows loses nothing.
std::vector<GroupNode*> ParentsFirst(std::vector<GroupNode*> groups) {
    std::sort(groups.begin(), groups.end(), ById);
    std::set<NodeId> listed;
    for (const GroupNode* g : groups) listed.insert(g->GetId());
    std::set<NodeId> emitted;
    std::vector<GroupNode*> ordered;
    ordered.reserve(groups.size());
    while (!groups.empty()) {
        auto ready = std::find_if(groups.begin(), groups.end(), [&](const GroupNode* g) {
            const NodeId parent = g->GetParentId();
            return !listed.count(parent) || emitted.count(parent);
        });
        if (ready == groups.end()) ready = groups.begin();  // not reached in a tree
        emitted.insert((*ready)->GetId());
        ordered.push_back(*ready);
        groups.erase(ready);
    }
    return ordered;
}

void WriteUPSHead(proto::FrameWriter& blob, const UPSNode& ups) {
    blob.PackedString(ups.GetName());
    blob.PackedString(ups.GetHost());
    blob.PackedString(ups.GetModel());
    blob.PackedString(ups.GetComputerName());
    blob.PackedString(ups.GetUPSVersion());
    blob.PackedString(ups.GetAgentVersion());
    blob.Word(ups.GetAgentKind());
    blob.Word(ups.GetCapabilities());
}

}  // namespace

int32_t BuildGroupTreeBlob(uint32_t user, NodeId node, uint32_t changeCount, proto::FrameWriter& blob,
                           TreeBlobCounts& counts) {
    counts = TreeBlobCounts{};
    plat::ScopedLock lock(g_treeManager.Lock());
    GroupNode* anchor = g_treeManager.FindGroup(node);
    if (!anchor) return proto::RC_BAD_HANDLE;
    const bool isRoot = anchor == &g_treeManager.Root();
    // The root anchors every tree; any other group must be one the user may see.
    if (!isRoot && !MaySee(user, *anchor)) return proto::RC_NO_RIGHT;

    std::vector<GroupNode*> groups{anchor};
    CollectVisible(user, *anchor, groups);
    groups = ParentsFirst(std::move(groups));

    blob.Word(changeCount);
    blob.Word(static_cast<uint32_t>(groups.size()));
    counts.groups = static_cast<uint32_t>(groups.size());
    for (const GroupNode* group : groups) {
        blob.Word(group == &g_treeManager.Root() ? group->GetId() : group->GetParentId());
        blob.Word(group->GetId());
        blob.PackedString(group->GetName());
        // The root is listed for everybody; its UPS entries only for those
        // who may see it.
        std::vector<TreeNode*> upsEntries;
        if (MaySee(user, *group)) upsEntries = ChildrenOf(*group, IsUPSNode);
        blob.Word(static_cast<uint32_t>(upsEntries.size()));
        for (const TreeNode* entry : upsEntries) {
            const auto& ups = static_cast<const UPSNode&>(*entry);
            ++counts.upsEntries;
            blob.Word(ups.GetId());
            WriteUPSHead(blob, ups);
            const std::vector<TreeNode*> pcs = ChildrenOf(ups, IsPCNode);
            blob.Word(static_cast<uint32_t>(pcs.size()));
            for (const TreeNode* p : pcs) {
                const auto& pc = static_cast<const PCNode&>(*p);
                ++counts.pcs;
                blob.Word(pc.GetId());
                blob.PackedString(pc.GetName());
                if (const char* address = pc.GetIPAddress())
                    blob.PackedString(address);
                else
                    blob.AbsentString();
                blob.Word(pc.GetPCKind());
                blob.Word(pc.GetCapabilities());
            }
        }
    }
    return proto::RC_OK;
}

int32_t BuildUPSTreeBlob(uint32_t user, NodeId id, uint32_t changeCount, proto::FrameWriter& blob) {
    plat::ScopedLock lock(g_treeManager.Lock());
    UPSNode* ups = g_treeManager.FindUPS(id);
    if (!ups) return proto::RC_BAD_HANDLE;
    if (!(g_treeManager.GetRightsMask(user, ups->GetParentId()) & kSeeRights)) return proto::RC_NO_RIGHT;

    blob.Word(changeCount);
    blob.Word(ups->GetId());
    WriteUPSHead(blob, *ups);
    const std::vector<TreeNode*> pcs = ChildrenOf(*ups, IsPCNode);
    blob.Word(static_cast<uint32_t>(pcs.size()));
    for (const TreeNode* p : pcs) {
        const auto& pc = static_cast<const PCNode&>(*p);
        blob.Word(pc.GetId());
        blob.PackedString(pc.GetName());
        blob.Word(pc.GetCapabilities());
    }
    return proto::RC_OK;
}

size_t GroupTreeBlobReservation(const TreeBlobCounts& counts) {
    return counts.groups * kGroupReserve + counts.upsEntries * kUPSReserve + counts.pcs * kPCReserve +
           kLeadReserve;
}
