// kelda.dat: the data file in the program folder that names the UPS
// manufacturer reported for UPSMAN agents.
#pragma once

#include <string>

// Reads the manufacturer text (attribute "name" of
// <root>\UPSAgent\UPSMAN\UPSManufacture). Returns the load result of the XML
// reader (0 success); on success a missing path or attribute gives an empty text.
int ReadKeldaManufacturer(const std::string& path, std::string& manufacturer);
