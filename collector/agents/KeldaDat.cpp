#include "collector/agents/KeldaDat.h"

#include "collector/agents/XmlDocument.h"

int ReadKeldaManufacturer(const std::string& path, std::string& manufacturer) {
    manufacturer.clear();
    XmlDocument document;
    int result = document.Load(path);
    if (result != XML_OK) return result;
    XmlElement* root = document.GetRoot();
    if (!root) return XML_OK;
    XmlElement* element = root->FindPath("UPSAgent\\UPSMAN\\UPSManufacture");
    if (element && !element->GetAttribute("name", manufacturer)) manufacturer.clear();
    return XML_OK;
}
