#pragma once
// Memory figures: MiB rounded to one decimal place, and how a figure is written.

#include "status/sources.h"

#include <string>
#include <string_view>

namespace status {

// Physical memory in use (total minus available, never below 0), in MiB to one decimal.
double UsedMemory(MemoryStatus& MemStatus);
// Physical memory available, in MiB to one decimal.
double FreeMemory(MemoryStatus& MemStatus);

// A figure in its shortest fixed decimal form with the given decimal separator: no group
// separator, no exponent, no ".0" (1024 -> "1024", 123.4 -> "123,4" with a comma).
std::string FigureText(double figure, std::string_view decimalSeparator);

// The figure as FigureText writes it, in whole units of mibPerUnit MiB with a half going up: what
// a person makes of the written figure, so 23184.46 (written 23184.5) becomes 23185 MiB, not 23184.
std::string WholeFigureText(double figure, double mibPerUnit = 1);

// A number in the shortest fixed decimal form that reads back as the same value (6.1f is "6.1",
// 5.0f is "5"), with the given decimal separator.
std::string ShortestFixedText(double value, std::string_view decimalSeparator);
std::string ShortestFixedText(float value, std::string_view decimalSeparator);

}  // namespace status
