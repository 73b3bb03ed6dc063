/*
 * Loads the library and resolves its functions by exported name, with the module handle carried as
 * a void pointer in LoadedLibrary. A failed load or a missing required function throws LoadError
 * with the system's error text.
 */
#include "platform/device_library.h"

#include "platform/windows_error.h"

#include <windows.h>

#include <string>

namespace platform {

LoadedLibrary LoadDeviceLibrary() {
    // Never the current directory or PATH: a planted iowkit.dll there must not be loaded.
    HMODULE module = LoadLibraryExW(L"iowkit.dll", nullptr,
                                    LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        throw LoadError("Cannot load the device library iowkit.dll: " +
                        WindowsErrorText(::GetLastError()));
    }
    return {module};
}

// A null address counts as failure here, so a caller that gets a result can use it without a
// check.
void* FindSymbol(const LoadedLibrary& library, const char* name) {
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library.module), name);
    if (!symbol) {
        throw LoadError(std::string("The device library iowkit.dll has no function ") + name + ": " +
                        WindowsErrorText(::GetLastError()));
    }
    return reinterpret_cast<void*>(symbol);
}

// Null passes through to the caller, which must test it before calling.
void* FindOptionalSymbol(const LoadedLibrary& library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library.module), name));
}

}  // namespace platform
