// The viewer application: what happens between the program's start and its
// main window on screen. It owns the profile's application settings, the
// document (and with it the collector client's thread) and the main window,
// and logs in by itself when the last login asked for that.
#pragma once

#include <memory>
#include <string>

#include "viewer/ui/AppSettings.h"

class CMainFrame;
class CVelmoDoc;

class CVelmoApp {
public:
    CVelmoApp();
    // The window goes before the document it reports to.
    ~CVelmoApp();
    CVelmoApp(const CVelmoApp&) = delete;
    CVelmoApp& operator=(const CVelmoApp&) = delete;

    // The start-up sequence, with a QApplication in place: Qt's own texts in
    // Japanese (QtTranslation.h), the splash, the document and the main
    // window, the settings, the window shown, the automatic login. False ends
    // the program.
    bool InitInstance();

    CAppSettings& GetSettings() { return *m_settings; }
    CMainFrame* GetMainFrame() const { return m_frame.get(); }
    CVelmoDoc* GetDocument() const { return m_doc.get(); }
    // The profile every setting is read from: the viewer folder's INI file
    // named after the executable.
    const std::string& GetProfilePath() const { return m_profilePath; }

private:
    std::string m_profilePath;
    std::unique_ptr<CAppSettings> m_settings;
    std::unique_ptr<CVelmoDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;
};
