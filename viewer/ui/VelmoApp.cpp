#include "viewer/ui/VelmoApp.h"

#include "viewer/dialogs/SplashDlg.h"
#include "viewer/document/VelmoDoc.h"
#include "viewer/document/ViewerProfile.h"
#include "viewer/ui/MainFrame.h"
#include "viewer/ui/QtTranslation.h"

CVelmoApp::CVelmoApp() = default;

CVelmoApp::~CVelmoApp() {
    m_frame.reset();
    m_doc.reset();
}

bool CVelmoApp::InitInstance() {
    // Without it Qt's own texts stay English; the viewer runs all the same.
    InstallQtTranslation();

    // The profile: velmo.ini for velmo, monitor.ini for a copy named monitor.
    m_profilePath = GetViewerProfilePath();
    const CViewerProfile profile(m_profilePath);
    m_settings = std::make_unique<CAppSettings>(profile);

    {
        CSplashDlg splash(m_profilePath, GetViewerFolder() + "Logo.bmp");
        splash.DoModal();
    }

    // The document starts the collector client's thread.
    m_doc = std::make_unique<CVelmoDoc>(profile);
    m_frame = std::make_unique<CMainFrame>(*m_doc, *m_settings);

    m_settings->Load();
    m_frame->show();

    const ProfileLogin login = profile.GetLogin();
    if (login.next != 0 && login.autologin != 0) m_frame->AutoLogin(login.host, login.user, login.password);
    return true;
}
