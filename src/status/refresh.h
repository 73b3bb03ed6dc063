#pragma once
// One status refresh: the four lines of the window's label and of the LCD.

#include "lcd/iow.h"
#include "status/sources.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {
class Label;
}

namespace status {

// "Unbekanntes System" for code 0, the Windows 9x and NT texts for codes 1 and 2, empty otherwise.
std::string OsText(std::int16_t platformCode, float version, std::uint32_t build,
                   std::string_view decimalSeparator);

// Reads the sources, sets the label's four lines and writes the four LCD lines, each in the form
// that fits the LCD (status/status_lines.h). The address and the memory figures are read again for
// the LCD; the OS text is read once.
void RefreshStatus(ui::Label& txtInfo, SystemInfo& mySysinfo, LocalAddress& mySocket,
                   MemoryStatus& MemStatus, std::string_view decimalSeparator,
                   iow::Handle DeviceHandle);

}  // namespace status
