// Which locale variable names the numeric locale, and what happens when it cannot be loaded. The
// program runs with LOCPATH pointing at a German locale built for the tests.

#include "platform/decimal_separator.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct EnvironmentCase {
    const char* name;
    const char* lcAll;  // nullptr: unset
    const char* lcNumeric;
    const char* lang;
    const char* separator;
};

class DecimalSeparatorEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

void SetOrUnset(const char* variable, const char* value) {
    if (value) {
        ::setenv(variable, value, 1);
    } else {
        ::unsetenv(variable);
    }
}

// Each case runs in a process of its own, so the environment it sets goes no further.
TEST_P(DecimalSeparatorEnvironment, Gives) {
    const EnvironmentCase& c = GetParam();
    ASSERT_NE(std::getenv("LOCPATH"), nullptr) << "run under ctest, which sets LOCPATH";
    SetOrUnset("LC_ALL", c.lcAll);
    SetOrUnset("LC_NUMERIC", c.lcNumeric);
    SetOrUnset("LANG", c.lang);
    EXPECT_EQ(platform::DecimalSeparator(), c.separator);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, DecimalSeparatorEnvironment,
    ::testing::Values(EnvironmentCase{"LcAllWins", "de_DE.UTF-8", "C", "C", ","},
                      EnvironmentCase{"LcAllC", "C", "de_DE.UTF-8", "de_DE.UTF-8", "."},
                      EnvironmentCase{"LcNumericBeforeLang", nullptr, "de_DE.UTF-8", "C", ","},
                      EnvironmentCase{"LangAlone", nullptr, nullptr, "de_DE.UTF-8", ","},
                      EnvironmentCase{"NothingSet", nullptr, nullptr, nullptr, "."},
                      EnvironmentCase{"LocaleThatCannotBeLoaded", "xx_YY.UTF-8", nullptr, nullptr,
                                      "."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
