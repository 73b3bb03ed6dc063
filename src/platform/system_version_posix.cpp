#include "platform/system_version.h"

namespace platform {

// The platform codes name Windows lines only; anything else is the unknown system.
SystemVersion QuerySystemVersion() { return {}; }

}  // namespace platform
