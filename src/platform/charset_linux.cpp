/*
 * Code points up to 0xFF are their own ISO-8859-1 codes.
 */
#include "platform/charset.h"

namespace platform {

std::uint8_t SingleByteCode(char32_t character) {
    return character <= 0xFF ? static_cast<std::uint8_t>(character) : std::uint8_t{'?'};
}

}  // namespace platform
