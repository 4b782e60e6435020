// Test helper: runs tests/peers/upsman_sim.py as a child process and scripts
// its simulated UPSMAN agents through the simulator's control port. The
// destructor stops the child by its PID (SIGTERM, then SIGKILL) and reaps it;
// it ends with the test process in any case.
//
//   testpeers::UpsmanSim sim({"127.0.0.2", "127.0.0.3"});
//   ASSERT_TRUE(sim.Started());
//   UPSMANIF::SetAgentPort(sim.AgentPort());
//   sim.Set("127.0.0.2", {{"vital.29", "128"}, {"reply.LOGON", "error:6"}});
//   sim.ServeFile("127.0.0.2", "dw_term.dat", bytes);   // what READ_NETFILE serves
//   testpeers::ReceivedFile f = sim.Received("127.0.0.2"); // what SEND_NETFILE brought
//
// The control commands and keys are documented at the top of upsman_sim.py.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"

#ifndef KELDA_PYTHON
#define KELDA_PYTHON "/usr/bin/python3"
#endif
#ifndef KELDA_PEERS_DIR
#define KELDA_PEERS_DIR "tests/peers"
#endif

namespace testpeers {

// The file an agent put together from SEND_NETFILE requests.
struct ReceivedFile {
    bool valid = false;   // the FILE reply could be read
    std::string name;     // name in the announcement
    long size = -1;       // announced size; -1 when nothing was announced
    int chunks = 0;       // chunk requests taken
    std::string data;     // the chunks' bytes in order
};

class UpsmanSim {
public:
    // Starts the simulator with agents on the given loopback addresses, all on
    // one TCP port (0: a free one). Waits at most 10 s for it to listen. A
    // given port may be taken on those addresses by another run of the same
    // test on this machine (another build's suite): the simulator is started
    // again until it can listen, for two minutes at most.
    explicit UpsmanSim(const std::vector<std::string>& agents, int port = 0,
                       const std::string& logFile = std::string()) {
        std::string list;
        for (const std::string& a : agents) list += (list.empty() ? "" : ",") + a;
        std::string script = std::string(KELDA_PEERS_DIR) + "/upsman_sim.py";
        std::string portText = std::to_string(port);
        std::vector<std::string> args = {KELDA_PYTHON, script, "--agents", list, "--port", portText};
        if (!logFile.empty()) {
            args.push_back("--log");
            args.push_back(logFile);
        }
        m_logFile = logFile;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (;;) {
            Spawn(args);
            if (Started() || port == 0 || !EndedOnATakenPort() || std::chrono::steady_clock::now() >= giveUp) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }

    ~UpsmanSim() { Stop(); }
    UpsmanSim(const UpsmanSim&) = delete;
    UpsmanSim& operator=(const UpsmanSim&) = delete;

    bool Started() const { return m_agentPort > 0 && m_control >= 0; }
    int AgentPort() const { return m_agentPort; }
    int ControlPort() const { return m_controlPort; }
    pid_t Pid() const { return m_pid; }

    // Sends one control line; returns the reply (for LOG: all lines up to and
    // including "END", joined with '\n'). Empty on a broken control link.
    std::string Command(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_control < 0) return std::string();
        std::string out = line + "\n";
        if (!SendAll(out)) return std::string();
        bool multi = line.rfind("LOG ", 0) == 0;
        std::string reply;
        for (;;) {
            std::string l;
            if (!ReadLine(l)) return std::string();
            if (!multi) return l;
            if (!reply.empty()) reply += '\n';
            reply += l;
            if (l == "END") return reply;
        }
    }

    // Sets keys of one agent (values are percent-encoded here, so any bytes pass).
    bool Set(const std::string& agent,
             std::initializer_list<std::pair<std::string, std::string>> items) {
        std::string line = "SET " + agent;
        for (const auto& item : items) line += " " + item.first + "=" + PercentEncode(item.second);
        return Command(line) == "OK";
    }
    bool Set(const std::string& agent, const std::string& key, const std::string& value) {
        return Set(agent, {{key, value}});
    }
    bool Reset(const std::string& agent) { return Command("RESET " + agent) == "OK"; }
    bool ClearLog(const std::string& agent) { return Command("CLEARLOG " + agent) == "OK"; }
    bool Add(const std::string& agent) { return Command("ADD " + agent) == "OK"; }

    // The request texts the agent received, in order (escaped as %XX where
    // not printable), e.g. "WINCLIENT 7 LOGON".
    std::vector<std::string> Log(const std::string& agent) {
        std::vector<std::string> entries;
        std::string reply = Command("LOG " + agent);
        size_t pos = 0;
        while (pos < reply.size()) {
            size_t nl = reply.find('\n', pos);
            std::string l = reply.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            pos = nl == std::string::npos ? reply.size() : nl + 1;
            if (l.rfind("> ", 0) == 0) entries.push_back(l.substr(2));
        }
        return entries;
    }

