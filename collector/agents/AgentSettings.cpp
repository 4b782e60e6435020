#include "collector/agents/AgentSettings.h"

#include <cstdint>

#include "collector/agents/UPSMANIF.h"
#include "collector/service/IniFile.h"

void LoadAgentSettings() {
    const IniFile ini("UPSdef.ini");
    int key = 0;
    if (!ini.GetInt(AGENT_SETTINGS_SECTION, AGENT_KEY_NAME, key) || key < 0 || key > 255)
        key = 0;
    UPSMANIF::SetPasswordRestoreKey(static_cast<uint8_t>(key));
}
