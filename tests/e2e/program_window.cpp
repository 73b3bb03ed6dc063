// Acts on the visible top-level windows of one running program, found by its process image, the
// way Windows itself sees them:
//
//   program_window <program image path> info
//       prints one line per window: "client W H style 0xS exstyle 0xE iconic I owned O", where
//       W x H is the client area when the window is shown normally
//   program_window <program image path> box
//       prints the text of each message box of the program (its static texts, as UTF-8), one
//       box after another, each followed by a line "--"
//   program_window <program image path> logoff|shutdown
//       ends the session for the program as Windows does: asks its windows whether the session
//       may end, then tells them that it ends, and waits for the program to end by itself
//
// Exit status: 0 on success, 1 when there is no such window or the program refused or did not
// end, 2 on bad usage.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Target {
    std::wstring image;
    std::vector<HWND> windows;
    DWORD processId = 0;
};

std::wstring ImageOf(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process) return {};
    wchar_t name[MAX_PATH * 2];
    DWORD length = MAX_PATH * 2;
    std::wstring image;
    if (QueryFullProcessImageNameW(process, 0, name, &length)) image.assign(name, length);
    CloseHandle(process);
    return image;
}

BOOL CALLBACK Collect(HWND window, LPARAM parameter) {
    auto& target = *reinterpret_cast<Target*>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (IsWindowVisible(window) && _wcsicmp(ImageOf(processId).c_str(), target.image.c_str()) == 0) {
        target.windows.push_back(window);
        target.processId = processId;
    }
    return TRUE;
}

// The client area's size when the window is shown normally: a minimised window has none, so
// that is its restored frame less the frame its styles give.
SIZE NormalClientSize(HWND window, DWORD style, DWORD exstyle) {
    if (!IsIconic(window)) {
        RECT client{};
        GetClientRect(window, &client);
        return {client.right - client.left, client.bottom - client.top};
    }
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(window, &placement);
    RECT frame{};
    AdjustWindowRectEx(&frame, style & ~WS_MINIMIZE, GetMenu(window) != nullptr, exstyle);
    const RECT& normal = placement.rcNormalPosition;
    return {(normal.right - normal.left) - (frame.right - frame.left),
            (normal.bottom - normal.top) - (frame.bottom - frame.top)};
}

void PrintInfo(const Target& target) {
    for (HWND window : target.windows) {
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
        const auto exstyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
        const SIZE client = NormalClientSize(window, style, exstyle);
        std::printf("client %ld %ld style 0x%08lX exstyle 0x%08lX iconic %d owned %d\n", client.cx,
                    client.cy, static_cast<unsigned long>(style),
                    static_cast<unsigned long>(exstyle), IsIconic(window) ? 1 : 0,
                    GetWindow(window, GW_OWNER) ? 1 : 0);
    }
}

void PrintBoxes(const Target& target) {
    for (HWND window : target.windows) {
        wchar_t className[16] = {};
        GetClassNameW(window, className, 16);
        if (lstrcmpW(className, L"#32770") != 0) continue;
        for (HWND child = FindWindowExW(window, nullptr, L"Static", nullptr); child;
             child = FindWindowExW(window, child, L"Static", nullptr)) {
            std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
            text.resize(static_cast<std::size_t>(
                GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
            if (text.empty()) continue;
            const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0,
                                                 nullptr, nullptr);
            std::string utf8(static_cast<std::size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), size, nullptr, nullptr);
            std::printf("%s\n", utf8.c_str());
        }
        std::printf("--\n");
    }
}

int EndSession(const Target& target, LPARAM reason) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, target.processId);
    for (HWND window : target.windows) {
        DWORD_PTR agreed = 0;
        if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, reason, SMTO_ABORTIFHUNG, 10000,
                                 &agreed) ||
            !agreed) {
            std::fprintf(stderr, "the program refused to end the session\n");
            return 1;
        }
    }
    for (HWND window : target.windows) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, reason, SMTO_ABORTIFHUNG, 10000, &ignored);
    }
    const bool ended = process && WaitForSingleObject(process, 20000) == WAIT_OBJECT_0;
    if (process) CloseHandle(process);
    if (!ended) std::fprintf(stderr, "the program did not end after WM_ENDSESSION\n");
    return ended ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring action = argc == 3 ? argv[2] : L"";
    if (action != L"info" && action != L"box" && action != L"logoff" && action != L"shutdown") {
        std::fprintf(stderr,
                     "usage: program_window <program image path> info|box|logoff|shutdown\n");
        return 2;
    }
    Target target;
    target.image = argv[1];
    for (int attempt = 0; attempt < 100 && target.windows.empty(); ++attempt) {
        EnumWindows(Collect, reinterpret_cast<LPARAM>(&target));
        if (target.windows.empty()) Sleep(100);
    }
    if (target.windows.empty()) {
        std::fprintf(stderr, "no visible window of %ls\n", argv[1]);
        return 1;
    }
    if (action == L"info") {
        PrintInfo(target);
        return 0;
    }
    if (action == L"box") {
        PrintBoxes(target);
        return 0;
    }
    return EndSession(target, action == L"logoff" ? ENDSESSION_LOGOFF : 0);
}
