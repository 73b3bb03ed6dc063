/*
 * Lets Windows phrase an error code and shapes the answer to fit inside a longer message.
 */
#include "platform/windows_error.h"

#include "platform/utf.h"

#include <windows.h>

namespace platform {

std::string WindowsErrorText(std::uint32_t code) {
    // With ALLOCATE_BUFFER the system stores its own buffer's address here, and LocalFree has to
    // release it after the copy.
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : std::wstring(L"unknown error");
    if (text) LocalFree(text);
    // Turns "Access is denied.\r\n" into "Access is denied", ready for " (error 5)".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return ToUtf8(message) + " (error " + std::to_string(code) + ")";
}

}  // namespace platform
