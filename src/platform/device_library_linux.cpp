/*
 * Loads the library with dlopen and resolves its symbols with dlsym, turning dlerror's text into
 * LoadError where a failure must be told.
 */
#include "platform/device_library.h"

#include <dlfcn.h>

#include <string>

namespace platform {

LoadedLibrary LoadDeviceLibrary() {
    std::string reasons;
    for (const char* name : {"libiowkit.so.1", "libiowkit.so"}) {
        if (void* module = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return {module};
        // Read before the next dlopen, which would replace the reason; if both names fail, the
        // exception lists both reasons.
        const char* reason = dlerror();
        reasons += std::string("\n  ") + (reason ? reason : name);
    }
    throw LoadError("Cannot load the device library libiowkit.so.1:" + reasons);
}

void* FindSymbol(const LoadedLibrary& library, const char* name) {
    // Clears any older error, so that the dlerror after dlsym speaks of this lookup alone.
    dlerror();
    void* symbol = dlsym(library.module, name);
    if (const char* reason = dlerror()) {
        throw LoadError(std::string("The device library has no function ") + name + ": " + reason);
    }
    return symbol;
}

void* FindOptionalSymbol(const LoadedLibrary& library, const char* name) {
    void* symbol = dlsym(library.module, name);
    dlerror();  // the reason of a symbol that is not there is no one's business
    return symbol;
}

}  // namespace platform
