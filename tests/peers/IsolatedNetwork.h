// A made-up network in a network namespace of the calling thread: loopback,
// and a veth pair whose two ends hold two addresses of one /24 network, the
// first end carrying the default route. Threads and processes started from
// that thread afterwards live in the namespace too, so whatever they send
// to the network stays inside this machine (no host answers there but the
// two ends themselves). The thread also gets a host name of its own,
// "localhost", which names loopback only, as a Linux host name often does.
//
//   std::thread side([&] {
//       if (!testpeers::EnterIsolatedNetwork("10.213.47.1", "10.213.47.254")) return;
//       ...
//   });
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testpeers {

// Runs a program with its arguments and waits for it; true when it exited with 0.
inline bool RunQuietly(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const bool spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Moves the calling thread into new network and host-name namespaces: the
// host name "localhost", loopback up, the veth end "kelda-own" with
// ownAddress/24 and the default route, its peer "kelda-peer" with
// peerAddress/24. False when that can't be made here.
inline bool EnterIsolatedNetwork(const std::string& ownAddress, const std::string& peerAddress) {
    static constexpr char kName[] = "localhost";
    if (::unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || ::sethostname(kName, sizeof kName - 1) != 0) return false;
    return RunQuietly({"ip", "link", "set", "lo", "up"}) &&
           RunQuietly({"ip", "link", "add", "kelda-own", "type", "veth", "peer", "name", "kelda-peer"}) &&
           RunQuietly({"ip", "address", "add", ownAddress + "/24", "dev", "kelda-own"}) &&
           RunQuietly({"ip", "address", "add", peerAddress + "/24", "dev", "kelda-peer"}) &&
           RunQuietly({"ip", "link", "set", "kelda-own", "up"}) &&
           RunQuietly({"ip", "link", "set", "kelda-peer", "up"}) &&
           RunQuietly({"ip", "route", "replace", "default", "dev", "kelda-own"});
}

}  // namespace testpeers
