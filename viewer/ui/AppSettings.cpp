/*
 * Reads settings through the profile object; both flags keep their defaults until Load runs.
 */
#include "viewer/ui/AppSettings.h"

void CAppSettings::Load() {
    m_showAddress = m_profile.GetShowIPAddress();
    m_redisplay = m_profile.GetRedisplay();
}

bool CAppSettings::GetPingCommands(std::string& cmdNT, std::string& cmd95) const {
    return m_profile.GetPingCommands(cmdNT, cmd95);
}
