// The emulated device library, loaded by name through the program's own loader.

#include "emulator/library/environment.h"
#include "emulator_files.h"
#include "lcd/iow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

namespace {

using testing_support::EmulatorScreen;
using Screen = std::vector<std::string>;

const char kEnable[8] = {0x04, 0x01};
const char kDisable[8] = {0x04, 0x00};
const char kDisplayOn[8] = {0x05, 0x01, 0x0C};

std::string HandleText(iow::Handle handle) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIXPTR, reinterpret_cast<uintptr_t>(handle));
    return text;
}

std::string ScreenText(const Screen& screen) {
    std::string text;
    for (const auto& row : screen) text += row + "\n";
    return text;
}

const std::string kBlank(20, ' ');

class EmulatedLibrary : public testing_support::EmulatorFiles {};

TEST_F(EmulatedLibrary, LogsEveryCallOnALineOfItsOwn) {
    const iow::Handle handle = iow::IowKitOpenDevice();
    ASSERT_NE(handle, nullptr);
    const char data[8] = {0x05, static_cast<char>(0x82), 'h', 'i', 0x7F, 0, 0, 0};
    const char pins[5] = {0x00, static_cast<char>(0xFF), 0x00, 0x00, 0x00};
    EXPECT_EQ(iow::IowKitWrite(handle, 1, kEnable, 8), 8u);
    EXPECT_EQ(iow::IowKitWrite(handle, 1, kDisplayOn, 8), 8u);
    EXPECT_EQ(iow::IowKitWrite(handle, 1, data, 8), 8u);
    EXPECT_EQ(iow::IowKitWrite(handle, 0, pins, 5), 5u);
    EXPECT_EQ(iow::IowKitGetNumDevs(), 1u);
    EXPECT_EQ(iow::IowKitGetDeviceHandle(1), handle);
    EXPECT_EQ(iow::IowKitGetProductId(handle), 0x1500u);
    wchar_t serial[9] = {};
    EXPECT_TRUE(iow::IowKitGetSerialNumber(handle, serial));
    EXPECT_EQ(std::wstring(serial).size(), 8u);
    EXPECT_TRUE(iow::IowKitSetTimeout(handle, 1000));
    char buffer[8];
    EXPECT_EQ(iow::IowKitRead(handle, 1, buffer, 8), 0u);
    std::uint32_t value = 0;
    EXPECT_FALSE(iow::IowKitReadImmediate(handle, &value));
    EXPECT_TRUE(iow::IowKitSetLegacyOpenMode(0));
    iow::IowKitCloseDevice(handle);
    const std::string h = HandleText(handle);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "open " + h,
                         "write 1 04 01 00 00 00 00 00 00 -> 8",
                         "write 1 05 01 0C 00 00 00 00 00 -> 8",
                         "write 1 05 82 68 69 7F 00 00 00 -> 8",
                         "write 0 00 FF 00 00 00 -> 5",
                         "IowKitGetNumDevs -> 1",
                         "IowKitGetDeviceHandle 1 -> " + h,
                         "IowKitGetProductId " + h + " -> 0x1500",
                         "IowKitGetSerialNumber " + h + " -> 1",
                         "IowKitSetTimeout " + h + " 1000 -> 1",
                         "IowKitRead " + h + " 1 8 -> 0",
                         "IowKitReadImmediate " + h + " -> 0",
                         "IowKitSetLegacyOpenMode 0 -> 1",
                         "close " + h,
                     }));
    EXPECT_EQ(EmulatorScreen(), (Screen{"hi" + std::string(18, ' '), kBlank, kBlank, kBlank}));
}

