// The first status line: the operating system's description.

#include "status/refresh.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One reading of the system with the line expected from it. The code picks the wording: 0 gives
// the unknown system, 1 a line with version and build, 2 a line with the build only, and the cases
// 3 and -1 an empty string.
struct OsCase {
    const char* name;
    std::int16_t code;
    // 4.1f holds only the binary value nearest to 4.1, yet the text must read 4.1; 4.0f must read
    // 4, with no decimal place.
    float version;
    std::uint32_t build;
    // A string and not a char, because U+066B takes two bytes in UTF-8.
    const char* separator;
    const char* text;
};

class OsTexts : public ::testing::TestWithParam<OsCase> {};

TEST_P(OsTexts, AreWritten) {
    const OsCase& c = GetParam();
    EXPECT_EQ(status::OsText(c.code, c.version, c.build, c.separator), c.text);
}

// Each name becomes part of a test name, so it must be unique and made of letters and digits. With
// code 2, versions 5.0 and 5.1 give Win XP, while 4.0, 6.1 and 10.0 give Win NT.
INSTANTIATE_TEST_SUITE_P(
    Codes, OsTexts,
    ::testing::Values(
        OsCase{"Unknown", 0, 10.0f, 19045, ".", "Unbekanntes System"},
        OsCase{"Windows9x", 1, 4.1f, 222, ".", "Windows 9x/ME, Version 4.1, Build 222"},
        OsCase{"Windows9xDecimalComma", 1, 4.1f, 222, ",", "Windows 9x/ME, Version 4,1, Build 222"},
        OsCase{"Windows9xWholeVersion", 1, 4.0f, 950, ".", "Windows 9x/ME, Version 4, Build 950"},
        OsCase{"Windows9xMultiByteSeparator", 1, 4.9f, 3000, "\u066B",
               "Windows 9x/ME, Version 4\u066B9, Build 3000"},
        OsCase{"NtVersion5", 2, 5.0f, 2195, ".", "Win XP, Build 2195"},
        OsCase{"NtVersion51", 2, 5.1f, 2600, ".", "Win XP, Build 2600"},
        OsCase{"NtVersion51DecimalComma", 2, 5.1f, 2600, ",", "Win XP, Build 2600"},
        OsCase{"NtVersion4", 2, 4.0f, 1381, ".", "Win NT, Build 1381"},
        OsCase{"NtVersion61", 2, 6.1f, 7601, ".", "Win NT, Build 7601"},
        OsCase{"NtVersion10", 2, 10.0f, 19045, ".", "Win NT, Build 19045"},
        OsCase{"BuildBeyond16Bits", 2, 10.0f, 70000, ".", "Win NT, Build 70000"},
        OsCase{"Code3", 3, 10.0f, 19045, ".", ""}, OsCase{"Negative", -1, 10.0f, 19045, ".", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
