#pragma once
// Ending the process at once.

namespace ui::win32 {

// Flushes standard output and error, then ends the process with status. No atexit handler and no
// static destructor of the program runs; the DLLs still get their detach notification, which is
// how the system's and the device library's own resources are given back cleanly.
[[noreturn]] void EndProcessNow(int status);

}  // namespace ui::win32