TEST_F(EmulatedLibrary, HandlesArePointerSizedAndNewOnEveryOpen) {
    const iow::Handle first = iow::IowKitOpenDevice();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(iow::IowKitWrite(first, 1, kEnable, 8), 8u);
    // Opening again while open closes the device first; the earlier handle is then no good.
    const iow::Handle second = iow::IowKitOpenDevice();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    if (sizeof(void*) > 4) {
        EXPECT_GT(reinterpret_cast<uintptr_t>(second), uintptr_t{0xFFFFFFFF});
    }
    EXPECT_EQ(iow::IowKitWrite(first, 1, kDisable, 8), 0u);
    iow::IowKitCloseDevice(first);
    EXPECT_EQ(iow::IowKitGetProductId(first), 0u);
    // The module kept its state over the reopen, as the hardware does.
    EXPECT_EQ(EmulatorScreen(), Screen(4, kBlank));
    EXPECT_EQ(iow::IowKitWrite(second, 1, kDisable, 8), 8u);
    EXPECT_EQ(EmulatorScreen(), Screen{"LCD off"});
    iow::IowKitCloseDevice(second);
    EXPECT_EQ(iow::IowKitWrite(second, 1, kEnable, 8), 0u);

    const std::string a = HandleText(first), b = HandleText(second);
    EXPECT_EQ(Log(),
              (std::vector<std::string>{
                  "open " + a, "write 1 04 01 00 00 00 00 00 00 -> 8", "close " + a, "open " + b,
                  "write 1 04 00 00 00 00 00 00 00 -> 0", "close " + a + " (not open)",
                  "IowKitGetProductId " + a + " -> 0x0000", "write 1 04 00 00 00 00 00 00 00 -> 8",
                  "close " + b, "write 1 04 01 00 00 00 00 00 00 -> 0"}));
}

struct RefusedCase {
    const char* name;
    std::uint32_t pipe;
    bool withBuffer;
    std::uint32_t length;
    const char* logged;
};

