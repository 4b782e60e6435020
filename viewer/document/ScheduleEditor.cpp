/*
 * Turns a setting into the path of a shared library, then loads it and calls its one function on a
 * file; an empty path from ResolveLibraryPath makes Run give up before loading.
 */
#include "viewer/document/ScheduleEditor.h"

#include <dlfcn.h>

#include "platform/ProgramFolder.h"

std::string CScheduleEditor::ResolveLibraryPath(const std::string& setting) {
    const std::string name = setting.empty() ? std::string(SCHEDULE_EDITOR_DEFAULT) : setting;
    if (name.find('/') != std::string::npos) return name;
    // A bare name would make dlopen search the library path: it is looked
    // for beside the executable only.
    const std::string executable = plat::GetExecutablePath();
    const size_t slash = executable.rfind('/');
    if (slash == std::string::npos) return std::string();
    // The slash is kept: /opt/app/viewer and x.so give /opt/app/x.so.
    return executable.substr(0, slash + 1) + name;
}

bool CScheduleEditor::Run(const std::string& libraryPath, const std::string& filePath, int& changed) {
    changed = 0;
    if (libraryPath.empty()) return false;
    void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    auto proc = reinterpret_cast<DoScheduleProc>(::dlsym(library, SCHEDULE_EDITOR_PROC));
    const bool found = proc != nullptr;
    if (found) proc(nullptr, filePath.c_str(), &changed);
    ::dlclose(library);
    // True means that the function was called, not that its edit succeeded.
    return found;
}
