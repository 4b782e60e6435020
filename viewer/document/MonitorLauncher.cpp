/*
 * Launch checks the address first and then takes one of two paths: it passes a URL to the opener,
 * or it finds the installation folder, checks that the program exists and spawns it. Each failing
 * step sets its own error code and ends the call. A started program is handed to ReleaseProgram,
 * so nothing here waits for it.
 */
#include "viewer/document/MonitorLauncher.h"

#include <sys/stat.h>

#include "viewer/document/ProgramStarter.h"
#include "viewer/document/ViewerProfile.h"

namespace {

constexpr char kProgramFolder[] = "Kelvix";
constexpr char kProgramName[] = "kelvix32";

}  // namespace

CMonitorLauncher::CMonitorLauncher(std::string monitorFolder, IWebPageOpener* opener)
    : m_monitorFolder(std::move(monitorFolder)), m_opener(opener) {}

CMonitorLauncher::CMonitorLauncher(const CViewerProfile& profile, IWebPageOpener* opener)
    : CMonitorLauncher(profile.GetMonitorFolder(), opener) {}

std::string CMonitorLauncher::WebPageUrl(const std::string& address) { return "http://" + address; }

std::string CMonitorLauncher::MonitorProgramPath(const std::string& folder) {
    return folder + kProgramFolder + "/" + kProgramName;
}

std::vector<std::string> CMonitorLauncher::MonitorArguments(const std::string& programPath,
                                                            const std::string& address) {
    // The first element is the program's own path, as argv[0] by convention. For address ups1 the
    // second is "-a:ups1", a single argument without any quoting.
    return {programPath, "-a:" + address, "-p:tcpip", "-f:form32.ini"};
}

bool CMonitorLauncher::FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool CMonitorLauncher::FindMonitorFolder(std::string& folder, int& error) const {
    folder.clear();
    if (m_monitorFolder.empty()) {
        error = MONITOR_NOT_INSTALLED;
        return false;
    }
    folder = m_monitorFolder;
    // MonitorProgramPath joins without adding a separator, so the slash is needed here: "/opt/m"
    // becomes "/opt/m/" and then "/opt/m/Kelvix/kelvix32".
    if (folder.back() != '/') folder += '/';
    return true;
}

bool CMonitorLauncher::StartProgram(const std::vector<std::string>& argv, const std::string& folder) {
    pid_t pid = -1;
    if (!SpawnProgram(argv, folder, pid)) {
        // Clears the id of an earlier start, so GetProcessId does not report it after a failure.
        m_processId = 0;
        return false;
    }
    m_processId = pid;
    // The stored id stays after the program has ended and been reaped; the system may then give
    // the number to another process.
    ReleaseProgram(pid);
    return true;
}

bool CMonitorLauncher::Launch(const std::string& address, bool web, int& error) {
    error = 0;
    if (!IsValidHostAddress(address)) {
        error = MONITOR_START_FAILED;
        return false;
    }
    if (web) {
        // A null opener counts as a page that could not be opened.
        if (!m_opener || !m_opener->OpenWebPage(WebPageUrl(address))) {
            error = MONITOR_WEB_FAILED;
            return false;
        }
        return true;
    }
    std::string folder;
    if (!FindMonitorFolder(folder, error)) return false;
    const std::string programFolder = folder + kProgramFolder;
    const std::string program = MonitorProgramPath(folder);
    // Checked before spawning so that a missing program is reported as not installed rather than
    // as a failed start.
    if (!FileExists(program)) {
        error = MONITOR_NOT_INSTALLED;
        return false;
    }
    if (!StartProgram(MonitorArguments(program, address), programFolder)) {
        error = MONITOR_START_FAILED;
        return false;
    }
    return true;
}
