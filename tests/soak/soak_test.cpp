// Long runs of the real window on the fake toolkit, its timer ticked on demand: 100,000 refreshes,
// and 10,000 pauses and restarts (each Start opens the device again without closing it). Whatever
// runs that long must hold on to nothing: the open descriptors stay the same, the memory stays
// flat, and the LCD shows the last refresh exactly.

#include "faults/window_under_test.h"
#include "support/emulated_device.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testing_support::EmulatorScreen;
using testing_support::kMiB;
using testing_support::ResetEmulator;
using testing_support::WindowUnderTest;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps freed memory in quarantine, so the process grows by design; its
// leak checker stands in for the memory bounds.
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

// Bounds far above noise and far below what a leak per refresh or per restart would add up to
// (even 16 bytes a refresh make 1.6 MB over the run).
constexpr long long kHeapGrowthBound = 256 * 1024;
constexpr long long kResidentGrowthBound = 4 * 1024 * 1024;

struct Usage {
    size_t descriptors;
    long long residentBytes;
    long long heapBytes;
};

Usage Measure() {
    Usage usage{};
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++usage.descriptors;
    }
    long long pages = 0;
    long long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    usage.residentBytes = resident * ::sysconf(_SC_PAGESIZE);
    usage.heapBytes = static_cast<long long>(mallinfo2().uordblks);
    return usage;
}

void ExpectNothingHeldOnTo(const Usage& before, const Usage& after) {
    EXPECT_EQ(after.descriptors, before.descriptors);
    if (!kMemoryIsMeasurable) return;
    EXPECT_LT(after.heapBytes - before.heapBytes, kHeapGrowthBound)
        << "heap in use went from " << before.heapBytes << " to " << after.heapBytes << " bytes";
    EXPECT_LT(after.residentBytes - before.residentBytes, kResidentGrowthBound)
        << "resident memory went from " << before.residentBytes << " to " << after.residentBytes << " bytes";
}

// Figures change from refresh to refresh, so every line is written anew each time.
void SetFigures(WindowUnderTest& window, int n) {
    window.Memory().bytes = {8192 * kMiB, static_cast<std::uint64_t>(1000 + n % 5000) * kMiB};
}

std::vector<std::string> ScreenFor(int n) {
    auto cells = [](std::string text) { return text.append(20 - text.size(), ' '); };
    const int free = 1000 + n % 5000;
    return {cells("Unbekanntes System"), cells("IP is 10.1.2.3"),
            cells("Memory used: " + std::to_string(8192 - free) + "M"),
            cells("Memory free: " + std::to_string(free) + "M")};
}

TEST(Soak, HundredThousandRefreshes) {
    ResetEmulator();
    WindowUnderTest window;
    window.Load();
    int n = 0;
    auto refresh = [&] {
        SetFigures(window, n);
        ASSERT_TRUE(window.Tick());
    };
    for (; n < 1000; ++n) refresh();
    const Usage before = Measure();
    for (; n < 101000; ++n) refresh();
    const Usage after = Measure();
    ExpectNothingHeldOnTo(before, after);
    EXPECT_EQ(EmulatorScreen(), ScreenFor(n - 1));
    window.Close();
    EXPECT_TRUE(window.toolkit.messages.empty());
}

TEST(Soak, TenThousandStopStartCycles) {
    ResetEmulator();
    WindowUnderTest window;
    window.Load();
    int n = 0;
    auto cycle = [&] {
        window.ClickStartStop();
        ASSERT_EQ(window.Label(), "");
        SetFigures(window, n);
        window.ClickStartStop();
        ASSERT_EQ(window.Caption(), "Stop");
    };
    for (; n < 100; ++n) cycle();
    const Usage before = Measure();
    for (; n < 10100; ++n) cycle();
    const Usage after = Measure();
    ExpectNothingHeldOnTo(before, after);
    EXPECT_EQ(EmulatorScreen(), ScreenFor(n - 1));
    window.Close();
    EXPECT_TRUE(window.toolkit.messages.empty());
}

}  // namespace
