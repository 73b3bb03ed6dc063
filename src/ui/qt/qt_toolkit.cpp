/*
 * Puts the Qt window, message box and process functions behind the general toolkit interface, with
 * CreateNativeToolkit handing the result out as a plain Toolkit.
 */
#include "ui/qt/qt_toolkit.h"

#include "ui/native_toolkit.h"
#include "ui/qt/application.h"
#include "ui/qt/message_box.h"
#include "ui/qt/qt_window.h"
#include "ui/qt/termination_requests.h"
#include "ui/qt/uncaught_failure.h"

#include <stdexcept>
#include <utility>

namespace ui::qt {

QtToolkit::QtToolkit(int& argc, char** argv) : arguments_(argc, argv) {
    WatchTerminationRequests();  // a request from now on closes the window once it runs
}

std::unique_ptr<Window> QtToolkit::CreateMainWindow(const WindowLayout& layout) {
    return std::make_unique<QtWindow>(layout);
}

int QtToolkit::Run(Window& window) {
    // The interface accepts a Window of whatever kind; one that is not a QtWindow casts to null
    // and is refused before its Load.
    auto* qtWindow = dynamic_cast<QtWindow*>(&window);
    if (qtWindow == nullptr) throw std::invalid_argument("Run needs a window of this toolkit");
    return qtWindow->Run();
}

void QtToolkit::ShowMessage(const std::string& text, const std::string& title,
                            const std::string& details) {
    // The title goes before the text here, the reverse of this method's own order; both are
    // strings, so a swap would still compile.
    ShowMessageBox(QMessageBox::NoIcon, title, text, "message", details);
}

void QtToolkit::EndProgram(int status) { EndProcess(status); }

void QtToolkit::OnUncaughtFailure(std::function<void()> handler) {
    SetUncaughtFailureHandler(std::move(handler));
}

}  // namespace ui::qt

namespace ui {

std::unique_ptr<Toolkit> CreateNativeToolkit(int& argc, char** argv) {
    return std::make_unique<qt::QtToolkit>(argc, argv);
}

}  // namespace ui
