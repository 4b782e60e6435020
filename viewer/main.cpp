// velmo: the viewer of the UPS management suite.
#include <QApplication>

#include "viewer/ui/VelmoApp.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velmo"));
    // Closing the main window ends the program (the tray icon keeps none).
    QApplication::setQuitOnLastWindowClosed(true);

    CVelmoApp app;
    if (!app.InitInstance()) return 1;
    return QApplication::exec();
}
