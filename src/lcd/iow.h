#pragma once
// Declarations of the IO-Warrior device library's functions.
//
// The library is loaded by name at the first call of any of these functions, and each function is
// resolved by name at its own first call, so a library that lacks a function we never call still
// works. A library that cannot be loaded, or lacks a function that is called, raises
// iow::BindingError naming the file or the symbol and the loader's reason.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace iow {

// Pointer-sized: a 64-bit process gets 64-bit handles, and truncating one would crash the library.
using Handle = void*;

// Raised when the device library or one of its functions cannot be bound.
class BindingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Handle IowKitOpenDevice();
void IowKitCloseDevice(Handle handle);
std::uint32_t IowKitWrite(Handle handle, std::uint32_t pipe, const char* buffer, std::uint32_t length);
std::uint32_t IowKitRead(Handle handle, std::uint32_t pipe, char* buffer, std::uint32_t length);
bool IowKitReadImmediate(Handle handle, std::uint32_t* value);
std::uint32_t IowKitGetNumDevs();
Handle IowKitGetDeviceHandle(std::uint32_t number);
bool IowKitSetLegacyOpenMode(std::uint32_t legacyOpenMode);
std::uint32_t IowKitGetProductId(Handle handle);
// Fills serial with the device's serial number, at most 8 characters and a terminating zero.
bool IowKitGetSerialNumber(Handle handle, wchar_t* serial);
bool IowKitSetTimeout(Handle handle, std::uint32_t milliseconds);

// Why the last open found no device, or why a write since did not go out, as the lines the device
// library printed on standard error then, each ending in LF; empty when it has nothing to say or
// is not one that tells (the function is optional: a library without it works all the same).
std::string IowKitGetFailureLines();

// The last error code of the calling thread (Windows: GetLastError, elsewhere errno).
std::uint32_t GetLastError();

// The address of any other function the loaded device library exports; loads the library if
// needed. Raises BindingError when it cannot be loaded or lacks the symbol.
void* ResolveSymbol(const char* name);

// ResolveSymbol for a function of the given type, e.g. ResolveFunction<void(int)>("Name").
template <typename Function>
Function* ResolveFunction(const char* name) {
    return reinterpret_cast<Function*>(ResolveSymbol(name));
}

}  // namespace iow
