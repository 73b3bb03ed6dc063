#pragma once
// Conversions between UTF-8 (the core's text) and UTF-16 (Windows' wide strings).

#include <string>
#include <string_view>

namespace platform {

std::wstring ToWide(std::string_view utf8);
std::string ToUtf8(std::wstring_view wide);

}  // namespace platform
