#include "ui/win32/uncaught_failure.h"

#include "platform/utf.h"
#include "ui/win32/message_box.h"
#include "ui/win32/program_end.h"

#include <cstdio>
#include <utility>

namespace ui::win32 {
namespace {

std::function<void()> uncaughtFailureHandler;

}  // namespace

std::string ProgramName() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return "Program";
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0) name.resize(dot);
    return platform::ToUtf8(name);
}

void EndWithUncaughtFailure(HWND window, const std::string& what, bool showMessage) {
    const std::string name = ProgramName();
    std::fprintf(stderr, "%s: uncaught failure: %s\n", name.c_str(), what.c_str());
    std::fflush(stderr);
    // Before the message, which may stay up long or be dismissed by the session's end. Taken out
    // first, so that a failure in it cannot run it again.
    if (const std::function<void()> handler = std::exchange(uncaughtFailureHandler, nullptr)) {
        try {
            handler();
        } catch (...) {
        }
    }
    if (showMessage) {
        try {
            ShowMessageBox(window,
                           "The program has to end because of an unexpected error:\n\n" + what,
                           name, MB_ICONERROR);
        } catch (...) {
            // It is on standard error already; the program ends either way.
        }
    }
    EndProcessNow(kUncaughtFailureStatus);
}

void SetUncaughtFailureHandler(std::function<void()> handler) {
    uncaughtFailureHandler = std::move(handler);
}

}  // namespace ui::win32
