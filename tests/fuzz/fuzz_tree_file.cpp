// Fuzz target: the tree-file reader. The input is a tree file image; a tree
// the reader takes must be written back by the writer, and reading that
// image again must give the same tree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "collector/model/TreeFileStore.h"
#include "collector/model/TreeNode.h"

namespace {

// Everything a node holds, children sorted by id (the writer puts a group's
// UPS entries before its subgroups, the reader keeps the file's order).
void Dump(const TreeNode& node, std::string& out) {
    char line[160];
    std::snprintf(line, sizeof line, "{%08x g%d u%d p%d ", node.GetId(), node.IsGroup(), node.IsUPS(), node.IsPC());
    out += line;
    out += node.GetName() + "|" + node.GetComment() + "|";
    if (node.IsGroup()) {
        const auto& group = static_cast<const GroupNode&>(node);
        for (const auto* set : {&group.ViewSet(), &group.ChangeSet(), &group.ControlSet()}) {
            for (uint32_t user : *set) out += std::to_string(user) + ",";
            out += ";";
        }
        out += std::to_string(group.GetMasterUPS()) + "/" + std::to_string(group.GetLastShutdownUPS());
    } else if (node.IsUPS()) {
        const auto& ups = static_cast<const UPSNode&>(node);
        out += ups.GetHost() + "|" + ups.GetModel() + "|" + ups.GetComputerName() + "|" + ups.GetUPSVersion() + "|" +
               ups.GetAccess() + "|" + ups.GetAgentVersion() + "|" + std::to_string(ups.GetAgentPort()) + "/" +
               std::to_string(ups.GetAgentKind()) + "/" + std::to_string(ups.GetCapabilities());
    } else if (node.IsPC()) {
        const auto& pc = static_cast<const PCNode&>(node);
        const char* address = pc.GetIPAddress();
        out += std::to_string(pc.GetPCKind()) + "/" + std::to_string(pc.GetCapabilities()) + "|" +
               (address ? address : "<none>");
    }
    std::vector<TreeNode*> children = node.GetChildren();
    std::sort(children.begin(), children.end(),
              [](const TreeNode* a, const TreeNode* b) { return a->GetId() < b->GetId(); });
    for (const TreeNode* child : children) Dump(*child, out);
    out += "}";
}

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "%s %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TreeFileStore store;
    store.SetLimits(100, 50, 10, 16);  // the collector's defaults

    const std::vector<uint8_t> image(data, data + size);
    // The root as the tree manager makes it before it reads the file.
    GroupNode first;
    first.Init(nullptr, ROOT_GROUP_ID, ROOT_GROUP_NAME, "");
    std::string reason;
    if (store.ApplyImage(image, first, reason) != 1) return 0;

    std::vector<uint8_t> written;
    if (!store.BuildImage(first, written)) Fail("a tree read from a file can't be written back");
    GroupNode second;
    second.Init(nullptr, ROOT_GROUP_ID, ROOT_GROUP_NAME, "");
    if (store.ApplyImage(written, second, reason) != 1) Fail("the written image is refused:", reason);

    std::string before, after;
    Dump(first, before);
    Dump(second, after);
    if (before != after) Fail("the tree changed on the way through the file:", before + "\n  " + after);
    return 0;
}
