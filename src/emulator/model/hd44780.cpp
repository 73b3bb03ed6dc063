#include "emulator/model/hd44780.h"

namespace emulator {
namespace {

constexpr int kLineLength = 40;
constexpr std::uint8_t kSecondLine = 0x40;
constexpr std::uint8_t kSpace = 0x20;

bool IsDdramAddress(std::uint8_t address) {
    return address < kLineLength || (address >= kSecondLine && address < kSecondLine + kLineLength);
}

// Where a DDRAM address lives in the 80 bytes: the first line, then the second.
int DdramIndex(std::uint8_t address) {
    return address < kSecondLine ? address : kLineLength + (address - kSecondLine);
}

}  // namespace

Hd44780::Hd44780() { Clear(); }

void Hd44780::Clear() {
    ddram_.fill(kSpace);
    address_ = 0;
    addressesCgram_ = false;
    shift_ = 0;
    increment_ = true;
}

void Hd44780::Command(std::uint8_t instruction) {
    if (instruction & 0x80) {
        // Set DDRAM address. The gaps 0x28-0x3F and 0x68-0x7F hold no cells; an address there
        // lands where the counter itself would go after the line's last cell.
        std::uint8_t address = instruction & 0x7F;
        if (!IsDdramAddress(address)) address = address < kSecondLine ? kSecondLine : 0x00;
        address_ = address;
        addressesCgram_ = false;
    } else if (instruction & 0x40) {
        address_ = instruction & 0x3F;
        addressesCgram_ = true;
    } else if (instruction & 0x20) {
        eightBit_ = instruction & 0x10;
        twoLines_ = instruction & 0x08;
        largeFont_ = instruction & 0x04;
    } else if (instruction & 0x10) {
        const bool right = instruction & 0x04;
        if (instruction & 0x08) {
            ShiftDisplay(!right);
        } else {
            MoveAddress(right);
        }
    } else if (instruction & 0x08) {
        displayOn_ = instruction & 0x04;
        cursorOn_ = instruction & 0x02;
        blinkOn_ = instruction & 0x01;
    } else if (instruction & 0x04) {
        increment_ = instruction & 0x02;
        shiftOnWrite_ = instruction & 0x01;
    } else if (instruction & 0x02) {
        address_ = 0;
        addressesCgram_ = false;
        shift_ = 0;
    } else if (instruction & 0x01) {
        Clear();
    }
}

void Hd44780::Data(std::uint8_t code) {
    if (addressesCgram_) {
        cgram_[address_] = code;
        MoveAddress(increment_);
        return;
    }
    ddram_[DdramIndex(address_)] = code;
    MoveAddress(increment_);
    // With display shift on, the text stays put under the cursor: incrementing shifts left.
    if (shiftOnWrite_) ShiftDisplay(increment_);
}

void Hd44780::MoveAddress(bool forward) {
    if (addressesCgram_) {
        address_ = (address_ + (forward ? 1 : 63)) & 0x3F;
    } else if (forward) {
        address_ = address_ == 0x27 ? kSecondLine : address_ == 0x67 ? 0x00 : address_ + 1;
    } else {
        address_ = address_ == kSecondLine ? 0x27 : address_ == 0x00 ? 0x67 : address_ - 1;
    }
}

void Hd44780::ShiftDisplay(bool left) {
    shift_ = (shift_ + (left ? 1 : kLineLength - 1)) % kLineLength;
}

Hd44780::View Hd44780::Visible() const {
    View view;
    for (int row = 0; row < kRows; ++row) {
        // Rows 1 and 3 show the first line, rows 2 and 4 the second; rows 3 and 4 from cell 20.
        const int line = row % 2;
        const int start = row < 2 ? 0 : kColumns;
        for (int column = 0; column < kColumns; ++column) {
            const int cell = (start + column + shift_) % kLineLength;
            view[row][column] = displayOn_ ? ddram_[line * kLineLength + cell] : kSpace;
        }
    }
    return view;
}

std::uint8_t Hd44780::DdramAt(std::uint8_t address) const {
    return IsDdramAddress(address) ? ddram_[DdramIndex(address)] : 0;
}

}  // namespace emulator
