// rand_s: the system's random source (RtlGenRandom), declared only on request.
#define _CRT_RAND_S
#include "emulator/outputs/random.h"

#include <stdlib.h>

namespace emulator {

std::uint64_t RandomNumber() {
    unsigned high = 0, low = 0;
    rand_s(&high);
    rand_s(&low);
    return std::uint64_t{high} << 32 | low;
}

}  // namespace emulator
