#include "platform/ServiceControl.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/AtomicFile.h"

namespace plat {

namespace {

std::string EnvOr(const char* name, const char* def) {
    const char* value = std::getenv(name);
    return (value && *value) ? value : def;
}

// A unit name is a plain file name: no folder parts, nothing the unit syntax
// would read differently.
bool IsPlainUnitName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.' || c == '@';
        if (!ok)
            return false;
    }
    return true;
}

bool HasControlChar(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// '%' starts a specifier in unit files; "%%" is a literal percent sign.
std::string EscapePercent(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

// The program path as the first word of ExecStart: quoted when it holds
// blanks, quotes or backslashes; '$' doubled so no variable is expanded.
std::string ExecWord(const std::string& path) {
    bool quote = path.find_first_of(" \t\"'\\;") != std::string::npos;
    std::string out;
    if (quote)
        out += '"';
    for (char c : EscapePercent(path)) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '$')
            out += '$';
        out += c;
    }
    if (quote)
        out += '"';
    return out;
}

// A path as one word of a path list (ReadWritePaths=, BindPaths=): quoted
// when it holds blanks, quotes or backslashes, which are escaped.
std::string PathWord(const std::string& path) {
    bool quote = path.find_first_of(" \t\"'\\;") != std::string::npos;
    std::string out;
    if (quote)
        out += '"';
    for (char c : EscapePercent(path)) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    if (quote)
        out += '"';
    return out;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

// True when the folder lies where ProtectHome= hides everything.
bool IsUnderHomeFolders(const std::string& folder) {
    for (const char* top : {"/home", "/root", "/run/user"}) {
        const std::string prefix(top);
        if (folder == prefix || folder.compare(0, prefix.size() + 1, prefix + "/") == 0)
            return true;
    }
    return false;
}

std::string UnitText(const ServiceUnit& unit) {
    std::string folder = unit.writableFolder.empty() ? FolderOf(unit.execPath) : unit.writableFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::string text;
    text += "[Unit]\n";
    text += "Description=" + EscapePercent(unit.description) + "\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "ExecStart=" + ExecWord(unit.execPath) + "\n";
    text += "Restart=on-failure\n";
    text += "RestartSec=5\n";
    text += "TimeoutStopSec=" + std::to_string(unit.stopTimeoutSec) + "\n";
    // Confinement. The collector listens on an unprivileged port, reaches its
    // agents as a TCP and UDP client, logs to the journal through syslog and
    // writes nothing but its program folder.
    text += "UMask=0077\n";
    text += "NoNewPrivileges=yes\n";
    text += "CapabilityBoundingSet=\n";
    text += "AmbientCapabilities=\n";
    text += "ProtectSystem=strict\n";
    text += "ReadWritePaths=" + PathWord(folder) + "\n";
    if (IsUnderHomeFolders(folder)) {
        // Everything of the home folders is hidden but the program folder.
        text += "ProtectHome=tmpfs\n";
        text += "BindPaths=" + PathWord(folder) + "\n";
    } else {
        text += "ProtectHome=yes\n";
    }
    text += "PrivateTmp=yes\n";
    text += "PrivateDevices=yes\n";
    text += "PrivateMounts=yes\n";
    text += "ProtectKernelTunables=yes\n";
    text += "ProtectKernelModules=yes\n";
    text += "ProtectKernelLogs=yes\n";
    text += "ProtectControlGroups=yes\n";
    text += "ProtectClock=yes\n";
    text += "ProtectHostname=yes\n";
    text += "ProtectProc=invisible\n";
    text += "RestrictNamespaces=yes\n";
    text += "RestrictRealtime=yes\n";
    text += "RestrictSUIDSGID=yes\n";
    text += "LockPersonality=yes\n";
    text += "MemoryDenyWriteExecute=yes\n";
    text += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n";
    text += "SystemCallArchitectures=native\n";
    text += "SystemCallFilter=@system-service\n";
    text += "SystemCallFilter=~@privileged @resources\n";
    text += "SystemCallErrorNumber=EPERM\n";
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

// Runs the systemctl command with the given arguments, without a shell.
// True when it ran and exited with 0.
bool RunSystemctl(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    std::string command = SystemctlCommand();
    size_t pos = 0;
    while (pos < command.size()) {
        size_t start = command.find_first_not_of(" \t", pos);
        if (start == std::string::npos)
            break;
        size_t end = command.find_first_of(" \t", start);
        if (end == std::string::npos)
            end = command.size();
        words.push_back(command.substr(start, end - start));
        pos = end;
    }
    if (words.empty())
        return false;
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);  // stop signals may be blocked here
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::atomic<void (*)()> g_stopHandler{nullptr};
std::atomic<bool> g_stopWatcherStarted{false};

}  // namespace

std::string UnitDirectory() { return EnvOr("KELDA_UNIT_DIR", "/etc/systemd/system"); }

std::string SystemctlCommand() { return EnvOr("KELDA_SYSTEMCTL", "systemctl"); }

ServiceResult InstallService(const ServiceUnit& unit) {
    std::string dir = UnitDirectory();
    if (!IsFolder(dir) || ::access(dir.c_str(), W_OK) != 0)
        return ServiceResult::ManagerUnavailable;
    if (!IsPlainUnitName(unit.name) || unit.execPath.empty() || unit.execPath[0] != '/' ||
        HasControlChar(unit.execPath) || HasControlChar(unit.description) ||
        (!unit.writableFolder.empty() && (unit.writableFolder[0] != '/' || HasControlChar(unit.writableFolder))))
        return ServiceResult::ServiceFailed;

    std::string path = dir + "/" + unit.name + ".service";
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return ServiceResult::ServiceFailed;  // the service exists already
    if (!WriteFileAtomically(path, UnitText(unit), 0644))
        return ServiceResult::ServiceFailed;
    if (!RunSystemctl({"daemon-reload"}) || !RunSystemctl({"enable", unit.name + ".service"})) {
        // Take the half-made service back, so a later setup starts clean.
        ::unlink(path.c_str());
        RunSystemctl({"daemon-reload"});
        return ServiceResult::ServiceFailed;
    }
    return ServiceResult::Ok;
}

ServiceResult RemoveService(const std::string& name) {
    std::string dir = UnitDirectory();
    if (!IsFolder(dir) || ::access(dir.c_str(), W_OK) != 0)
        return ServiceResult::ManagerUnavailable;
    if (!IsPlainUnitName(name))
        return ServiceResult::ServiceFailed;
    std::string path = dir + "/" + name + ".service";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return ServiceResult::ServiceFailed;
    if (!RunSystemctl({"disable", name + ".service"}))
        return ServiceResult::RemoveFailed;
    if (::unlink(path.c_str()) != 0)
        return ServiceResult::RemoveFailed;
    RunSystemctl({"daemon-reload"});  // the unit is gone either way
    return ServiceResult::Ok;
}

bool NotifyServiceManager(const std::string& state) {
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    if (!socketName || !*socketName || (socketName[0] != '/' && socketName[0] != '@'))
        return false;
    std::string name = socketName;
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (name.size() > sizeof addr.sun_path)
        return false;
    if (name[0] == '/' && name.size() == sizeof addr.sun_path)
        return false;  // no room for the terminating zero
    name.copy(addr.sun_path, name.size());
    if (name[0] == '@')
        addr.sun_path[0] = '\0';  // abstract socket
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                              (name[0] == '/' ? 1 : 0));

    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&addr), length);
    ::close(fd);
    return sent >= 0 && static_cast<size_t>(sent) == state.size();
}

void OnStopSignal(void (*handler)()) {
    g_stopHandler = handler;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (g_stopWatcherStarted.exchange(true))
        return;
    // The watcher inherits the blocked mask and takes the signals with sigwait,
    // so the handler runs on an ordinary thread.
    std::thread([set] {
        bool called = false;
        for (;;) {
            int signal = 0;
            if (::sigwait(&set, &signal) != 0)
                continue;
            if (called)
                continue;  // later signals are ignored
            called = true;
            if (auto h = g_stopHandler.load())
                h();
        }
    }).detach();
}

}  // namespace plat
