// The meminfo reader: its parse, its failures, and agreement with what the kernel reports.

#include "platform/memory_status.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The reader is tested from the inside out: ParseMemInfo on literal texts, ReadMemInfo on files in
// a temporary directory, and QueryPhysicalMemory against the running kernel. The texts give sizes
// in kB and the results are bytes, so the expected values are multiplied by 1024. A failure is a
// std::runtime_error whose message begins with the source name the caller passed in, and the tests
// compare the whole message.
const char kMemInfo[] =
    "MemTotal:       16318480 kB\n"
    "MemFree:         1190212 kB\n"
    "MemAvailable:    9876544 kB\n"
    "Buffers:          623080 kB\n";

TEST(MemInfo, ReadsTotalAndAvailableInBytes) {
    platform::MemInfoFields fields = platform::ParseMemInfo(kMemInfo, "meminfo");
    EXPECT_EQ(fields.total, 16318480ull * 1024);
    EXPECT_TRUE(fields.hasAvailable);
    EXPECT_EQ(fields.available, 9876544ull * 1024);
}

// 4294967296 is 2^32, so the counts are too large for 32 bits even before they become bytes (2^42
// and 2^44). MemAvailable comes first here, so the order of the lines must not matter.
TEST(MemInfo, CountsBeyond32Bits) {
    platform::MemInfoFields fields = platform::ParseMemInfo(
        "MemAvailable: 4294967296 kB\nMemTotal: 17179869184 kB\n", "meminfo");
    EXPECT_EQ(fields.total, 17179869184ull * 1024);
    EXPECT_EQ(fields.available, 4294967296ull * 1024);
}

// Unlike a missing MemTotal, this is no failure of the parse: the flag leaves it to the caller to
// find another figure, as ReadMemInfo does in a later test.
TEST(MemInfo, WithoutMemAvailableSaysSo) {
    platform::MemInfoFields fields =
        platform::ParseMemInfo("MemTotal: 1024 kB\nMemFree: 512 kB\n", "meminfo");
    EXPECT_EQ(fields.total, 1024u * 1024);
    EXPECT_FALSE(fields.hasAvailable);
}

struct MalformedCase {
    const char* name;
    const char* text;
    const char* message;
};

class MalformedMemInfo : public ::testing::TestWithParam<MalformedCase> {};

// A text that parses is reported by ADD_FAILURE; an exception of another type passes the catch and
// fails the test too.
TEST_P(MalformedMemInfo, FailsNamingSourceAndField) {
    try {
        platform::ParseMemInfo(GetParam().text, "/somewhere/meminfo");
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
}

// 18014398509481984 is 2^54 and fits in 64 bits, but times 1024 it is 2^64, one more than the
// largest value, so the product needs its own check. In "12x kB" the digits are accepted and the
// rest is not the unit, hence the message about kB. The quoted part is all that follows the colon,
// with its leading space.
INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedMemInfo,
    ::testing::Values(
        MalformedCase{"Empty", "", "/somewhere/meminfo: MemTotal is missing"},
        MalformedCase{"NoTotal", "MemFree: 1 kB\nMemAvailable: 1 kB\n",
                      "/somewhere/meminfo: MemTotal is missing"},
        MalformedCase{"TotalNotANumber", "MemTotal: lots kB\n",
                      "/somewhere/meminfo: MemTotal is not a number: \" lots kB\""},
        MalformedCase{"TotalNegative", "MemTotal: -5 kB\n",
                      "/somewhere/meminfo: MemTotal is not a number: \" -5 kB\""},
        MalformedCase{"TotalWithoutUnit", "MemTotal: 1024\n",
                      "/somewhere/meminfo: MemTotal is not given in kB: \" 1024\""},
        MalformedCase{"TotalInOtherUnit", "MemTotal: 1024 MB\n",
                      "/somewhere/meminfo: MemTotal is not given in kB: \" 1024 MB\""},
        MalformedCase{"TotalBeyond64Bits", "MemTotal: 99999999999999999999 kB\n",
                      "/somewhere/meminfo: MemTotal is too large"},
        MalformedCase{"TotalBytesBeyond64Bits", "MemTotal: 18014398509481984 kB\n",
                      "/somewhere/meminfo: MemTotal is too large"},
        MalformedCase{"AvailableNotANumber", "MemTotal: 1024 kB\nMemAvailable: 12x kB\n",
                      "/somewhere/meminfo: MemAvailable is not given in kB: \" 12x kB\""}),
    [](const auto& info) { return std::string(info.param.name); });

