// A stand-in for programs the viewer starts: writes its working folder and
// every argument, one per line, to the file ARGV_RECORD_FILE names, then
// renames it to that name with ".done" so a reader sees it whole.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* target = std::getenv("ARGV_RECORD_FILE");
    if (!target) return 2;
    char folder[PATH_MAX] = {};
    if (!::getcwd(folder, sizeof folder)) return 3;
    const std::string partial = std::string(target) + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << folder << '\n';
        for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
    }
    return std::rename(partial.c_str(), (std::string(target) + ".done").c_str()) == 0 ? 0 : 4;
}
