// Runs the real collector ("kelda doexe") in a temporary program folder on a
// free loopback port, and stops exactly that process again; it ends with the
// test process in any case.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ViewerClient.h"
#include "peers/ChildProcess.h"
#include "peers/ListenPort.h"

namespace viewer {

class CollectorProcess {
public:
    // The root user's name and password in the prepared UserList.ini.
    static constexpr const char* kAdmin = "admin";
    static constexpr const char* kAdminPassword = "secret1";

    // The collector program: KELDA_BIN in the tests, or the given path.
#ifdef KELDA_BIN
    CollectorProcess() : CollectorProcess(KELDA_BIN) {}
#endif
    explicit CollectorProcess(std::string program) : m_program(std::move(program)) {
        char pattern[] = "/tmp/kelda-server-XXXXXX";
        m_home = ::mkdtemp(pattern) ? pattern : "";
        m_port = testpeers::FreeListenPort();
        m_settings = "[PORT]\nPortNo=" + std::to_string(m_port) + "\n";
        WriteFile("UserList.ini", std::string("[USERNUM]\nNUM=1\n[ROOTUSER]\nNAME=") + kAdmin +
                                      "\nPASSWORD=" + PasswordList(kAdminPassword) + "\nACCESSRIGHT=0\n");
    }

    ~CollectorProcess() {
        Stop();
        if (!m_home.empty() && std::getenv("KELDA_KEEP_TEST_HOME") == nullptr)
            ::nftw(m_home.c_str(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); },
                   16, FTW_DEPTH | FTW_PHYS);
    }

    // More UPSdef.ini text (sections and keys) before the start.
    void AddSettings(const std::string& text) { m_settings += text; }

    void WriteFile(const std::string& relative, const std::string& text) {
        const size_t slash = relative.rfind('/');
        if (slash != std::string::npos) ::mkdir((m_home + "/" + relative.substr(0, slash)).c_str(), 0755);
        std::ofstream(m_home + "/" + relative, std::ios::binary | std::ios::trunc) << text;
    }

    std::string ReadFile(const std::string& relative) const {
        std::ifstream in(m_home + "/" + relative, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Starts the collector and waits (bounded) until it listens on its port.
    // The port was free when it was chosen, but a test running beside this
    // one may bind it first; then the collector stops at once with status 1,
    // its log saying so, and another port is tried.
    bool Start() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!Launch()) return false;
            if (WaitReady()) return true;
            if (!Exited() || m_status != 1 || Log().find(kPortFailedLine) == std::string::npos) return false;
            const std::string old = "[PORT]\nPortNo=" + std::to_string(m_port) + "\n";
            const size_t at = m_settings.find(old);
            if (at == std::string::npos) return false;
            m_port = testpeers::FreeListenPort();
            m_settings.replace(at, old.size(), "[PORT]\nPortNo=" + std::to_string(m_port) + "\n");
        }
        return false;
    }

    // Starts the collector process only.
    bool Launch() {
        WriteFile("UPSdef.ini", m_settings);
        testpeers::ChildSpec spec;
        spec.args = {m_program, "doexe"};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("KELDA_HOME=", 0) != 0) spec.environment.emplace_back(*e);
        spec.environment.push_back("KELDA_HOME=" + m_home);
        spec.Open(STDOUT_FILENO, "/dev/null", O_WRONLY).Dup(STDOUT_FILENO, STDERR_FILENO);
        m_pid = testpeers::StartChild(spec);
        return m_pid > 0;
    }

    // Waits (bounded) until the collector listens on its port; false when
    // the process ended first.
    bool WaitReady() {
        for (int i = 0; i < 200; ++i) {
            if (Exited()) return false;
            if (testpeers::ProcessListensOn(m_pid, m_port)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // SIGTERM, then SIGKILL after the bound. The exit status, or -1.
    int Stop(int boundMs = 40000) {
        if (m_pid <= 0) return m_status;
        ::kill(m_pid, SIGTERM);
        if (!WaitExit(boundMs)) {
            ::kill(m_pid, SIGKILL);
            WaitExit(10000);
        }
        m_pid = -1;
        return m_status;
    }

    // Waits for the process to end on its own; true when it did.
    bool WaitExit(int boundMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Exited()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Exited();
    }

    bool Exited() {
        if (m_pid <= 0) return true;
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
            return true;
        }
        return false;
    }

    int ExitStatus() const { return m_status; }
    pid_t Pid() const { return m_pid; }
    uint16_t Port() const { return m_port; }
    const std::string& Home() const { return m_home; }
    std::string Log() const { return ReadFile("kelda.log"); }

private:
    // What the collector logs when its listener can't open the port.
    static constexpr const char* kPortFailedLine = "the listener could not open its port";

    std::string m_program;
    std::string m_home;
    std::string m_settings;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
    int m_status = -1;
};

}  // namespace viewer
