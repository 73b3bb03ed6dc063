// The decimal separator follows the user's locale; the test runs under a German one.

#include "platform/decimal_separator.h"

#include <gtest/gtest.h>

namespace {

TEST(DecimalSeparator, FollowsTheUsersLocale) { EXPECT_EQ(platform::DecimalSeparator(), ","); }

}  // namespace
