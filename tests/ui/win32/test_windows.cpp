/*
 * Finds toolkit windows, reads their controls and answers message boxes, and gives a test delayed
 * actions and a time limit. The searches fill a Search and pass its address through EnumWindows to
 * MatchTopLevel, which stores the first window that meets the conditions. DismissMessageBox builds
 * on that search, on ChildControls and on WindowText. After and RunAction share the map in
 * PendingActions, keyed by timer id, so an action runs only while the thread that called After
 * dispatches messages. Watchdog depends on none of this and waits on a thread of its own.
 */
#include "test_windows.h"

#include "platform/utf.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace win32_testing {
namespace {

struct Search {
    DWORD processId;
    const wchar_t* windowClass;
    std::wstring caption;  // any when empty
    bool visibleOnly;
    HWND found;
};

bool ClassIs(HWND window, const wchar_t* windowClass) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return _wcsicmp(name, windowClass) == 0;
}

// The cheap tests come first, because WindowText sends messages to the window and may wait seconds
// for a hung one. TRUE moves on to the next window, FALSE ends the enumeration.
BOOL CALLBACK MatchTopLevel(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<Search*>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != search.processId || !ClassIs(window, search.windowClass)) return TRUE;
    if (!search.caption.empty() && WindowText(window) != search.caption) return TRUE;
    if (search.visibleOnly && !IsWindowVisible(window)) return TRUE;
    search.found = window;
    return FALSE;
}

std::map<UINT_PTR, std::function<void()>>& PendingActions() {
    static std::map<UINT_PTR, std::function<void()>> actions;
    return actions;
}

// A timer made by SetTimer repeats, so it is killed first. The action leaves the map before it
// runs, so it may call After itself or open a nested message loop.
void CALLBACK RunAction(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto found = PendingActions().find(id);
    if (found == PendingActions().end()) return;
    std::function<void()> action = std::move(found->second);
    PendingActions().erase(found);
    action();
}

}  // namespace

bool HaveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

HWND FindToolkitWindow(const std::string& caption) {
    Search search{GetCurrentProcessId(), L"KelvoraWindow", platform::ToWide(caption), false,
                  nullptr};
    EnumWindows(&MatchTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForToolkitWindow(DWORD processId, int timeoutMs) {
    Search search{processId, L"KelvoraWindow", L"", false, nullptr};
    // A timeout of 100 ms allows up to five searches 20 ms apart; with 0 there is none and the
    // result is null.
    for (int waited = 0; waited < timeoutMs && !search.found; waited += 20) {
        EnumWindows(&MatchTopLevel, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(20);
    }
    return search.found;
}

std::vector<HWND> ChildControls(HWND window, const wchar_t* windowClass) {
    std::vector<HWND> controls;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (ClassIs(child, windowClass)) controls.push_back(child);
    }
    return controls;
}

RECT ControlRect(HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    // The count of 2 makes the call convert the rectangle as two points, top left and bottom
    // right.
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::wstring WindowText(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return {};
    // WM_GETTEXT counts the terminating null in the size it is given but not in its result: for
    // "Start" the buffer holds 6 characters and the resize leaves 5.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &copied);
    text.resize(copied);
    return text;
}

MessageBoxSeen DismissMessageBox(DWORD processId, int timeoutMs,
                                 const std::function<void()>& beforeDismissing) {
    MessageBoxSeen seen;
    Search search{processId, L"#32770", L"", true, nullptr};
    for (int waited = 0; waited < timeoutMs && !search.found; waited += 20) {
        EnumWindows(&MatchTopLevel, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(20);
    }
    if (!search.found) return seen;
    HWND box = search.found;
    seen.found = true;
    seen.title = platform::ToUtf8(WindowText(box));
    seen.owner = GetWindow(box, GW_OWNER);
    for (HWND text : ChildControls(box, L"Static")) seen.text += platform::ToUtf8(WindowText(text));
    seen.buttons = static_cast<int>(ChildControls(box, L"Button").size());
    if (beforeDismissing) beforeDismissing();
    // Posted, so this returns without waiting for the box to close; its texts, owner and buttons
    // have been read by then.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return seen;
}

void After(int delayMs, std::function<void()> action) {
    // Without a window SetTimer chooses the id itself. The callback comes only from a dispatched
    // message, so the action is in the map before RunAction looks for it.
    UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(delayMs), &RunAction);
    PendingActions()[id] = std::move(action);
}

Watchdog::Watchdog(int seconds)
    : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_(nullptr), seconds_(seconds) {
    // The thread starts last, once done_ and seconds_ hold the values it reads through the
    // pointer.
    thread_ = CreateThread(
        nullptr, 0,
        [](void* self) -> DWORD {
            auto* watchdog = static_cast<Watchdog*>(self);
            if (WaitForSingleObject(watchdog->done_, watchdog->seconds_ * 1000) == WAIT_TIMEOUT) {
                std::fprintf(stderr, "watchdog: the test did not finish within %d s\n",
                             watchdog->seconds_);
                std::fflush(stderr);
                ExitProcess(3);
            }
            return 0;
        },
        this, 0, nullptr);
}

Watchdog::~Watchdog() {
    // The thread reads members of this object, so it must have ended before the handles are closed
    // and the object goes away.
    SetEvent(done_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(done_);
}

}  // namespace win32_testing
