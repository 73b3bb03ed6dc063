#pragma once
// The program's window on a plain Win32 top-level window.

#include "ui/toolkit.h"
#include "ui/win32/win32_button.h"
#include "ui/win32/win32_label.h"
#include "ui/win32/win32_timer.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace ui::win32 {

// The window class, for programs and tests that look for the window.
inline constexpr wchar_t kWindowClassName[] = L"KelvoraWindow";

// Created hidden; Run() delivers Load, shows it in its start state and runs the message loop.
//
// Notifications go out one at a time: one that comes while a handler runs (a tick or a close
// while the handler's message box is up, say) waits until that handler has returned, and nothing
// is delivered before Load. The session ending while a handler's message box is up dismisses the
// box; the program then ends once the handler has returned, unless the handler ends it first. Every
// handler call is guarded, so no exception unwinds through user32.
class Win32Window : public Window {
  public:
    explicit Win32Window(const WindowLayout& layout);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    Label& AddLabel(const LabelLayout& layout) override;
    PushButton& AddButton(const ButtonLayout& layout) override;
    Timer& AddTimer(const std::string& name) override;
    void OnLoad(std::function<void()> handler) override;
    void OnUnload(std::function<void()> handler) override;

    // Load, show, and the message loop until the window has been closed; returns 0.
    int Run();
    // The window while it exists, otherwise null.
    HWND Handle() const { return window_; }
    // The window made last that still exists, as the owner of message boxes; may be null.
    static HWND Current();
    // Shows what a running handler has set the labels of that window to so far, as a message box
    // of the handler's comes up.
    static void ShowCurrentLabelTexts();

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // Runs a notification's handler now, or queues it while another runs or Load has not run.
    void Deliver(std::function<void()> notification);
    void DeliverNextQueued();
    // Calls a handler; a failure it lets through ends the program.
    void CallGuarded(const std::function<void()>& handler);
    // Calls a notification's handler guarded, with the labels' display held until it returns, so
    // each label draws only the last of the texts the handler gave it.
    void CallHandler(const std::function<void()>& handler);
    [[noreturn]] void Fail(const std::string& what);

    void Show();
    // The normal close: Unload, then the window goes and the loop ends.
    void Close();
    // Logoff or shutdown: dismisses a message box that is up and waits for its handler, otherwise
    // ends the session for the program at once.
    void SessionEnds();
    // The normal close, then the process ends before the system ends it.
    [[noreturn]] void EndSession();
    void Rescale(int dpi, const RECT& suggested);
    // Makes the client area exactly the layout's size at the current DPI.
    void CorrectClientSize();
    void CheckOpen() const;

    WindowLayout layout_;
    DWORD style_;
    DWORD exStyle_;
    HWND window_ = nullptr;
    int dpi_;
    std::vector<std::unique_ptr<Win32Label>> labels_;
    std::vector<std::unique_ptr<Win32Button>> buttons_;
    std::vector<std::unique_ptr<Win32Timer>> timers_;
    std::function<void()> load_;
    std::function<void()> unload_;
    std::deque<std::function<void()>> queued_;
    bool ran_ = false;
    bool loaded_ = false;
    bool handlerRunning_ = false;
    bool loopRunning_ = false;
    bool closed_ = false;
    bool failing_ = false;
    bool sessionEnding_ = false;
};

}  // namespace ui::win32
