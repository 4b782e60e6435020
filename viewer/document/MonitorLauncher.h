// Handing one UPS over to a program outside the system: the UPS agent's own
// web page, or the UPS monitor program of the companion product, started
// with the agent's address on its command line.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class CViewerProfile;

// Opens a web page in the user's browser; the windows implement it.
class IWebPageOpener {
public:
    virtual ~IWebPageOpener() = default;
    virtual bool OpenWebPage(const std::string& url) = 0;
};

// Errors of CMonitorLauncher::Launch.
constexpr int MONITOR_NOT_INSTALLED = 1000;   // no monitor product, or its program is missing
constexpr int MONITOR_START_FAILED = 1001;    // the program failed to start (or the address was refused)
constexpr int MONITOR_WEB_FAILED = 31;        // the page could not be opened

class CMonitorLauncher {
public:
    // monitorFolder: where the monitor product is installed (profile
    // [MONITOR] folder), empty when it isn't; opener: the web page's opener.
    CMonitorLauncher(std::string monitorFolder, IWebPageOpener* opener);
    CMonitorLauncher(const CViewerProfile& profile, IWebPageOpener* opener);
    virtual ~CMonitorLauncher() = default;

    // Opens the agent's web page (web) or starts the monitor program for the
    // address; error is 0 on success, else one of the errors above. The
    // address must be a valid host address: it reaches the other program as
    // one argument of its own.
    bool Launch(const std::string& address, bool web, int& error);
    // The product's folder with a trailing '/'; MONITOR_NOT_INSTALLED when
    // there is none.
    bool FindMonitorFolder(std::string& folder, int& error) const;
    static bool FileExists(const std::string& path);
    // Starts the program (argv) in folder; the viewer does not wait for it.
    bool StartProgram(const std::vector<std::string>& argv, const std::string& folder);

    pid_t GetProcessId() const { return m_processId; }

    // What Launch starts: the program path and its arguments for an address.
    static std::string MonitorProgramPath(const std::string& folder);
    static std::vector<std::string> MonitorArguments(const std::string& programPath, const std::string& address);
    static std::string WebPageUrl(const std::string& address);

private:
    std::string m_monitorFolder;
    IWebPageOpener* m_opener;
    pid_t m_processId = 0;
};
