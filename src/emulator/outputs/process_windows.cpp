/*
 * Probes a process ID through a briefly opened handle.
 */
#include "emulator/outputs/process.h"

#include <windows.h>

namespace emulator {

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

bool ProcessRuns(unsigned long id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    // ERROR_INVALID_PARAMETER means that no process has this ID; other failures, such as denied
    // access, count as running.
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD status = 0;
    const bool runs = !GetExitCodeProcess(process, &status) || status == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
}

}  // namespace emulator
