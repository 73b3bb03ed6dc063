#pragma once
// The processes that own the files kept beside a shared one.

namespace emulator {

// This process's ID, which names the files of this process beside a shared one.
unsigned long CurrentProcessId();

// Whether a process with this ID runs now. One that cannot be asked (another user's) counts as
// running: only the files of a process known to be gone are ever taken for leftovers.
bool ProcessRuns(unsigned long id);

}  // namespace emulator
