// Test helper: systemd's own checks of a unit file, run on the file alone
// (no running service manager needed): "systemd-analyze verify" and the
// offline exposure rating of "systemd-analyze security".
//
//   testpeers::SystemdAnalyze analyze;
//   if (!analyze.Found()) GTEST_SKIP() << "systemd-analyze is not installed";
//   auto verify = analyze.Verify(unitPath);      // status 0 and no output: clean
//   double exposure = analyze.Exposure(unitPath);  // 0.0 (safe) .. 10.0, -1 unknown
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace testpeers {

class SystemdAnalyze {
public:
    struct Result {
        int status = -1;     // exit status, -1 when it could not run or was killed
        std::string output;  // stdout and stderr together
    };

    SystemdAnalyze() {
        const char* path = std::getenv("PATH");
        std::string dirs = path && *path ? path : "/usr/bin:/bin";
        dirs += ":/usr/bin:/bin";
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t colon = dirs.find(':', start);
            if (colon == std::string::npos) colon = dirs.size();
            const std::string candidate = dirs.substr(start, colon - start) + "/systemd-analyze";
            struct stat info {};
            if (colon > start && ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                m_program = candidate;
                return;
            }
            start = colon + 1;
        }
    }

    bool Found() const { return !m_program.empty(); }

    Result Verify(const std::string& unitFile) const { return Run({"verify", "--man=no", unitFile}); }

    // The overall exposure the offline security analysis gives the unit; -1
    // when the analysis gives none.
    double Exposure(const std::string& unitFile, std::string* report = nullptr) const {
        Result r = Run({"security", "--offline=true", "--no-pager", unitFile});
        if (report) *report = r.output;
        std::smatch m;
        if (!std::regex_search(r.output, m, std::regex(R"(Overall exposure level for [^:]+: ([0-9]+\.[0-9]+))")))
            return -1;
        return std::stod(m[1].str());
    }

    // Runs systemd-analyze with the arguments (no shell), bounded to 60 s.
    Result Run(const std::vector<std::string>& args) const {
        Result result;
        if (m_program.empty()) return result;
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
        ChildSpec spec;
        spec.args = {m_program};
        spec.args.insert(spec.args.end(), args.begin(), args.end());
        // No colours or pager in the captured text.
        spec.environment = {"SYSTEMD_COLORS=0", "SYSTEMD_PAGER=", "LC_ALL=C.UTF-8"};
        for (char** e = environ; *e; ++e) spec.environment.emplace_back(*e);
        spec.Dup(pipeFds[1], STDOUT_FILENO).Dup(pipeFds[1], STDERR_FILENO);
        const pid_t pid = StartChild(spec);
        ::close(pipeFds[1]);
        if (pid <= 0) {
            ::close(pipeFds[0]);
            return result;
        }
        char buffer[4096];
        for (int waited = 0; waited < 600;) {
            pollfd p{pipeFds[0], POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready == 0) {
                ++waited;
                continue;
            }
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            result.output.append(buffer, static_cast<size_t>(n));
        }
        ::close(pipeFds[0]);
        int status = 0;
        for (int i = 0; i < 1000; ++i) {  // at most 10 s after the output ended
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return result;
            }
            ::usleep(10000);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return result;
    }

private:
    std::string m_program;
};

}  // namespace testpeers
