#pragma once
// What the backend tests do and check through a device set, whatever the OS below it.

#include "iowkit/device_set.h"
#include "iowkit/program_reports.h"

#include <gtest/gtest.h>

#include <string>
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

// The device set has opened an IOW40 (first) and an IOW56 whose serial number is 00003C4D, and
// nothing more.
inline void ExpectAnIow40ThenAnIow56(const iowkit::DeviceSet& devices) {
    ASSERT_EQ(devices.Count(), 2u);
    EXPECT_EQ(devices.HandleOf(3), nullptr);
    EXPECT_EQ(devices.ProductId(devices.HandleOf(1)), 0x1500u);
    EXPECT_EQ(devices.ProductId(devices.HandleOf(2)), 0x1503u);
    wchar_t serial[9];
    ASSERT_TRUE(devices.SerialNumber(devices.HandleOf(2), serial));
    EXPECT_EQ(std::wstring(serial), L"00003C4D");
}

}  // namespace iowkit_testing
