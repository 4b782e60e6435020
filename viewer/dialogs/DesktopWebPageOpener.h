// The agent's web page in the user's browser, through the desktop's URL
// handling (no shell, no command line).
#pragma once

#include "viewer/document/MonitorLauncher.h"

class CDesktopWebPageOpener : public IWebPageOpener {
public:
    bool OpenWebPage(const std::string& url) override;
};
