#include "platform/decimal_separator.h"

#include "platform/utf.h"

#include <windows.h>

namespace platform {

std::string DecimalSeparator() {
    // LOCALE_SDECIMAL holds at most three characters and the terminating zero.
    wchar_t separator[8] = {};
    int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
    if (length <= 1) return ".";
    return ToUtf8(std::wstring_view(separator, static_cast<size_t>(length - 1)));
}

}  // namespace platform
