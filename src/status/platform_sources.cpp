/*
 * Connects the status sources to the platform functions by plain forwarding, without keeping any
 * state between calls.
 */
#include "status/platform_sources.h"

#include "platform/local_address.h"
#include "platform/memory_status.h"
#include "platform/system_version.h"

namespace status {

MemoryBytes PlatformMemoryStatus::Query() {
    platform::PhysicalMemory memory = platform::QueryPhysicalMemory();
    return {memory.total, memory.available};
}

// This and the next two methods each run a full version query and take one field from it.
std::int16_t PlatformSystemInfo::PlatformCode() {
    return platform::QuerySystemVersion().platformCode;
}
float PlatformSystemInfo::Version() { return platform::QuerySystemVersion().version; }
std::uint32_t PlatformSystemInfo::Build() { return platform::QuerySystemVersion().build; }

std::string PlatformLocalAddress::LocalIP() { return platform::LocalIPv4Address(); }

}  // namespace status
