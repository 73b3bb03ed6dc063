/*
 * Asks the Windows loader about the device library and holds the error codes its messages carry.
 */
#include "support/loaded_library.h"

#include <windows.h>

namespace testing_support {

// GetModuleHandleW adds no reference, so there is nothing to release.
bool DeviceLibraryIsLoaded() { return GetModuleHandleW(L"iowkit.dll") != nullptr; }

const char* const kLibraryFileName = "iowkit.dll";
const char* const kMissingLibraryReason = "(error 126)";  // ERROR_MOD_NOT_FOUND
const char* const kMissingSymbolReason = "(error 127)";   // ERROR_PROC_NOT_FOUND

}  // namespace testing_support
