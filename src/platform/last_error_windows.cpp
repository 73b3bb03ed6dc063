/*
 * Returns the thread's last-error value, which later API calls may replace.
 */
#include "platform/last_error.h"

#include <windows.h>

namespace platform {

std::uint32_t LastErrorCode() { return ::GetLastError(); }

}  // namespace platform
