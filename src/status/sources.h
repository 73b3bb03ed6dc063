#pragma once
// The sources a status refresh reads, as the main window holds them. The platform gives the real
// ones (status/platform_sources.h); tests hand in fakes.

#include <cstdint>
#include <string>

namespace status {

// Physical memory in bytes, 64-bit: 32-bit counts are wrong on any machine with more than 2 GiB.
struct MemoryBytes {
    std::uint64_t totalPhysical = 0;
    std::uint64_t availablePhysical = 0;
};

// The memory-status record (`MemStatus`): each Query asks the platform anew.
class MemoryStatus {
public:
    virtual ~MemoryStatus() = default;
    virtual MemoryBytes Query() = 0;
};

// The system-information control (`mySysinfo`). Platform code 0 is an unknown system, 1 the
// Windows 9x line, 2 the NT line.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    virtual std::int16_t PlatformCode() = 0;
    virtual float Version() = 0;
    virtual std::uint32_t Build() = 0;
};

// The socket control (`mySocket`); only its local address is read.
class LocalAddress {
public:
    virtual ~LocalAddress() = default;
    // Dotted decimal IPv4 text.
    virtual std::string LocalIP() = 0;
};

}  // namespace status
