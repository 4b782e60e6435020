// Qt draws some texts of the viewer itself: the buttons of message boxes and
// the file, print, page setup and print preview dialogs. Every other text of
// the viewer is Japanese, so these come from Qt's own Japanese translation,
// whatever the user's locale.
#pragma once

#include <QString>

// Installs Qt's Japanese translation from folder (by default where Qt keeps
// its translations) into the running application. False when it isn't
// there: Qt's texts then stay English and the viewer runs all the same.
bool InstallQtTranslation(const QString& folder = QString());
