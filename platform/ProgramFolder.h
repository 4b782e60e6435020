// The program folder: where every file of the program lives.
#pragma once

#include <string>

namespace plat {

// Folder of the running executable, or the folder named by the environment
// variable (KELDA_HOME for the collector, VELMO_HOME for the viewer), always
// with a trailing '/'. Empty when neither can be had.
std::string GetProgramFolder();

// Selects the environment variable GetProgramFolder looks at (default "KELDA_HOME").
void SetProgramFolderVariable(const std::string& name);

// Full path and file name (without folder) of the running executable.
std::string GetExecutablePath();
std::string GetExecutableName();

}  // namespace plat
