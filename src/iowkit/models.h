#pragma once
// The IO-Warrior models this library drives and the report sizes of their two interfaces.

#include <cstddef>
#include <cstdint>

namespace iowkit {

// The USB vendor ID every IO-Warrior carries.
inline constexpr std::uint16_t kVendorId = 0x07C0;

// The pipe of interface 0 (I/O pins) and of interface 1 (special modes, among them the LCD).
inline constexpr std::uint32_t kPinsPipe = 0;
inline constexpr std::uint32_t kSpecialModePipe = 1;

// One model: its product ID, its name, and the size of a report on each interface as the device
// takes it over USB (interface 0 without a report ID byte, interface 1 with it).
struct Model {
    std::uint16_t productId;
    const char* name;
    std::size_t reportSize[2];
};

// The model with this product ID, or nullptr for one we do not know.
const Model* FindModel(std::uint16_t productId);

}  // namespace iowkit
