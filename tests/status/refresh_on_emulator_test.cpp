// What a person sees on the LCD after status refreshes, on the emulated device.

#include "lcd/display.h"
#include "status/fake_sources.h"
#include "status/refresh.h"
#include "support/emulated_device.h"
#include "support/fake_toolkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Screen = std::vector<std::string>;

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(RefreshOnEmulator, ShowsTheLatestLinesWithNothingLeftOfEarlierOnes) {
    testing_support::ResetEmulator();
    testing_support::FakeToolkit toolkit;
    iow::Handle handle = nullptr;
    lcd::OpenDisplay(handle, toolkit);

    testing_support::FakeSystemInfo sysinfo(2, 10.0f, 19045);
    testing_support::FakeLocalAddress socket(
        {"192.168.100.20", "192.168.100.20", "10.0.0.1", "10.0.0.1"});
    // 12345.6 MiB in use (a line of 21 characters), then 512 MiB.
    const status::MemoryBytes large{16384 * kMiB, 4038 * kMiB + 419430};
    const status::MemoryBytes small{1024 * kMiB, 512 * kMiB};
    testing_support::FakeMemoryStatus memory(
        {large, large, large, large, small, small, small, small});
    testing_support::FakeLabel label({});

    status::RefreshStatus(label, sysinfo, socket, memory, ".", handle);
    EXPECT_EQ(testing_support::EmulatorScreen(),
              (Screen{"Win NT, Build 19045 ", "IP is 192.168.100.20", "Memory used: 12345.6",
                      "Memory free: 4038.4M"}));

    status::RefreshStatus(label, sysinfo, socket, memory, ".", handle);
    EXPECT_EQ(testing_support::EmulatorScreen(),
              (Screen{"Win NT, Build 19045 ", "IP is 10.0.0.1      ", "Memory used: 512M   ",
                      "Memory free: 512M   "}));
    EXPECT_TRUE(toolkit.messages.empty());
}

}  // namespace
