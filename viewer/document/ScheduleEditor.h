// The outside schedule editor: a shared library with the one function
// DoSchedule, loaded for each edit and unloaded after it. The library edits
// the schedule file in place (its windows are its own) and sets the changed
// flag to non-zero when the file is to be sent.
#pragma once

#include <string>

// DoSchedule(parent window or null, path of the schedule file, changed flag).
// Its return value is not used.
extern "C" {
typedef int (*DoScheduleProc)(void* parent, const char* path, int* changed);
}

constexpr const char SCHEDULE_EDITOR_DEFAULT[] = "libOrvaschedule.so";
constexpr const char SCHEDULE_EDITOR_PROC[] = "DoSchedule";

class CScheduleEditor {
public:
    // The library's file: a setting holding a '/' is taken as it is, a bare
    // file name (the default among them) is looked for beside the executable.
    static std::string ResolveLibraryPath(const std::string& setting);

    // Loads the library, calls DoSchedule with the file and unloads it. False
    // (changed 0) when the library can't be loaded or has no DoSchedule.
    static bool Run(const std::string& libraryPath, const std::string& filePath, int& changed);
};
