#include "emulator/outputs/process.h"

#include <windows.h>

namespace emulator {

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace emulator
