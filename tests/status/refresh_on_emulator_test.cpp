// What a person sees on the LCD after status refreshes, on the emulated device.

#include "lcd/display.h"
#include "status/fake_sources.h"
#include "status/refresh.h"
#include "support/emulated_device.h"
#include "support/fake_toolkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Screen = std::vector<std::string>;

// 1024 * 1024 still fits an int; the units below multiply this 64-bit constant, so 2^40 for a TiB
// is worked out in 64 bits too.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::uint64_t kTiB = 1024 * kGiB;

// The byte count nearest to a number of MiB.
std::uint64_t Bytes(double mib) { return static_cast<std::uint64_t>(std::llround(mib * kMiB)); }

// A row of the LCD: the text and the spaces after it.
std::string Row(std::string text) { return text.append(20 - text.size(), ' '); }

TEST(RefreshOnEmulator, ShowsTheLatestLinesWithNothingLeftOfEarlierOnes) {
    // The reset comes before the open, so the screen can't hold anything from an earlier test.
    testing_support::ResetEmulator();
    testing_support::FakeToolkit toolkit;
    iow::Handle handle = nullptr;
    lcd::OpenDisplay(handle, toolkit);

    testing_support::FakeSystemInfo sysinfo(2, 10.0f, 19045);
    // Each refresh reads the address twice, first for the label and then for the LCD, so the first
    // pair serves the first refresh and the second pair the second.
    testing_support::FakeLocalAddress socket(
        {"192.168.100.20", "192.168.100.20", "10.0.0.1", "10.0.0.1"});
    // 12345.6 MiB in use (a line of 21 characters), then 512 MiB.
    const status::MemoryBytes large{16384 * kMiB, 4038 * kMiB + 419430};
    // The total comes first and the free bytes second; the used figure is their difference, here
    // 1024 - 512 = 512 MiB. In the large reading 419430 bytes are just under 0.4 MiB, so 4038.4
    // MiB are free and 16384 - 4038.4 = 12345.6 are used.
    const status::MemoryBytes small{1024 * kMiB, 512 * kMiB};
    // A refresh takes four memory readings: used and free for the label, then used and free for
    // the LCD. Eight readings therefore cover two refreshes, and a change in the number of reads
    // would shift the figures between them.
    testing_support::FakeMemoryStatus memory(
        {large, large, large, large, small, small, small, small});
    // Only the LCD is checked here; the label is needed because a refresh writes to it first.
    testing_support::FakeLabel label({});

    status::RefreshStatus(label, sysinfo, socket, memory, ".", handle);
    // "Memory used: 12345.6M" would be one character too long, so it turns into whole MiB, 12346M.
    // "Memory free: 4038.4M" is exactly 20 characters long and keeps its decimal.
    EXPECT_EQ(testing_support::EmulatorScreen(),
              (Screen{"Win NT, Build 19045 ", "IP is 192.168.100.20", "Memory used: 12346M ",
                      "Memory free: 4038.4M"}));

    // The same handle is used again with no new open, so the old text is still on the LCD when
    // these lines arrive.
    status::RefreshStatus(label, sysinfo, socket, memory, ".", handle);
    EXPECT_EQ(testing_support::EmulatorScreen(),
              (Screen{"Win NT, Build 19045 ", "IP is 10.0.0.1      ", "Memory used: 512M   ",
                      "Memory free: 512M   "}));
    // A failed open reports itself in a message box, so an empty list shows that the device opened
    // without complaint.
    EXPECT_TRUE(toolkit.messages.empty());
}

// One refresh with an address and memory figures, and the three lines a person reads on the
// label and on the LCD.
struct LinesCase {
    const char* name;
    const char* address;
    // Used and free bytes are given separately because these are the figures on the lines; the
    // test adds them up to get the total that a memory reading holds.
    std::uint64_t usedBytes;
    std::uint64_t freeBytes;
    // Goes into both outputs. The label shows it unchanged, while the LCD may show a comma or a
    // point in its place.
    const char* separator;
    Screen label;  // lines 2 to 4
    // The LCD line equals the label's while that has at most 20 characters. After that the figure
    // goes to whole MiB, then loses the space after the colon, and then moves to a larger unit.
    Screen lcd;    // lines 2 to 4, without the spaces that fill them
};

class LcdLines : public ::testing::TestWithParam<LinesCase> {};

