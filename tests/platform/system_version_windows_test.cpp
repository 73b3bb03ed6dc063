// The system version agrees with what the kernel reports, not what GetVersionEx pretends.

#include "platform/system_version.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// RtlGetVersion, looked up in ntdll at run time, supplies the expected numbers, and
// QuerySystemVersion has to give the same build and the same major and minor, joined by
// VersionNumber.
TEST(SystemVersion, AgreesWithTheKernel) {
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    ASSERT_NE(rtlGetVersion, nullptr);
    OSVERSIONINFOW info{};
    // The size must be filled in before the call, which tells by it which form of the structure it
    // was given.
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_EQ(rtlGetVersion(&info), 0);

    platform::SystemVersion version = platform::QuerySystemVersion();
    EXPECT_EQ(version.platformCode, 2);
    EXPECT_EQ(version.version, platform::VersionNumber(info.dwMajorVersion, info.dwMinorVersion));
    EXPECT_EQ(version.build, info.dwBuildNumber);
}

}  // namespace
