// Memory figures from byte counts, and how they are written.

#include "status/memory_figures.h"
#include "status/fake_sources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using status::MemoryBytes;
using testing_support::FakeMemoryStatus;

// A pair of byte counts becomes a used or free figure in MiB and then a text, and most checks look
// at that final text. UsedMemory and FreeMemory query the source and round to one decimal;
// FigureText rounds too, places the separator and leaves out a decimal of zero. FakeMemoryStatus
// hands out its listed readings one per query, which lets a test show that a figure was not kept
// from an earlier call.
constexpr std::uint64_t kMiB = 1024 * 1024;

enum class Figure { Used, Free };

struct FigureCase {
    const char* name;
    // Total first, then available. Used is total less available, but 0 when more is available than
    // there is in total.
    MemoryBytes bytes;
    Figure figure;
    const char* separator;
    // Rounding comes before the choice to drop the decimal: 1073699799 bytes are about 1023.96
    // MiB, which rounds to 1024.0 and is written "1024", without a separator.
    const char* text;
};

class FigureTexts : public ::testing::TestWithParam<FigureCase> {};

TEST_P(FigureTexts, AreWritten) {
    const FigureCase& c = GetParam();
    FakeMemoryStatus memory({c.bytes});
    double value =
        c.figure == Figure::Used ? status::UsedMemory(memory) : status::FreeMemory(memory);
    EXPECT_EQ(status::FigureText(value, c.separator), c.text) << value;
}

// Byte counts for fractional MiB are the nearest whole bytes: 1234.626 MiB is 1294599209 bytes.
INSTANTIATE_TEST_SUITE_P(
    Memory, FigureTexts,
    ::testing::Values(
        FigureCase{"UsedExactly1024", {2048 * kMiB, 1024 * kMiB}, Figure::Used, ".", "1024"},
        FigureCase{"NoGroupSeparator", {1294599209, 0}, Figure::Used, ".", "1234.6"},
        FigureCase{"SmallRoundsToZero", {1 << 30, 39846}, Figure::Free, ".", "0"},
        FigureCase{"RoundsUpToWhole", {1073699799, 0}, Figure::Used, ".", "1024"},
        FigureCase{"DecimalComma", {1 << 30, 129394278}, Figure::Free, ",", "123,4"},
        FigureCase{
            "MultiByteSeparator", {1 << 30, 129394278}, Figure::Free, "\u066B", "123\u066B4"},
        FigureCase{"NoExponent", {100000 * kMiB, 0}, Figure::Used, ".", "100000"},
        FigureCase{"OneTebibyte", {std::uint64_t{1} << 40, 0}, Figure::Used, ".", "1048576"},
        FigureCase{"OneTebibyteFree",
                   {std::uint64_t{1} << 41, std::uint64_t{1} << 40},
                   Figure::Free,
                   ".",
                   "1048576"},
        FigureCase{"OnePebibyte", {std::uint64_t{1} << 50, 0}, Figure::Used, ".", "1073741824"},
        FigureCase{"LargestCount", {UINT64_MAX, 0}, Figure::Used, ".", "17592186044416"},
        FigureCase{"AboveFourGiB",
                   {(std::uint64_t{6} << 30) + 512 * kMiB, std::uint64_t{1} << 30},
                   Figure::Used,
                   ".",
                   "5632"},
        FigureCase{"AvailableAboveTotal", {1024 * kMiB, 1025 * kMiB}, Figure::Used, ".", "0"},
        FigureCase{"NothingAvailable", {1024 * kMiB, 0}, Figure::Free, ".", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The total is twice the available count, so used and free are both 1294599209 bytes, about
// 1234.626 MiB. The functions themselves return 1234.6, before any text is made.
TEST(MemoryFigures, AreRoundedToOneDecimal) {
    FakeMemoryStatus memory({{2 * 1294599209ull, 1294599209}});
    EXPECT_EQ(status::UsedMemory(memory), 1234.6);
    EXPECT_EQ(status::FreeMemory(memory), 1234.6);
}

// The second reading has 2048 MiB available. Had UsedMemory worked from the first one, it would
// give 4096 - 1024 = 3072 instead of 2048.
TEST(MemoryFigures, AskTheSourceAnewOnEveryCall) {
    FakeMemoryStatus memory({{4096 * kMiB, 1024 * kMiB}, {4096 * kMiB, 2048 * kMiB}});
    EXPECT_EQ(status::FreeMemory(memory), 1024.0);
    EXPECT_EQ(status::UsedMemory(memory), 2048.0);
    EXPECT_EQ(memory.readings.count, 2u);
}

// These values do not come from UsedMemory or FreeMemory, so FigureText has to round them itself.
// -0.04 rounds to zero and must lose its minus sign; 512.25 is exact in binary and so a real tie.
TEST(FigureText, WritesTheFigureRoundedToOneDecimal) {
    EXPECT_EQ(status::FigureText(0.038, "."), "0");
    EXPECT_EQ(status::FigureText(-0.04, "."), "0");
    EXPECT_EQ(status::FigureText(512.25, ","), "512,2");  // a tie goes to the even decimal
    EXPECT_EQ(status::FigureText(6.1, "."), "6.1");
}

}  // namespace
