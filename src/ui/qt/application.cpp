#include "ui/qt/application.h"

#include "ui/qt/desktop_integration.h"
#include "ui/qt/platform_start.h"
#include "ui/qt/termination_requests.h"

#include <QApplication>

namespace ui::qt {
namespace {

const ApplicationArguments* current = nullptr;
int* keptArgc = nullptr;
char** keptArgv = nullptr;
std::shared_ptr<QApplication> kept;  // ours, held until the arguments go
std::weak_ptr<QApplication> made;    // ours, for as long as anyone holds it

}  // namespace

ApplicationArguments::ApplicationArguments(int& argc, char** argv) {
    current = this;
    keptArgc = &argc;
    keptArgv = argv;
}

ApplicationArguments::~ApplicationArguments() {
    if (current != this) return;  // a later toolkit took over
    current = nullptr;
    keptArgc = nullptr;
    keptArgv = nullptr;
    kept.reset();
}

std::shared_ptr<QApplication> ApplicationOnDemand() {
    if (std::shared_ptr<QApplication> existing = made.lock()) return existing;
    if (auto* foreign = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return std::shared_ptr<QApplication>(foreign, [](QApplication*) {});  // not ours to end
    }
    if (keptArgc == nullptr) return nullptr;
    // Starting without a taskbar button needs X11, so a Wayland session that has an X server runs
    // us on XWayland unless the user picked a platform. Without DISPLAY there is no X server to
    // try, and trying it would only print warnings before the fall-back.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM",
                qEnvironmentVariableIsEmpty("DISPLAY") ? "wayland" : "xcb;wayland");
    }
    // Repainting the label into an MIT-SHM backing store makes a synchronous X round trip on every
    // refresh: without it a shown window wakes twice per refresh instead of three times, and
    // copying a label this small over the socket costs no measurable CPU.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    std::shared_ptr<QApplication> application;
    {
        const PlatformStartWatch watch;  // no platform: one line and exit, not Qt's abort
        application = std::make_shared<QApplication>(*keptArgc, keptArgv);
    }
    IntegrateWithDesktop();
    // The program ends when its window unloads, not when a message box was the last window.
    QApplication::setQuitOnLastWindowClosed(false);
    made = application;
    kept = application;
    WatchTerminationRequests();  // a request that came before is taken by the first event loop
    return application;
}

}  // namespace ui::qt
