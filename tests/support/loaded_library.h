#pragma once
// What the tests know of the OS loader: whether the device library is in the process, and the
// words its messages use.

namespace testing_support {

bool DeviceLibraryIsLoaded();

extern const char* const kLibraryFileName;
extern const char* const kMissingLibraryReason;
extern const char* const kMissingSymbolReason;

}  // namespace testing_support
