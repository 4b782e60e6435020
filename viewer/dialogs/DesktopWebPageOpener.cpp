/*
 * Passes a URL to the desktop only if it parses strictly with scheme http; others, https included,
 * return false.
 */
#include "viewer/dialogs/DesktopWebPageOpener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

bool CDesktopWebPageOpener::OpenWebPage(const std::string& url) {
    const QUrl page(QString::fromStdString(url), QUrl::StrictMode);
    if (!page.isValid() || page.scheme() != QStringLiteral("http")) return false;
    return QDesktopServices::openUrl(page);
}