class MemInfoFile : public ::testing::Test {
  protected:
    // The process id in the name keeps test processes that run side by side out of each other's
    // files. Tests within one process reuse the name, which works because TearDown removes the
    // directory after each.
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("meminfo_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Write(const std::string& name, const std::string& text) {
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before a caller reads it.
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
    // The message of the failure ReadMemInfo raises on path.
    static std::string FailureOf(const std::string& path) {
        try {
            platform::ReadMemInfo(path);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no failure";
    }
    std::filesystem::path dir;
};

TEST_F(MemInfoFile, MissingFileFails) {
    const std::string path = (dir / "absent").string();
    EXPECT_EQ(FailureOf(path), path + ": cannot be opened: No such file or directory");
}

TEST_F(MemInfoFile, UnreadableFileFails) {
    const std::string path = dir.string();  // opens, but reading a directory fails
    EXPECT_EQ(FailureOf(path), path + ": cannot be read: Is a directory");
}

TEST_F(MemInfoFile, MalformedFileFailsNamingIt) {
    const std::string path = Write("meminfo", "MemTotal: 12 pages\n");
    EXPECT_EQ(FailureOf(path), path + ": MemTotal is not given in kB: \" 12 pages\"");
}

TEST_F(MemInfoFile, WithoutMemAvailableTakesTheKernelsFreeMemory) {
    // Total comes from the file, but the available figure comes from the live system and not from
    // the file's 1024 kB of MemFree. It can therefore be larger than the total, and the two are
    // not compared.
    const std::string path = Write("meminfo", "MemTotal: 2048 kB\nMemFree: 1024 kB\n");
    platform::PhysicalMemory memory = platform::ReadMemInfo(path);
    struct sysinfo info {};
    ASSERT_EQ(sysinfo(&info), 0);
    // A unit of 0 counts as 1; multiplying by it would turn the expected figure into 0.
    const std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    const std::uint64_t expected = (std::uint64_t{info.freeram} + info.bufferram) * unit;
    EXPECT_EQ(memory.total, 2048u * 1024);
    EXPECT_GT(memory.available, 0u);
    EXPECT_NEAR(static_cast<double>(memory.available), static_cast<double>(expected),
                256.0 * 1024 * 1024);
}

// The field of /proc/meminfo, read the plain way.
std::uint64_t KernelField(const char* name) {
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    char line[256];
    unsigned long long kilobytes = 0;
    // With the colon a name cannot match a longer one that starts with it, and rfind from position
    // 0 accepts the prefix at the start of the line alone.
    const std::string prefix = std::string(name) + ":";
    while (file && std::fgets(line, sizeof line, file)) {
        if (std::string(line).rfind(prefix, 0) == 0) {
            std::sscanf(line + prefix.size(), "%llu", &kilobytes);
            break;
        }
    }
    if (file) std::fclose(file);
    // Gives 0 when the file cannot be opened or has no such field.
    return kilobytes * 1024;
}

TEST(PhysicalMemory, AgreesWithTheKernel) {
    platform::PhysicalMemory memory = platform::QueryPhysicalMemory();
    struct sysinfo info {};
    ASSERT_EQ(sysinfo(&info), 0);
    // totalram counts units of mem_unit bytes. Widening it before the multiplication keeps the
    // product from overflowing where unsigned long has 32 bits.
    EXPECT_EQ(memory.total, std::uint64_t{info.totalram} * info.mem_unit);
    // Available memory moves while we look; 256 MiB is far more than it moves in between.
    EXPECT_NEAR(static_cast<double>(memory.available),
                static_cast<double>(KernelField("MemAvailable")), 256.0 * 1024 * 1024);
    EXPECT_GT(memory.available, 0u);
    EXPECT_LE(memory.available, memory.total);
}

}  // namespace
