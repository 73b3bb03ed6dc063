// Locales whose decimal separator is not ASCII (ps_AF writes 1234.5 as 1٬234٫5), built by the test:
// the label shows the user's own separator; the LCD, whose character set lacks it, the nearest one
// it has; the figures themselves stay right, group separator and all.

#include "faults/window_under_test.h"
#include "platform/decimal_separator.h"
#include "support/emulated_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testing_support::EmulatorScreen;
using testing_support::kMiB;
using testing_support::ResetEmulator;
using testing_support::WindowUnderTest;

struct SeparatorCase {
    const char* locale;
    const char* separator;     // the locale's, as UTF-8
    const char* lcdSeparator;  // what the LCD shows in its place
};

class LocaleFaults : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(LocaleFaults, LabelKeepsTheSeparatorAndTheLcdShowsTheNearestItHas) {
    const SeparatorCase& c = GetParam();
    // The user's locale, as the environment names it; glibc finds it in the build tree.
    ::setenv("LOCPATH", TEST_LOCALES, 1);
    ::setenv("LC_ALL", (std::string(c.locale) + ".UTF-8").c_str(), 1);
    ASSERT_EQ(platform::DecimalSeparator(), c.separator) << "the test locale is not in use";
    ResetEmulator();
    WindowUnderTest window(nullptr, [] { return platform::DecimalSeparator(); });
    // 1234.5 MiB used, 12345.6 MiB free (rounded from 12345.63): figures with groups of thousands.
    window.Memory().bytes = {static_cast<std::uint64_t>((1234.5 + 12345.63) * kMiB),
                             static_cast<std::uint64_t>(12345.63 * kMiB)};
    window.Load();
    EXPECT_EQ(window.Label(), "Unbekanntes System\nIP is 10.1.2.3\nMemory used: 1234" +
                                  std::string(c.separator) + "5M\nMemory free: 12345" +
                                  c.separator + "6M");
    EXPECT_EQ(EmulatorScreen(),
              (std::vector<std::string>{"Unbekanntes System  ", "IP is 10.1.2.3      ",
                                        "Memory used: 1234" + std::string(c.lcdSeparator) + "5M",
                                        "Memory free: 12346M "}));
    window.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleFaults,
    ::testing::Values(SeparatorCase{"de_DE", ",", ","},
                      SeparatorCase{"ps_AF", "\u066B", ","},         // Arabic decimal separator
                      SeparatorCase{"arabic_comma", "\u060C", ","},  // Arabic comma
                      SeparatorCase{"decimal_sign", "\u2396",
                                    "."}),  // decimal separator key symbol
    [](const auto& info) { return std::string(info.param.locale); });

}  // namespace
