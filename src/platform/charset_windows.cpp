#include "platform/charset.h"

#include <windows.h>

namespace platform {

std::uint8_t SingleByteCode(char32_t character) {
    if (character < 0x80) return static_cast<std::uint8_t>(character);
    wchar_t wide[2];
    int wideLength = 1;
    if (character > 0xFFFF) {
        character -= 0x10000;
        wide[0] = static_cast<wchar_t>(0xD800 + (character >> 10));
        wide[1] = static_cast<wchar_t>(0xDC00 + (character & 0x3FF));
        wideLength = 2;
    } else {
        wide[0] = static_cast<wchar_t>(character);
    }
    // No best-fit mapping: a character the code page lacks shows as '?', never as a look-alike.
    char bytes[4];
    BOOL usedDefault = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, wideLength, bytes,
                                     sizeof bytes, "?", &usedDefault);
    if (length != 1 || usedDefault) return '?';
    return static_cast<std::uint8_t>(bytes[0]);
}

}  // namespace platform
