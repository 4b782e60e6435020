// The test peers' children end with the test process, even when it is
// killed outright as ctest kills a test at its time limit: a stand-in for
// the test process starts a child as the peers do, is killed, and the child
// must be gone soon after.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "peers/ChildProcess.h"

namespace {

// Gone, or a zombie nobody has reaped yet.
bool Gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    stat >> pidText >> name >> state;
    return state == "Z";
}

uid_t RealUser(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::stoul(line.substr(4)));
    return static_cast<uid_t>(-1);
}

// One line from fd within the bound.
std::string ReadLine(int fd, int boundMs) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
    }
    return line;
}

struct Case {
    const char* what;
    bool guarded;
    bool dropsPrivileges;  // the program runs as nobody (needs root and setpriv)
};

TEST(PeerChildren, EndWithTheTestProcessWhenItIsKilled) {
    const Case cases[] = {
        {"plain child", false, false},
        {"guarded child that drops its privileges", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.dropsPrivileges && (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)) {
            std::cout << "[ SKIPPED  ] " << c.what << ": needs root and setpriv\n";
            continue;
        }
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        // The program tells its PID, then waits far longer than the test.
        testpeers::ChildSpec spec;
        const std::string sleep =
            c.dropsPrivileges ? "exec /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups sleep 120"
                              : "exec sleep 120";
        spec.args = {"/bin/sh", "-c", "echo $$; " + sleep};
        spec.guarded = c.guarded;
        spec.ownGroup = c.guarded;
        spec.Dup(fds[1], STDOUT_FILENO);

        const pid_t testProcess = ::fork();
        ASSERT_GE(testProcess, 0);
        if (testProcess == 0) {
            if (testpeers::StartChild(spec) <= 0) ::_exit(1);
            for (int i = 0; i < 1200; ++i) ::usleep(100 * 1000);  // until killed; 2 minutes at most
            ::_exit(0);
        }
        ::close(fds[1]);
        const std::string line = ReadLine(fds[0], 10000);
        ::close(fds[0]);
        const pid_t program = static_cast<pid_t>(std::atoi(line.c_str()));
        if (program <= 0) {
            ::kill(testProcess, SIGKILL);
            ::waitpid(testProcess, nullptr, 0);
            FAIL() << "the program did not start";
        }
        if (c.dropsPrivileges) {
            // Once it runs as nobody, the kernel's mark for the parent's end is gone.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (RealUser(program) == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_NE(RealUser(program), 0u);
        }
        EXPECT_FALSE(Gone(program));

        ::kill(testProcess, SIGKILL);
        ::waitpid(testProcess, nullptr, 0);
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            gone = Gone(program);
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone) << "the program outlived its test";
        if (!gone) ::kill(program, SIGKILL);  // ours, by its PID
    }
}

}  // namespace
