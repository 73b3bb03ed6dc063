#pragma once
// A model of an HD44780 character LCD controller as seen through its instruction and data writes,
// with a 4x20 glass in front of it.
//
// DDRAM is 80 bytes, addressed as the controller does in 2-line mode: 0x00-0x27 is the first line
// and 0x40-0x67 the second. The address counter runs on from 0x27 to 0x40 and from 0x67 to 0x00
// (backwards from 0x40 to 0x27 and from 0x00 to 0x67). A 4x20 glass shows the first line's cells
// 0-19 as row 1 and 20-39 as row 3, the second line's as rows 2 and 4: rows start at 0x00, 0x40,
// 0x14 and 0x54. The function set's line count is tracked but the addressing is always 2-line,
// which is what every 4-line module is wired for.
//
// Power-on state, as the controller's internal reset leaves it: DDRAM all spaces (the reset runs a
// clear), address 0, increment without display shift, display, cursor and blink off, 8-bit
// interface, 1 line, 5x8 font. CGRAM is zero.

#include <array>
#include <cstdint>

namespace emulator {

class Hd44780 {
  public:
    static constexpr int kRows = 4;
    static constexpr int kColumns = 20;
    // What the glass shows: one character code per cell.
    using View = std::array<std::array<std::uint8_t, kColumns>, kRows>;

    Hd44780();

    // An instruction byte, as written with RS low.
    void Command(std::uint8_t instruction);
    // A data byte, as written with RS high: into DDRAM or CGRAM, whichever was addressed last.
    void Data(std::uint8_t code);

    // The 4x20 glass: blank cells (spaces) while the display is off, and the display shift applied.
    View Visible() const;

    // The DDRAM byte at a DDRAM address (0x00-0x27, 0x40-0x67); other addresses read as 0.
    std::uint8_t DdramAt(std::uint8_t address) const;
    // The CGRAM byte at a CGRAM address (0x00-0x3F).
    std::uint8_t CgramAt(std::uint8_t address) const { return cgram_[address & 0x3F]; }
    // The address counter: a DDRAM address, or a CGRAM address while CGRAM is addressed.
    std::uint8_t Address() const { return address_; }
    bool AddressesCgram() const { return addressesCgram_; }
    // How many cells the display has been shifted to the left (0-39).
    int DisplayShift() const { return shift_; }

    bool Increments() const { return increment_; }
    bool ShiftsOnWrite() const { return shiftOnWrite_; }
    bool DisplayOn() const { return displayOn_; }
    bool CursorOn() const { return cursorOn_; }
    bool BlinkOn() const { return blinkOn_; }
    bool EightBit() const { return eightBit_; }
    bool TwoLines() const { return twoLines_; }
    bool LargeFont() const { return largeFont_; }

  private:
    void Clear();
    void MoveAddress(bool forward);
    void ShiftDisplay(bool left);

    std::array<std::uint8_t, 80> ddram_;
    std::array<std::uint8_t, 64> cgram_{};
    std::uint8_t address_ = 0;
    bool addressesCgram_ = false;
    int shift_ = 0;
    bool increment_ = true;
    bool shiftOnWrite_ = false;
    bool displayOn_ = false;
    bool cursorOn_ = false;
    bool blinkOn_ = false;
    bool eightBit_ = true;
    bool twoLines_ = false;
    bool largeFont_ = false;
};

}  // namespace emulator
