/*
 * Exports one C function that reads the whole file at the given path, copies path and content to a
 * record file when one is named, and appends the suffix only in edit mode.
 */
#include "ScheduleStandIn.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int DoSchedule(void* parent, const char* path, int* changed) {
    std::string content;
    {
        // Its own scope closes this reader before the same path is truncated below.
        std::ifstream in(path, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (const char* record = std::getenv("VELMO_TEST_SCHEDULE_RECORD"))
        std::ofstream(record, std::ios::binary | std::ios::trunc) << path << '\n' << content;
    const char* mode = std::getenv("VELMO_TEST_SCHEDULE_EDIT");
    if (mode && std::strcmp(mode, "edit") == 0) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content << SCHEDULE_STANDIN_SUFFIX;
        *changed = 1;
    } else {
        *changed = 0;
    }
    return 1;
}
