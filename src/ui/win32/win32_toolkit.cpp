/*
 * Connects the toolkit interface to the Win32 code: the factory makes the toolkit, and the toolkit
 * makes windows and passes on their message loop, message boxes and the end of the process. It
 * holds no state of its own. The current window and the uncaught-failure handler are shared by the
 * whole process, so a second toolkit would use the same ones.
 */
#include "ui/win32/win32_toolkit.h"

#include "ui/native_toolkit.h"
#include "ui/win32/message_box.h"
#include "ui/win32/program_end.h"
#include "ui/win32/uncaught_failure.h"
#include "ui/win32/win32_window.h"

#include <windows.h>

#include <commctrl.h>

#include <stdexcept>
#include <utility>

namespace ui {

std::unique_ptr<Toolkit> CreateNativeToolkit(int&, char**) {
    return std::make_unique<win32::Win32Toolkit>();
}

}  // namespace ui

namespace ui::win32 {

Win32Toolkit::Win32Toolkit() {
    // With the program's manifest asking for common controls 6 this gives buttons the system's
    // current look.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
}

std::unique_ptr<Window> Win32Toolkit::CreateMainWindow(const WindowLayout& layout) {
    return std::make_unique<Win32Window>(layout);
}

int Win32Toolkit::Run(Window& window) {
    auto* native = dynamic_cast<Win32Window*>(&window);
    if (!native) throw std::invalid_argument("Run needs a window made by this toolkit");
    return native->Run();
}

void Win32Toolkit::ShowMessage(const std::string& text, const std::string& title,
                               const std::string& details) {
    // While a handler runs, its label texts are held back; without this the window would show the
    // old ones for as long as the box is up.
    Win32Window::ShowCurrentLabelTexts();
    ShowMessageBox(Win32Window::Current(), details.empty() ? text : text + "\n\n" + details, title,
                   0);
}

void Win32Toolkit::EndProgram(int status) { EndProcessNow(status); }

void Win32Toolkit::OnUncaughtFailure(std::function<void()> handler) {
    SetUncaughtFailureHandler(std::move(handler));
}

}  // namespace ui::win32
