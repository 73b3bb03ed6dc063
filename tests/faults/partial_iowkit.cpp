// A device library that lacks one of the functions the program calls, the one named by
// the definition LEAVE_OUT_<name>;
// the others work like a device that takes every report.

#include <cstdint>

#define EXPORT extern "C" IOWKIT_API

namespace {
[[maybe_unused]] int device;  // what the open hands out, when it is built in
}

#ifndef LEAVE_OUT_IowKitOpenDevice
EXPORT void* IowKitOpenDevice() { return &device; }
#endif

#ifndef LEAVE_OUT_IowKitWrite
EXPORT std::uint32_t IowKitWrite(void*, std::uint32_t, const char*, std::uint32_t length) { return length; }
#endif

#ifndef LEAVE_OUT_IowKitCloseDevice
EXPORT void IowKitCloseDevice(void*) {}
#endif
