// Ends the session for one program as Windows does at logoff or shutdown: asks its top-level
// windows whether the session may end, then tells them that it ends. Windows ends the process
// once its windows have returned from WM_ENDSESSION; this helper waits for the program to end by
// itself and fails if it does not.
//
// end_session <program image path> logoff|shutdown
// Exit status: 0 when the program agreed and ended within the wait, 1 otherwise, 2 on bad usage.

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || (std::wcscmp(argv[2], L"logoff") != 0 && std::wcscmp(argv[2], L"shutdown") != 0)) {
        std::fprintf(stderr, "usage: end_session <program image path> logoff|shutdown\n");
        return 2;
    }
    const LPARAM reason = std::wcscmp(argv[2], L"logoff") == 0 ? ENDSESSION_LOGOFF : 0;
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
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, target.processId);
    for (HWND window : target.windows) {
        DWORD_PTR agreed = 0;
        if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, reason, SMTO_ABORTIFHUNG, 10000,
                                 &agreed) || !agreed) {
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
