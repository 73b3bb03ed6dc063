#pragma once
// Looking at the toolkit's windows from a test the way another program would: through user32.

#include "ui/win32/win32_api.h"  // windows.h without its CreateWindow macro

#include <functional>
#include <string>
#include <vector>

namespace win32_testing {

// Whether wine has an X display to put windows on. Only a local run lacks one; CI always sets
// DISPLAY, so the window tests never skip there.
bool HaveDisplay();

// The toolkit window with this caption in this process; null when there is none.
HWND FindToolkitWindow(const std::string& caption);

// Waits up to timeoutMs for the toolkit window of process processId, shown or not.
HWND WaitForToolkitWindow(DWORD processId, int timeoutMs);

// The child controls of window whose class is windowClass ("Static", "Button"), in creation order.
std::vector<HWND> ChildControls(HWND window, const wchar_t* windowClass);

// The control's rectangle in its parent's client coordinates.
RECT ControlRect(HWND control);

// A window's text as UTF-16, read through WM_GETTEXT so it works across threads and processes.
std::wstring WindowText(HWND window);

// What a message box showed before it was dismissed.
struct MessageBoxSeen {
    bool found = false;
    std::string title;
    std::string text;
    HWND owner = nullptr;
    int buttons = 0;
};

// Waits up to timeoutMs for a visible message box (class #32770) of process processId, reads
// it, runs beforeDismissing, and dismisses it with OK.
MessageBoxSeen DismissMessageBox(DWORD processId, int timeoutMs,
                                 const std::function<void()>& beforeDismissing = {});

// Runs action on this thread's message loop after delayMs, once; the loop must be running then.
void After(int delayMs, std::function<void()> action);

// Ends the process with an error if the test has not finished within seconds: a window loop that
// never ends would otherwise hang the suite.
class Watchdog {
  public:
    explicit Watchdog(int seconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    HANDLE done_;
    HANDLE thread_;
    int seconds_;
};

}  // namespace win32_testing
