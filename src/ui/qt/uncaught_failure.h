#pragma once
// What happens to a failure that a notification handler does not catch.

#include <functional>
#include <string>

namespace ui::qt {

// The exit status of a program ended by an uncaught failure.
inline constexpr int kUncaughtFailureStatus = 2;

// The title of the error message box, for whoever has to find it on screen.
inline constexpr const char* kUncaughtFailureTitle = "Kelvora";

// Calls `handler`; a failure escaping from it is printed on stderr, runs the uncaught-failure
// handler, is shown in an error message box and ends the program with kUncaughtFailureStatus.
void CallGuarded(const std::function<void()>& handler);

// What a failure that CallGuarded catches still does before its message box (Toolkit's
// OnUncaughtFailure).
void SetUncaughtFailureHandler(std::function<void()> handler);

// Flushes the standard streams and ends the process at once, running no more of our code.
[[noreturn]] void EndProcess(int status);

}  // namespace ui::qt
