#pragma once
// Total and available physical memory, in bytes.
//
// Windows asks GlobalMemoryStatusEx. Linux reads MemTotal and MemAvailable from /proc/meminfo and
// takes sysinfo() for the available memory on kernels whose meminfo lacks MemAvailable. A source
// that cannot be read or does not say what it must raises std::runtime_error naming the source and
// the field.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Byte counts in 64 bits: machines with more than 4 GiB are the rule.
struct PhysicalMemory {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};

// Asks the system now; nothing is cached.
PhysicalMemory QueryPhysicalMemory();

// Linux only: the meminfo format.

// The fields of a meminfo text that matter here; available is absent on old kernels.
struct MemInfoFields {
    std::uint64_t total = 0;
    bool hasAvailable = false;
    std::uint64_t available = 0;
};

// Reads MemTotal and MemAvailable ("<name>: <number> kB" lines) into bytes. source names the text
// in error messages. A missing MemTotal, or a present field that is not a kB count that fits in 64
// bits as bytes, raises std::runtime_error.
MemInfoFields ParseMemInfo(std::string_view text, std::string_view source);

// QueryPhysicalMemory on a given meminfo file, so tests can point it elsewhere.
PhysicalMemory ReadMemInfo(const std::string& path = "/proc/meminfo");

}  // namespace platform
