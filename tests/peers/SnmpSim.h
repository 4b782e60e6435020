// Test helper: runs Debian's SNMP agent simulator on 127.0.0.1 (or on several
// loopback addresses) and a free UDP port, serving a copy of the .snmprec
// files of a data folder (one community per file, named after the file). The
// simulator runs in its own process group; the destructor ends that group
// (SIGTERM, then SIGKILL) and reaps the child, then removes the temporary
// folder. The simulator ends with the test process in any case.
//
//   testpeers::SnmpSim sim(std::string(KELDA_TEST_DATA) + "/snmp", "std_normal",
//                          "1.3.6.1.2.1.33.1.4.1.0");
//   ASSERT_TRUE(sim.Started()) << sim.LogTail();
//   plat::SnmpSetAgentPort(sim.Port());
//
// Requests() lists the objects of each request the simulator received, so a
// test can count the GETs a poll sent.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace testpeers {

class SnmpSim {
public:
    // Copies the .snmprec files of dataDir, starts the simulator and waits (at
    // most 30 s) until a GET of readyOid with readyCommunity answers.
    SnmpSim(const std::string& dataDir, const std::string& readyCommunity, const std::string& readyOid)
        : SnmpSim(dataDir, readyCommunity, readyOid, {"127.0.0.1"}) {}

    // The same, listening on each of the given IPv4 loopback addresses (one
    // port shared by all), so that several agents with host texts of their
    // own can be simulated by one process. Ready once every address answers.
    SnmpSim(const std::string& dataDir, const std::string& readyCommunity, const std::string& readyOid,
            const std::vector<std::string>& addresses)
        : m_addresses(addresses) {
        if (m_addresses.empty() || !Prepare(dataDir))
            return;
        // A port picked free may be taken before the simulator binds it: try
        // a few ports.
        for (int attempt = 0; attempt < 3 && !m_started; ++attempt) {
            m_port = FreeUdpPort();
            if (m_port == 0 || !Spawn())
                continue;
            m_started = WaitReady(readyCommunity, readyOid);
            if (!m_started)
                Stop();
        }
    }

    ~SnmpSim() {
        Stop();
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }
    SnmpSim(const SnmpSim&) = delete;
    SnmpSim& operator=(const SnmpSim&) = delete;

    bool Started() const { return m_started; }
    uint16_t Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }

    // The end of the simulator's log, for failure messages.
    std::string LogTail(size_t bytes = 4000) const {
        std::string text;
        for (const char* name : {"/snmpsim.log", "/output.txt"}) {
            std::ifstream in(m_folder + name, std::ios::binary);
            std::stringstream buffer;
            buffer << in.rdbuf();
            text += buffer.str();
        }
        return text.size() > bytes ? text.substr(text.size() - bytes) : text;
    }

    // The objects of every request the simulator has logged so far, one
    // list per request, oldest first (read from its log: "Request var-binds:
    // <oid>=<>, ..., flags: ...").
    std::vector<std::vector<std::string>> Requests() const {
        std::vector<std::vector<std::string>> requests;
        std::ifstream in(m_folder + "/snmpsim.log", std::ios::binary);
        static const std::string kMark = "Request var-binds: ";
        std::string line;
        while (std::getline(in, line)) {
            const size_t at = line.find(kMark);
            if (at == std::string::npos)
                continue;
            std::vector<std::string> oids;
            std::stringstream bindings(line.substr(at + kMark.size()));
            std::string binding;
            while (std::getline(bindings, binding, ',')) {
                const size_t start = binding.find_first_not_of(' ');
                const size_t equals = binding.find('=');
                if (start == std::string::npos || equals == std::string::npos || equals <= start ||
                    binding[start] < '0' || binding[start] > '9')
                    continue;
                oids.push_back(binding.substr(start, equals - start));
            }
            requests.push_back(std::move(oids));
        }
        return requests;
    }

    // Ends the simulator's process group and reaps the child.
    void Stop() {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        m_started = false;
    }

