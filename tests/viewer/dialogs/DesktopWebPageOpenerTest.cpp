// The agent's web page goes to the desktop's URL handling as exactly the
// launcher's address; a handler registered here stands in for the browser.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include "viewer/dialogs/DesktopWebPageOpener.h"

namespace {

class UrlRecorder : public QObject {
    Q_OBJECT
public slots:
    void Open(const QUrl& url) { urls.push_back(url.toString()); }

public:
    QStringList urls;
};

TEST(DesktopWebPageOpener, TheLaunchersPageReachesTheDesktopAsItIs) {
    UrlRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
    CDesktopWebPageOpener opener;
    CMonitorLauncher launcher(std::string(), &opener);
    int error = -1;
    EXPECT_TRUE(launcher.Launch("127.0.0.5", true, error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(launcher.Launch("ups-7.example", true, error));
    EXPECT_EQ(browser.urls, (QStringList{QStringLiteral("http://127.0.0.5"), QStringLiteral("http://ups-7.example")}));
    // Only web pages: another scheme never reaches the desktop.
    EXPECT_FALSE(opener.OpenWebPage("file:///etc/passwd"));
    EXPECT_EQ(browser.urls.size(), 2);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

}  // namespace

#include "DesktopWebPageOpenerTest.moc"
