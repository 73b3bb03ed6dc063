// Version numbers as the status line reads them.

#include "platform/system_version.h"

#include <gtest/gtest.h>

namespace {

// VersionNumber makes one float of two integers, the major number before the decimal point and the
// minor after it, and the results are compared exactly with float literals.
struct VersionCase {
    std::uint32_t major;
    std::uint32_t minor;
    float number;
};

class VersionNumbers : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionNumbers, ReadMajorDotMinor) {
    EXPECT_EQ(platform::VersionNumber(GetParam().major, GetParam().minor), GetParam().number);
}

// The minor number's digits follow the point as they stand, so a trailing zero is lost: 4 and 10
// give 4.1, not 5.0.
INSTANTIATE_TEST_SUITE_P(Versions, VersionNumbers,
                         ::testing::Values(VersionCase{10, 0, 10.0f}, VersionCase{6, 1, 6.1f},
                                           VersionCase{6, 3, 6.3f}, VersionCase{5, 0, 5.0f},
                                           VersionCase{4, 10, 4.1f}, VersionCase{4, 90, 4.9f},
                                           VersionCase{4, 0, 4.0f}));

}  // namespace
