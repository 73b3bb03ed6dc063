#pragma once
// The process that owns the files kept beside a shared one.

namespace emulator {

// This process's ID, which names the files of this process beside a shared one.
unsigned long CurrentProcessId();

}  // namespace emulator
