// Simulated UPSMAN agents for benchmarks, fast enough not to weigh in the
// figures: one thread serves any number of loopback addresses on one TCP
// port with poll(). Each agent answers LOGON, UPS_GET_INFO,
// UPS_GET_VITALDATA and LOGOFF at once (field 29 of the vital data, the
// UPS state B, is settable: 1 normal, 128 on battery), or, made silent,
// takes the connection and the requests and never answers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace benchpeers {

// Plays a group of UPSMAN agents for a collector under test, all served by one thread that owns
// the sockets. The constructor binds the listeners, creates one Agent per address in the same
// order and only then starts the thread, so the agent list never changes while the thread reads
// it. From there a request goes from Run through Accept or Serve to Answer, and its reply leaves
// on the same connection. The caller steers agents by index while the thread runs; the atomics in
// Agent and the stop flag are what the two threads share. The destructor joins the thread before
// it closes the descriptors.
class FastUpsmanAgents {
public:
    explicit FastUpsmanAgents(const std::vector<std::string>& addresses) {
        // The system picks the port on the first address, and another address may already have it
        // in use. Each new attempt starts over with a fresh port.
        for (int attempt = 0; attempt < 20 && !m_started; ++attempt)
            m_started = Listen(addresses);
        if (!m_started)
            return;
        for (size_t i = 0; i < addresses.size(); ++i)
            m_agents.push_back(std::make_unique<Agent>());
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            m_started = false;
            return;
        }
        m_thread = std::thread([this] { Run(); });
    }

    ~FastUpsmanAgents() {
        // The flag is set before the byte is written, so the woken thread finds it when it tests
        // the loop condition. The byte is never read.
        m_stop = true;
        if (m_thread.joinable()) {
            const char byte = 0;
            (void)!::write(m_wake[1], &byte, 1);
            m_thread.join();
        }
        for (int fd : m_listeners) ::close(fd);
        for (auto& [fd, connection] : m_connections) ::close(fd);
        for (int fd : m_wake)
            if (fd >= 0) ::close(fd);
    }
    FastUpsmanAgents(const FastUpsmanAgents&) = delete;
    FastUpsmanAgents& operator=(const FastUpsmanAgents&) = delete;

    bool Started() const { return m_started; }
    int Port() const { return m_port; }
    // The index is the address's position in the constructor's list and is not checked; there are
    // no agents when Listen failed. A change counts from the next data the thread receives.
    void SetSilent(size_t agent, bool silent) { m_agents[agent]->silent = silent; }
    void SetStateB(size_t agent, int value) { m_agents[agent]->stateB = value; }
    // UPS_GET_VITALDATA requests the agent answered.
    int VitalReads(size_t agent) const { return m_agents[agent]->vitalReads; }

private:
    // Held by pointer in m_agents, because atomics can be neither copied nor moved when a vector
    // grows.
    struct Agent {
        std::atomic<bool> silent{false};
        std::atomic<int> stateB{1};
        std::atomic<int> vitalReads{0};
    };
    struct Connection {
        size_t agent = 0;
        // Bytes of a request whose closing NUL has not arrived yet.
        std::string pending;
    };

    bool Listen(const std::vector<std::string>& addresses) {
        // Drops what a failed attempt left open; after the last attempt the destructor does it.
        for (int fd : m_listeners) ::close(fd);
        m_listeners.clear();
        uint16_t port = 0;
        for (const std::string& address : addresses) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                return false;
            // Stored before anything else can fail, so that every early return leaves the
            // descriptor where it gets closed.
            m_listeners.push_back(fd);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
                (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
                return false;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
                return false;
            // Port 0 let the system choose; the number read back here is used for all later
            // addresses.
            if (port == 0) {
                socklen_t length = sizeof addr;
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
                port = ntohs(addr.sin_port);
            }
        }
        m_port = port;
        return true;
    }

    // Every field is followed by a bar, the last one too: "1" and "0" give "1|0|".
    static std::string Fields(const std::vector<std::string>& fields) {
        std::string text;
        for (const std::string& f : fields) text += f + "|";
        return text;
    }

    std::string Answer(Agent& agent, const std::string& request) {
        // "WINCLIENT <client id> <command ...>"
        const size_t first = request.find(' ');
        // In "WINCLIENT 7 LOGOFF" the spaces are at 9 and 11, so the command starts at 12. With
        // fewer than two spaces the command stays empty and gets the final "0|1|".
        const size_t second = first == std::string::npos ? first : request.find(' ', first + 1);
        const std::string text = second == std::string::npos ? std::string() : request.substr(second + 1);
        const std::string command = text.substr(0, text.find(' '));
        if (command == "LOGON" || command == "LOGOFF")
            return "1|0|0|";
        if (command == "UPS_GET_INFO") {
            std::vector<std::string> info(22, "0");
            info[0] = "1";
            info[5] = "BENCHHOST";
            info[10] = "BENCH-UPS";
            info[11] = "benchups";
            info[20] = "upsman";
            return Fields(info);
        }
        if (command == "UPS_GET_VITALDATA") {
            std::vector<std::string> vital(40, "0");
            vital[0] = "1";
            vital[3] = "35.0";
            vital[4] = "100.0";
            vital[5] = "101.0";
            vital[29] = std::to_string(agent.stateB.load());
            ++agent.vitalReads;
            return Fields(vital);
        }
        return "0|1|";
    }

    void Run() {
        while (!m_stop) {
            std::vector<pollfd> fds;
            // The order gives each entry its meaning: 0 is the wake pipe, then come the listeners,
            // then the connections. With 50 listeners, entry 50 belongs to agent 49 and entry 51
            // is the first connection.
            fds.push_back({m_wake[0], POLLIN, 0});
            for (int fd : m_listeners) fds.push_back({fd, POLLIN, 0});
            for (auto& [fd, connection] : m_connections) fds.push_back({fd, POLLIN, 0});
            // A timeout or an interrupted call just leads back to the test of m_stop.
            if (::poll(fds.data(), fds.size(), 500) <= 0)
                continue;
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                // Listeners come first, so a descriptor closed by Serve cannot be reused by an
                // Accept of the same pass.
                if (i <= m_listeners.size())
                    Accept(fds[i].fd, i - 1);
                else
                    Serve(fds[i].fd);
            }
        }
    }

    void Accept(int listener, size_t agent) {
        // The listener does not block, so this takes every waiting connection and ends when
        // accept4 fails.
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            m_connections[fd].agent = agent;
        }
    }

    void Serve(int fd) {
        Connection& connection = m_connections[fd];
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            // Leaves the connection reference dangling, hence the return right after it.
            m_connections.erase(fd);
            return;
        }
        Agent& agent = *m_agents[connection.agent];
        // The data has been read but is dropped, so poll() does not report it again and it stays
        // unanswered even if the agent is made to answer later.
        if (agent.silent)
            return;
        connection.pending.append(buffer, static_cast<size_t>(n));
        // One read may hold several requests or part of one: "A", NUL, "B" answers A and keeps B
        // for the next read. The reply carries its own closing NUL.
        for (size_t end; (end = connection.pending.find('\0')) != std::string::npos;) {
            const std::string reply = Answer(agent, connection.pending.substr(0, end));
            connection.pending.erase(0, end + 1);
            // Replies are small: the socket buffer takes them whole.
            (void)!::send(fd, reply.c_str(), reply.size() + 1, MSG_NOSIGNAL);
        }
    }

    bool m_started = false;
    int m_port = 0;
    std::vector<int> m_listeners;
    std::vector<std::unique_ptr<Agent>> m_agents;
    std::map<int, Connection> m_connections;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace benchpeers
