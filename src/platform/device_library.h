#pragma once
// Finding and loading the IO-Warrior device library.
//
// Linux tries libiowkit.so.1, then libiowkit.so, through the dynamic loader's normal search
// (LD_LIBRARY_PATH, the program's RUNPATH, the system directories). Windows loads iowkit.dll from
// the program's own folder or System32 only, never from the current directory or PATH.

#include <stdexcept>

namespace platform {

// A library that could not be loaded, or a symbol it lacks; the message names the file or the
// symbol and gives the loader's own reason.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A loaded library; it stays loaded for the life of the process.
struct LoadedLibrary {
    void* module = nullptr;
};

LoadedLibrary LoadDeviceLibrary();
void* FindSymbol(const LoadedLibrary& library, const char* name);
// The symbol's address, or nullptr when the library has none of that name.
void* FindOptionalSymbol(const LoadedLibrary& library, const char* name);

}  // namespace platform
