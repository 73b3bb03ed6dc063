// What a person sees on the LCD after its IO-Warrior was unplugged and plugged in again while the
// program kept refreshing: the module comes back without power, so it shows only what the library
// sends after the replug, and that must be enough for the next refresh to appear whole.

#include "emulator/model/io_warrior_lcd.h"
#include "iowkit/backend_linux.h"
#include "iowkit/device_set.h"
#include "iowkit/fake_iowarrior_tree.h"
#include "iowkit/program_reports.h"

#include <gtest/gtest.h>

namespace {

using iowkit_testing::FakeDevice;
using iowkit_testing::Report;
using namespace std::chrono_literals;

// Returns how many reports went out whole: each comparison adds 1 or 0. It goes on after a
// failure, as a program that keeps refreshing would, so 0 means that every single write failed.
std::size_t WriteAll(iowkit::DeviceSet& devices, void* handle, const std::vector<Report>& reports) {
    std::size_t sent = 0;
    for (const Report& report : reports) {
        sent += devices.Write(handle, 1, reinterpret_cast<const char*>(report.data()),
                              static_cast<std::uint32_t>(report.size())) == report.size();
    }
    return sent;
}

// Twenty characters fill a display line, so a refresh overwrites all of it. Each line then takes
// five reports, one for the address and four with 6, 6, 6 and 2 characters, or 20 for four lines.
std::vector<std::string> Padded(std::vector<std::string> lines) {
    for (auto& line : lines) line.resize(20, ' ');
    return lines;
}

TEST(ReplugScreen, TheNextRefreshAppearsWholeOnTheRepluggedDisplay) {
    // In each pair the product and serial number stay the same while the port and the node numbers
    // change, so the device can be recognised again but not by its path.
    const FakeDevice models[][2] = {
        {{0x1500, "00001A2B", "1-1", 0, 1, 0}, {0x1500, "00001A2B", "1-5", 4, 5, 0}},
        {{0x1503, "00003C4D", "1-2", 2, 3, 64}, {0x1503, "00003C4D", "1-6", 6, 7, 64}},
    };
    for (const auto& [before, after] : models) {
        SCOPED_TRACE(before.productId);
        iowkit_testing::FakeIowarriorTree tree;
        std::chrono::steady_clock::time_point now{};
        iowkit::DeviceSet devices(
            std::make_unique<iowkit::LinuxBackend>(tree.DevRoot(), tree.SysRoot(), tree),
            [&] { return now; });
        tree.Plug(before);
        void* handle = devices.OpenAll();
        ASSERT_NE(handle, nullptr);
        const std::vector<std::string> first = {"Unbekanntes System", "IP is 192.168.1.20",
                                                "Memory used: 1234.6M", "Memory free: 2048M"};
        const auto firstReports = iowkit_testing::Refresh(Padded(first));
        ASSERT_EQ(WriteAll(devices, handle, iowkit_testing::kOpenReports), 4u);
        ASSERT_EQ(WriteAll(devices, handle, firstReports), firstReports.size());

        tree.Unplug(before);
        EXPECT_EQ(WriteAll(devices, handle, firstReports), 0u);
        tree.Plug(after);
        // Moves the clock well past the pause the library keeps between searches for a lost
        // device.
        now += 60s;
        const std::vector<std::string> next = {"Unbekanntes System", "IP is 192.168.1.20",
                                               "Memory used: 1240M", "Memory free: 2042.6M"};
        const auto nextReports = iowkit_testing::Refresh(Padded(next));
        // Written through the old handle and without kOpenReports: the program does not know of
        // the replug. Set-up reports the library adds are not in this count.
        EXPECT_EQ(WriteAll(devices, handle, nextReports), nextReports.size());

        // A fresh emulator stands for the module without power. It is fed only what reached the
        // new node, so missing set-up reports would show on its screen.
        emulator::IoWarriorLcd lcd;
        for (const Report& report : tree.Written(after.specialNode)) {
            EXPECT_TRUE(lcd.Accept(report.data(), report.size()));
        }
        EXPECT_EQ(lcd.Screen(), Padded(next));
    }
}

}  // namespace
