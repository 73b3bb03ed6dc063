#include "platform/decimal_separator.h"

#include <langinfo.h>
#include <locale.h>

namespace platform {

std::string DecimalSeparator() {
    // A locale of our own: the process locale stays as the toolkit set it.
    locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (numeric == static_cast<locale_t>(0)) return ".";
    const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
    std::string separator = radix && *radix ? radix : ".";
    freelocale(numeric);
    return separator;
}

}  // namespace platform
