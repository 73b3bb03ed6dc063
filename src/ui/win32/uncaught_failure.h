#pragma once
// What happens to a failure that a handler did not catch.

#include <windows.h>

#include <functional>
#include <string>

namespace ui::win32 {

// The status the program ends with after an uncaught failure.
constexpr int kUncaughtFailureStatus = 2;

// The program's file name without its folder and ".exe": the title of the toolkit's own messages.
std::string ProgramName();

// Prints the failure on standard error, runs the uncaught-failure handler, shows the failure in the
// toolkit's error message (unless showMessage is false: the session is ending and nobody would read
// it) and ends the program with kUncaughtFailureStatus.
[[noreturn]] void EndWithUncaughtFailure(HWND window, const std::string& what, bool showMessage);

// What EndWithUncaughtFailure still does before its message (Toolkit's OnUncaughtFailure).
void SetUncaughtFailureHandler(std::function<void()> handler);

}  // namespace ui::win32
