#pragma once
// The decimal separator of the user's number settings, as UTF-8 text.
//
// Linux: the LC_NUMERIC category of the locale the environment names (LC_ALL, LC_NUMERIC, LANG).
// Windows: the user's own setting. Where the locale cannot be loaded or gives no separator, ".".

#include <string>

namespace platform {

std::string DecimalSeparator();

}  // namespace platform
