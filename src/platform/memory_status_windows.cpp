/*
 * Fills the memory record from one GlobalMemoryStatusEx call, or throws with the system's error
 * text.
 */
#include "platform/memory_status.h"

#include "platform/windows_error.h"

#include <windows.h>

#include <stdexcept>

namespace platform {

PhysicalMemory QueryPhysicalMemory() {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is set beforehand.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) {
        throw std::runtime_error("GlobalMemoryStatusEx failed: " +
                                 WindowsErrorText(GetLastError()));
    }
    return {status.ullTotalPhys, status.ullAvailPhys};
}

}  // namespace platform