// Runs one refresh on a fresh emulated device and compares both outputs, so each case shows what
// the LCD shortens and that the label stays as written.
TEST_P(LcdLines, SayWhatTheLabelSaysInTwentyCharacters) {
    const LinesCase& c = GetParam();
    testing_support::ResetEmulator();
    testing_support::FakeToolkit toolkit;
    iow::Handle handle = nullptr;
    lcd::OpenDisplay(handle, toolkit);
    testing_support::FakeSystemInfo sysinfo(0, 0, 0);
    // One reading stands for both the label and the LCD, so a difference between the two comes
    // from the formatting and not from a changed figure.
    testing_support::FakeLocalAddress socket({c.address});
    // The sum has to fit 64 bits. The largest case uses 2^64 - 1 bytes and therefore has 0 bytes
    // free.
    testing_support::FakeMemoryStatus memory({{c.usedBytes + c.freeBytes, c.freeBytes}});
    testing_support::FakeLabel label({});

    status::RefreshStatus(label, sysinfo, socket, memory, c.separator, handle);

    // The lines are joined by line breaks, with none after the last one.
    EXPECT_EQ(label.text,
              "Unbekanntes System\n" + c.label[0] + "\n" + c.label[1] + "\n" + c.label[2]);
    // Row fills up to 20 characters and needs a text no longer than that, because 20 - text.size()
    // is unsigned and would wrap round.
    EXPECT_EQ(testing_support::EmulatorScreen(),
              (Screen{Row("Unbekanntes System"), Row(c.lcd[0]), Row(c.lcd[1]), Row(c.lcd[2])}));
}

