#pragma once
// The real sources of a status refresh, on the platform bindings.

#include "status/sources.h"

namespace status {

// Total and available physical memory as the system reports them at each query.
class PlatformMemoryStatus : public MemoryStatus {
  public:
    MemoryBytes Query() override;
};

// The system's platform code, version and build, asked anew at each read.
class PlatformSystemInfo : public SystemInfo {
  public:
    std::int16_t PlatformCode() override;
    float Version() override;
    std::uint32_t Build() override;
};

// The IPv4 address of the interface of the default route, looked up anew at each read.
class PlatformLocalAddress : public LocalAddress {
  public:
    std::string LocalIP() override;
};

}  // namespace status
