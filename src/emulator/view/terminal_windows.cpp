/*
 * Sets the console up for UTF-8 and escape sequences, and turns control events into a polled flag.
 */
#include "emulator/view/terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <atomic>
#include <cstdio>

namespace emulator {
namespace {

// Atomic because Windows runs the control handler on a separate thread.
std::atomic<bool> stopRequested{false};

BOOL WINAPI RequestStop(DWORD) {
    stopRequested = true;
    return TRUE;
}

}  // namespace

void PrepareOutput() {
    // Text mode would write each "\n" as "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // Fails for a pipe or file, which has no console mode.
    if (GetConsoleMode(output, &mode))
        SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool OutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void StopOnTermination() { SetConsoleCtrlHandler(RequestStop, TRUE); }

bool StopRequested() { return stopRequested; }

}  // namespace emulator
