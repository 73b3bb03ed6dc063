#pragma once
// What the live view needs of the terminal it draws on.

namespace emulator {

// Makes standard output take UTF-8 as it is (Windows: console code page and escape sequences).
void PrepareOutput();
// Whether standard output is a terminal, so drawing in place with escape sequences makes sense.
bool OutputIsTerminal();
// From now on a termination request (Ctrl+C, SIGTERM, SIGHUP, closing the console) only sets a
// flag that StopRequested reads, so the view can end cleanly and leave the terminal as it was.
void StopOnTermination();
bool StopRequested();

}  // namespace emulator
