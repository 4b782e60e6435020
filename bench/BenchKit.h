// What the benchmark programs share: their command line (a count, the path
// of the collector program) and the figures of a series of timings.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

#include "platform/ProgramFolder.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// argv[index] as a count of at least 1; fallback when not given.
inline int CountArg(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
}

// The "kelda" next to this program.
inline std::string KeldaNextToProgram() {
    return std::filesystem::path(plat::GetExecutablePath()).parent_path().string() + "/kelda";
}

// The collector program: argv[index] when given and not empty, else the
// one next to this program.
inline std::string KeldaPath(int argc, char** argv, int index) {
    if (argc > index && argv[index][0] != '\0') return argv[index];
    return KeldaNextToProgram();
}

// A program folder of the run's own below the temporary folder, removed
// with everything in it at the end. Path() ends in '/'; empty when the
// folder could not be made.
class TempHome {
public:
    TempHome() {
        std::string path = (std::filesystem::temp_directory_path() / "kelda-bench-XXXXXX").string();
        if (::mkdtemp(path.data())) m_path = path + "/";
    }
    ~TempHome() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Milliseconds since start.
inline double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double median = 0;
    double mean = 0;
};

// The median (the upper one of an even count) and the mean; zeros when empty.
inline Figures Summarise(std::vector<double> ms) {
    Figures f;
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    double sum = 0;
    for (double m : ms) sum += m;
    f.mean = sum / static_cast<double>(ms.size());
    return f;
}

}  // namespace bench
