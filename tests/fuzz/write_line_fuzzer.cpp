// Arbitrary text through OpenDisplay and WriteLine into the emulated device, loaded by name like a
// real device library. Whatever the bytes, the LCD must show exactly the line's first 20 characters
// (each as its ISO-8859-1 code, '?' when it has none, padded with spaces), on that line only.
//
// Input: the first two bytes are the line number (16-bit, little-endian), the rest is the text.

#include "lcd/display.h"
#include "lcd/utf8.h"
#include "support/emulated_device.h"
#include "ui/toolkit.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kStandIn = "\xEF\xBF\xBD";

// The emulated device always opens and answers, so the toolkit is never asked for anything.
class UnusedToolkit : public ui::Toolkit {
public:
    std::unique_ptr<ui::Window> CreateMainWindow(const ui::WindowLayout&) override { std::abort(); }
    int Run(ui::Window&) override { std::abort(); }
    void ShowMessage(const std::string&, const std::string&, const std::string&) override {
        std::abort();
    }
    [[noreturn]] void EndProgram(int) override { std::abort(); }
};

// How the LCD shows one character of the text: its ISO-8859-1 code read back, '?' for a character
// outside the set, the stand-in for a control code.
std::string Shown(char32_t character) {
    const char32_t code = character <= 0xFF ? character : U'?';
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return kStandIn;
    if (code < 0x80) return std::string(1, static_cast<char>(code));
    return {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
}

[[noreturn]] void Fail(const char* what, const std::vector<std::string>& screen) {
    std::fprintf(stderr, "%s; the LCD shows:\n", what);
    for (const std::string& row : screen) std::fprintf(stderr, "  [%s]\n", row.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto line = static_cast<std::int16_t>(data[0] | (data[1] << 8));
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    testing_support::ResetEmulator();
    UnusedToolkit toolkit;
    iow::Handle handle = nullptr;
    lcd::OpenDisplay(handle, toolkit);
    lcd::WriteLine(handle, line, text);

    std::string expected;
    const std::u32string characters = lcd::DecodeUtf8(lcd::FirstCharacters(text, 20));
    for (char32_t character : characters) expected += Shown(character);
    expected.append(20 - characters.size(), ' ');

    const std::vector<std::string> screen = testing_support::EmulatorScreen();
    if (screen.size() != 4) Fail("the LCD does not show four rows", screen);
    const int row = line >= 1 && line <= 4 ? line - 1 : 0;
    for (int r = 0; r < 4; ++r) {
        if (r == row && screen[r] != expected) Fail("the line does not show its text", screen);
        if (r != row && screen[r] != std::string(20, ' ')) Fail("another line was written", screen);
    }
    lcd::CloseDisplay(handle);
    return 0;
}
