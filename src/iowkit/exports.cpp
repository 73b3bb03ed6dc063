// The functions the library exports, with plain C names, over one process-wide device set.
// IOWKIT_API (set by the build) marks them for export; nothing else leaves the library.

#include "iowkit/device_set.h"

#include <cstdint>
#include <mutex>

namespace {

// BOOL results are 32-bit ints.
using Bool = std::int32_t;

struct Library {
    std::mutex lock;
    iowkit::DeviceSet devices{iowkit::CreateSystemBackend()};
};

Library& TheLibrary() {
    static Library library;
    return library;
}

// Callers may use the library from several threads; one call at a time keeps the set consistent.
template <typename Call>
auto Locked(Call call) {
    Library& library = TheLibrary();
    std::lock_guard guard(library.lock);
    return call(library.devices);
}

}  // namespace

extern "C" {

IOWKIT_API void* IowKitOpenDevice(void) {
    return Locked([](auto& devices) { return devices.OpenAll(); });
}

IOWKIT_API void IowKitCloseDevice(void* handle) {
    Locked([&](auto& devices) {
        devices.CloseAll(handle);
        return 0;
    });
}

IOWKIT_API std::uint32_t IowKitWrite(void* handle, std::uint32_t pipe, const char* buffer,
                                     std::uint32_t length) {
    return Locked([&](auto& devices) { return devices.Write(handle, pipe, buffer, length); });
}

IOWKIT_API std::uint32_t IowKitRead(void* handle, std::uint32_t pipe, char* buffer,
                                    std::uint32_t length) {
    return Locked([&](auto& devices) { return devices.Read(handle, pipe, buffer, length); });
}

IOWKIT_API Bool IowKitReadImmediate(void* handle, std::uint32_t* value) {
    return Locked([&](auto& devices) { return Bool{devices.ReadImmediate(handle, value)}; });
}

IOWKIT_API std::uint32_t IowKitGetNumDevs(void) {
    return Locked([](auto& devices) { return devices.Count(); });
}

IOWKIT_API void* IowKitGetDeviceHandle(std::uint32_t number) {
    return Locked([&](auto& devices) { return devices.HandleOf(number); });
}

IOWKIT_API std::uint32_t IowKitGetFailureLines(char* buffer, std::uint32_t size) {
    return Locked([&](auto& devices) {
        return static_cast<std::uint32_t>(devices.CopyFailureLines(buffer, size));
    });
}

// There is one way of opening here; no other mode is offered.
IOWKIT_API Bool IowKitSetLegacyOpenMode(std::uint32_t /*legacyOpenMode*/) { return 0; }

IOWKIT_API std::uint32_t IowKitGetProductId(void* handle) {
    return Locked([&](auto& devices) { return devices.ProductId(handle); });
}

IOWKIT_API Bool IowKitGetSerialNumber(void* handle, wchar_t* serial) {
    return Locked([&](auto& devices) { return Bool{devices.SerialNumber(handle, serial)}; });
}

IOWKIT_API Bool IowKitSetTimeout(void* handle, std::uint32_t milliseconds) {
    return Locked(
        [&](auto& devices) { return Bool{devices.SetReadTimeout(handle, milliseconds)}; });
}

}  // extern "C"
