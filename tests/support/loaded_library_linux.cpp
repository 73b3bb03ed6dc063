/*
 * Asks the Linux loader about the device library and holds the wording of its errors.
 */
#include "support/loaded_library.h"

#include <dlfcn.h>

namespace testing_support {

bool DeviceLibraryIsLoaded() {
    void* module = dlopen("libiowkit.so.1", RTLD_LAZY | RTLD_NOLOAD);
    // RTLD_NOLOAD loads nothing, but a hit still adds a reference, which is given back here.
    if (module) dlclose(module);
    return module != nullptr;
}

const char* const kLibraryFileName = "libiowkit.so.1";
const char* const kMissingLibraryReason = "No such file or directory";
const char* const kMissingSymbolReason = "undefined symbol";

}  // namespace testing_support
