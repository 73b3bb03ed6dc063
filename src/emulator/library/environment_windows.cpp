/*
 * Reads and sets environment variables through the Windows API in UTF-16, widening UTF-8 names and
 * values on the way in. Both readers go through WideValue; only EnvironmentValue narrows the
 * result, as a Windows path takes wide text directly.
 */
#include "emulator/library/environment.h"

#include <windows.h>

namespace emulator {
namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    // The first call only measures; given an explicit length, it counts no terminator.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

// Read from the process environment itself, not a C runtime's copy of it: the library and the
// program may each carry a runtime of their own.
std::optional<std::wstring> WideValue(const char* name) {
    const std::wstring wideName = Wide(name);
    // A variable set to nothing also gives size 0, so only a freshly cleared error code tells it
    // from one that is not set.
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    // For "abc" size is 4, with the terminator, and length 3, without it. A value that grew
    // between the calls gives a length of at least size and comes back empty.
    value.resize(length < size ? length : 0);
    return value;
}

}  // namespace

std::optional<std::string> EnvironmentValue(const char* name) {
    const auto value = WideValue(name);
    if (!value) return std::nullopt;
    return Narrow(*value);
}

std::optional<std::filesystem::path> EnvironmentPath(const char* name) {
    const auto value = WideValue(name);
    if (!value || value->empty()) return std::nullopt;
    return std::filesystem::path(*value);
}

void SetEnvironmentValue(const char* name, const std::optional<std::string>& value) {
    // A null value removes the variable.
    SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(*value).c_str() : nullptr);
}

}  // namespace emulator
