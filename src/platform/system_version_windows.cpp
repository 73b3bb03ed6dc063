/*
 * Fetches RtlGetVersion from ntdll.dll at run time and translates its answer into a SystemVersion.
 * The function is looked up once, while the version itself is asked for at every call.
 */
#include "platform/system_version.h"

#include <windows.h>

#include <stdexcept>

namespace platform {
namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

RtlGetVersionFunction FindRtlGetVersion() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto function = ntdll ? reinterpret_cast<RtlGetVersionFunction>(
                                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                          : nullptr;
    if (!function) throw std::runtime_error("ntdll.dll has no function RtlGetVersion");
    return function;
}

}  // namespace

SystemVersion QuerySystemVersion() {
    // Initialised on the first call only. If the lookup throws, the static stays uninitialised and
    // the next call tries again.
    static const RtlGetVersionFunction rtlGetVersion = FindRtlGetVersion();
    OSVERSIONINFOW info{};
    // The size tells the function which version of the structure it is to fill.
    info.dwOSVersionInfoSize = sizeof info;
    LONG status = rtlGetVersion(&info);
    // The result is an NTSTATUS, where 0 is success; GetLastError does not apply here.
    if (status != 0) {
        throw std::runtime_error("RtlGetVersion failed with status " + std::to_string(status));
    }
    SystemVersion version;
    version.platformCode = static_cast<std::int16_t>(info.dwPlatformId);
    version.version = VersionNumber(info.dwMajorVersion, info.dwMinorVersion);
    // The 9x line keeps major and minor version in the build's high word.
    version.build = info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? LOWORD(info.dwBuildNumber)
                                                                    : info.dwBuildNumber;
    return version;
}

}  // namespace platform
