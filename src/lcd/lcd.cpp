/*
 * Turns LCD operations into 8-byte reports and hands them to the device library through Send.
 * Single commands go through LcdCommand, while LcdInit packs three into one report and LcdWrite
 * splits a text over as many as it needs. LcdEnable has to go out before the others for the
 * display to take them.
 */
#include "lcd/lcd.h"

#include "lcd/utf8.h"
#include "platform/charset.h"

#include <algorithm>
#include <array>

namespace lcd {
namespace {

using Report = std::array<char, 8>;

constexpr char kEnableReport = 0x04;
constexpr char kWriteReport = 0x05;
constexpr std::uint8_t kDataBit = 0x80;
// Eight bytes less the report ID and the count byte.
constexpr size_t kMaxPayload = 6;

std::uint32_t Send(iow::Handle handle, std::uint32_t pipe, const Report& report) {
    return iow::IowKitWrite(handle, pipe, report.data(), report.size());
}

}  // namespace

std::uint32_t LcdEnable(iow::Handle handle, std::uint32_t pipe, std::uint8_t on) {
    Report report{};
    report[0] = kEnableReport;
    report[1] = static_cast<char>(on);
    return Send(handle, pipe, report);
}

std::uint32_t LcdCommand(iow::Handle handle, std::uint32_t pipe, std::uint8_t cmd) {
    Report report{};
    report[0] = kWriteReport;
    report[1] = 1;
    report[2] = static_cast<char>(cmd);
    return Send(handle, pipe, report);
}

std::uint32_t LcdInit(iow::Handle handle, std::uint32_t pipe, std::int32_t mode) {
    Report report{};
    report[0] = kWriteReport;
    // Three command bytes follow; bit 7 is clear, so they are not taken as characters.
    report[1] = 3;
    report[2] = mode >= 1 ? 0x38 : 0x28;
    report[3] = 0x01;
    report[4] = 0x0C;
    return Send(handle, pipe, report);
}

std::uint32_t LcdEntryMode(iow::Handle handle, std::uint32_t pipe, Flag increment, Flag shift) {
    // Increment without shift gives 0x04 | 0x02 = 0x06.
    return LcdCommand(handle, pipe, 0x04 | (increment ? 0x02 : 0) | (shift ? 0x01 : 0));
}

std::uint32_t LcdDisplayControl(iow::Handle handle, std::uint32_t pipe, Flag display, Flag cursor,
                                Flag blink) {
    return LcdCommand(handle, pipe,
                      0x08 | (display ? 0x04 : 0) | (cursor ? 0x02 : 0) | (blink ? 0x01 : 0));
}

std::uint32_t LcdSetAddress(iow::Handle handle, std::uint32_t pipe, std::uint8_t address) {
    return LcdCommand(handle, pipe, address | 0x80);
}

std::uint32_t LcdWrite(iow::Handle handle, std::uint32_t pipe, std::string_view text) {
    const std::u32string characters = DecodeUtf8(text);
    Report report{};
    report[0] = kWriteReport;
    std::uint32_t result = 0;
    // Twenty characters make four reports with 6, 6, 6 and 2 of them, their count bytes being 0x86
    // three times and then 0x82. Counting decoded characters, not UTF-8 bytes, keeps a multi-byte
    // character from being split.
    for (size_t pos = 0; pos < characters.size(); pos += kMaxPayload) {
        const size_t n = std::min(kMaxPayload, characters.size() - pos);
        report[1] = static_cast<char>(kDataBit | n);
        for (size_t i = 0; i < n; ++i) {
            report[2 + i] = static_cast<char>(platform::SingleByteCode(characters[pos + i]));
        }
        result = Send(handle, pipe, report);
    }
    return result;
}

}  // namespace lcd