    // The same request texts without the "WINCLIENT <id> " in front.
    std::vector<std::string> Texts(const std::string& agent) {
        std::vector<std::string> texts;
        for (const std::string& entry : Log(agent)) {
            size_t first = entry.find(' ');
            size_t second = first == std::string::npos ? first : entry.find(' ', first + 1);
            texts.push_back(second == std::string::npos ? entry : entry.substr(second + 1));
        }
        return texts;
    }

    // With a log file: the requests of all agents as "<address> <request>",
    // in arrival order.
    std::vector<std::string> LoggedRequests() const {
        std::ifstream in(m_logFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Index in LoggedRequests of the first request of the agent holding
    // text, or -1.
    int FindLoggedRequest(const std::string& agent, const std::string& text) const {
        const std::vector<std::string> lines = LoggedRequests();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(agent + " ", 0) == 0 && lines[i].find(text) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }

    // The schedule file READ_NETFILE serves, with the name its header reports.
    bool ServeFile(const std::string& agent, const std::string& name, const std::string& bytes) {
        return Set(agent, {{"filename", name}, {"file", bytes}});
    }

    // The file the agent received through SEND_NETFILE.
    ReceivedFile Received(const std::string& agent) {
        ReceivedFile file;
        std::string reply = Command("FILE " + agent);
        if (reply.rfind("OK ", 0) != 0) return file;
        size_t pos = 3;
        while (pos < reply.size()) {
            size_t end = reply.find(' ', pos);
            if (end == std::string::npos) end = reply.size();
            std::string item = reply.substr(pos, end - pos);
            pos = end + 1;
            size_t eq = item.find('=');
            if (eq == std::string::npos) return file;
            std::string key = item.substr(0, eq), value = item.substr(eq + 1);
            if (key == "name") file.name = PercentDecode(value);
            else if (key == "size") file.size = std::atol(value.c_str());
            else if (key == "chunks") file.chunks = std::atoi(value.c_str());
            else if (key == "data") file.data = PercentDecode(value);
        }
        file.valid = true;
        return file;
    }

    static std::string PercentDecode(std::string_view text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size() &&
                std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    // Number of connections the agent accepted, -1 when unknown.
    int Connections(const std::string& agent) {
        std::string reply = Command("STATS " + agent);
        int connections = -1, requests = -1;
        if (std::sscanf(reply.c_str(), "OK connections=%d requests=%d", &connections, &requests) != 2) return -1;
        return connections;
    }

    static std::string PercentEncode(std::string_view text) {
        static const char hex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : text) {
            if (c <= 0x20 || c >= 0x7F || c == '%' || c == '=') {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    }

    // Stops the child (by its PID) and reaps it. Called by the destructor.
    void Stop() {
        if (m_control >= 0) {
            ::close(m_control);
            m_control = -1;
        }
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    // The simulator that did not start ended (within a second) because its
    // port was taken (exit code 3); it is reaped then.
    bool EndedOnATakenPort() {
        for (int i = 0; i < 100 && m_pid > 0; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) && WEXITSTATUS(status) == kPortTaken;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static constexpr int kPortTaken = 3;

    void Spawn(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        ChildSpec spec;
        spec.args = args;
        spec.Dup(fds[1], STDOUT_FILENO);
        const pid_t pid = StartChild(spec);
        ::close(fds[1]);
        if (pid <= 0) {
            ::close(fds[0]);
            return;
        }
        m_pid = pid;

        // Wait (bounded) for "READY <agent-port> <control-port>".
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char buffer[256];
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        int agentPort = 0, controlPort = 0;
        if (std::sscanf(line.c_str(), "READY %d %d", &agentPort, &controlPort) != 2) return;
        m_agentPort = agentPort;
        m_controlPort = controlPort;
        Connect();
    }

    void Connect() {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(m_controlPort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return;
        }
        m_control = fd;
    }

    bool SendAll(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = ::send(m_control, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // One reply line, each wait bounded by 10 s.
    bool ReadLine(std::string& line) {
        for (;;) {
            size_t nl = m_pending.find('\n');
            if (nl != std::string::npos) {
                line = m_pending.substr(0, nl);
                m_pending.erase(0, nl + 1);
                return true;
            }
            pollfd p{m_control, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;
            char buffer[4096];
            ssize_t n = ::recv(m_control, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            m_pending.append(buffer, static_cast<size_t>(n));
        }
    }

    std::string m_logFile;
    pid_t m_pid = -1;
    int m_agentPort = 0;
    int m_controlPort = 0;
    int m_control = -1;
    std::string m_pending;
    std::mutex m_mutex;
};

}  // namespace testpeers
