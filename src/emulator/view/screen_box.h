#pragma once
// The 4x20 screen drawn in a box of box-drawing characters, as the live view shows it.

#include <optional>
#include <string>

namespace emulator {

// The box for the contents of a screen file, one line per row: "no device" when there is no file
// (yet), "LCD off" when the LCD is switched off, otherwise the first four lines, each cut or
// padded to 20 characters. Every line of the box ends with "\n".
std::string DrawScreenBox(const std::optional<std::string>& screenFile);

}  // namespace emulator
