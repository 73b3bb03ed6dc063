// The memory query agrees with what Windows reports.

#include "platform/memory_status.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(PhysicalMemory, AgreesWithTheSystem) {
    platform::PhysicalMemory memory = platform::QueryPhysicalMemory();
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_EQ(memory.total, status.ullTotalPhys);
    // Available memory moves while we look; 256 MiB is far more than it moves in between.
    EXPECT_NEAR(static_cast<double>(memory.available), static_cast<double>(status.ullAvailPhys),
                256.0 * 1024 * 1024);
    EXPECT_GT(memory.available, 0u);
    EXPECT_LE(memory.available, memory.total);
}

}  // namespace
