// A device library that keeps everything in memory: it opens at once and takes every report whole,
// so a benchmark measures our own code and not a USB round trip or a log file.

#include <cstdint>

#define EXPORT extern "C" IOWKIT_API

namespace {

unsigned char device;
std::uint64_t reportsWritten = 0;

}  // namespace

EXPORT void* IowKitOpenDevice() { return &device; }

EXPORT void IowKitCloseDevice(void*) {}

EXPORT std::uint32_t IowKitWrite(void*, std::uint32_t, const char* buffer, std::uint32_t length) {
    // Touch the report the way a real library would copy it out.
    device ^= static_cast<unsigned char>(buffer[length ? length - 1 : 0]);
    ++reportsWritten;
    return length;
}

// How many reports were taken, for the benchmark's own counters.
EXPORT std::uint64_t MemoryDeviceReports() { return reportsWritten; }
