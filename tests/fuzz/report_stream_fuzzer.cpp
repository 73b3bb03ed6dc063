// Arbitrary report streams into the emulator's model of the IO-Warrior LCD interface. Whatever the
// reports, the model must not crash, must count what it rejects, and must always show either
// "LCD off" or four rows of 20 characters.
//
// Input: a sequence of reports, each a length byte (taken modulo 17, so 0...16 bytes, longer and
// shorter than the 8 a real report has) followed by that many bytes.

#include "emulator/model/io_warrior_lcd.h"
#include "lcd/utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    emulator::IoWarriorLcd lcd;
    size_t reports = 0;
    size_t rejected = 0;
    for (size_t at = 0; at < size;) {
        const size_t length = std::min<size_t>(data[at] % 17, size - at - 1);
        ++at;
        ++reports;
        if (!lcd.Accept(data + at, length)) ++rejected;
        at += length;
    }
    if (lcd.Rejected() != rejected) Fail("the rejected reports are miscounted");
    if (rejected > reports) Fail("more reports rejected than written");

    const std::vector<std::string> screen = lcd.Screen();
    if (!lcd.Enabled()) {
        if (screen != std::vector<std::string>{"LCD off"}) Fail("a switched-off LCD shows something");
        return 0;
    }
    if (screen.size() != 4) Fail("the LCD does not show four rows");
    for (const std::string& row : screen) {
        if (lcd::DecodeUtf8(row).size() != 20) Fail("a row is not 20 characters wide");
    }
    return 0;
}
