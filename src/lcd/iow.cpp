/*
 * Hands each call on to the device library, which is loaded at run time rather than linked. A
 * wrapper finds its function through ResolveSymbol, which gets the library from Library(), and
 * keeps the pointer in a static for later calls. The function types written here are not checked
 * against the library, so they must match its exports exactly. Loader errors are turned into
 * BindingError on the way, the one type callers need to catch.
 */
#include "lcd/iow.h"

#include "platform/device_library.h"
#include "platform/last_error.h"

#include <algorithm>
#include <string>

namespace iow {
namespace {

platform::LoadedLibrary& Library() {
    // When the load throws, the static stays uninitialised, so the next call tries again; after a
    // success the same library serves every wrapper.
    static platform::LoadedLibrary library = [] {
        try {
            return platform::LoadDeviceLibrary();
        } catch (const platform::LoadError& e) {
            throw BindingError(e.what());
        }
    }();
    return library;
}

// Each function keeps its own pointer, resolved at its first call.
#define IOW_BOUND(name, ...)   \
    using Function = __VA_ARGS__; \
    static Function* const function = ResolveFunction<Function>(name)

// BOOL-returning functions of the library answer a 32-bit int.
using Bool = std::int32_t;

}  // namespace

void* ResolveSymbol(const char* name) {
    auto& library = Library();
    try {
        return platform::FindSymbol(library, name);
    } catch (const platform::LoadError& e) {
        throw BindingError(e.what());
    }
}

Handle IowKitOpenDevice() {
    IOW_BOUND("IowKitOpenDevice", Handle());
    return function();
}

void IowKitCloseDevice(Handle handle) {
    IOW_BOUND("IowKitCloseDevice", void(Handle));
    function(handle);
}

std::uint32_t IowKitWrite(Handle handle, std::uint32_t pipe, const char* buffer, std::uint32_t length) {
    IOW_BOUND("IowKitWrite", std::uint32_t(Handle, std::uint32_t, const char*, std::uint32_t));
    return function(handle, pipe, buffer, length);
}

std::uint32_t IowKitRead(Handle handle, std::uint32_t pipe, char* buffer, std::uint32_t length) {
    IOW_BOUND("IowKitRead", std::uint32_t(Handle, std::uint32_t, char*, std::uint32_t));
    return function(handle, pipe, buffer, length);
}

bool IowKitReadImmediate(Handle handle, std::uint32_t* value) {
    IOW_BOUND("IowKitReadImmediate", Bool(Handle, std::uint32_t*));
    // The 32-bit answer is compared with 0, so any nonzero value counts as true.
    return function(handle, value) != 0;
}

std::uint32_t IowKitGetNumDevs() {
    IOW_BOUND("IowKitGetNumDevs", std::uint32_t());
    return function();
}

Handle IowKitGetDeviceHandle(std::uint32_t number) {
    IOW_BOUND("IowKitGetDeviceHandle", Handle(std::uint32_t));
    return function(number);
}

bool IowKitSetLegacyOpenMode(std::uint32_t legacyOpenMode) {
    IOW_BOUND("IowKitSetLegacyOpenMode", Bool(std::uint32_t));
    return function(legacyOpenMode) != 0;
}

std::uint32_t IowKitGetProductId(Handle handle) {
    IOW_BOUND("IowKitGetProductId", std::uint32_t(Handle));
    return function(handle);
}

bool IowKitGetSerialNumber(Handle handle, wchar_t* serial) {
    IOW_BOUND("IowKitGetSerialNumber", Bool(Handle, wchar_t*));
    return function(handle, serial) != 0;
}

bool IowKitSetTimeout(Handle handle, std::uint32_t milliseconds) {
    IOW_BOUND("IowKitSetTimeout", Bool(Handle, std::uint32_t));
    return function(handle, milliseconds) != 0;
}

std::string IowKitGetFailureLines() {
    // Copies the lines with a terminating zero, as far as size allows, and answers their length.
    using Function = std::uint32_t(char* buffer, std::uint32_t size);
    // A null result is kept as well, so a library without the function is asked only once.
    // Library() can still throw BindingError here.
    static Function* const function = reinterpret_cast<Function*>(
        platform::FindOptionalSymbol(Library(), "IowKitGetFailureLines"));
    if (!function) return {};
    // A few lines of text: anything longer is not something to show.
    constexpr std::uint32_t kMostRoom = 64 * 1024;
    // The first call only measures. An answer of 30 makes 31 bytes, one for the zero; an answer of
    // 100000 is capped at 65535, which makes 65536.
    std::string lines(std::min(function(nullptr, 0), kMostRoom - 1) + std::size_t{1}, '\0');
    const std::uint32_t length = function(lines.data(), static_cast<std::uint32_t>(lines.size()));
    // The length answered is that of all the lines, even when fewer were copied, so it is cut to
    // the room there was; this also drops the terminating zero.
    lines.resize(std::min<std::size_t>(length, lines.size() - 1));
    return lines;
}

std::uint32_t GetLastError() { return platform::LastErrorCode(); }

}  // namespace iow
