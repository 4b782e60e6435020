/*
 * Loads one Qt message catalogue and hands it to the application object, which must already exist.
 */
#include "viewer/ui/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallQtTranslation(const QString& folder) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return false;
    auto* translator = new QTranslator(application);
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // A translator that fails to load or install is deleted at once; otherwise its parent, the
    // application, frees it.
    if (!translator->load(QStringLiteral("qtbase_ja"), from) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}
