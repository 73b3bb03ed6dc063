// The main window when the device fails it: an LCD that does not answer, a device unplugged in the
// middle of a refresh, every write failing, a second Start whose open fails. On the emulated
// device library, configured through its environment, with the real window on the fake toolkit.
// The open failures end the program with their message; every later failure is ignored: the
// refreshes go on, the label stays right, and closing still works.

#include "faults/window_under_test.h"
#include "support/emulated_device.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testing_support::EmulatorScreen;
using testing_support::kDefaultLabel;
using testing_support::kMiB;
using testing_support::ProgramEnded;
using testing_support::ResetEmulator;
using testing_support::SetEmulatorVariable;
using testing_support::ShownMessage;
using testing_support::WindowUnderTest;
using Screen = std::vector<std::string>;

const std::string kBlank(20, ' ');
const Screen kFirstRefresh = {"Unbekanntes System  ", "IP is 10.1.2.3      ", "Memory used: 3072M  ",
                              "Memory free: 5120M  "};
// Reports of one open, and of one refresh (four lines of an address and four reports each).
constexpr int kOpenReports = 4;
constexpr int kRefreshReports = 20;

// A fresh emulated device with only the given settings.
void Emulate(std::optional<std::string> device, std::optional<std::string> unplugAfter) {
    for (const char* name : {"IOWEMU_SCREEN", "IOWEMU_LOG"}) SetEmulatorVariable(name, std::nullopt);
    SetEmulatorVariable("IOWEMU_DEVICE", device);
    SetEmulatorVariable("IOWEMU_UNPLUG_AFTER", unplugAfter);
    ResetEmulator();
}

struct OpenFailure {
    const char* name;
    std::optional<std::string> device;
    std::optional<std::string> unplugAfter;
    const char* message;
};

class DeviceOpenFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(DeviceOpenFailure, EndsWithTheMessageBeforeAnyRefresh) {
    Emulate(GetParam().device, GetParam().unplugAfter);
    WindowUnderTest window;
    try {
        window.Load();
        FAIL() << "the program went on";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.status, 1);
    }
    EXPECT_EQ(window.toolkit.messages, (std::vector<ShownMessage>{{GetParam().message, "Error", ""}}));
    EXPECT_EQ(window.Label(), "");
    EXPECT_EQ(EmulatorScreen(), Screen{"LCD off"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceOpenFailure,
    ::testing::Values(OpenFailure{"LcdNotAnswering", "mute", std::nullopt, "LCD not present"},
                      // The open still finds the device; the enable report is the first to fail.
                      OpenFailure{"UnpluggedRightAfterOpening", std::nullopt, "0", "LCD not present"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unplugged after the first line and the start of the second: what went out stays on the LCD, and
// nothing after it arrives, but the program carries on as if nothing had happened.
TEST(DeviceFaults, UnpluggedInTheMiddleOfARefreshTheProgramGoesOn) {
    Emulate(std::nullopt, std::to_string(kOpenReports + 5 + 2));
    WindowUnderTest window;
    window.Load();
    EXPECT_EQ(window.Label(), kDefaultLabel);
    const Screen partial = {"Unbekanntes System  ", "IP is               ", kBlank, kBlank};
    EXPECT_EQ(EmulatorScreen(), partial);

    window.Memory().bytes = {8192 * kMiB, 4096 * kMiB};
    for (int tick = 0; tick < 3; ++tick) EXPECT_TRUE(window.Tick());
    EXPECT_EQ(window.Label(), "Unbekanntes System\nIP is 10.1.2.3\nMemory used: 4096M\nMemory free: 4096M");
    EXPECT_EQ(EmulatorScreen(), partial);

    window.ClickStartStop();
    EXPECT_EQ(window.Caption(), "Start");
    EXPECT_EQ(window.Label(), "");
    window.Close();
    EXPECT_TRUE(window.toolkit.window->closed);
    EXPECT_TRUE(window.toolkit.messages.empty());
    EXPECT_EQ(EmulatorScreen(), partial);
}

// Only the enable report arrives: the LCD is switched on but never initialised, so it stays dark.
TEST(DeviceFaults, EveryWriteAfterTheEnableFailingChangesNothingForTheUser) {
    Emulate(std::nullopt, "1");
    WindowUnderTest window;
    window.Load();
    EXPECT_EQ(window.Label(), kDefaultLabel);
    for (int tick = 0; tick < 100; ++tick) ASSERT_TRUE(window.Tick());
    EXPECT_EQ(window.Label(), kDefaultLabel);
    EXPECT_EQ(EmulatorScreen(), (Screen{kBlank, kBlank, kBlank, kBlank}));
    window.Close();
    EXPECT_TRUE(window.toolkit.messages.empty());
}

struct RestartFailure {
    const char* name;
    // What happens to the device while the program is paused.
    void (*whilePaused)();
    const char* message;
};

class SecondStart : public ::testing::TestWithParam<RestartFailure> {};

TEST_P(SecondStart, WhoseOpenFailsEndsWithTheMessage) {
    Emulate(std::nullopt, std::nullopt);
    WindowUnderTest window;
    window.Load();
    ASSERT_EQ(EmulatorScreen(), kFirstRefresh);
    window.ClickStartStop();
    GetParam().whilePaused();
    try {
        window.ClickStartStop();
        FAIL() << "the program went on";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.status, 1);
    }
    EXPECT_EQ(window.toolkit.messages, (std::vector<ShownMessage>{{GetParam().message, "Error", ""}}));
    EXPECT_EQ(window.Label(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SecondStart,
    ::testing::Values(
        RestartFailure{"DeviceUnplugged", [] { Emulate("none", std::nullopt); }, "Can not open device!"},
        RestartFailure{"LcdStoppedAnswering", [] { Emulate("mute", std::nullopt); }, "LCD not present"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unplugged right after the first refresh: every later refresh and the closing write nothing, and
// the LCD keeps the first refresh.
TEST(DeviceFaults, UnpluggedAfterTheFirstRefreshKeepsItOnTheLcd) {
    Emulate(std::nullopt, std::to_string(kOpenReports + kRefreshReports));
    WindowUnderTest window;
    window.Load();
    window.Address().address = "192.168.178.20";
    ASSERT_TRUE(window.Tick());
    EXPECT_EQ(window.Label(), "Unbekanntes System\nIP is 192.168.178.20\nMemory used: 3072M\nMemory free: 5120M");
    window.Close();
    EXPECT_EQ(EmulatorScreen(), kFirstRefresh);
}

}  // namespace
