#pragma once
// Random numbers from the system, for names no one else can guess.

#include <cstdint>

namespace emulator {

// 64 random bits from the system's source. Takes no lock and opens nothing, so that it works in a
// process out of descriptors and at the very end of a process, after another thread was killed
// wherever it was.
std::uint64_t RandomNumber();

}  // namespace emulator
