#include "ui/win32/win32_window.h"

#include "platform/utf.h"
#include "platform/windows_error.h"
#include "ui/win32/dpi_scale.h"
#include "ui/win32/message_box.h"
#include "ui/win32/program_end.h"
#include "ui/win32/uncaught_failure.h"

#include <stdexcept>

namespace ui::win32 {
namespace {

// Posted to the window to deliver the next queued notification.
constexpr UINT kDeliverQueued = WM_APP + 1;
// Control identifiers start above IDOK, IDCANCEL and the other dialog commands.
constexpr int kFirstControlId = 100;

Win32Window* current = nullptr;

void RegisterWindowClass(WNDPROC procedure) {
    static const bool registered = [procedure] {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = instance;
        // The program's icon is resource 1 when the program carries one.
        windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        if (!windowClass.hIcon) windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kWindowClassName;
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            throw std::runtime_error("cannot register the window class: " +
                                     platform::WindowsErrorText(GetLastError()));
        }
        return true;
    }();
    (void)registered;
}

}  // namespace

Win32Window::Win32Window(const WindowLayout& layout)
    : layout_(layout),
      style_(WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
             (layout.maximiseButton ? WS_MAXIMIZEBOX : 0)),
      // A tool window gets no taskbar button.
      exStyle_(layout.startState == StartState::MinimisedWithoutTaskbarButton ? WS_EX_TOOLWINDOW
                                                                              : 0),
      dpi_(DpiOfScreen()) {
    RegisterWindowClass(&Win32Window::Procedure);
    const int width = TwipsToPixels(layout_.clientWidth, dpi_);
    const int height = TwipsToPixels(layout_.clientHeight, dpi_);
    SIZE outer = OuterSize(width, height, style_, exStyle_, dpi_);
    HWND created =
        CreateWindowExW(exStyle_, kWindowClassName, platform::ToWide(layout_.caption).c_str(),
                        style_, CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr,
                        GetModuleHandleW(nullptr), this);
    if (!created) {
        throw std::runtime_error("cannot create the window \"" + layout_.caption +
                                 "\": " + platform::WindowsErrorText(GetLastError()));
    }
    // The monitor the system placed the window on decides its DPI.
    const int dpi = DpiOfWindow(window_);
    if (dpi != dpi_) {
        dpi_ = dpi;
        outer = OuterSize(TwipsToPixels(layout_.clientWidth, dpi_),
                          TwipsToPixels(layout_.clientHeight, dpi_), style_, exStyle_, dpi_);
        SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    CorrectClientSize();
    current = this;
}

Win32Window::~Win32Window() {
    if (current == this) current = nullptr;
    if (window_) DestroyWindow(window_);
}

HWND Win32Window::Current() { return current ? current->window_ : nullptr; }

void Win32Window::ShowCurrentLabelTexts() {
    if (!current) return;
    for (auto& label : current->labels_) label->ShowKeptText();
}

void Win32Window::CheckOpen() const {
    if (!window_) throw std::logic_error("the window \"" + layout_.caption + "\" has been closed");
}

Label& Win32Window::AddLabel(const LabelLayout& layout) {
    CheckOpen();
    const int id = kFirstControlId + static_cast<int>(labels_.size() + buttons_.size());
    return *labels_.emplace_back(std::make_unique<Win32Label>(window_, id, layout, dpi_));
}

PushButton& Win32Window::AddButton(const ButtonLayout& layout) {
    CheckOpen();
    const int id = kFirstControlId + static_cast<int>(labels_.size() + buttons_.size());
    return *buttons_.emplace_back(std::make_unique<Win32Button>(window_, id, layout, dpi_));
}

Timer& Win32Window::AddTimer(const std::string&) {
    CheckOpen();
    return *timers_.emplace_back(std::make_unique<Win32Timer>(window_, timers_.size() + 1));
}

void Win32Window::OnLoad(std::function<void()> handler) { load_ = std::move(handler); }

void Win32Window::OnUnload(std::function<void()> handler) { unload_ = std::move(handler); }

int Win32Window::Run() {
    if (ran_) throw std::logic_error("the window \"" + layout_.caption + "\" has run already");
    CheckOpen();
    ran_ = true;
    handlerRunning_ = true;
    if (load_) CallHandler(load_);
    handlerRunning_ = false;
    loaded_ = true;
    if (sessionEnding_) EndSession();
    Show();
    if (!queued_.empty()) PostMessageW(window_, kDeliverQueued, 0, 0);

    loopRunning_ = true;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab and the keyboard work among the controls as in a dialog.
        if (window_ && IsDialogMessageW(window_, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    loopRunning_ = false;
    return 0;
}

void Win32Window::Show() {
    if (layout_.startState == StartState::Normal) {
        ShowWindow(window_, SW_SHOWNORMAL);
        UpdateWindow(window_);
    } else {
        // Minimised without taking the focus from what the user is doing.
        ShowWindow(window_, SW_SHOWMINNOACTIVE);
    }
}

void Win32Window::Deliver(std::function<void()> notification) {
    if (closed_ || failing_) return;
    if (handlerRunning_ || !loaded_) {
        queued_.push_back(std::move(notification));
        return;
    }
    handlerRunning_ = true;
    CallHandler(notification);
    handlerRunning_ = false;
    if (sessionEnding_) EndSession();
    if (!queued_.empty() && window_) PostMessageW(window_, kDeliverQueued, 0, 0);
}

void Win32Window::DeliverNextQueued() {
    // While a handler runs, the one that follows it posts this again when it has returned.
    if (queued_.empty() || handlerRunning_) return;
    std::function<void()> next = std::move(queued_.front());
    queued_.pop_front();
    Deliver(std::move(next));
}

void Win32Window::CallGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& failure) {
        Fail(failure.what());
    } catch (...) {
        Fail("an exception that is not a std::exception");
    }
}

void Win32Window::CallHandler(const std::function<void()>& handler) {
    for (auto& label : labels_) label->HoldDisplay();
    // Showing the texts can fail too (a font that cannot be made), and then fails as the handler.
    CallGuarded([&] {
        handler();
        for (auto& label : labels_) label->ReleaseDisplay();
    });
}

void Win32Window::Fail(const std::string& what) {
    failing_ = true;
    queued_.clear();
    EndWithUncaughtFailure(window_, what, !sessionEnding_);
}

void Win32Window::Close() {
    if (closed_) return;
    closed_ = true;
    queued_.clear();
    if (unload_) CallGuarded(unload_);
    DestroyWindow(window_);
}

void Win32Window::SessionEnds() {
    sessionEnding_ = true;
    if (MessageBoxOpen()) {
        // The box's caller goes on from here. It may end the program itself (an open failure, an
        // uncaught failure); otherwise the session end follows when its handler has returned, so
        // no handler is cut off in the middle.
        DismissMessageBoxesForSessionEnd();
        return;
    }
    DismissMessageBoxes();  // nothing is to wait for an answer from now on
    EndSession();
}

void Win32Window::EndSession() {
    // The normal close, then the process ends before the system ends it. Nothing is unloaded that
    // was never loaded, nor after a failure that is ending the program anyway.
    if (loaded_ && !closed_ && !failing_) {
        closed_ = true;
        handlerRunning_ = true;
        if (unload_) CallGuarded(unload_);
    }
    EndProcessNow(0);
}

void Win32Window::Rescale(int dpi, const RECT& suggested) {
    dpi_ = dpi;
    // The position the system suggests, but the size from the layout so the client area stays
    // exact in spite of rounding.
    const SIZE outer = OuterSize(TwipsToPixels(layout_.clientWidth, dpi_),
                                 TwipsToPixels(layout_.clientHeight, dpi_), style_, exStyle_, dpi_);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (IsIconic(window_) && GetWindowPlacement(window_, &placement)) {
        // Moving a minimised window would move its icon; the new size is for when it is restored.
        placement.rcNormalPosition.right = placement.rcNormalPosition.left + outer.cx;
        placement.rcNormalPosition.bottom = placement.rcNormalPosition.top + outer.cy;
        placement.showCmd = SW_SHOWMINNOACTIVE;
        SetWindowPlacement(window_, &placement);
    } else {
        SetWindowPos(window_, nullptr, suggested.left, suggested.top, outer.cx, outer.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        CorrectClientSize();
    }
    for (auto& label : labels_) label->Rescale(dpi_);
    for (auto& button : buttons_) button->Rescale(dpi_);
}

void Win32Window::CorrectClientSize() {
    // The frame the system really drew can differ from what it computed beforehand (a frame still
    // at the old DPI, say); whatever it is, the client area is what the layout gives.
    if (IsIconic(window_)) return;
    RECT outer;
    RECT client;
    if (!GetWindowRect(window_, &outer) || !GetClientRect(window_, &client)) return;
    const int width = TwipsToPixels(layout_.clientWidth, dpi_);
    const int height = TwipsToPixels(layout_.clientHeight, dpi_);
    if (client.right == width && client.bottom == height) return;
    SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left + width - client.right,
                 outer.bottom - outer.top + height - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK Win32Window::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* creating =
            static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        creating->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    // Nothing may unwind through user32's frames; our own failures end the program like a
    // handler's.
    try {
        return self->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& failure) {
        self->Fail(failure.what());
    } catch (...) {
        self->Fail("an exception that is not a std::exception");
    }
}

LRESULT Win32Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED && lParam) {
                for (auto& button : buttons_) {
                    if (button->Control() == reinterpret_cast<HWND>(lParam)) {
                        Win32Button* clicked = button.get();
                        Deliver([clicked] {
                            if (clicked->ClickHandler()) clicked->ClickHandler()();
                        });
                        return 0;
                    }
                }
            }
            break;
        case WM_TIMER:
            if (wParam >= 1 && wParam <= timers_.size()) {
                Win32Timer* timer = timers_[wParam - 1].get();
                if (timer->Wake()) Deliver([timer] { timer->Tick(); });
                return 0;
            }
            break;
        case kDeliverQueued:
            DeliverNextQueued();
            return 0;
        case WM_CLOSE:
            // The close button, the system menu, and other programs (taskkill) all come here.
            Deliver([this] { Close(); });
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wParam) SessionEnds();
            return 0;
        case WM_SETFOCUS:
            if (!buttons_.empty()) {
                SetFocus(buttons_.front()->Control());
                return 0;
            }
            break;
        case WM_GETDPISCALEDSIZE: {
            const int dpi = static_cast<int>(wParam);
            *reinterpret_cast<SIZE*>(lParam) =
                OuterSize(TwipsToPixels(layout_.clientWidth, dpi),
                          TwipsToPixels(layout_.clientHeight, dpi), style_, exStyle_, dpi);
            return TRUE;
        }
        case WM_DPICHANGED:
            Rescale(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_DESTROY:
            for (auto& timer : timers_) timer->Detach();
            if (loopRunning_) PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY: {
            HWND window = window_;
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            window_ = nullptr;
            return DefWindowProcW(window, message, wParam, lParam);
        }
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace ui::win32
