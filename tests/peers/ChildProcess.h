// Test helper: starts a program as a child of the test process that ends
// with the test, however the test ends (its last line, a crash, or ctest
// killing it at its time limit): the kernel kills a child whose parent has
// gone (PR_SET_PDEATHSIG). A program that changes its own user or group
// loses that mark, so such a program is started "guarded": a small guard
// process of ours stands between the test and the program, forwards SIGTERM
// and SIGINT to it, kills it when the test has gone, and ends with the
// program's exit status (128 + the signal when a signal ended it). SIGKILL
// can't be forwarded: give a guarded child a group of its own and kill the
// group.
//
// The parent that counts is the thread that started the child: start
// children from a thread that lives as long as they do (the test's own).
//
//   testpeers::ChildSpec spec;
//   spec.args = {"/usr/bin/python3", "sim.py"};
//   spec.Open(STDOUT_FILENO, "/tmp/out.txt", O_WRONLY | O_CREAT | O_TRUNC).Dup(STDOUT_FILENO, STDERR_FILENO);
//   const pid_t pid = testpeers::StartChild(spec);  // ended by its PID as before
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testpeers {

struct ChildSpec {
    std::vector<std::string> args;         // the program's path first
    std::vector<std::string> environment;  // "NAME=value" entries; empty: the test's own
    bool ownGroup = false;                 // a process group of its own, numbered by its PID
    bool guarded = false;                  // the program changes its user or group

    // Standard streams, set up in the order given: a file opened on fd, or
    // fd made a copy of another descriptor.
    struct Stream {
        int fd;
        std::string path;  // empty: a copy of from
        int flags;
        mode_t mode;
        int from;
    };
    std::vector<Stream> streams;

    ChildSpec& Open(int fd, std::string path, int flags, mode_t mode = 0644) {
        streams.push_back({fd, std::move(path), flags, mode, -1});
        return *this;
    }
    ChildSpec& Dup(int from, int to) {
        streams.push_back({to, std::string(), 0, 0, from});
        return *this;
    }
};

namespace childdetail {

// Only calls that are safe between fork and exec from here on.

// The program itself: it dies with parent, its streams are set, and it
// starts with no signal blocked. Never returns.
[[noreturn]] inline void RunProgram(const ChildSpec& spec, char* const* argv, char* const* envp, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent was gone before the mark was set
    for (const ChildSpec::Stream& stream : spec.streams) {
        if (stream.path.empty()) {
            if (::dup2(stream.from, stream.fd) < 0) ::_exit(127);
            continue;
        }
        const int fd = ::open(stream.path.c_str(), stream.flags, stream.mode);
        if (fd < 0) ::_exit(127);
        if (fd != stream.fd) {
            if (::dup2(fd, stream.fd) < 0) ::_exit(127);
            ::close(fd);
        }
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// The guard: starts the program as its own child and waits for it; the
// test's end reaches the guard as SIGHUP. Never returns.
[[noreturn]] inline void Guard(const ChildSpec& spec, char* const* argv, char* const* envp, pid_t parent) {
    sigset_t watched;
    ::sigemptyset(&watched);
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::sigaddset(&watched, number);
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (::getppid() != parent) ::_exit(127);
    const pid_t guard = ::getpid();
    const pid_t program = ::fork();
    if (program < 0) ::_exit(127);
    if (program == 0) RunProgram(spec, argv, envp, guard);
    const timespec step{0, 200 * 1000 * 1000};
    for (;;) {
        siginfo_t info;
        const int got = ::sigtimedwait(&watched, &info, &step);
        if (got == SIGHUP) {
            // The test has gone: the program (and with it its group) goes too.
            ::kill(program, SIGKILL);
            if (spec.ownGroup) ::kill(0, SIGKILL);
            ::_exit(128 + SIGKILL);
        }
        if (got == SIGTERM || got == SIGINT) ::kill(program, got);
        int status = 0;
        if (::waitpid(program, &status, WNOHANG) == program)
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
}

}  // namespace childdetail

// Starts the child: its PID (the guard's when guarded), or -1 when no
// process could be made. A program that can't be run exits with 127.
inline pid_t StartChild(const ChildSpec& spec) {
    if (spec.args.empty()) return -1;
    // Everything the child reads is made before the fork.
    std::vector<char*> argv;
    for (const std::string& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (spec.environment.empty()) {
        for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
    } else {
        for (const std::string& entry : spec.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (spec.ownGroup) ::setpgid(0, 0);
        if (spec.guarded) childdetail::Guard(spec, argv.data(), envp.data(), parent);
        childdetail::RunProgram(spec, argv.data(), envp.data(), parent);
    }
    // Set on both sides, so the group is there whichever runs first.
    if (pid > 0 && spec.ownGroup) ::setpgid(pid, pid);
    return pid;
}

}  // namespace testpeers