class EmulatedLibraryRefuses : public testing_support::EmulatorFiles,
                               public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(EmulatedLibraryRefuses, AnswersZeroAndLeavesTheLcdAlone) {
    const RefusedCase& c = GetParam();
    const iow::Handle handle = iow::IowKitOpenDevice();
    ASSERT_EQ(iow::IowKitWrite(handle, 1, kEnable, 8), 8u);
    const char buffer[16] = {0x05, static_cast<char>(0x81), 'x', 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9,
                             9};
    EXPECT_EQ(iow::IowKitWrite(handle, c.pipe, c.withBuffer ? buffer : nullptr, c.length), 0u);
    EXPECT_EQ(EmulatorScreen(), Screen(4, kBlank));
    EXPECT_EQ(Log().back(), c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, EmulatedLibraryRefuses,
    ::testing::Values(
        RefusedCase{"LengthZero", 1, true, 0, "write 1 -> 0"},
        RefusedCase{"ShortReport", 1, true, 7, "write 1 05 81 78 00 00 00 00 -> 0"},
        RefusedCase{"LongReport", 1, true, 9, "write 1 05 81 78 00 00 00 00 00 ... -> 0"},
        // Only a report's worth is read, whatever length is claimed.
        RefusedCase{"HugeLength", 1, true, 0xFFFFFFFF, "write 1 05 81 78 00 00 00 00 00 ... -> 0"},
        RefusedCase{"NullBuffer", 1, false, 8, "write 1 NULL -> 0"},
        RefusedCase{"OtherPipe", 2, true, 8, "write 2 05 81 78 00 00 00 00 00 -> 0"},
        RefusedCase{"LcdReportOnTheIoPipe", 0, true, 8, "write 0 05 81 78 00 00 00 00 00 -> 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatedLibrary, AReportTheLcdRejectsStillGoesOutWhole) {
    const iow::Handle handle = iow::IowKitOpenDevice();
    const char countSeven[8] = {0x05, static_cast<char>(0x87), 'a', 'b', 'c', 'd', 'e', 'f'};
    const char otherId[8] = {0x07, 0x01};
    EXPECT_EQ(iow::IowKitWrite(handle, 1, countSeven, 8), 8u);  // before enabling, too
    EXPECT_EQ(iow::IowKitWrite(handle, 1, kEnable, 8), 8u);
    EXPECT_EQ(iow::IowKitWrite(handle, 1, countSeven, 8), 8u);
    EXPECT_EQ(iow::IowKitWrite(handle, 1, otherId, 8), 8u);
    EXPECT_EQ(EmulatorScreen(), Screen(4, kBlank));
}

TEST_F(EmulatedLibrary, WithoutADeviceOpenFindsNone) {
    Configure("IOWEMU_DEVICE", "none");
    EXPECT_EQ(iow::IowKitOpenDevice(), nullptr);
    EXPECT_EQ(iow::IowKitGetNumDevs(), 0u);
    EXPECT_EQ(iow::IowKitWrite(nullptr, 1, kEnable, 8), 0u);
    EXPECT_EQ(Log(), (std::vector<std::string>{"open none", "IowKitGetNumDevs -> 0",
                                               "write 1 04 01 00 00 00 00 00 00 -> 0"}));
    EXPECT_FALSE(std::filesystem::exists(ScreenPath()));
}

TEST_F(EmulatedLibrary, AMuteLcdAnswersNoWrite) {
    Configure("IOWEMU_DEVICE", "mute");
    const iow::Handle handle = iow::IowKitOpenDevice();
    ASSERT_NE(handle, nullptr);
    const char data[8] = {0x05, static_cast<char>(0x81), 'x'};
    EXPECT_EQ(iow::IowKitWrite(handle, 1, kEnable, 8), 0u);
    EXPECT_EQ(iow::IowKitWrite(handle, 1, data, 8), 0u);
    EXPECT_EQ(EmulatorScreen(), Screen{"LCD off"});
    EXPECT_EQ(ContentsOnceThey(ScreenPath(), "LCD off\n"), "LCD off\n");
}

struct UnplugCase {
    const char* name;
    int after;
};

class EmulatedLibraryUnplugs : public testing_support::EmulatorFiles,
                               public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(EmulatedLibraryUnplugs, AfterNReportsWritesFailAndOpenFindsNothing) {
    Configure("IOWEMU_UNPLUG_AFTER", std::to_string(GetParam().after));
    const iow::Handle handle = iow::IowKitOpenDevice();
    ASSERT_NE(handle, nullptr);
    for (int n = 0; n < GetParam().after; ++n)
        EXPECT_EQ(iow::IowKitWrite(handle, 1, kEnable, 8), 8u) << n;
    EXPECT_EQ(iow::IowKitWrite(handle, 1, kEnable, 8), 0u);
    EXPECT_EQ(iow::IowKitWrite(handle, 1, kEnable, 8), 0u);
    EXPECT_EQ(iow::IowKitOpenDevice(), nullptr);
    EXPECT_EQ(iow::IowKitGetNumDevs(), 0u);
    // A fresh device is plugged in again.
    testing_support::ResetEmulator();
    EXPECT_NE(iow::IowKitOpenDevice(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Counts, EmulatedLibraryUnplugs,
                         ::testing::Values(UnplugCase{"AtOnce", 0}, UnplugCase{"AfterOne", 1},
                                           UnplugCase{"AfterFive", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatedLibrary, UnplugCountsReportsAcrossReopens) {
    Configure("IOWEMU_UNPLUG_AFTER", "2");
    EXPECT_EQ(iow::IowKitWrite(iow::IowKitOpenDevice(), 1, kEnable, 8), 8u);
    const iow::Handle handle = iow::IowKitOpenDevice();
    EXPECT_EQ(iow::IowKitWrite(handle, 1, kEnable, 8), 8u);
    EXPECT_EQ(iow::IowKitWrite(handle, 1, kEnable, 8), 0u);
}

TEST_F(EmulatedLibrary, SettingsItCannotUseAreSaidAndIgnored) {
    testing_support::SetEmulatorVariable("IOWEMU_DEVICE", "absent");
    testing_support::SetEmulatorVariable("IOWEMU_UNPLUG_AFTER", "3x");
    testing::internal::CaptureStderr();
    testing_support::ResetEmulator();
    const iow::Handle handle = iow::IowKitOpenDevice();
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("IOWEMU_DEVICE=absent"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("IOWEMU_UNPLUG_AFTER=3x"), std::string::npos) << warnings;
    ASSERT_NE(handle, nullptr);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(iow::IowKitWrite(handle, 1, kEnable, 8), 8u);
}

TEST_F(EmulatedLibrary, AScreenFileThatCannotBeWrittenIsSaidOnceAndChangesNoAnswer) {
    testing_support::SetEmulatorVariable("IOWEMU_SCREEN", Utf8(folder_ / "missing" / "screen.txt"));
    testing::internal::CaptureStderr();
    testing_support::ResetEmulator();
    const iow::Handle handle = iow::IowKitOpenDevice();
    EXPECT_EQ(iow::IowKitWrite(handle, 1, kEnable, 8), 8u);
    EXPECT_EQ(iow::IowKitWrite(handle, 1, kDisable, 8), 8u);
    iow::IowKitCloseDevice(handle);  // the screen is written by then
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("cannot write the screen"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("cannot write the screen"), warnings.rfind("cannot write the screen"))
        << warnings;
}

TEST_F(EmulatedLibrary, TheScreenFileFollowsABurstEvenWhenNoCallComesAfterIt) {
    const iow::Handle handle = iow::IowKitOpenDevice();
    EXPECT_EQ(ContentsOnceThey(ScreenPath(), "LCD off\n"), "LCD off\n");  // written after open
    iow::IowKitWrite(handle, 1, kEnable, 8);
    iow::IowKitWrite(handle, 1, kDisplayOn, 8);
    const char data[8] = {0x05, static_cast<char>(0x82), static_cast<char>(0xFC), 'x'};
    iow::IowKitWrite(handle, 1, data, 8);
    // No call follows, as in the minute between two refreshes.
    const std::string shown = ScreenText(EmulatorScreen());
    EXPECT_EQ(ContentsOnceThey(ScreenPath(), shown), shown);
    EXPECT_EQ(EmulatorScreen()[0], "\u00FCx" + std::string(18, ' '));
}

// The last burst is not waited for: its screen must be in the file when close, a new open or a
// reset returns. Two bursts before it are, so that the screen file has a shadow beside it by then
// (on Linux, from its second replacement on), and nothing but the file may be left.
TEST_F(EmulatedLibrary, TheScreenFileIsWrittenByTheTimeCloseOrResetReturns) {
    const char text[8] = {0x05, static_cast<char>(0x83), 'a', 'b', 'c'};
    const char more[8] = {0x05, static_cast<char>(0x83), 'x', 'y', 'z'};
    const std::string abc = ScreenText({"abc" + std::string(17, ' '), kBlank, kBlank, kBlank});
    const std::string abcxyz =
        ScreenText({"abcxyz" + std::string(14, ' '), kBlank, kBlank, kBlank});
    struct Case {
        const char* name;
        void (*end)(iow::Handle);
        // A device still open afterwards may write its screen again at any moment.
        bool leavesDeviceOpen;
    };
    const Case cases[] = {
        {"close", [](iow::Handle handle) { iow::IowKitCloseDevice(handle); }, false},
        {"open again", [](iow::Handle) { iow::IowKitOpenDevice(); }, true},
        {"reset", [](iow::Handle) { testing_support::ResetEmulator(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ResetEmulator();
        const iow::Handle handle = iow::IowKitOpenDevice();
        ASSERT_EQ(ContentsOnceThey(ScreenPath(), "LCD off\n"), "LCD off\n");
        for (const char* report : {kEnable, kDisplayOn, text})
            iow::IowKitWrite(handle, 1, report, 8);
        ASSERT_EQ(ContentsOnceThey(ScreenPath(), abc), abc);
        iow::IowKitWrite(handle, 1, more, 8);
        c.end(handle);
        EXPECT_EQ(Contents(ScreenPath()), abcxyz);
        if (!c.leavesDeviceOpen) {
            EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"calls.log", "screen.txt"}));
        }
    }
}

// A process that ends without closing the device still leaves its last screen in the file: the
// library writes it as it is unloaded (on Windows only after every other thread, its writer's
// too, has been killed wherever it was). The program has threads of its own that write files
// until the end, as the library's writer may be doing: under wine, a thread killed while it was
// being handed a file's descriptor made the next file the library opened abort the process
// (file_replace.h), in about one end in 30 for each such thread. So there are a few, and the
// child is run a few times.
TEST(EmulatedLibraryAtExit, TheLastScreenIsInTheFileWhenTheProcessEndsWithoutAClose) {
    // On Windows the child is this program run again, which finds the folder here.
    constexpr const char* kFolder = "IOWEMU_TEST_EXIT_FOLDER";
    const std::optional<std::string> inherited = emulator::EnvironmentValue(kFolder);
    const std::filesystem::path folder =
        inherited ? std::filesystem::path(std::u8string(inherited->begin(), inherited->end()))
                  : std::filesystem::temp_directory_path() /
                        ("iowemu-exit-" + std::to_string(std::random_device()()));
    if (!inherited) {
        std::filesystem::create_directories(folder);
        testing_support::SetEmulatorVariable(kFolder, testing_support::EmulatorFiles::Utf8(folder));
    }
    const std::filesystem::path screen = folder / "screen.txt";
    constexpr int kBusyThreads = 4;
    const auto busyFile = [&](int thread) { return folder / ("busy-" + std::to_string(thread)); };
    const auto endWithoutClose = [&] {
        for (int thread = 0; thread < kBusyThreads; ++thread) {
            std::thread([&, thread] {
                for (int n = 0;; ++n) std::ofstream(busyFile(thread)) << n;
            }).detach();
        }
        testing_support::SetEmulatorVariable("IOWEMU_SCREEN",
                                             testing_support::EmulatorFiles::Utf8(screen));
        testing_support::ResetEmulator();
        const iow::Handle handle = iow::IowKitOpenDevice();
        // The first screen is written before the last comes, so that a shadow file may be
        // beside the screen file when the process ends.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (testing_support::EmulatorFiles::Contents(screen) != "LCD off\n" &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const char text[8] = {0x05, static_cast<char>(0x83), 'b', 'y', 'e'};
        for (const char* report : {kEnable, kDisplayOn, text})
            iow::IowKitWrite(handle, 1, report, 8);
        std::exit(0);
    };
    // A child of its own (not a fork of this process), so that the library's writer thread is
    // started there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EXIT(endWithoutClose(), ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(testing_support::EmulatorFiles::Contents(screen),
                  ScreenText({"bye" + std::string(17, ' '), kBlank, kBlank, kBlank}));
        std::error_code ignored;
        for (int thread = 0; thread < kBusyThreads; ++thread)
            std::filesystem::remove(busyFile(thread), ignored);
        std::filesystem::remove(screen, ignored);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{});
    }
    testing_support::SetEmulatorVariable(kFolder, std::nullopt);
    testing_support::SetEmulatorVariable("IOWEMU_SCREEN", std::nullopt);
    testing_support::ResetEmulator();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(EmulatedLibrary, TheScreenFileIsNeverSeenHalfWritten) {
    iow::IowKitWrite(iow::IowKitOpenDevice(), 1, kEnable, 8);
    const std::string off = "LCD off\n";
    std::atomic<bool> done{false};
    std::vector<std::string> torn;
    int reads = 0;
    std::thread reader([&] {
        while (!done) {
            // On Windows a reader may find the file held for a moment by the rename; it opens
            // it again, as a reader there must. What it reads once open must be whole.
            std::ifstream file(ScreenPath(), std::ios::binary);
            if (!file) continue;
            const std::string contents{std::istreambuf_iterator<char>(file),
                                       std::istreambuf_iterator<char>()};
            ++reads;
            // Every row is 20 ASCII characters and a line end.
            if (contents != off && contents.size() != 4 * 21) torn.push_back(contents);
        }
    });
    // Each open closes the device first, which replaces the file at once: one replacement per
    // round, however fast the rounds come.
    for (int n = 0; n < 200; ++n) {
        const iow::Handle handle = iow::IowKitOpenDevice();
        const char text[8] = {0x05, static_cast<char>(0x86), 'a', 'b', 'c', 'd', 'e', 'f'};
        iow::IowKitWrite(handle, 1, text, 8);
        iow::IowKitWrite(handle, 1, n % 2 ? kEnable : kDisable, 8);
    }
    iow::IowKitCloseDevice(iow::IowKitGetDeviceHandle(1));
    done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(Contents(ScreenPath()), ScreenText(EmulatorScreen()));  // the last update is there
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn reads, the first: " << torn.front();
    // Nothing is left beside it.
    EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"calls.log", "screen.txt"}));
}

TEST_F(EmulatedLibrary, TheScreenTextIsCutToTheBufferAndAlwaysTerminated) {
    using ScreenFunction = size_t(char*, size_t);
    auto* screen = iow::ResolveFunction<ScreenFunction>("IowEmuScreen");
    char buffer[5] = {'?', '?', '?', '?', '?'};
    EXPECT_EQ(screen(buffer, sizeof buffer), 8u);
    EXPECT_STREQ(buffer, "LCD ");
    EXPECT_EQ(screen(nullptr, 0), 8u);
    EXPECT_EQ(screen(buffer, 1), 8u);
    EXPECT_STREQ(buffer, "");
}

}  // namespace
