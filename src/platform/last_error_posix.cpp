/*
 * Returns errno, which later calls may overwrite, so read it promptly.
 */
#include "platform/last_error.h"

#include <cerrno>

namespace platform {

std::uint32_t LastErrorCode() { return static_cast<std::uint32_t>(errno); }

}  // namespace platform