// The figures sit on both sides of each change of form. 9999999.4 MiB still fits as 9999999M
// without the space, but 9999999.5 rounds to 10000000, one digit too many, and is shown as
// 9999999.5 / 1024 = 9765.6, so 9766G. GiB and TiB follow the same steps: 999999G keeps the space,
// 1000000G loses it, and 10000000 GiB become 9766T. Rounding starts from the one decimal the label
// shows, so 99999.96 is already 100000 there, and 0.04 is 0.
INSTANTIATE_TEST_SUITE_P(
    Refresh, LcdLines,
    ::testing::Values(
        LinesCase{"ShortestAddressAndNoMemory",
                  "1.1.1.1",
                  Bytes(0),
                  Bytes(0.04),
                  ".",
                  {"IP is 1.1.1.1", "Memory used: 0M", "Memory free: 0M"},
                  {"IP is 1.1.1.1", "Memory used: 0M", "Memory free: 0M"}},
        LinesCase{"LinesOfTwentyStayWhole",
                  "192.168.100.20",
                  Bytes(9999.9),
                  Bytes(10000),
                  ",",
                  {"IP is 192.168.100.20", "Memory used: 9999,9M", "Memory free: 10000M"},
                  {"IP is 192.168.100.20", "Memory used: 9999,9M", "Memory free: 10000M"}},
        LinesCase{"LongestAddressAndTenGiBFree",
                  "192.168.178.100",
                  Bytes(917.6),
                  Bytes(23184.6),
                  ".",
                  {"IP is 192.168.178.100", "Memory used: 917.6M", "Memory free: 23184.6M"},
                  {"IP 192.168.178.100", "Memory used: 917.6M", "Memory free: 23185M"}},
        // 23184.46 is written 23184,5 and so shows as 23185, the rounding a person makes of what
        // the label says; 23184.44 is written 23184,4.
        LinesCase{"HalvesGoUpFromTheWrittenFigure",
                  "255.255.255.255",
                  Bytes(23184.44),
                  Bytes(23184.46),
                  ",",
                  {"IP is 255.255.255.255", "Memory used: 23184,4M", "Memory free: 23184,5M"},
                  {"IP 255.255.255.255", "Memory used: 23184M", "Memory free: 23185M"}},
        LinesCase{"WholeHalfGoesUp",
                  "10.10.10.10",
                  Bytes(12345.5),
                  Bytes(99999.96),
                  ".",
                  {"IP is 10.10.10.10", "Memory used: 12345.5M", "Memory free: 100000M"},
                  {"IP is 10.10.10.10", "Memory used: 12346M", "Memory free: 100000M"}},
        LinesCase{"SixDigitsKeepTheSpace",
                  "172.16.254.1",
                  Bytes(123456.7),
                  Bytes(999999.4),
                  ",",
                  {"IP is 172.16.254.1", "Memory used: 123456,7M", "Memory free: 999999,4M"},
                  {"IP is 172.16.254.1", "Memory used: 123457M", "Memory free: 999999M"}},
        // 999999.46 is written 999999.5, which makes a seventh digit.
        LinesCase{"SevenDigitsLoseTheSpace",
                  "10.0.0.138",
                  Bytes(999999.46),
                  Bytes(9999999.4),
                  ".",
                  {"IP is 10.0.0.138", "Memory used: 999999.5M", "Memory free: 9999999.4M"},
                  {"IP is 10.0.0.138", "Memory used:1000000M", "Memory free:9999999M"}},
        // From 10^7 MiB (9.5 TiB) on, whole MiB no longer fit: whole GiB, then TiB, then PiB,
        // each with the space while it fits. The label keeps MiB.
        LinesCase{"TenMillionMiBInWholeGiB",
                  "192.168.0.1",
                  Bytes(1e7),
                  Bytes(9999999.5),
                  ",",
                  {"IP is 192.168.0.1", "Memory used: 10000000M", "Memory free: 9999999,5M"},
                  {"IP is 192.168.0.1", "Memory used: 9766G", "Memory free: 9766G"}},
        LinesCase{"TwelveTiBMachine",
                  "10.0.0.2",
                  Bytes(12581935.2),
                  kTiB,
                  ".",
                  {"IP is 10.0.0.2", "Memory used: 12581935.2M", "Memory free: 1048576M"},
                  {"IP is 10.0.0.2", "Memory used: 12287G", "Memory free:1048576M"}},
        LinesCase{"GiBLoseTheSpaceAtSevenDigits",
                  "10.0.0.3",
                  999999 * kGiB,
                  1000000 * kGiB,
                  ".",
                  {"IP is 10.0.0.3", "Memory used: 1023998976M", "Memory free: 1024000000M"},
                  {"IP is 10.0.0.3", "Memory used: 999999G", "Memory free:1000000G"}},
        LinesCase{"TenMillionGiBInWholeTiB",
                  "10.0.0.4",
                  9999999 * kGiB,
                  10000000 * kGiB,
                  ".",
                  {"IP is 10.0.0.4", "Memory used: 10239998976M", "Memory free: 10240000000M"},
                  {"IP is 10.0.0.4", "Memory used:9999999G", "Memory free: 9766T"}},
        LinesCase{"TiBLoseTheSpaceAtSevenDigits",
                  "10.0.0.5",
                  9999999 * kTiB,
                  kTiB,
                  ".",
                  {"IP is 10.0.0.5", "Memory used: 10485758951424M", "Memory free: 1048576M"},
                  {"IP is 10.0.0.5", "Memory used:9999999T", "Memory free:1048576M"}},
        LinesCase{"TenMillionTiBInWholePiB",
                  "10.0.0.5",
                  10000000 * kTiB,
                  0,
                  ".",
                  {"IP is 10.0.0.5", "Memory used: 10485760000000M", "Memory free: 0M"},
                  {"IP is 10.0.0.5", "Memory used: 9766P", "Memory free: 0M"}},
        // The most a 64-bit byte count holds: 2^64 bytes less one, written 2^44 MiB.
        LinesCase{"SixtyFourBitsOfBytes",
                  "10.0.0.6",
                  ~std::uint64_t{0},
                  0,
                  ".",
                  {"IP is 10.0.0.6", "Memory used: 17592186044416M", "Memory free: 0M"},
                  {"IP is 10.0.0.6", "Memory used: 16384P", "Memory free: 0M"}},
        // A separator the LCD's character set lacks becomes the nearest one it has; the label
        // keeps the user's own.
        LinesCase{"ArabicDecimalSeparator",
                  "10.0.0.7",
                  Bytes(1234.5),
                  Bytes(12.3),
                  "\u066B",
                  {"IP is 10.0.0.7", "Memory used: 1234\u066B5M", "Memory free: 12\u066B3M"},
                  {"IP is 10.0.0.7", "Memory used: 1234,5M", "Memory free: 12,3M"}},
        LinesCase{"ArabicComma",
                  "10.0.0.8",
                  Bytes(1234.5),
                  Bytes(12.3),
                  "\u060C",
                  {"IP is 10.0.0.8", "Memory used: 1234\u060C5M", "Memory free: 12\u060C3M"},
                  {"IP is 10.0.0.8", "Memory used: 1234,5M", "Memory free: 12,3M"}},
        LinesCase{"OtherSeparatorTheLcdLacks",
                  "10.0.0.9",
                  Bytes(1234.5),
                  Bytes(12.3),
                  "\u2396",
                  {"IP is 10.0.0.9", "Memory used: 1234\u23965M", "Memory free: 12\u23963M"},
                  {"IP is 10.0.0.9", "Memory used: 1234.5M", "Memory free: 12.3M"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
