#include "ui/qt/desktop_integration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QString>
#include <QtGlobal>

// Outside any namespace, as Qt's resource initialiser must be.
static void LoadIconResource() { Q_INIT_RESOURCE(kelvora_icons); }

namespace ui::qt {
namespace {

// Without a session bus, the first use of one (Qt's accessibility bridge asks for it when the first
// window is shown) makes libdbus start a bus through X11 autolaunch: a dbus-launch and a
// dbus-daemon that outlive the program. No screen reader listens on a bus that nobody has yet, so
// the program then asks for none; an address libdbus has no transport for makes every connection
// fail at once and quietly.
void KeepSessionBusFromBeingStarted() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
    const QString runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The per-user bus, which libdbus finds there by itself.
    if (!runtimeDirectory.isEmpty() && QFileInfo::exists(runtimeDirectory + "/bus")) return;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

}  // namespace

void IntegrateWithDesktop() {
    KeepSessionBusFromBeingStarted();

    // The program's own file name, whatever argv[0] says: it is the window class (WM_CLASS) that
    // the entry's StartupWMClass names, and it gives the entry's name.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QCoreApplication::setApplicationName(program);
    QGuiApplication::setDesktopFileName(program.toLower().replace(u' ', u'-'));

    LoadIconResource();
    QIcon icon;
    const QDir icons(QStringLiteral(":/kelvora/icons"));
    for (const QString& file : icons.entryList(QDir::Files)) icon.addFile(icons.filePath(file));
    QGuiApplication::setWindowIcon(icon);
}

}  // namespace ui::qt
