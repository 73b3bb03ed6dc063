#pragma once
// The system's own text for a Windows error code, as UTF-8, with the code in brackets.

#include <cstdint>
#include <string>

namespace platform {

std::string WindowsErrorText(std::uint32_t code);

}  // namespace platform
