#pragma once
// Writes reports through a device set as the program does, one report a call on pipe 1.

#include "iowkit/device_set.h"
#include "iowkit/program_reports.h"

#include <gtest/gtest.h>

#include <vector>

namespace iowkit_testing {

// Writes each report on pipe 1; how many went out. A report that does not go out answers 0.
inline std::size_t WriteAll(iowkit::DeviceSet& devices, void* handle,
                            const std::vector<Report>& reports) {
    std::size_t sent = 0;
    for (const Report& report : reports) {
        const auto result = devices.Write(handle, 1, reinterpret_cast<const char*>(report.data()),
                                          static_cast<std::uint32_t>(report.size()));
        if (result == report.size())
            ++sent;
        else
            EXPECT_EQ(result, 0u);
    }
    return sent;
}

}  // namespace iowkit_testing
