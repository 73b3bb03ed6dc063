// The built device library, loaded by name through the program's own loader, on a machine with no
// IO-Warrior: every function answers "none", nothing crashes, and the library tells the program
// the line it printed of why.

#include "lcd/iow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

bool IoWarriorAttached() {
    // Only Linux lists them here; under wine there is no USB passthrough.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/usbmisc", error)) {
        if (entry.path().filename().string().starts_with("iowarrior")) return true;
    }
    return false;
}

TEST(ExportedLibrary, WithoutADeviceEveryFunctionAnswersNone) {
    if (IoWarriorAttached()) GTEST_SKIP() << "an IO-Warrior is attached to this machine";
    testing::internal::CaptureStderr();
    EXPECT_EQ(iow::IowKitOpenDevice(), nullptr);
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string lines = iow::IowKitGetFailureLines();
    EXPECT_TRUE(lines.starts_with("no IO-Warrior found (no ")) << lines;
    EXPECT_TRUE(lines.ends_with("\n")) << lines;
    EXPECT_EQ(printed, "iowkit: " + lines);
    EXPECT_EQ(iow::IowKitGetNumDevs(), 0u);
    EXPECT_EQ(iow::IowKitGetDeviceHandle(1), nullptr);
    const char report[8] = {0x04, 0x01};
    EXPECT_EQ(iow::IowKitWrite(nullptr, 1, report, 8), 0u);
    char buffer[8] = {};
    EXPECT_EQ(iow::IowKitRead(nullptr, 1, buffer, 8), 0u);
    std::uint32_t pins = 0;
    EXPECT_FALSE(iow::IowKitReadImmediate(nullptr, &pins));
    EXPECT_EQ(iow::IowKitGetProductId(nullptr), 0u);
    wchar_t serial[9] = {};
    EXPECT_FALSE(iow::IowKitGetSerialNumber(nullptr, serial));
    EXPECT_FALSE(iow::IowKitSetTimeout(nullptr, 100));
    iow::IowKitCloseDevice(nullptr);
    // A handle that was never given out is not ours either.
    EXPECT_EQ(iow::IowKitWrite(reinterpret_cast<iow::Handle>(0x1234), 1, report, 8), 0u);
    // Opening again after nothing was found is as harmless.
    EXPECT_EQ(iow::IowKitOpenDevice(), nullptr);
}

}  // namespace
