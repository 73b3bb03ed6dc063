#pragma once
// The LCD routines: HD44780 operations as the 8-byte reports of the IO-Warrior's LCD interface.
//
// Report layout (always 8 bytes, written whole):
//   LCD enable report: 04, then 01 to enable or 00 to disable, then zeros.
//   LCD write report:  05, then bit 7 set for display characters or clear for command bytes and the
//                      payload count (1...6) in bits 0-6, then the payload in bytes 2...1+n.
// The routines keep no state; each returns the byte count of its last IowKitWrite.

#include "lcd/iow.h"

#include <cstdint>
#include <string_view>

namespace lcd {

// The pipe of the controller's LCD interface.
inline constexpr std::uint32_t kLcdPipe = 1;

// A 16-bit truth value; any nonzero value counts as set.
using Flag = std::int16_t;

std::uint32_t LcdEnable(iow::Handle handle, std::uint32_t pipe, std::uint8_t on);
std::uint32_t LcdCommand(iow::Handle handle, std::uint32_t pipe, std::uint8_t cmd);
// Function set for two lines (8-bit interface when mode >= 1), clear display, display on.
std::uint32_t LcdInit(iow::Handle handle, std::uint32_t pipe, std::int32_t mode);
std::uint32_t LcdEntryMode(iow::Handle handle, std::uint32_t pipe, Flag increment, Flag shift);
std::uint32_t LcdDisplayControl(iow::Handle handle, std::uint32_t pipe, Flag display, Flag cursor,
                                Flag blink);
std::uint32_t LcdSetAddress(iow::Handle handle, std::uint32_t pipe, std::uint8_t address);
// Writes a UTF-8 text as display characters, six to a report, one character set code each.
// The report buffer is kept across chunks, so a short last chunk carries the previous chunk's tail
// in its unused bytes. Returns 0 for an empty text.
std::uint32_t LcdWrite(iow::Handle handle, std::uint32_t pipe, std::string_view text);

}  // namespace lcd
