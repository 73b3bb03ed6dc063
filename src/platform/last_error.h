#pragma once
// The calling thread's last OS error code (Windows: GetLastError, elsewhere errno).

#include <cstdint>

namespace platform {

std::uint32_t LastErrorCode();

}  // namespace platform
