#include "emulator/outputs/process.h"

#include <unistd.h>

namespace emulator {

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace emulator
