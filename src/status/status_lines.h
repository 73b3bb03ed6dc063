#pragma once
// The address and memory lines: the full texts the label shows, and the forms of the same facts
// that fit an LCD line of 20 characters.
//
// An LCD line shows the label's text whenever that fits. Otherwise it gets a shorter form that
// still says the same, never the label's text cut short, which can read as another valid value
// ("IP is 192.168.178.10" for 192.168.178.100, "Memory free: 23184.6" without its unit).

#include <cstddef>
#include <string>
#include <string_view>

namespace status {

// Characters in a line of the LCD.
inline constexpr std::size_t kLcdLineLength = 20;

inline constexpr std::string_view kMemoryUsedCaption = "Memory used:";
inline constexpr std::string_view kMemoryFreeCaption = "Memory free:";

// "IP is " + address.
std::string AddressLine(std::string_view address);
// The address line where it fits, else "IP " + address (at most 18 characters for IPv4).
std::string AddressLcdLine(std::string_view address);

// caption + " " + the figure text + "M", e.g. "Memory used: 512.3M".
std::string MemoryLine(std::string_view caption, double figure, std::string_view decimalSeparator);
// The memory line where it fits, with the separator as the LCD can show it; else the figure in
// whole MiB ("Memory free: 23185M"), and where that is still too long, without the space after the
// colon ("Memory free:1234567M"); else the same in whole GiB ("Memory free: 9766G"), TiB and PiB.
// So every figure up to 2^64 bytes shows whole with its unit ("Memory free: 16384P" at most).
std::string MemoryLcdLine(std::string_view caption, double figure,
                          std::string_view decimalSeparator);

// The decimal separator as the LCD shows it: the user's own where the LCD's character set has it,
// else the nearest it has, "," for the Arabic decimal separator and comma (U+066B, U+060C) and "."
// for any other.
std::string LcdDecimalSeparator(std::string_view decimalSeparator);

}  // namespace status
