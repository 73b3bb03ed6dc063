// A locale whose decimal separator is not ASCII (ps_AF writes 1234.5 as 1٬234٫5): the label shows
// the user's own separator, the LCD, which has no such character, a '?' in its place; the figures
// themselves stay right, group separator and all.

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

const std::string kArabicDecimalSeparator = "\xD9\xAB";  // U+066B

TEST(LocaleFaults, NonAsciiDecimalSeparatorOnTheLabelAndQuestionMarkOnTheLcd) {
    // The user's locale, as the environment names it; glibc finds it in the build tree.
    ::setenv("LOCPATH", TEST_LOCALES, 1);
    ::setenv("LC_ALL", "ps_AF.UTF-8", 1);
    ASSERT_EQ(platform::DecimalSeparator(), kArabicDecimalSeparator) << "the test locale is not in use";
    ResetEmulator();
    WindowUnderTest window(nullptr, [] { return platform::DecimalSeparator(); });
    // 1234.5 MiB used, 12345.6 MiB free (rounded from 12345.63): figures with groups of thousands.
    window.Memory().bytes = {static_cast<std::uint64_t>((1234.5 + 12345.63) * kMiB),
                             static_cast<std::uint64_t>(12345.63 * kMiB)};
    window.Load();
    EXPECT_EQ(window.Label(), "Unbekanntes System\nIP is 10.1.2.3\nMemory used: 1234" +
                                  kArabicDecimalSeparator + "5M\nMemory free: 12345" +
                                  kArabicDecimalSeparator + "6M");
    EXPECT_EQ(EmulatorScreen(), (std::vector<std::string>{"Unbekanntes System  ", "IP is 10.1.2.3      ",
                                                          "Memory used: 1234?5M", "Memory free: 12346M "}));
    window.Close();
}

}  // namespace
