#pragma once
// The system's single-byte character set, in which the LCD takes its characters.
// Windows: the ANSI code page. Linux: ISO-8859-1. A character the set lacks becomes '?'.

#include <cstdint>

namespace platform {

std::uint8_t SingleByteCode(char32_t character);

}  // namespace platform
