#include "collector/server/SessionSettings.h"

#include "collector/model/UserList.h"
#include "collector/service/IniFile.h"
#include "collector/service/ServiceLog.h"

std::atomic<int> g_nSessionTimeout{DEFAULT_SESSION_TIMEOUT};
std::atomic<int> g_nSessionWait{DEFAULT_SESSION_WAIT_MS};

int InitSessionSettings(int maxUsers, int timeout) {
    LoadUserList(maxUsers);
    if (g_userList.GetPassword(1).value_or(std::string()).empty())
        WriteLog(LOG_WARNING, 0x40000,
                 "InitSessionSettings the root user has no password: it can log on only from 127.0.0.1");
    g_nSessionTimeout = timeout;
    g_nSessionWait = DEFAULT_SESSION_WAIT_MS;

    IniFile settings("UPSdef.ini");
    int wait = 0;
    const int present = settings.GetInt("userthread", "time", wait);
    if (present && wait >= 0 && wait <= MAX_SESSION_WAIT_MS) g_nSessionWait = wait;
    return present;
}

uint32_t SessionSliceMs(int timeout) {
    // Whole seconds, as the setting is documented; never a zero slice, which
    // would make a session spin and drop a viewer after 102 instant polls.
    const int seconds = timeout / 100;
    return seconds < 1 ? 1000u : static_cast<uint32_t>(seconds) * 1000u;
}
