// Systems that are not Windows have no platform code of their own.

#include "platform/system_version.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemVersion, IsTheUnknownSystem) {
    EXPECT_EQ(platform::QuerySystemVersion().platformCode, 0);
}

}  // namespace
