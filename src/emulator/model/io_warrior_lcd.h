#pragma once
// The LCD interface of an IO-Warrior in LCD special mode, with an HD44780 4x20 module behind it.
//
// It takes the reports of the LCD pipe:
//   04 on ...      switches the LCD function on (on = 1) or off (on = 0); the pins stop driving
//                  the LCD while it is off, so the module keeps what it holds.
//   05 f|n b1..bn  n = 1...6 bytes for the controller: command bytes when bit 7 (f) is clear,
//                  data bytes when it is set; bytes after the payload are ignored.
// Any other report is rejected: another ID, a count of 0 or above 6, a report too short for its
// ID and payload, an enable report with another value than 0 or 1, and a write report while the
// LCD function is off. A rejected report is counted and changes nothing.

#include "emulator/model/hd44780.h"

#include <cstddef>
#include <string>
#include <vector>

namespace emulator {

class IoWarriorLcd {
  public:
    // Shown for a cell whose code has no printable ISO-8859-1 character (below 0x20, 0x7F,
    // 0x80-0x9F): U+FFFD, which no cell code can show otherwise.
    static constexpr const char* kStandIn = "\xEF\xBF\xBD";

    // Takes one report; false (and counted as rejected) when the interface would not act on it.
    bool Accept(const unsigned char* report, size_t length);
    size_t Rejected() const { return rejected_; }
    // Whether the LCD function is switched on.
    bool Enabled() const { return enabled_; }
    // What a person sees: {"LCD off"} while the LCD function is off, otherwise the four rows of
    // 20 cells, in UTF-8, each cell's code read as ISO-8859-1.
    std::vector<std::string> Screen() const;

    const Hd44780& Controller() const { return controller_; }

  private:
    bool Reject();

    Hd44780 controller_;
    bool enabled_ = false;
    size_t rejected_ = 0;
};

}  // namespace emulator
