#include "lcd/display.h"

#include "lcd/lcd.h"
#include "lcd/utf8.h"
#include "ui/toolkit.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lcd {
namespace {

constexpr size_t kLineLength = 20;

std::uint8_t LineAddress(std::int16_t line) {
    switch (line) {
        case 2: return 0x40;
        case 3: return 0x14;
        case 4: return 0x54;
        default: return 0x00;
    }
}

// What the device library said of why the call that failed did: the lines it printed on standard
// error, for a person who started the program where no one sees that.
std::string CauseFromTheDeviceLibrary() {
    std::string lines = iow::IowKitGetFailureLines();
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    return lines;
}

[[noreturn]] void Fail(ui::Toolkit& toolkit, const char* message,
                       const std::string& cause = CauseFromTheDeviceLibrary()) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    toolkit.ShowMessage(message, "Error", cause);
    toolkit.EndProgram(1);
    std::abort();  // EndProgram does not return
}

// The first 20 characters of a UTF-8 text, padded with spaces to 20.
std::string FitToLine(std::string_view text) {
    std::string fitted(FirstCharacters(text, kLineLength));
    fitted.append(kLineLength - DecodeUtf8(fitted).size(), ' ');
    return fitted;
}

}  // namespace

void OpenDisplay(iow::Handle& deviceHandle, ui::Toolkit& toolkit) {
    deviceHandle = iow::IowKitOpenDevice();
    if (!deviceHandle) Fail(toolkit, "Can not open device!");
    if (LcdEnable(deviceHandle, kLcdPipe, 1) != 8) {
        // The cause is taken first: a disable report that goes through clears it.
        const std::string cause = CauseFromTheDeviceLibrary();
        // It may still show an earlier program's lines: off, should it listen again by now.
        LcdEnable(deviceHandle, kLcdPipe, 0);
        Fail(toolkit, "LCD not present", cause);
    }
    LcdInit(deviceHandle, kLcdPipe, 1);
    LcdDisplayControl(deviceHandle, kLcdPipe, 1, 0, 0);
    LcdEntryMode(deviceHandle, kLcdPipe, 1, 0);
}

void WriteLine(iow::Handle deviceHandle, std::int16_t line, std::string_view text) {
    LcdSetAddress(deviceHandle, kLcdPipe, LineAddress(line));
    LcdWrite(deviceHandle, kLcdPipe, FitToLine(text));
}

void CloseDisplay(iow::Handle deviceHandle) {
    LcdEnable(deviceHandle, kLcdPipe, 0);
    iow::IowKitCloseDevice(deviceHandle);
}

void CloseDisplayAfterFailure(iow::Handle deviceHandle) noexcept {
    if (!deviceHandle) return;
    try {
        LcdEnable(deviceHandle, kLcdPipe, 0);
    } catch (...) {
    }
    try {
        iow::IowKitCloseDevice(deviceHandle);
    } catch (...) {
    }
}

}  // namespace lcd
