// Fuzz target: the XML reader. Parses the input, then walks the tree the way
// the collector reads it: paths of child names and every attribute with its
// references expanded (bounded by the reader's limits).
#include <cstddef>
#include <cstdint>
#include <string>

#include "collector/agents/XmlDocument.h"

namespace {

void Walk(XmlElement& element, std::string& path, int depth) {
    std::string value;
    for (const auto& [name, raw] : element.Attributes()) element.GetAttribute(name, value);
    element.GetAttribute("name", value);
    for (const auto& child : element.Children()) {
        XmlElement* sub = child->AsElement();
        if (!sub) continue;
        if (depth < 4) {
            const size_t length = path.size();
            path += (path.empty() ? "" : "\\") + sub->Name();
            Walk(*sub, path, depth + 1);
            path.resize(length);
        } else {
            Walk(*sub, path, depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    XmlDocument document;
    if (document.Parse(std::string(reinterpret_cast<const char*>(data), size)) != XML_OK) return 0;
    XmlElement* root = document.GetRoot();
    if (!root) return 0;
    std::string path;
    Walk(*root, path, 0);
    // The lookup the collector makes in kelda.dat, and a path from the input.
    root->FindPath("UPSAgent\\UPSMAN\\UPSManufacture");
    root->FindPath(std::string(reinterpret_cast<const char*>(data), size < 64 ? size : 64));
    std::string expanded;
    for (const auto& [name, value] : document.Entities()) document.ExpandReferences("&" + name + ";", expanded);
    return 0;
}
