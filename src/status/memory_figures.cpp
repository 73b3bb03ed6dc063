#include "status/memory_figures.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace status {
namespace {

// Room for the fixed form of any double: 309 integer digits, a point and the decimals.
constexpr size_t kFixedTextSize = 400;

// x rounded to one decimal place exactly as writing it with one decimal and reading that back:
// the text goes through to_chars/from_chars, which no process locale can change.
double RoundToOneDecimal(double x) {
    char text[kFixedTextSize];
    auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 1);
    if (written.ec != std::errc()) return x;
    double rounded = 0;
    std::from_chars(text, written.ptr, rounded);
    return rounded + 0.0;  // -0.0 becomes 0
}

double Figure(std::uint64_t bytes) { return RoundToOneDecimal(bytes / 1024.0 / 1024.0); }

}  // namespace

double UsedMemory(MemoryStatus& MemStatus) {
    MemoryBytes bytes = MemStatus.Query();
    // Available can pass total for a moment while the system counts; in use is then nothing.
    std::uint64_t used = bytes.availablePhysical < bytes.totalPhysical
                             ? bytes.totalPhysical - bytes.availablePhysical
                             : 0;
    return Figure(used);
}

double FreeMemory(MemoryStatus& MemStatus) { return Figure(MemStatus.Query().availablePhysical); }

std::string FigureText(double figure, std::string_view decimalSeparator) {
    return ShortestFixedText(RoundToOneDecimal(figure), decimalSeparator);
}

std::string WholeFigureText(double figure, double mibPerUnit) {
    // A written figure ends in .5 only where the double is exactly that half, so round() sees the
    // same tie the text shows (units are powers of two: the division is exact).
    return ShortestFixedText(std::round(RoundToOneDecimal(figure) / mibPerUnit) + 0.0, ".");
}

template <typename Number>
static std::string ShortestFixed(Number value, std::string_view decimalSeparator) {
    char text[kFixedTextSize];
    auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    std::string result;
    for (const char* c = text; c != written.ptr; ++c) {
        if (*c == '.') {
            result += decimalSeparator;
        } else {
            result += *c;
        }
    }
    return result;
}

std::string ShortestFixedText(double value, std::string_view decimalSeparator) {
    return ShortestFixed(value, decimalSeparator);
}

std::string ShortestFixedText(float value, std::string_view decimalSeparator) {
    return ShortestFixed(value, decimalSeparator);
}

}  // namespace status
