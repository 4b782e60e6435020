/*
 * Checks addresses and runs child processes through posix_spawn. After a successful SpawnProgram
 * the caller owns the child and should pass its pid to either ReleaseProgram or WaitProgram, not
 * both, since a child can be reaped only once.
 */
#include "viewer/document/ProgramStarter.h"

#include <arpa/inet.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace {

constexpr size_t kMaxHostName = 255;

bool IsHostNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

bool IsValidHostAddress(std::string_view address) {
    if (address.empty() || address.size() > kMaxHostName) return false;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(address);
    in_addr parsed {};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) == 1) return true;
    if (address.front() == '-') return false;
    for (char c : address)
        if (!IsHostNameCharacter(c)) return false;
    return true;
}

bool SpawnProgram(const std::vector<std::string>& argv, const std::string& folder, pid_t& pid) {
    pid = -1;
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which must stay unchanged until the spawn call
    // returns. The cast only satisfies the parameter type.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // The folder change takes place in the child, so the viewer's current folder is unaffected.
    if (!folder.empty() && posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    const bool searchPath = argv[0].find('/') == std::string::npos;
    pid_t child = -1;
    const int rc = searchPath ? ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ)
                              : ::posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    pid = child;
    return true;
}

void ReleaseProgram(pid_t pid) {
    if (pid <= 0) return;
    // Without a wait the ended child would stay a zombie. The pid is captured by value because the
    // detached thread outlives this call.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

int WaitProgram(pid_t pid) {
    if (pid <= 0) return -1;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid) return -1;
    // A program ended by a signal has no exit status and gives -1, the same as a failed wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
