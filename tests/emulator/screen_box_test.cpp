// The live view's box around the screen file.

#include "emulator/view/screen_box.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

std::string Box(const char* row1, const char* row2, const char* row3, const char* row4) {
    std::string box = "┌────────────────────┐\n";
    for (const char* row : {row1, row2, row3, row4}) box += std::string("│") + row + "│\n";
    return box + "└────────────────────┘\n";
}

struct BoxCase {
    const char* name;
    std::optional<std::string> file;
    std::string box;
};

class ScreenBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(ScreenBox, DrawsFourRowsOfTwentyCharacters) {
    EXPECT_EQ(emulator::DrawScreenBox(GetParam().file), GetParam().box);
}

constexpr const char* kBlank = "                    ";

INSTANTIATE_TEST_SUITE_P(
    Files, ScreenBox,
    ::testing::Values(
        BoxCase{"NoFile", std::nullopt, Box(kBlank, "     no device      ", kBlank, kBlank)},
        BoxCase{"LcdOff", "LCD off\n", Box(kBlank, "      LCD off       ", kBlank, kBlank)},
        BoxCase{"Screen",
                "Unbekanntes System  \nIP is 192.168.1.20  \nMemory used: 512M   \nMemory free: "
                "1024,5M\n",
                Box("Unbekanntes System  ", "IP is 192.168.1.20  ", "Memory used: 512M   ",
                    "Memory free: 1024,5M")},
        BoxCase{"Utf8CountsAsOneCell", "Gr\u00FC\u00DFe\n",
                Box("Gr\u00FC\u00DFe               ", kBlank, kBlank, kBlank)},
        // Whatever the file holds, the box keeps its shape.
        BoxCase{"Empty", "", Box(kBlank, kBlank, kBlank, kBlank)},
        BoxCase{"LongAndExtraLines", "123456789012345678901234\n\n\n\nfifth\n",
                Box("12345678901234567890", kBlank, kBlank, kBlank)},
        BoxCase{"ControlAndBrokenBytes", "a\tb\x1B[2J\xC3\n",
                Box("a\uFFFDb\uFFFD[2J\uFFFD            ", kBlank, kBlank, kBlank)},
        // What a terminal acts on, written as UTF-8: CSI (U+009B), a right-to-left override, an
        // isolate; and what is not UTF-8: an overlong NUL, a surrogate, a stray continuation.
        BoxCase{"TerminalControlsInUtf8", "\u009B2Jx\u202Eabc\u2067d\n",
                Box("\uFFFD2Jx\uFFFDabc\uFFFDd          ", kBlank, kBlank, kBlank)},
        BoxCase{"MalformedUtf8", "\xC0\x80|\xED\xA0\x80|\x80|\xF4\x90\x80\x80\n",
                Box("\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD       ",
                    kBlank, kBlank, kBlank)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