private:
    static std::string FindProgram() {
        for (const char* name : {"snmpsimd", "snmpsim-command-responder"}) {
            for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
                std::string path = std::string(dir) + "/" + name;
                if (::access(path.c_str(), X_OK) == 0)
                    return path;
            }
        }
        return {};
    }

    static uint16_t FreeUdpPort() {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        uint16_t port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

    // The temporary folder: data/ (the copied files), cache/ (writable by
    // the unprivileged user the simulator runs as) and the logs.
    bool Prepare(const std::string& dataDir) {
        m_program = FindProgram();
        if (m_program.empty())
            return false;
        char pattern[] = "/tmp/kelda-snmpsim-XXXXXX";
        if (!::mkdtemp(pattern))
            return false;
        m_folder = pattern;
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_directory(m_folder + "/data", ec);
        fs::create_directory(m_folder + "/cache", ec);
        for (const auto& entry : fs::directory_iterator(dataDir, ec)) {
            if (entry.path().extension() != ".snmprec")
                continue;
            const std::string target = m_folder + "/data/" + entry.path().filename().string();
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
            ::chmod(target.c_str(), 0644);
        }
        ::chmod(m_folder.c_str(), 0755);
        ::chmod((m_folder + "/data").c_str(), 0755);
        ::chmod((m_folder + "/cache").c_str(), 0755);
        if (::geteuid() == 0) {
            const passwd* user = ::getpwnam("nobody");
            const group* grp = ::getgrnam("nogroup");
            if (!user || !grp || ::chown((m_folder + "/cache").c_str(), user->pw_uid, grp->gr_gid) != 0)
                return false;
            m_dropPrivileges = true;
        }
        return true;
    }

    // The simulator itself runs in a group of its own, under a guard when it
    // drops its privileges; snmpget probes run plain.
    static bool Run(const std::vector<std::string>& args, const std::string& output, bool simulator,
                    bool dropsPrivileges, pid_t& pid) {
        ChildSpec spec;
        spec.args = args;
        spec.ownGroup = simulator;
        spec.guarded = dropsPrivileges;
        spec.Open(STDIN_FILENO, "/dev/null", O_RDONLY)
            .Open(STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_APPEND)
            .Dup(STDOUT_FILENO, STDERR_FILENO);
        pid = StartChild(spec);
        return pid > 0;
    }

    bool Spawn() {
        std::vector<std::string> args = {
            m_program,
            "--data-dir=" + m_folder + "/data",
            "--cache-dir=" + m_folder + "/cache",
            "--logging-method=file:" + m_folder + "/snmpsim.log",
        };
        for (const std::string& address : m_addresses)
            args.push_back("--agent-udpv4-endpoint=" + address + ":" + std::to_string(m_port));
        if (m_dropPrivileges) {
            args.push_back("--process-user=nobody");
            args.push_back("--process-group=nogroup");
        }
        pid_t pid = -1;
        if (!Run(args, m_folder + "/output.txt", true, m_dropPrivileges, pid))
            return false;
        m_pid = pid;
        return true;
    }

    // Asks with snmpget on every address until the simulator answers there
    // (30 s at most in all) or exits.
    bool WaitReady(const std::string& community, const std::string& oid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (const std::string& address : m_addresses)
            if (!WaitAnswer(address, community, oid, deadline))
                return false;
        return true;
    }

    bool WaitAnswer(const std::string& address, const std::string& community, const std::string& oid,
                    std::chrono::steady_clock::time_point deadline) {
        const std::string snmpget = "/usr/bin/snmpget";
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            pid_t probe = -1;
            const std::vector<std::string> args = {snmpget, "-v1", "-c", community, "-r0", "-t1",
                                                   address + ":" + std::to_string(m_port), oid};
            if (!Run(args, "/dev/null", false, false, probe))
                return false;
            int status = 0;
            if (::waitpid(probe, &status, 0) == probe && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::vector<std::string> m_addresses;
    std::string m_program;
    std::string m_folder;
    bool m_dropPrivileges = false;
    bool m_started = false;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
};

}  // namespace testpeers
