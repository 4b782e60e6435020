// The viewer's folder and its profile (the INI file named after the
// executable): every local setting the document and the collector client
// read, with its default and, where there is one, its minimum.
#pragma once

#include <cstddef>
#include <string>

// The viewer folder with a trailing '/': VELMO_HOME when set, else
// $XDG_CONFIG_HOME/velmo, else ~/.config/velmo. The folder is created (mode
// 0700) when missing. Empty when no folder can be had.
std::string GetViewerFolder();

// The profile's file name inside the viewer folder: the executable's name with
// ".ini" (velmo -> velmo.ini) unless SetViewerProfileName named another one.
void SetViewerProfileName(const std::string& fileName);
std::string GetViewerProfilePath();

// Periods below this many milliseconds are raised to it.
constexpr int PROFILE_MIN_PERIOD_MS = 1000;
// Strings are read as into buffers of 256 bytes: at most 255 bytes are kept.
constexpr size_t PROFILE_MAX_STRING = 255;

// One accessor over the profile file. Reads take the file as it is at the
// moment of the call; writes create the file with mode 0600 (it can hold a
// password list) and take a wider mode of an existing file back to 0600.
// [LOGIN]: what the login dialog remembers for the next start.
struct ProfileLogin {
    int next = 0;          // non-zero: start the dialog with the values below
    std::string host;
    std::string user;
    std::string password;  // plain; stored as a password list
    int autologin = 0;     // with next: log in at start-up without the dialog
};

class CViewerProfile {
public:
    CViewerProfile() : m_path(GetViewerProfilePath()) {}
    explicit CViewerProfile(std::string path) : m_path(std::move(path)) {}

    const std::string& GetPath() const { return m_path; }

    int GetInt(const char* section, const char* key, int def) const;
    std::string GetString(const char* section, const char* key, const char* def) const;
    bool WriteString(const char* section, const char* key, const std::string& value) const;
    bool WriteInt(const char* section, const char* key, int value) const;

    // [COMM] timeout: one-second reply waits of the synchronous requests (no range check).
    int GetCommTimeout() const { return GetInt("COMM", "timeout", 20); }
    // [KELDA] port: the collector's TCP port.
    int GetCollectorPort() const { return GetInt("KELDA", "port", 0xC000); }
    // [POLLING] TIME and [KEEPALIVE] TIME, milliseconds, at least 1000.
    int GetPollingPeriod() const { return AtLeast(GetInt("POLLING", "TIME", 5000)); }
    int GetKeepAlivePeriod() const { return AtLeast(GetInt("KEEPALIVE", "TIME", 200000)); }
    // [SOCKTIMER] TIME and AUTOLOGINTIME, milliseconds, at least 1000.
    int GetSockTimerTime() const { return AtLeast(GetInt("SOCKTIMER", "TIME", 1000)); }
    int GetAutoLoginTime() const { return AtLeast(GetInt("SOCKTIMER", "AUTOLOGINTIME", 10000)); }
    // [LOG] SOCKCOMM_ERRLOG (default on) and SOCKCOMM_LOG (default off).
    bool GetSockCommErrLog() const { return GetInt("LOG", "SOCKCOMM_ERRLOG", 1) != 0; }
    bool GetSockCommLog() const { return GetInt("LOG", "SOCKCOMM_LOG", 0) != 0; }
    // [TreeConfig] ShowIPAddress and [LOGIN] REDISPLAY (application settings).
    int GetShowIPAddress() const { return GetInt("TreeConfig", "ShowIPAddress", 1); }
    int GetRedisplay() const { return GetInt("LOGIN", "REDISPLAY", 0); }
    // [ping]: true only when ping is non-zero and both templates are set; the
    // templates are left alone when ping is 0.
    bool GetPingCommands(std::string& cmdNT, std::string& cmd95) const;
    // [OPENING] open (default 1) and time (ms, default 2000): the splash.
    int GetSplashOpen() const { return GetInt("OPENING", "open", 1); }
    int GetSplashTime() const { return GetInt("OPENING", "time", 2000); }
    // [__SYSTEM_INFO] version: at most 64 bytes are used.
    std::string GetVersionText() const;
    // [SCHEDULE] library: the schedule editor's library file; a bare file
    // name lies beside the executable (default libOrvaschedule.so).
    std::string GetScheduleEditor() const { return GetString("SCHEDULE", "library", "libOrvaschedule.so"); }
    // [MONITOR] folder: the folder the UPS monitor product is installed in
    // (its program is Kelvix/kelvix32 there); empty when it isn't installed.
    std::string GetMonitorFolder() const { return GetString("MONITOR", "folder", ""); }
    // [LOGIN] next, host, user, password (a password list, read back to the
    // plain password) and autologin.
    ProfileLogin GetLogin() const;
    // Writes the five [LOGIN] keys: the password scrambled, autologin 0 when
    // next is 0. False when a write failed or the password is too long for a
    // password list.
    bool WriteLogin(const ProfileLogin& login) const;

private:
    static int AtLeast(int value) { return value < PROFILE_MIN_PERIOD_MS ? PROFILE_MIN_PERIOD_MS : value; }

    std::string m_path;
};
