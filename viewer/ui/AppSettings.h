// The application's own settings from the viewer profile: the show-address
// flag ([TreeConfig] ShowIPAddress, kept but not acted on), the redisplay
// flag ([LOGIN] REDISPLAY: show the login dialog again after a failed
// login) and the ping command templates.
#pragma once

#include <string>

#include "viewer/document/ViewerProfile.h"

class CAppSettings {
public:
    explicit CAppSettings(CViewerProfile profile = CViewerProfile()) : m_profile(std::move(profile)) {}
    virtual ~CAppSettings() = default;

    // Reads both flags (any integer is taken as it is).
    void Load();
    int GetRedisplay() const { return m_redisplay; }
    int GetShowAddress() const { return m_showAddress; }
    // [ping]: false when ping is 0 (the strings are left alone) or either
    // template is empty. Read from the profile at each call.
    bool GetPingCommands(std::string& cmdNT, std::string& cmd95) const;

    const CViewerProfile& GetProfile() const { return m_profile; }

private:
    CViewerProfile m_profile;
    int m_showAddress = 1;
    int m_redisplay = 0;
};
