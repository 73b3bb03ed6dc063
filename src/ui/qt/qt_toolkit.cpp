#include "ui/qt/qt_toolkit.h"

#include "platform/termination_signals.h"
#include "ui/native_toolkit.h"
#include "ui/qt/qt_window.h"
#include "ui/qt/uncaught_failure.h"

#include <QApplication>
#include <QMessageBox>

#include <stdexcept>

namespace ui::qt {
namespace {

// The one application object, shared by the toolkit and its windows so it goes last.
std::shared_ptr<QApplication> Application(int& argc, char** argv) {
    static std::weak_ptr<QApplication> made;
    if (std::shared_ptr<QApplication> existing = made.lock()) return existing;
    if (auto* foreign = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return std::shared_ptr<QApplication>(foreign, [](QApplication*) {});  // not ours to end
    }
    // Starting minimised and without a taskbar button needs X11, so a Wayland session runs us on
    // XWayland unless the user picked a platform.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb;wayland");
    auto application = std::make_shared<QApplication>(argc, argv);
    // The program ends when its window unloads, not when a message box was the last window.
    QApplication::setQuitOnLastWindowClosed(false);
    made = application;
    return application;
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QtToolkit::QtToolkit(int& argc, char** argv) : application_(Application(argc, argv)) {
    platform::WatchTerminationRequests();  // a request from now on closes the window once it runs
}

std::unique_ptr<Window> QtToolkit::CreateWindow(const WindowLayout& layout) {
    return std::make_unique<QtWindow>(application_, layout);
}

int QtToolkit::Run(Window& window) {
    auto* qtWindow = dynamic_cast<QtWindow*>(&window);
    if (qtWindow == nullptr) throw std::invalid_argument("Run needs a window of this toolkit");
    return qtWindow->Run();
}

void QtToolkit::ShowMessage(const std::string& text, const std::string& title) {
    QMessageBox box(QMessageBox::NoIcon, FromUtf8(title), FromUtf8(text), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("message"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void QtToolkit::EndProgram(int status) { EndProcess(status); }

}  // namespace ui::qt

namespace ui {

std::unique_ptr<Toolkit> CreateNativeToolkit(int& argc, char** argv) {
    return std::make_unique<qt::QtToolkit>(argc, argv);
}

}  // namespace ui
