#pragma once
// Display handling: owns the device for the main window from opening to closing.

#include "lcd/iow.h"

#include <cstdint>
#include <string_view>

namespace ui {
class Toolkit;
}

namespace lcd {

// Opens the device into deviceHandle and initialises the LCD. Without a device, or when the LCD
// does not answer the enable report, shows the message titled "Error", with the device library's
// lines of why below it when the library tells them, prints the message on standard error and ends
// the program with status 1. The handle it replaces is not closed: the device library
// closes what it opened before when it opens again.
void OpenDisplay(iow::Handle& deviceHandle, ui::Toolkit& toolkit);

// Writes exactly the 20 cells of a line (1...4; any other number means line 1): the text cut at 20
// characters and padded with spaces, so nothing of an earlier, longer text stays and nothing runs
// on into another line.
void WriteLine(iow::Handle deviceHandle, std::int16_t line, std::string_view text);

// Switches the LCD off and closes the device.
void CloseDisplay(iow::Handle deviceHandle);

// CloseDisplay for a program that ends on a failure: as far as the device library still allows (a
// step that fails is passed over), and nothing without a device. Each step waits at most as long
// as the device library's write does.
void CloseDisplayAfterFailure(iow::Handle deviceHandle) noexcept;

}  // namespace lcd
