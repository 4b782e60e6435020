/*
 * Finds the folder of the program's files: the environment variable whose name is kept under a
 * mutex wins when it is set and not empty, else the folder part of the /proc/self/exe link is
 * taken.
 */
#include "platform/ProgramFolder.h"

#include <cstdlib>
#include <limits.h>
#include <mutex>
#include <unistd.h>

namespace plat {

namespace {

std::mutex g_mutex;
std::string g_variable = "KELDA_HOME";

}  // namespace

void SetProgramFolderVariable(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_variable = name;
}

std::string GetExecutablePath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long path without telling, so a result that fills the buffer counts as a
    // failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string GetExecutableName() {
    std::string path = GetExecutablePath();
    return path.substr(path.rfind('/') + 1);
}

std::string GetProgramFolder() {
    std::string variable;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        variable = g_variable;
    }
    std::string folder;
    const char* value = variable.empty() ? nullptr : std::getenv(variable.c_str());
    if (value && *value) {
        folder = value;
    } else {
        folder = GetExecutablePath();
        size_t slash = folder.rfind('/');
        if (slash == std::string::npos)
            return {};
        // For a program directly under the root this leaves an empty text, which becomes "/"
        // below.
        folder.resize(slash);
    }
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

}  // namespace plat
