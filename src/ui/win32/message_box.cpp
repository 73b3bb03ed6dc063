#include "ui/win32/message_box.h"

#include "platform/utf.h"
#include "platform/windows_error.h"

#include <commctrl.h>

#include <stdexcept>
#include <vector>

namespace ui::win32 {
namespace {

// A box being shown: the dialog the system made for it, once it exists, the window it is for, and
// the fiber it runs on with what that hands back to the fiber that showed it.
struct OpenBox {
    HWND dialog = nullptr;
    HWND window = nullptr;
    HWND owner = nullptr;
    const wchar_t* text = nullptr;
    const wchar_t* title = nullptr;
    UINT style = 0;
    void* caller = nullptr;
    int answer = 0;
    DWORD error = 0;
    bool finished = false;
};

std::vector<OpenBox*> openBoxes;  // the innermost last
bool dismissing = false;

constexpr UINT_PTR kSubclassId = 1;

LRESULT CALLBACK BoxProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                              DWORD_PTR windowData) {
    switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wParam) {
                // The system may have told only the box, which is all that is on screen.
                HWND window = reinterpret_cast<HWND>(windowData);
                if (window && IsWindow(window)) SendMessageW(window, WM_ENDSESSION, wParam, lParam);
                DismissMessageBoxesForSessionEnd();
            }
            return 0;
        case WM_NCDESTROY:
            RemoveWindowSubclass(dialog, &BoxProcedure, kSubclassId);
            break;
    }
    return DefSubclassProc(dialog, message, wParam, lParam);
}

// Finds the dialog the system makes for the box, to hear of the session's end.
LRESULT CALLBACK WatchBoxCreation(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && !openBoxes.empty() && !openBoxes.back()->dialog) {
        HWND created = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = {};
        GetClassNameW(created, className, 16);
        if (lstrcmpW(className, L"#32770") == 0) {
            openBoxes.back()->dialog = created;
            SetWindowSubclass(created, &BoxProcedure, kSubclassId,
                              reinterpret_cast<DWORD_PTR>(openBoxes.back()->window));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The box's own fiber: shows it, then goes back for good.
void CALLBACK RunBox(void* parameter) {
    auto& open = *static_cast<OpenBox*>(parameter);
    open.answer = MessageBoxW(open.owner, open.text, open.title, open.style);
    open.error = GetLastError();
    open.finished = true;
    SwitchToFiber(open.caller);
}

// GetCurrentFiber reads the thread's information block, which GCC takes for an empty array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
void* CurrentFiber() {
    return IsThreadAFiber() ? GetCurrentFiber() : ConvertThreadToFiber(nullptr);
}
#pragma GCC diagnostic pop

}  // namespace

void ShowMessageBox(HWND window, const std::string& text, const std::string& title, UINT icon) {
    if (dismissing) return;
    const std::wstring wideText = platform::ToWide(text);
    const std::wstring wideTitle = platform::ToWide(title);
    const bool owned = window && IsWindowVisible(window) && !IsIconic(window);
    const UINT style = MB_OK | icon | (owned ? 0 : MB_TASKMODAL | MB_SETFOREGROUND);
    OpenBox open;
    open.window = window;
    open.owner = owned ? window : nullptr;
    open.text = wideText.c_str();
    open.title = wideTitle.c_str();
    open.style = style;
    // The box runs on a fiber of its own, so that when the session ends its caller can go on to
    // the end while the system still waits for the answer to its message (see below).
    open.caller = CurrentFiber();
    void* boxFiber = open.caller ? CreateFiber(0, &RunBox, &open) : nullptr;
    openBoxes.push_back(&open);
    HHOOK hook = SetWindowsHookExW(WH_CBT, &WatchBoxCreation, nullptr, GetCurrentThreadId());
    if (boxFiber) {
        SwitchToFiber(boxFiber);
    } else {
        open.answer = MessageBoxW(open.owner, open.text, open.title, open.style);
        open.error = GetLastError();
        open.finished = true;
    }
    if (hook) UnhookWindowsHookEx(hook);
    openBoxes.pop_back();
    // A box left for the session's end keeps its fiber: that holds the unanswered message until
    // the program has ended.
    if (!open.finished) return;
    if (boxFiber) DeleteFiber(boxFiber);
    if (!open.answer) {
        throw std::runtime_error("cannot show the message \"" + text +
                                 "\": " + platform::WindowsErrorText(open.error));
    }
}

bool MessageBoxOpen() { return !openBoxes.empty(); }

void DismissMessageBoxes() {
    dismissing = true;
    for (const OpenBox* open : openBoxes) {
        if (open->dialog) EndDialog(open->dialog, IDOK);
    }
}

void DismissMessageBoxesForSessionEnd() {
    DismissMessageBoxes();
    if (openBoxes.empty() || !openBoxes.back()->caller) return;
    // Not to come back: the caller ends the program before this message is answered.
    SwitchToFiber(openBoxes.back()->caller);
}

}  // namespace ui::win32
