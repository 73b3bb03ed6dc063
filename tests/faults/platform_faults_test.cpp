// The main window when the platform gives it something unusual: a meminfo that cannot be read or
// makes no sense, counts far beyond 32 bits, and a host with no network at all (a real run in an
// empty network namespace, where the kernel allows making one).

#include "faults/window_under_test.h"
#include "lcd/iow.h"
#include "platform/memory_status.h"
#include "status/platform_sources.h"
#include "support/emulated_device.h"
#include "support/own_network_namespace_linux.h"

#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing_support::EmulatorScreen;
using testing_support::ResetEmulator;
using testing_support::WindowUnderTest;
using Screen = std::vector<std::string>;

// The memory-status record on a meminfo file of the test's own.
class MemInfoFile : public status::MemoryStatus {
public:
    explicit MemInfoFile(std::string path) : path_(std::move(path)) {}
    status::MemoryBytes Query() override {
        const platform::PhysicalMemory memory = platform::ReadMemInfo(path_);
        return {memory.total, memory.available};
    }

private:
    std::string path_;
};

class MemInfoFault : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEmulator();
        dir_ = std::filesystem::temp_directory_path() /
               ("kelvora-meminfo-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "meminfo").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::unique_ptr<status::MemoryStatus> Source() { return std::make_unique<MemInfoFile>(path_); }

    std::filesystem::path dir_;
    std::string path_;
};

struct Counts {
    const char* name;
    std::string meminfo;
    std::string usedLine;  // the label's, in full
    std::string freeLine;
    std::string lcdUsedLine;  // the LCD's, without the spaces that fill it
    std::string lcdFreeLine;
};

class MemInfoCounts : public MemInfoFault, public ::testing::WithParamInterface<Counts> {};

TEST_P(MemInfoCounts, ShowOnTheLabelAndTheLcd) {
    Write(GetParam().meminfo);
    WindowUnderTest window(Source());
    window.Load();
    EXPECT_EQ(window.Label(), "Unbekanntes System\nIP is 10.1.2.3\n" + GetParam().usedLine + "\n" +
                                  GetParam().freeLine);
    auto cells = [](std::string line) { return line + std::string(20 - line.size(), ' '); };
    const Screen screen = EmulatorScreen();
    ASSERT_EQ(screen.size(), 4u);
    EXPECT_EQ(screen[2], cells(GetParam().lcdUsedLine));
    EXPECT_EQ(screen[3], cells(GetParam().lcdFreeLine));
    window.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MemInfoCounts,
    ::testing::Values(
        // A petabyte machine: 2^40 kB, which no 32-bit count holds; its figure is too long for
        // even the LCD's shortest form, which is cut at the end of the line.
        Counts{"FarBeyond32Bits", "MemTotal: 1099511627776 kB\nMemAvailable: 1024 kB\n",
               "Memory used: 1073741823M", "Memory free: 1M", "Memory used:1048576G",
               "Memory free: 1M"},
        Counts{"AvailableAboveTotal", "MemTotal: 1048576 kB\nMemAvailable: 2097152 kB\n",
               "Memory used: 0M", "Memory free: 2048M", "Memory used: 0M", "Memory free: 2048M"},
        Counts{"NothingAvailable", "MemTotal: 1048576 kB\nMemAvailable: 0 kB\n",
               "Memory used: 1024M", "Memory free: 0M", "Memory used: 1024M", "Memory free: 0M"},
        Counts{"FieldsInAnotherOrderAndJunkAround",
               "junk\n\nMemAvailable:   524288 kB\nBogus: x\nMemTotal:  1048576 kB\n",
               "Memory used: 512M", "Memory free: 512M", "Memory used: 512M", "Memory free: 512M"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Unusable {
    const char* name;
    std::optional<std::string> meminfo;  // nothing: no file at all
    const char* field;                   // what the error must name besides the file
};

class MemInfoUnusable : public MemInfoFault, public ::testing::WithParamInterface<Unusable> {};

// The refresh cannot go on; the failure goes to the toolkit, which names it and ends the program.
// On its way out the window switches the LCD off and closes the device, so that no LCD goes on
// showing a program that has gone.
TEST_P(MemInfoUnusable, FailsNamingTheFileAndLeavesTheLcdOff) {
    if (GetParam().meminfo) Write(*GetParam().meminfo);
    WindowUnderTest window(Source());
    try {
        window.Load();
        FAIL() << "refreshed without memory figures";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(path_), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().field), std::string::npos) << message;
    }
    EXPECT_TRUE(window.toolkit.messages.empty());
    ASSERT_TRUE(window.toolkit.uncaughtFailure) << "nothing to do on an uncaught failure";
    window.toolkit.uncaughtFailure();
    EXPECT_EQ(EmulatorScreen(), Screen{"LCD off"});
    EXPECT_EQ(iow::IowKitGetDeviceHandle(1), nullptr) << "the device is still open";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MemInfoUnusable,
    ::testing::Values(Unusable{"Missing", std::nullopt, "cannot be opened"},
                      Unusable{"Empty", "", "MemTotal"},
                      Unusable{"Binary", std::string("\0\xFF\xFEMemTotal\0: 12 kB", 18), "MemTotal"},
                      Unusable{"TruncatedNumber", "MemTotal: 10", "MemTotal"},
                      Unusable{"AvailableMalformed", "MemTotal: 1024 kB\nMemAvailable: -1 kB\n", "MemAvailable"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a child process finds as the local address after moving into a network namespace of its
// own: no routes, and only a loopback interface that is down. Nothing when no namespace can be made.
std::optional<std::string> AddressInEmptyNetwork() {
    return testing_support::AnswerInOwnNetworkNamespace([]() -> std::string {
        try {
            return "=" + status::PlatformLocalAddress().LocalIP();
        } catch (const std::exception& error) {
            return std::string("!") + error.what();
        }
    });
}

TEST(NetworkFaults, NoNetworkAtAllGivesTheLoopbackAddress) {
    const std::optional<std::string> answer = AddressInEmptyNetwork();
    if (!answer) GTEST_SKIP() << "no network namespace of our own can be made here (needs root)";
    EXPECT_EQ(*answer, "=127.0.0.1");
}

}  // namespace
