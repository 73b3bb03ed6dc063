#include "emulator/outputs/random.h"

#include <sys/random.h>

#include <cerrno>

namespace emulator {

std::uint64_t RandomNumber() {
    std::uint64_t value = 0;
    // The kernel's pool; a read of 8 bytes is never cut short once the pool is ready.
    while (getrandom(&value, sizeof value, 0) < 0 && errno == EINTR) {
    }
    return value;
}

}  // namespace emulator
