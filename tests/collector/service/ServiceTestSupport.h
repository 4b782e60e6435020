// Small helpers of the service tests: a temporary program folder, file
// helpers and a child process that is always ended by its PID (and with the
// test process in any case).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "peers/ChildProcess.h"

namespace svctest {

// A fresh folder under /tmp, removed again in the destructor.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelda-svc-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A temporary program folder: KELDA_HOME points at it while the object lives.
class ScopedHome {
public:
    ScopedHome() { setenv("KELDA_HOME", m_dir.Path().c_str(), 1); }
    ~ScopedHome() { unsetenv("KELDA_HOME"); }
    const std::string& Path() const { return m_dir.Path(); }
    std::string operator/(const std::string& name) const { return m_dir / name; }

private:
    TempDir m_dir;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A child process started with extra environment variables. The destructor
// kills it (by its PID only) if it is still running.
class Child {
public:
    // env: variables to set; unset: variables the child must not inherit.
    Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::vector<std::string>& unset = {}) {
        testpeers::ChildSpec spec;
        spec.args = args;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (!env.count(name) && std::find(unset.begin(), unset.end(), name) == unset.end())
                spec.environment.push_back(entry);
        }
        for (const auto& [name, value] : env)
            spec.environment.push_back(name + "=" + value);
        m_pid = testpeers::StartChild(spec);
    }
    ~Child() {
        if (m_pid > 0 && !m_done) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return m_pid; }
    bool Started() const { return m_pid > 0; }
    void Signal(int sig) {
        if (m_pid > 0 && !m_done)
            kill(m_pid, sig);
    }

    // Waits up to timeoutMs for the exit. Returns the exit code, -1 on a time
    // out, 128 + signal number when the child was killed by a signal.
    int Wait(int timeoutMs) {
        if (m_pid <= 0)
            return -1;
        if (m_done)
            return m_exitCode;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_done = true;
                m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_exitCode;
            }
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    pid_t m_pid = -1;
    bool m_done = false;
    int m_exitCode = -1;
};

// Runs a program to its end (bounded) and returns its exit code.
inline int RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               int timeoutMs = 30000, const std::vector<std::string>& unset = {}) {
    Child child(args, env, unset);
    return child.Wait(timeoutMs);
}

// Polls until pred() holds or timeoutMs passed.
template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace svctest
