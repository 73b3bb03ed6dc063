#include "ui/win32/message_box.h"

#include "platform/utf.h"
#include "platform/windows_error.h"

#include <commctrl.h>

#include <stdexcept>
#include <vector>

namespace ui::win32 {
namespace {

// A box being shown: the dialog the system made for it, once it exists, and the window it is for.
struct OpenBox {
    HWND dialog = nullptr;
    HWND window = nullptr;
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
                DismissMessageBoxes();
                // The system may have told only the box, which is all that is on screen.
                HWND window = reinterpret_cast<HWND>(windowData);
                if (window && IsWindow(window)) SendMessageW(window, WM_ENDSESSION, wParam, lParam);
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

}  // namespace

void ShowMessageBox(HWND window, const std::string& text, const std::string& title, UINT icon) {
    if (dismissing) return;
    const std::wstring wideText = platform::ToWide(text);
    const std::wstring wideTitle = platform::ToWide(title);
    const bool owned = window && IsWindowVisible(window) && !IsIconic(window);
    const UINT style = MB_OK | icon | (owned ? 0 : MB_TASKMODAL | MB_SETFOREGROUND);
    OpenBox open{nullptr, window};
    openBoxes.push_back(&open);
    HHOOK hook = SetWindowsHookExW(WH_CBT, &WatchBoxCreation, nullptr, GetCurrentThreadId());
    const int answer =
        MessageBoxW(owned ? window : nullptr, wideText.c_str(), wideTitle.c_str(), style);
    const DWORD error = GetLastError();
    if (hook) UnhookWindowsHookEx(hook);
    openBoxes.pop_back();
    if (!answer) {
        throw std::runtime_error("cannot show the message \"" + text +
                                 "\": " + platform::WindowsErrorText(error));
    }
}

bool MessageBoxOpen() { return !openBoxes.empty(); }

void DismissMessageBoxes() {
    dismissing = true;
    for (const OpenBox* open : openBoxes) {
        if (open->dialog) EndDialog(open->dialog, IDOK);
    }
}

}  // namespace ui::win32
